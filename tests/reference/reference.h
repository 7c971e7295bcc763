// Plain transcription of every pipeline loop, written straight from the algorithms with
// no regard for speed. Tests check the fast code in core/ and spearman/ against it bit for bit,
// and the benchmark times programs built on it side by side with the real ones.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/pipeline.h"
#include "core/program_settings.h"

namespace reference {

void read_data_matrix(int num_variables, int num_observations, std::vector<double>& data_matrix,
                      std::vector<std::string>& variable_labels, std::vector<std::string>& observation_labels,
                      std::istream& data_stream, std::string& error);

void rank_transform(int num_variables, int num_observations, std::vector<double>& rank_matrix,
                    const std::vector<double>& data_matrix);

void bring_variables_to_scale(int num_variables, int num_observations, std::vector<double>& values);
void compute_covariance(int num_variables, int num_observations, std::vector<double>& covariance_matrix,
                        std::vector<double>& values, std::vector<double>& variable_means);
void compute_correlation(int num_variables, std::vector<double>& correlation_matrix,
                         const std::vector<double>& covariance_matrix);

void combine_partials_order1(int num_variables, int num_observations, std::vector<double>& combined_matrix,
                             const std::vector<double>& correlation_matrix, std::ostream& progress);
void combine_partials_order2(int num_variables, int num_observations, std::vector<double>& combined_matrix,
                             const std::vector<double>& correlation_matrix, std::ostream& progress);
void combine_partials_order3(int num_variables, int num_observations, std::vector<double>& combined_matrix,
                             const std::vector<double>& correlation_matrix, std::ostream& progress);

void write_sif_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                       std::ostream& out, const std::vector<std::string>& variable_labels,
                       const program_settings& settings);
void write_pajek_network(int num_variables, int num_observations, double z, const std::vector<double>& matrix,
                         std::ostream& out, const std::vector<std::string>& variable_labels,
                         const program_settings& settings);
// The SIF files, then the Pajek files, one at a time with the writers above: outputs[k] and
// outputs[3 + k] at z_values[k]; a null output is skipped.
void write_network_files(int num_variables, int num_observations, const double* z_values,
                         const std::vector<double>& matrix, std::ostream* const* outputs,
                         const std::vector<std::string>& variable_labels, const program_settings& settings);
void write_combined_matrix(int num_variables, const std::vector<std::string>& variable_labels,
                           const std::vector<double>& matrix, std::ostream& out, const program_settings& settings);
void write_correlation_matrix(int num_variables, const std::vector<std::string>& variable_labels,
                              const std::vector<double>& matrix, std::ostream& out,
                              const program_settings& settings);

// Every entry set to the functions above (rank_transform included).
void set_reference_pipeline(pipeline& functions);

}  // namespace reference
