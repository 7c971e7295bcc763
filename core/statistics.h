// Means, sample covariance and correlation of every pair of variables.
#pragma once

#include <vector>

// values: num_observations rows of num_variables (row-major), run just before compute_covariance.
// A variable whose values all compare equal is set to 0.0, so that its coefficients are 0/0
// however the mean of its values would have rounded. A variable whose largest magnitude lies
// outside [2^-100, 2^100] is multiplied by the power of two that brings that magnitude into
// [1, 2), so that no sum of products, variance or product of two variances overflows or
// underflows; the product is exact (but for values that drop below the normal range when a
// variable is scaled down) and leaves every coefficient as it was. Other variables keep every bit.
void bring_variables_to_scale(int num_variables, int num_observations, std::vector<double>& values);

// values: num_observations rows of num_variables (row-major); centred in place.
// variable_means must be all 0.0 on entry. covariance_matrix is filled in full.
void compute_covariance(int num_variables, int num_observations, std::vector<double>& covariance_matrix,
                        std::vector<double>& values, std::vector<double>& variable_means);

// correlation[i][j] = cov[i][j] / sqrt(cov[j][j] * cov[i][i]), every cell, symmetric bit for bit.
// The two may be the same matrix: the variances are taken out first.
void compute_correlation(int num_variables, std::vector<double>& correlation_matrix,
                         const std::vector<double>& covariance_matrix);
