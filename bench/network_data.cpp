/*
 * Builds synthetic measurement data from a random sparse linear network and gives it either as a
 * matrix or as the text of a data.txt file. generate_network_data fills the variables in index
 * order, so a variable's parents are always earlier and their columns are complete before they are
 * used. network_data_text calls it, then writes the transpose: a header of observation labels,
 * then one line per variable. The same seed and counts give the same data, because every draw
 * comes from one mt19937_64 in a fixed order.
 */
#include "bench/network_data.h"

#include <cstdio>
#include <random>

void generate_network_data(int num_variables, int num_observations, unsigned seed, std::vector<double>& data_matrix)
{
    const int p = num_variables;
    const int n = num_observations;
    // All draws, the structural ones and the noise alike, come from this one generator, so
    // changing any draw shifts everything after it.
    std::mt19937_64 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // The layout is row-major: one row per observation, so cell (k, v) is at k * p + v.
    data_matrix.assign(static_cast<std::size_t>(p) * n, 0.0);
    for (int v = 0; v < p; v++) {
        // About a third of the variables have one parent, a sixth two.
        int parents[2] = {-1, -1};
        double weights[2] = {0.0, 0.0};
        const double draw = uniform(random);
        // With draw uniform in [0, 1): below 0.5 gives no parent, 0.5 to 0.83 gives one (about a
        // third), and the rest gives two (about a sixth). Variable 0 has nothing earlier to depend
        // on, but its draw is still taken, which keeps the sequence fixed.
        const int parent_count = v == 0 ? 0 : draw < 0.5 ? 0 : draw < 0.83 ? 1 : 2;
        for (int q = 0; q < parent_count; q++) {
            // Gives an index in [0, v), so the parent is always an earlier variable. The two
            // parents may be the same variable.
            parents[q] = static_cast<int>(uniform(random) * v);
            // The magnitude is in [0.5, 1) and the sign is a fair coin, so no edge has a weight
            // near zero.
            weights[q] = (0.5 + 0.5 * uniform(random)) * (uniform(random) < 0.5 ? -1.0 : 1.0);
        }
        for (int k = 0; k < n; k++) {
            double value = noise(random);
            for (int q = 0; q < parent_count; q++)
                value += weights[q] * data_matrix[static_cast<std::size_t>(k) * p + parents[q]];
            data_matrix[static_cast<std::size_t>(k) * p + v] = value;
        }
    }
}

void network_data_text(int num_variables, int num_observations, unsigned seed, std::string& text)
{
    std::vector<double> data;
    generate_network_data(num_variables, num_observations, seed, data);
    char number[32];
    text = "gene";
    for (int k = 0; k < num_observations; k++)
        text += "\ts" + std::to_string(k + 1);
    text += '\n';
    for (int v = 0; v < num_variables; v++) {
        text += "gene" + std::to_string(v + 1);
        for (int k = 0; k < num_observations; k++) {
            // %.6g keeps six significant digits, so the parsed text differs slightly from the
            // matrix that generate_network_data returns.
            std::snprintf(number, sizeof number, "\t%.6g", data[static_cast<std::size_t>(k) * num_variables + v]);
            text += number;
        }
        text += '\n';
    }
}
