#include <ostream>
#include <vector>

#include "core/critical_values.h"
#include "core/engine_levels.h"
#include "core/partial_correlation.h"
#include "core/program_settings.h"

void combine_partials_order1(int num_variables, int num_observations, std::vector<double>& combined_matrix,
                             const std::vector<double>& correlation_matrix, std::ostream& progress)
{
    const int n = num_variables;
    double threshold;
    critical_r_value_of_order(num_observations, pruning_z, 1, threshold);
    if (n <= 0)
        return;
    double* combined = combined_matrix.data();
    const double* correlation = correlation_matrix.data();
    seed_combined(n, combined, correlation);
    pair_list pairs;
    list_passing_pairs(n, combined, threshold, pairs);
    const int lanes = widest_engine_lanes();

    // Every partial comes from the plain correlations, which are full and symmetric, so a block
    // may take any run of controls; a few hundred at a time keep the progress lines coming, and
    // more would not be faster.
    constexpr int controls_per_block = 512;
    progress_lines lines;
    lines.prefix = "Controlled for gene ";
    for (int a0 = 0; a0 < n; a0 += controls_per_block) {
        const int a1 = a0 + controls_per_block < n ? a0 + controls_per_block : n;
        partials_of_listed_pairs(lanes, n, correlation, a0, a1, -1, -1, threshold, pairs, combined);
        write_progress_lines(lines, a0 + 1, a1, " at time = ", progress);
    }
}
