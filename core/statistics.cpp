#include "core/statistics.h"

#include <algorithm>
#include <cmath>

#include "core/square_matrix.h"

namespace {

constexpr int row_block = 4;     // rows of covariances summed together
constexpr int column_tile = 512; // columns per tile: the accumulators stay in the first-level cache

// Sums for the rows i0 .. i0 + rows - 1 and the columns j0 .. j1 - 1 of the covariance matrix,
// each cell's sum in observation order. The cells are independent, so summing them side by side
// (and with wide vectors) changes no bit.
__attribute__((target_clones("avx2", "default")))
void sum_products_tile(int p, int n, const double* values, double* covariance, int i0, int rows, int j0, int j1)
{
    for (int r = 0; r < rows; r++) {
        double* sums = covariance + cell_index(i0 + r, 0, p);
        for (int j = j0; j < j1; j++)
            sums[j] = 0.0;
    }
    if (rows == row_block) {
        double* __restrict s0 = covariance + cell_index(i0, 0, p);
        double* __restrict s1 = s0 + p;
        double* __restrict s2 = s1 + p;
        double* __restrict s3 = s2 + p;
        for (int k = 0; k < n; k++) {
            const double* __restrict row = values + cell_index(k, 0, p);
            const double x0 = row[i0], x1 = row[i0 + 1], x2 = row[i0 + 2], x3 = row[i0 + 3];
            for (int j = j0; j < j1; j++) {
                const double y = row[j];
                s0[j] = s0[j] + x0 * y;
                s1[j] = s1[j] + x1 * y;
                s2[j] = s2[j] + x2 * y;
                s3[j] = s3[j] + x3 * y;
            }
        }
        return;
    }
    for (int r = 0; r < rows; r++) {
        double* sums = covariance + cell_index(i0 + r, 0, p);
        for (int k = 0; k < n; k++) {
            const double* row = values + cell_index(k, 0, p);
            const double x = row[i0 + r];
            for (int j = j0; j < j1; j++)
                sums[j] = sums[j] + x * row[j];
        }
    }
}

}  // namespace

void compute_covariance(int num_variables, int num_observations, std::vector<double>& covariance_matrix,
                        std::vector<double>& values, std::vector<double>& variable_means)
{
    const int p = num_variables;
    const int n = num_observations;
    double* means = variable_means.data();
    double* data = values.data();

    for (int k = 0; k < n; k++)
        for (int v = 0; v < p; v++)
            means[v] = means[v] + data[cell_index(k, v, p)];
    for (int v = 0; v < p; v++)
        means[v] = means[v] / static_cast<double>(n);
    for (int k = 0; k < n; k++)
        for (int v = 0; v < p; v++)
            data[cell_index(k, v, p)] = data[cell_index(k, v, p)] - means[v];

    // Only the upper triangle is summed: a product does not depend on the order of its factors,
    // so the lower one is its mirror bit for bit.
    double* covariance = covariance_matrix.data();
    const double divisor = static_cast<double>(n - 1);
    for (int i0 = 0; i0 < p; i0 += row_block) {
        const int rows = std::min(row_block, p - i0);
        for (int j0 = i0; j0 < p; j0 += column_tile)
            sum_products_tile(p, n, data, covariance, i0, rows, j0, std::min(p, j0 + column_tile));
        for (int r = 0; r < rows; r++) {
            double* row = covariance + cell_index(i0 + r, 0, p);
            for (int j = i0 + r; j < p; j++)
                row[j] = row[j] / divisor;
        }
    }
    mirror_upper_triangle(covariance, p);
}

void compute_correlation(int num_variables, std::vector<double>& correlation_matrix,
                         const std::vector<double>& covariance_matrix)
{
    const int p = num_variables;
    const double* covariance = covariance_matrix.data();
    double* correlation = correlation_matrix.data();
    std::vector<double> variances(static_cast<std::size_t>(std::max(p, 0)));
    for (int v = 0; v < p; v++)
        variances[v] = covariance[cell_index(v, v, p)];
    for (int i = 0; i < p; i++) {
        const double variance_i = variances[i];
        const double* covariance_row = covariance + cell_index(i, 0, p);
        double* row = correlation + cell_index(i, 0, p);
        for (int j = i; j < p; j++)
            row[j] = covariance_row[j] / std::sqrt(variances[j] * variance_i);
    }
    mirror_upper_triangle(correlation, p);
}
