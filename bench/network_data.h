// Data sets with the structure of real measurements: a sparse linear network, in which each
// variable is noise plus a weighted sum of at most two earlier variables.
#pragma once

#include <string>
#include <vector>

// data_matrix: num_observations rows of num_variables values, the same for the same seed.
void generate_network_data(int num_variables, int num_observations, unsigned seed, std::vector<double>& data_matrix);

// The same data set as the text of a data.txt file.
void network_data_text(int num_variables, int num_observations, unsigned seed, std::string& text);
