// Mid-rank transform of every variable: ties share the mean of the positions they occupy.
#pragma once

#include <vector>

// Ascending, in place, equal values never exchanged; every pass runs to its end.
void bubble_sort(double* values, int n);

// rank_matrix and data_matrix: num_observations rows of num_variables (row-major).
// data_matrix is only read.
void rank_transform(int num_variables, int num_observations, std::vector<double>& rank_matrix,
                    const std::vector<double>& data_matrix);
