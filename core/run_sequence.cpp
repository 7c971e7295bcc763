#include "core/pipeline.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <istream>
#include <new>
#include <ostream>
#include <stdexcept>

#include "core/data_reader.h"
#include "core/matrix_writers.h"
#include "core/network_writers.h"
#include "core/partial_correlation.h"
#include "core/square_matrix.h"
#include "core/statistics.h"
#include "core/time_text.h"

void set_core_pipeline(pipeline& functions)
{
    functions = pipeline{};
    functions.read_data_matrix = read_data_matrix;
    functions.bring_variables_to_scale = bring_variables_to_scale;
    functions.compute_covariance = compute_covariance;
    functions.compute_correlation = compute_correlation;
    functions.combine_partials[1] = combine_partials_order1;
    functions.combine_partials[2] = combine_partials_order2;
    functions.combine_partials[3] = combine_partials_order3;
    functions.write_sif_network = write_sif_network;
    functions.write_pajek_network = write_pajek_network;
    functions.write_combined_matrix = write_combined_matrix;
    functions.write_correlation_matrix = write_correlation_matrix;
}

namespace {

constexpr const char* data_file_name = "data.txt";

// A count is one token holding a whole number from 0 to INT_MAX, with an optional sign.
void read_count(std::istream& console_in, int& count, std::string& error)
{
    std::string token;
    if (!(console_in >> token)) {
        error = "expected a whole number of 0 or more, found the end of the input";
        return;
    }
    std::size_t position = 0;
    bool negative = false;
    if (token[0] == '+' || token[0] == '-') {
        negative = token[0] == '-';
        position = 1;
    }
    long long value = 0;
    bool valid = position < token.size();
    for (; valid && position < token.size(); position++) {
        const char c = token[position];
        if (c < '0' || c > '9' || value > INT_MAX) {
            valid = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (negative)
        value = -value;
    if (!valid || value < 0 || value > INT_MAX) {
        error = "expected a whole number of 0 or more, found \"" + token + "\"";
        return;
    }
    count = static_cast<int>(value);
}

void write_time_line(std::ostream& console_out, const char* heading)
{
    std::string line = heading;
    append_time_text(line, std::time(nullptr));
    console_out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

std::string system_reason()
{
    return errno != 0 ? std::strerror(errno) : "I/O error";
}

struct output_file {
    std::string name;
    std::ofstream stream;
};

// After a writer: a stream that failed means the file is cut short.
bool output_written(output_file& file, const std::string& program, std::ostream& messages)
{
    if (file.stream)
        return true;
    messages << program << ": " << file.name << ": write failed: " << system_reason() << '\n';
    return false;
}

void report_no_memory(const std::string& program, int num_variables, int num_observations, std::ostream& messages)
{
    messages << program << ": not enough memory for " << num_variables << " variables and " << num_observations
             << " observations\n";
}

}  // namespace

void run_program(const program_settings& settings, const pipeline& functions, std::istream& console_in,
                 std::ostream& console_out, std::ostream& messages, int& exit_status)
{
    exit_status = 1;
    const std::string program = settings.name;
    std::string error;

    // Stage 1: console dialogue.
    int num_variables = 0;
    console_out << "How many variables?" << std::endl;
    read_count(console_in, num_variables, error);
    if (!error.empty()) {
        messages << program << ": number of variables: " << error << '\n';
        return;
    }
    console_out << std::endl;
    int num_observations = 0;
    console_out << "How many observations?" << std::endl;
    read_count(console_in, num_observations, error);
    if (!error.empty()) {
        messages << program << ": number of observations: " << error << '\n';
        return;
    }
    console_out << std::endl;

    // Stage 2: file set. "data.txt" is checked first so that a missing one leaves the results of
    // an earlier run in place.
    errno = 0;
    std::ifstream data_stream(data_file_name);
    if (data_stream.is_open()) {
        errno = 0;
        data_stream.peek();  // a folder opens but cannot be read
        if (errno != 0 && !data_stream.good())
            data_stream.close();
        data_stream.clear();
    }
    if (!data_stream.is_open()) {
        messages << program << ": " << data_file_name << ": " << system_reason() << '\n';
        return;
    }
    output_file files[7];
    for (int f = 0; f < 7; f++) {
        files[f].name = program + output_file_suffixes[f];
        errno = 0;
        files[f].stream.open(files[f].name, std::ios::out | std::ios::trunc);
        if (!files[f].stream.is_open()) {
            messages << program << ": " << files[f].name << ": " << system_reason() << '\n';
            return;
        }
    }

    // Stage 3: start time line.
    write_time_line(console_out, "Start time: ");

    // Stage 4: allocation of the shared arrays.
    const bool spearman = settings.method == correlation_method::spearman;
    const int order = settings.partial_order;
    std::vector<std::string> variable_labels;
    std::vector<std::string> observation_labels;
    std::vector<double> data_matrix, rank_matrix, variable_means, covariance_matrix, correlation_matrix,
        combined_matrix;
    bool allocated = true;
    try {
        const std::size_t p = static_cast<std::size_t>(num_variables);
        const std::size_t n = static_cast<std::size_t>(num_observations);
        variable_labels.resize(p);
        observation_labels.resize(n);
        allocate_cells(data_matrix, n * p, 0.0);
        if (spearman)
            allocate_cells(rank_matrix, n * p, 0.0);
        variable_means.assign(p, 0.0);
        allocate_cells(covariance_matrix, p * p, 0.0);
        allocate_cells(correlation_matrix, p * p, 0.0);
        if (order > 0)
            allocate_cells(combined_matrix, p * p, 0.0);
    } catch (const std::bad_alloc&) {
        allocated = false;
    } catch (const std::length_error&) {
        allocated = false;
    }
    if (!allocated) {
        report_no_memory(program, num_variables, num_observations, messages);
        return;
    }

    // Stage 5: reading.
    functions.read_data_matrix(num_variables, num_observations, data_matrix, variable_labels, observation_labels,
                               data_stream, error);
    if (!error.empty()) {
        messages << program << ": " << data_file_name << ": " << error << '\n';
        return;
    }

    // Stage 6: ranking.
    if (spearman)
        functions.rank_transform(num_variables, num_observations, rank_matrix, data_matrix);

    // Stage 7: statistics.
    functions.bring_variables_to_scale(num_variables, num_observations, spearman ? rank_matrix : data_matrix);
    functions.compute_covariance(num_variables, num_observations, covariance_matrix,
                                 spearman ? rank_matrix : data_matrix, variable_means);
    functions.compute_correlation(num_variables, correlation_matrix, covariance_matrix);

    // Stage 8: analysis. The engines allocate their scratch matrices themselves.
    if (order > 0) {
        try {
            functions.combine_partials[order](num_variables, num_observations, combined_matrix,
                                              correlation_matrix, console_out);
        } catch (const std::bad_alloc&) {
            report_no_memory(program, num_variables, num_observations, messages);
            return;
        }
    }

    // Stage 9: network output.
    const std::vector<double>& network_matrix = order > 0 ? combined_matrix : correlation_matrix;
    for (int level = 0; level < 3; level++) {
        output_file& file = files[1 + level];
        errno = 0;
        functions.write_sif_network(num_variables, num_observations, significance_levels[level].z, network_matrix,
                                    file.stream, variable_labels, settings);
        if (!output_written(file, program, messages))
            return;
    }
    for (int level = 0; level < 3; level++) {
        output_file& file = files[4 + level];
        errno = 0;
        functions.write_pajek_network(num_variables, num_observations, significance_levels[level].z,
                                      network_matrix, file.stream, variable_labels, settings);
        if (!output_written(file, program, messages))
            return;
    }

    // Stage 10: matrix output.
    errno = 0;
    if (settings.matrix_stored_diagonal)
        functions.write_correlation_matrix(num_variables, variable_labels, network_matrix, files[0].stream, settings);
    else
        functions.write_combined_matrix(num_variables, variable_labels, network_matrix, files[0].stream, settings);
    if (!output_written(files[0], program, messages))
        return;

    // Stage 11: the files are closed, in the reverse order of opening, before the end line, so
    // that a run reported complete has every file complete.
    for (int f = 6; f >= 0; f--) {
        errno = 0;
        files[f].stream.close();
        if (!output_written(files[f], program, messages))
            return;
    }
    data_stream.close();
    write_time_line(console_out, "End time: ");
    exit_status = 0;
}
