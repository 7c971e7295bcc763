/*
 * Folds third-order partial correlations into combined_matrix, level by level. For each first
 * control a, the partials given a go into first_order. For each later b, the partials given a and
 * b go into second_order, both offered to combined. Then the pruned level adds each last control
 * above b to the candidate pairs, which shrink across all blocks.
 */
#include <ostream>
#include <vector>

#include "core/critical_values.h"
#include "core/engine_levels.h"
#include "core/partial_correlation.h"
#include "core/program_settings.h"

void combine_partials_order3(int num_variables, int num_observations, std::vector<double>& combined_matrix,
                             const std::vector<double>& correlation_matrix, std::ostream& progress)
{
    const int n = num_variables;
    double threshold;
    critical_r_value_of_order(num_observations, pruning_z, 3, threshold);
    if (n <= 0)
        return;
    double* combined = combined_matrix.data();
    const double* correlation = correlation_matrix.data();

    std::vector<double> first_order_scratch;
    allocate_scratch(n, first_order_scratch);
    std::vector<double> second_order_scratch;
    allocate_scratch(n, second_order_scratch);
    scratch_engine engine;
    start_scratch_engine(n, threshold, combined, correlation, engine);

    double* first_order = first_order_scratch.data();
    double* second_order = second_order_scratch.data();
    for (int a = 0; a < n; a++) {
        // Must run before the b loop, which reads first_order as its source.
        partials_of_every_pair(engine.lanes, n, correlation, a, -1, first_order, combined, engine.factors.data());
        for (int b = a + 1; b < n; b++) {
            partials_of_every_pair(engine.lanes, n, first_order, b, a, second_order, combined,
                                   engine.factors.data());
            // With b the last variable no control above b remains, but its second-order partials
            // were still offered.
            if (b + 1 == n)
                break;
            partials_of_listed_pairs(engine.lanes, n, second_order, b + 1, n, a, b, threshold, engine.candidates,
                                     combined);
            engine.lines.prefix.assign("Controlled for ");
            append_int(engine.lines.prefix, a + 1);
            engine.lines.prefix += ", ";
            append_int(engine.lines.prefix, b + 1);
            engine.lines.prefix += " and ";
            // Last controls b+1 .. n-1 are numbered 1-based as b+2 .. n.
            write_progress_lines(engine.lines, b + 2, n, " Time: ", progress);
        }
    }
}
