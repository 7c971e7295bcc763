// Partial-correlation engines of orders 1 to 3 and the two steps they share.
// Square matrices are num_variables * num_variables doubles, row-major.
#pragma once

#include <cmath>
#include <ostream>
#include <vector>

// Partial correlation of a pair given one more variable c, from the pair's coefficient r_ij and
// the two coefficients with c. Not clamped: a control correlated exactly +-1 gives an infinity or
// NaN, a negative product under the root NaN.
inline double partial_correlation(double r_ij, double r_ic, double r_cj)
{
    const double num = r_ij - r_ic * r_cj;
    const double d1 = 1 - std::pow(r_ic, 2.0);
    const double d2 = 1 - std::pow(r_cj, 2.0);
    return num / std::sqrt(d2 * d1);
}

// The same from the symmetric square matrix R (row stride n).
inline double partial_correlation_step(const double* R, int n, int i, int j, int c)
{
    return partial_correlation(R[(long)i * n + j], R[(long)i * n + c], R[(long)c * n + j]);
}

// The cell takes r only when its magnitude is strictly smaller: NaN and infinities never enter,
// and on a tie the value found first keeps its sign.
inline void keep_weakest(double& cell, double r)
{
    if (std::fabs(cell) > std::fabs(r))
        cell = r;
}

// Each fills the upper triangle (i < j) of combined_matrix from correlation_matrix and writes its
// progress lines to `progress`.
void combine_partials_order1(int num_variables, int num_observations, std::vector<double>& combined_matrix,
                             const std::vector<double>& correlation_matrix, std::ostream& progress);
void combine_partials_order2(int num_variables, int num_observations, std::vector<double>& combined_matrix,
                             const std::vector<double>& correlation_matrix, std::ostream& progress);
void combine_partials_order3(int num_variables, int num_observations, std::vector<double>& combined_matrix,
                             const std::vector<double>& correlation_matrix, std::ostream& progress);
