// Writers of the SIF and Pajek network files. A pair (i < j) enters a file only when the magnitude
// of matrix[i][j] is strictly greater than the critical value of the program's order at z.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/program_settings.h"

void write_sif_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                       std::ostream& out, const std::vector<std::string>& variable_labels,
                       const program_settings& settings);

void write_pajek_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                         std::ostream& out, const std::vector<std::string>& variable_labels,
                         const program_settings& settings);
