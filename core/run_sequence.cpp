// The run sequence, the same in all seven programs; its stages, in their order:
//   console dialogue, file set (data.txt, then the seven output files), start time line,
//   allocation of the shared arrays, reading, ranking (Spearman programs), statistics, analysis
//   (partial orders 1 to 3), network output, matrix output, end time line and exit. The end time
//   line comes once the seven files are complete and checked and the folder's lock is held; then
//   they replace the earlier set.
#include "core/pipeline.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fstream>
#include <istream>
#include <new>
#include <ostream>
#include <stdexcept>

#include "core/data_reader.h"
#include "core/matrix_writers.h"
#include "core/network_writers.h"
#include "core/output_files.h"
#include "core/partial_correlation.h"
#include "core/square_matrix.h"
#include "core/statistics.h"
#include "core/stop_signals.h"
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
    functions.write_network_files = write_network_files;
    functions.write_combined_matrix = write_combined_matrix;
    functions.write_correlation_matrix = write_correlation_matrix;
    functions.file_system = system_file_calls;
}

namespace {

constexpr const char* data_file_name = "data.txt";

// A count is one token holding a whole number from 0 to INT_MAX, with an optional sign.
constexpr const char* count_range = "a whole number from 0 to 2147483647";
static_assert(INT_MAX == 2147483647, "the range that the messages name");

void read_count(std::istream& console_in, int& count, std::string& error)
{
    std::string token;
    if (!(console_in >> token)) {
        error = std::string("expected ") + count_range + ", found the end of the input";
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
        error = std::string("expected ") + count_range + ", found \"" + token + "\"";
        return;
    }
    count = static_cast<int>(value);
}

// Console text that cannot be written (a full disk, a file-size limit, a closed pipe) fails the
// run as an output file does. Checked at each flush, while the earlier results can still be
// kept. A text that failed before the flush left its reason in errno: nothing on the way here
// sets it.
bool console_written(std::ostream& console_out, const std::string& program, std::ostream& messages)
{
    if (console_out) {
        errno = 0;
        console_out.flush();
    }
    if (console_out)
        return true;
    messages << program << ": standard output: write failed: " << system_reason() << '\n';
    return false;
}

bool write_time_line(std::ostream& console_out, const char* heading, const std::string& program,
                     std::ostream& messages)
{
    std::string line = heading;
    append_time_text(line, std::time(nullptr));
    errno = 0;
    console_out.write(line.data(), static_cast<std::streamsize>(line.size()));
    return console_written(console_out, program, messages);
}

void report_no_memory(const std::string& program, int num_variables, int num_observations, std::ostream& messages)
{
    messages << program << ": not enough memory for " << num_variables << " variables and " << num_observations
             << " observations\n";
}

// Console dialogue. A count that is not a whole number from 0 to INT_MAX stops the run.
bool read_counts(std::istream& console_in, std::ostream& console_out, const std::string& program,
                 std::ostream& messages, int& num_variables, int& num_observations)
{
    const char* const prompts[2] = {"How many variables?", "How many observations?"};
    const char* const what[2] = {"number of variables", "number of observations"};
    int* const counts[2] = {&num_variables, &num_observations};
    for (int k = 0; k < 2; k++) {
        std::string error;
        *counts[k] = 0;
        errno = 0;
        console_out << prompts[k] << std::endl;
        if (!console_written(console_out, program, messages))
            return false;
        read_count(console_in, *counts[k], error);
        if (!error.empty()) {
            messages << program << ": " << what[k] << ": " << error << '\n';
            return false;
        }
        errno = 0;
        console_out << std::endl;
        if (!console_written(console_out, program, messages))
            return false;
    }
    return true;
}

// File set, first step: "data.txt" is opened before any output file is touched.
bool open_data_file(std::ifstream& data_stream, const std::string& program, std::ostream& messages)
{
    errno = 0;
    data_stream.open(data_file_name);
    const char* failure = "";
    if (data_stream.is_open()) {
        errno = 0;
        data_stream.peek();  // a folder opens but cannot be read; nor can a file on a failing disk
        if (errno != 0 && !data_stream.good()) {
            data_stream.close();
            failure = errno == EISDIR ? "" : "read failed: ";
        }
        data_stream.clear();
    }
    if (data_stream.is_open())
        return true;
    messages << program << ": " << data_file_name << ": " << failure << system_reason() << '\n';
    return false;
}

// The arrays that the stages share. The covariances become the correlations in place, since
// nothing reads a covariance once the variances are taken out.
struct shared_arrays {
    std::vector<std::string> variable_labels;
    std::vector<std::string> observation_labels;
    std::vector<double> data_matrix;
    std::vector<double> rank_matrix;
    std::vector<double> variable_means;
    std::vector<double> correlation_matrix;  // the covariance matrix until the statistics end
    std::vector<double> combined_matrix;
};

// Allocation of the shared arrays. Throws std::bad_alloc or std::length_error when memory runs short.
void allocate_shared_arrays(const program_settings& settings, int num_variables, int num_observations,
                            shared_arrays& arrays)
{
    const std::size_t p = static_cast<std::size_t>(num_variables);
    const std::size_t n = static_cast<std::size_t>(num_observations);
    arrays.variable_labels.resize(p);
    arrays.observation_labels.resize(n);
    allocate_cells(arrays.data_matrix, n * p, 0.0);
    if (settings.method == correlation_method::spearman)
        allocate_cells(arrays.rank_matrix, n * p, 0.0);
    arrays.variable_means.assign(p, 0.0);
    allocate_cells(arrays.correlation_matrix, p * p, 0.0);
    if (settings.partial_order > 0)
        allocate_cells(arrays.combined_matrix, p * p, 0.0);
}

// Network output (three SIF files, three Pajek files), then matrix output.
bool write_output_files(const program_settings& settings, const pipeline& functions, int num_variables,
                        int num_observations, const shared_arrays& arrays, output_file (&files)[output_file_count],
                        const std::string& program, std::ostream& messages)
{
    const std::vector<double>& network_matrix =
        settings.partial_order > 0 ? arrays.combined_matrix : arrays.correlation_matrix;
    const std::vector<std::string>& labels = arrays.variable_labels;
    const double level_z[3] = {significance_levels[0].z, significance_levels[1].z, significance_levels[2].z};
    std::ostream* network_outputs[network_file_count];
    for (int f = 0; f < network_file_count; f++)
        network_outputs[f] = &files[1 + f].stream;
    errno = 0;
    functions.write_network_files(num_variables, num_observations, level_z, network_matrix, network_outputs, labels,
                                  settings);
    for (int f = 1; f <= network_file_count; f++)
        if (!output_written(files[f], program, messages))
            return false;
    errno = 0;
    if (settings.matrix_stored_diagonal)
        functions.write_correlation_matrix(num_variables, labels, network_matrix, files[0].stream, settings);
    else
        functions.write_combined_matrix(num_variables, labels, network_matrix, files[0].stream, settings);
    return output_written(files[0], program, messages);
}

void report_data_error(const std::string& program, const std::string& error, std::ostream& messages)
{
    messages << program << ": " << data_file_name << ": " << error << '\n';
}

// Mistyped counts far beyond the file would clear arrays of gigabytes before the reader found the
// file short: a file that cannot hold the tokens of the counts is judged first, with nothing
// allocated. Such a file cannot read in full, so the scan always finds the reader's error.
bool data_file_can_hold_counts(int num_variables, int num_observations, std::ifstream& data_stream,
                               const std::string& program, std::ostream& messages)
{
    if (!data_too_short_for_counts(num_variables, num_observations, data_stream))
        return true;
    std::string error;
    find_data_error(num_variables, num_observations, data_stream, error);
    report_data_error(program, error, messages);
    return false;
}

// Start time line to matrix output, once the files are set; false when a stage stopped the run
// (reported).
bool compute_and_write(const program_settings& settings, const pipeline& functions, int num_variables,
                       int num_observations, std::ifstream& data_stream, output_file (&files)[output_file_count],
                       std::ostream& console_out, std::ostream& messages)
{
    const std::string program = settings.name;
    if (!write_time_line(console_out, "Start time: ", program, messages))
        return false;
    if (!data_file_can_hold_counts(num_variables, num_observations, data_stream, program, messages))
        return false;

    shared_arrays arrays;
    allocate_shared_arrays(settings, num_variables, num_observations, arrays);

    std::string error;
    functions.read_data_matrix(num_variables, num_observations, arrays.data_matrix, arrays.variable_labels,
                               arrays.observation_labels, data_stream, error);
    if (!error.empty()) {
        report_data_error(program, error, messages);
        return false;
    }
    // Read: its descriptor is given back, so that the run needs no more of them at the
    // replacement than before it.
    data_stream.close();

    const bool spearman = settings.method == correlation_method::spearman;
    if (spearman)
        functions.rank_transform(num_variables, num_observations, arrays.rank_matrix, arrays.data_matrix);

    std::vector<double>& values = spearman ? arrays.rank_matrix : arrays.data_matrix;
    functions.bring_variables_to_scale(num_variables, num_observations, values);
    functions.compute_covariance(num_variables, num_observations, arrays.correlation_matrix, values,
                                 arrays.variable_means);
    functions.compute_correlation(num_variables, arrays.correlation_matrix, arrays.correlation_matrix);

    // Analysis. The engines allocate their scratch matrices themselves.
    const int order = settings.partial_order;
    if (order > 0) {
        errno = 0;
        functions.combine_partials[order](num_variables, num_observations, arrays.combined_matrix,
                                          arrays.correlation_matrix, console_out);
        if (!console_written(console_out, program, messages))
            return false;
    }

    return write_output_files(settings, functions, num_variables, num_observations, arrays, files, program,
                              messages);
}

// End time line, once the folder's lock is held and just before the seven replace the earlier
// set: a long wait for the lock comes before it, and a console that fails there still leaves the
// earlier results.
bool end_and_put_in_place(output_file (&files)[output_file_count], const file_calls& calls,
                          std::ostream& console_out, const std::string& program, std::ostream& messages)
{
    int lock = -1;
    if (!lock_working_folder(program, messages, lock))
        return false;
    const bool replaced = write_time_line(console_out, "End time: ", program, messages) &&
                          put_output_files_in_place(files, program, calls, messages);
    unlock_working_folder(lock);
    return replaced;
}

// File set to end time line, once the counts are read. Every way out but a completed run leaves no file
// behind and the earlier results as they were.
void run_with_counts(const program_settings& settings, const pipeline& functions, int num_variables,
                     int num_observations, std::ostream& console_out, std::ostream& messages, int& exit_status)
{
    const std::string program = settings.name;
    std::ifstream data_stream;
    if (!open_data_file(data_stream, program, messages))
        return;
    output_file files[output_file_count];
    bool completed = false;
    try {
        completed = create_output_files(program, functions.file_system, files, messages) &&
                    compute_and_write(settings, functions, num_variables, num_observations, data_stream, files,
                                      console_out, messages) &&
                    close_output_files(files, program, messages) &&
                    end_and_put_in_place(files, functions.file_system, console_out, program, messages);
    } catch (const std::bad_alloc&) {
        report_no_memory(program, num_variables, num_observations, messages);
    } catch (const std::length_error&) {
        report_no_memory(program, num_variables, num_observations, messages);
    }
    if (!completed) {
        discard_output_files(files);
        return;
    }
    exit_status = 0;
}

}  // namespace

void run_program(const program_settings& settings, const pipeline& functions, std::istream& console_in,
                 std::ostream& console_out, std::ostream& messages, int& exit_status)
{
    exit_status = 1;
    int num_variables = 0;
    int num_observations = 0;
    // From the start: a file-size limit that the console text reaches in the dialogue is then a
    // failed write too, not the end of the program.
    install_stop_handlers();
    try {
        if (read_counts(console_in, console_out, settings.name, messages, num_variables, num_observations))
            run_with_counts(settings, functions, num_variables, num_observations, console_out, messages,
                            exit_status);
    } catch (const std::bad_alloc&) {
        report_no_memory(settings.name, num_variables, num_observations, messages);
    } catch (const std::length_error&) {
        report_no_memory(settings.name, num_variables, num_observations, messages);
    }
    restore_stop_handlers();
}
