#include "core/statistics.h"

#include <algorithm>
#include <cmath>

#include "core/square_matrix.h"

namespace {

// With the largest magnitude m of a variable in this range (or in [1, 2) once scaled), and n up
// to INT_MAX, its sums of products stay below about 2^33 m^2, and a variance that is not 0 lies
// between 2^-141 m^2 (values an ulp apart) and 8 m^2; so the product of two variances, between
// 2^-682 and 2^406, stays far inside the normal range. It would hold from 2^-185 to 2^254.
constexpr double smallest_unscaled = 0x1p-100;
constexpr double largest_unscaled = 0x1p100;

constexpr int column_block = 64;  // variables scanned side by side, along the rows

void zero_column(int p, int n, double* data, int v)
{
    for (int k = 0; k < n; k++)
        data[cell_index(k, v, p)] = 0.0;
}

void scale_column(int p, int n, double* data, int v, int exponent)
{
    for (int k = 0; k < n; k++)
        data[cell_index(k, v, p)] = std::ldexp(data[cell_index(k, v, p)], exponent);
}

// Variables v0 .. v0 + width - 1; n is at least 1.
void bring_block_to_scale(int p, int n, double* data, int v0, int width)
{
    double lowest[column_block], highest[column_block];
    for (int c = 0; c < width; c++)
        lowest[c] = highest[c] = data[v0 + c];
    for (int k = 1; k < n; k++) {
        const double* row = data + cell_index(k, v0, p);
        for (int c = 0; c < width; c++) {
            lowest[c] = row[c] < lowest[c] ? row[c] : lowest[c];
            highest[c] = row[c] > highest[c] ? row[c] : highest[c];
        }
    }
    for (int c = 0; c < width; c++) {
        const double largest = std::max(-lowest[c], highest[c]);
        if (lowest[c] == highest[c])
            zero_column(p, n, data, v0 + c);
        else if (largest < smallest_unscaled || largest > largest_unscaled)
            scale_column(p, n, data, v0 + c, -std::ilogb(largest));
    }
}

}  // namespace

void bring_variables_to_scale(int num_variables, int num_observations, std::vector<double>& values)
{
    if (num_observations < 1)
        return;
    for (int v0 = 0; v0 < num_variables; v0 += column_block)
        bring_block_to_scale(num_variables, num_observations, values.data(), v0,
                             std::min(column_block, num_variables - v0));
}

namespace {

constexpr int row_block = 4;      // rows of covariances summed together

// Covariances of the rows i0 .. i0 + rows - 1 with the columns from i0 on, each cell's sum of
// products in observation order starting from 0.0, then divided. Each value also goes to its
// mirror cell: a product does not depend on the order of its factors, so cell [j][i] would be
// the same bit for bit. The cells are independent, so summing them side by side, in registers
// and in wide vectors, changes no bit.
__attribute__((target_clones("avx512f", "avx2", "default")))
void covariances_of_rows(int p, int n, const double* values, double* covariance, int i0, int rows, double divisor)
{
    int j = i0;
    if (rows == row_block) {
        // Eight columns to a vector: one register each with AVX-512, split into halves or quarters
        // by the compiler on narrower targets.
        typedef double column_vector __attribute__((vector_size(64)));
        constexpr int width = 8;
        for (; j + 2 * width <= p; j += 2 * width) {
            column_vector s00 = {}, s01 = {}, s10 = {}, s11 = {}, s20 = {}, s21 = {}, s30 = {}, s31 = {};
            for (int k = 0; k < n; k++) {
                const double* row = values + cell_index(k, 0, p);
                column_vector y0, y1;
                __builtin_memcpy(&y0, row + j, sizeof y0);
                __builtin_memcpy(&y1, row + j + width, sizeof y1);
                const double x0 = row[i0], x1 = row[i0 + 1], x2 = row[i0 + 2], x3 = row[i0 + 3];
                s00 = s00 + x0 * y0;
                s01 = s01 + x0 * y1;
                s10 = s10 + x1 * y0;
                s11 = s11 + x1 * y1;
                s20 = s20 + x2 * y0;
                s21 = s21 + x2 * y1;
                s30 = s30 + x3 * y0;
                s31 = s31 + x3 * y1;
            }
            const column_vector block[row_block][2] = {{s00 / divisor, s01 / divisor},
                                                       {s10 / divisor, s11 / divisor},
                                                       {s20 / divisor, s21 / divisor},
                                                       {s30 / divisor, s31 / divisor}};
            for (int r = 0; r < row_block; r++)
                __builtin_memcpy(covariance + cell_index(i0 + r, j, p), &block[r][0], sizeof block[r]);
            for (int c = 0; c < 2 * width; c++)
                for (int r = 0; r < row_block; r++)
                    covariance[cell_index(j + c, i0 + r, p)] = block[r][c / width][c % width];
        }
    }
    for (int r = 0; r < rows; r++) {
        double* sums = covariance + cell_index(i0 + r, 0, p);
        for (int c = j; c < p; c++)
            sums[c] = 0.0;
        for (int k = 0; k < n; k++) {
            const double* row = values + cell_index(k, 0, p);
            const double x = row[i0 + r];
            for (int c = j; c < p; c++)
                sums[c] = sums[c] + x * row[c];
        }
        for (int c = j; c < p; c++) {
            sums[c] = sums[c] / divisor;
            covariance[cell_index(c, i0 + r, p)] = sums[c];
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

    // Only the cells from the diagonal on are summed; each gives its mirror too.
    double* covariance = covariance_matrix.data();
    const double divisor = static_cast<double>(n - 1);
    for (int i0 = 0; i0 < p; i0 += row_block)
        covariances_of_rows(p, n, data, covariance, i0, std::min(row_block, p - i0), divisor);
}

namespace {

// Row i from the diagonal on.
__attribute__((target_clones("avx512f", "avx2", "default")))
void correlations_of_row(int p, int i, const double* covariance_row, const double* variances, double* correlation)
{
    const double variance_i = variances[i];
    double* row = correlation + cell_index(i, 0, p);
    for (int j = i; j < p; j++)
        row[j] = covariance_row[j] / std::sqrt(variances[j] * variance_i);
}

}  // namespace

void compute_correlation(int num_variables, std::vector<double>& correlation_matrix,
                         const std::vector<double>& covariance_matrix)
{
    const int p = num_variables;
    const double* covariance = covariance_matrix.data();
    double* correlation = correlation_matrix.data();
    std::vector<double> variances(static_cast<std::size_t>(std::max(p, 0)));
    for (int v = 0; v < p; v++)
        variances[v] = covariance[cell_index(v, v, p)];
    // The lower triangle is the mirror, since each quotient there would be the same bit for bit;
    // it is copied in bands of rows while they are in cache.
    constexpr int band = 16;
    for (int i0 = 0; i0 < p; i0 += band) {
        const int i1 = std::min(p, i0 + band);
        for (int i = i0; i < i1; i++)
            correlations_of_row(p, i, covariance + cell_index(i, 0, p), variances.data(), correlation);
        mirror_rows(p, correlation, i0, i1);
    }
}
