// The partial-correlation engines written straight from their loops: every pair visited for every
// control set, the pruning test on each, the step and the keep rule spelled out in place.
#include <cmath>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "core/critical_values.h"
#include "core/program_settings.h"
#include "core/time_text.h"
#include "tests/reference/reference.h"

namespace reference {

namespace {

// The first-order partial correlation of i and j with c held fixed. For example, r_ij = r_ic =
// r_cj = 0.5 gives num 0.25 and d1 = d2 = 0.75, so 0.25 / 0.75 ≈ 0.333. The tests compare bit for
// bit, so rewriting this arithmetic may change the last bits.
double step(const std::vector<double>& R, int n, int i, int j, int c)
{
    const double num = R[i * n + j] - R[i * n + c] * R[c * n + j];
    const double d1 = 1 - std::pow(R[i * n + c], 2.0);
    const double d2 = 1 - std::pow(R[c * n + j], 2.0);
    return num / std::sqrt(d2 * d1);
}

// The keep rule: the cell takes r only when |r| is strictly smaller. Ties keep the old value, a
// NaN r never replaces, and a NaN cell is never replaced.
void offer(double& cell, double r)
{
    if (std::fabs(cell) > std::fabs(r))
        cell = r;
}

// Appends the text of the current second, which ends the progress line.
void end_line_with_time(std::ostream& progress)
{
    std::string text;
    append_time_text(text, std::time(nullptr));
    progress << text;
}

}  // namespace

void combine_partials_order1(int num_variables, int num_observations, std::vector<double>& combined_matrix,
                             const std::vector<double>& correlation_matrix, std::ostream& progress)
{
    const int n = num_variables;
    double order0, order1, order2;
    // critical_r_values gives one threshold per order; only the order-1 threshold prunes here.
    critical_r_values(num_observations, pruning_z, order0, order1, order2);
    const double t = order1;
    // Only the upper triangle, i < j, is seeded and updated.
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            combined_matrix[i * n + j] = correlation_matrix[i * n + j];
    for (int a = 0; a < n; a++) {
        for (int i = 0; i < n; i++) {
            if (i == a)
                continue;
            for (int j = i + 1; j < n; j++) {
                if (j == a)
                    continue;
                // Written as !(>=) so a NaN cell is skipped too. A pair whose kept value has
                // fallen below t is not stepped again.
                if (!(std::fabs(combined_matrix[i * n + j]) >= t))
                    continue;
                // Each control a is applied to the original correlations, never to earlier
                // partials.
                const double r = step(correlation_matrix, n, i, j, a);
                offer(combined_matrix[i * n + j], r);
            }
        }
        // One line per control, numbered from 1.
        progress << "Controlled for gene " << a + 1 << " at time = ";
        end_line_with_time(progress);
    }
}

void combine_partials_order2(int num_variables, int num_observations, std::vector<double>& combined_matrix,
                             const std::vector<double>& correlation_matrix, std::ostream& progress)
{
    const int n = num_variables;
    double order0, order1, order2;
    critical_r_values(num_observations, pruning_z, order0, order1, order2);
    const double t = order2;
    // A negative n gives an empty buffer instead of a huge size.
    std::vector<double> first_order_scratch(static_cast<std::size_t>(n > 0 ? n : 0) * (n > 0 ? n : 0));
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            combined_matrix[i * n + j] = correlation_matrix[i * n + j];
    for (int a = 0; a < n; a++) {
        for (int i = 0; i < n; i++) {
            if (i == a)
                continue;
            for (int j = i + 1; j < n; j++) {
                if (j == a)
                    continue;
                // The first-order step runs unpruned for every pair, because the step for b needs
                // the full scratch matrix. Both triangles are stored since step reads R[i*n+c] and
                // R[c*n+j], where c may lie on either side of i and j.
                const double r = step(correlation_matrix, n, i, j, a);
                first_order_scratch[i * n + j] = r;
                first_order_scratch[j * n + i] = r;
                offer(combined_matrix[i * n + j], r);
            }
        }
        // Taking b > a visits each unordered pair of controls once.
        for (int b = a + 1; b < n; b++) {
            for (int i = 0; i < n; i++) {
                if (i == b || i == a)
                    continue;
                for (int j = i + 1; j < n; j++) {
                    if (j == b || j == a)
                        continue;
                    if (!(std::fabs(combined_matrix[i * n + j]) >= t))
                        continue;
                    // The second-order partial is the step applied to the values already
                    // controlled for a, now controlling for b.
                    const double r = step(first_order_scratch, n, i, j, b);
                    offer(combined_matrix[i * n + j], r);
                }
            }
            progress << "Controlled for " << a + 1 << " and " << b + 1 << " Time: ";
            end_line_with_time(progress);
        }
    }
}

void combine_partials_order3(int num_variables, int num_observations, std::vector<double>& combined_matrix,
                             const std::vector<double>& correlation_matrix, std::ostream& progress)
{
    const int n = num_variables;
    double order0, order1, order2, order3;
    critical_r_values(num_observations, pruning_z, order0, order1, order2, order3);
    const double t = order3;
    // Sized as n*n, with 0 for a negative n.
    const std::size_t cells = static_cast<std::size_t>(n > 0 ? n : 0) * (n > 0 ? n : 0);
    std::vector<double> first_order_scratch(cells);
    std::vector<double> second_order_scratch(cells);
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            combined_matrix[i * n + j] = correlation_matrix[i * n + j];
    for (int a = 0; a < n; a++) {
        for (int i = 0; i < n; i++) {
            if (i == a)
                continue;
            for (int j = i + 1; j < n; j++) {
                if (j == a)
                    continue;
                const double r = step(correlation_matrix, n, i, j, a);
                first_order_scratch[i * n + j] = r;
                first_order_scratch[j * n + i] = r;
                offer(combined_matrix[i * n + j], r);
            }
        }
        for (int b = a + 1; b < n; b++) {
            for (int i = 0; i < n; i++) {
                if (i == b || i == a)
                    continue;
                for (int j = i + 1; j < n; j++) {
                    if (j == b || j == a)
                        continue;
                    const double r = step(first_order_scratch, n, i, j, b);
                    second_order_scratch[i * n + j] = r;
                    second_order_scratch[j * n + i] = r;
                    offer(combined_matrix[i * n + j], r);
                }
            }
            // c > b > a visits each triple once, giving n(n−1)(n−2)/6 progress lines; n = 5 gives
            // 10.
            for (int c = b + 1; c < n; c++) {
                for (int i = 0; i < n; i++) {
                    if (i == c || i == b || i == a)
                        continue;
                    for (int j = i + 1; j < n; j++) {
                        if (j == c || j == b || j == a)
                            continue;
                        // Only this third-order step is pruned; the first- and second-order steps
                        // fill their scratch matrices for every pair.
                        if (!(std::fabs(combined_matrix[i * n + j]) >= t))
                            continue;
                        const double r = step(second_order_scratch, n, i, j, c);
                        offer(combined_matrix[i * n + j], r);
                    }
                }
                progress << "Controlled for " << a + 1 << ", " << b + 1 << " and " << c + 1 << " Time: ";
                end_line_with_time(progress);
            }
        }
    }
}

}  // namespace reference
