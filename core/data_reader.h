// Reader of "data.txt": a header of observation labels, then one record per variable.
#pragma once

#include <istream>
#include <string>
#include <vector>

// data_matrix: num_observations rows of num_variables values (row-major), allocated by the caller.
// On a file that ends early, or a value that is not a number of double range, `error` names the
// place and what was found (for example: record 3 (gene3), observation 7: expected a number,
// found "NA") and nothing after it is read; `error` is empty on success.
void read_data_matrix(int num_variables, int num_observations, std::vector<double>& data_matrix,
                      std::vector<std::string>& variable_labels, std::vector<std::string>& observation_labels,
                      std::istream& data_stream, std::string& error);

// True when the rest of the stream is too short to hold the tokens the counts need, so that the
// reading must fail; false when it may be long enough, or when its size is not known beforehand
// (a pipe). The stream is left where it was. Counts of 0 or more.
bool data_too_short_for_counts(int num_variables, int num_observations, std::istream& data_stream);

// The error that read_data_matrix would give for this stream and these counts, found without
// storing a label or a value; empty when the stream reads in full.
void find_data_error(int num_variables, int num_observations, std::istream& data_stream, std::string& error);
