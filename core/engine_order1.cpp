#include <cstddef>
#include <limits>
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
    const std::size_t stride = static_cast<std::size_t>(n);
    double* combined = combined_matrix.data();
    const double* correlation = correlation_matrix.data();
    seed_combined(n, combined, correlation);

    // Every partial comes from the plain correlations, so the working list is filled once and each
    // pair carries its plain correlation and its combined coefficient until it drops out.
    pair_list working;
    list_passing_pairs(n, combined, threshold, working);
    working.source.resize(working.count);
    working.cell.resize(working.count);
    for (int k = 0; k < working.count; k++) {
        const std::size_t cell = working.first[k] * stride + working.second[k];
        working.source[k] = correlation[cell];
        working.cell[k] = combined[cell];
    }

    std::vector<double> control_row(stride);
    progress_line line;
    reserve_progress_line(line);
    for (int a = 0; a < n; a++) {
        const double* row = correlation + a * stride;
        for (int x = 0; x < n; x++)
            control_row[x] = row[x];
        control_row[a] = std::numeric_limits<double>::quiet_NaN();  // pairs of a: skipped
        partials_of_listed_pairs(n, control_row.data(), threshold, working, combined);

        line.text.assign("Controlled for gene ");
        append_int(line.text, a + 1);
        line.text += " at time = ";
        write_progress_line(line, progress);
    }
    end_block(n, working, combined);
}
