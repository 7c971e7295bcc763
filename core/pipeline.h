// The run sequence shared by the seven programs, and the functions it runs.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "core/file_calls.h"
#include "core/program_settings.h"

// The pipeline functions a run calls; a table so that the plain reference transcription can be
// run through the same sequence. rank_transform is set by the Spearman drivers only.
struct pipeline {
    void (*read_data_matrix)(int, int, std::vector<double>&, std::vector<std::string>&, std::vector<std::string>&,
                             std::istream&, std::string&);
    void (*rank_transform)(int, int, std::vector<double>&, const std::vector<double>&);
    void (*bring_variables_to_scale)(int, int, std::vector<double>&);
    void (*compute_covariance)(int, int, std::vector<double>&, std::vector<double>&, std::vector<double>&);
    // Called with the covariance matrix as both arguments: the correlations replace it.
    void (*compute_correlation)(int, std::vector<double>&, const std::vector<double>&);
    // Index: partial order 1..3; [0] unused.
    void (*combine_partials[4])(int, int, std::vector<double>&, const std::vector<double>&, std::ostream&);
    // The six network files: three SIF, then three Pajek, one per level.
    void (*write_network_files)(int, int, const double*, const std::vector<double>&, std::ostream* const*,
                                const std::vector<std::string>&, const program_settings&);
    void (*write_combined_matrix)(int, const std::vector<std::string>&, const std::vector<double>&, std::ostream&,
                                  const program_settings&);
    void (*write_correlation_matrix)(int, const std::vector<std::string>&, const std::vector<double>&,
                                     std::ostream&, const program_settings&);
    file_calls file_system;
};

// The functions of core/ and the system's file calls; rank_transform left empty.
void set_core_pipeline(pipeline& functions);

// One run in the working directory: console dialogue on `console_in`/`console_out`, messages on
// `messages`. exit_status is 0 for a completed run, 1 when the run stopped on an error.
void run_program(const program_settings& settings, const pipeline& functions, std::istream& console_in,
                 std::ostream& console_out, std::ostream& messages, int& exit_status);
