// Writers of the tab-separated matrix file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/program_settings.h"

// Reads only the upper triangle: mirrors it below the diagonal, writes the integer 1 on it.
void write_combined_matrix(int num_variables, const std::vector<std::string>& variable_labels,
                           const std::vector<double>& matrix, std::ostream& out, const program_settings& settings);

// Writes every cell as stored, the diagonal included.
void write_correlation_matrix(int num_variables, const std::vector<std::string>& variable_labels,
                              const std::vector<double>& matrix, std::ostream& out,
                              const program_settings& settings);
