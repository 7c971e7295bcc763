// Writers of the SIF and Pajek network files. A pair (i < j) enters a file only when the magnitude
// of matrix[i][j] is strictly greater than the critical value of the program's order at z.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/program_settings.h"

// The three SIF files, then the three Pajek files, one per level, in the order they are created.
constexpr int network_file_count = 6;

// The network files of a run in one scan of the matrix: outputs[k] is the SIF file at z_values[k]
// and outputs[3 + k] the Pajek file at z_values[k], k = 0..2; a null output is not written. Every
// file written is complete (flushed) when the call returns.
void write_network_files(int num_variables, int num_observations, const double z_values[3],
                         const std::vector<double>& matrix, std::ostream* const outputs[network_file_count],
                         const std::vector<std::string>& variable_labels, const program_settings& settings);

// One file each: write_network_files with that one output.
void write_sif_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                       std::ostream& out, const std::vector<std::string>& variable_labels,
                       const program_settings& settings);

void write_pajek_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                         std::ostream& out, const std::vector<std::string>& variable_labels,
                         const program_settings& settings);
