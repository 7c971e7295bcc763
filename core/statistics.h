// Means, sample covariance and correlation of every pair of variables.
#pragma once

#include <vector>

// values: num_observations rows of num_variables (row-major); centred in place.
// variable_means must be all 0.0 on entry. covariance_matrix is filled in full.
void compute_covariance(int num_variables, int num_observations, std::vector<double>& covariance_matrix,
                        std::vector<double>& values, std::vector<double>& variable_means);

// correlation[i][j] = cov[i][j] / sqrt(cov[j][j] * cov[i][i]), every cell, symmetric bit for bit.
// The two may be the same matrix: the variances are taken out first.
void compute_correlation(int num_variables, std::vector<double>& correlation_matrix,
                         const std::vector<double>& covariance_matrix);
