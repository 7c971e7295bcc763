// The built programs run as a user runs them, each in a fresh folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/data_reader.h"
#include "tests/e2e_harness.h"
#include "tests/reference/reference.h"

namespace {

// The programs that the tests build and run; the harness looks up each one's settings, output
// files and partial order by name.
const char* const all_programs[] = {"Zorvek", "Malidor", "Tressin", "Quavel", "Bendrik", "Ostrane", "Hulvane"};

// Console text of the two prompts, each followed by an empty line. A run prints all of it before
// it opens data.txt, so every failure after the counts expects this text first.
const char* const dialogue = "How many variables?\n\nHow many observations?\n\n";

e2e::run_result run(const e2e::run_setup& setup)
{
    e2e::run_result result;
    e2e::run_in_fresh_folder(setup, result);
    return result;
}

// Results of an earlier run, which a completed run replaces and any other run leaves alone.
std::map<std::string, std::string> earlier_results(const std::string& program)
{
    std::map<std::string, std::string> files;
    // Each content names its own file, so an earlier file can be told apart from a fresh result
    // and from any other earlier file.
    for (const std::string& name : e2e::output_file_names(program))
        files[name] = "earlier result of " + name + "\n";
    return files;
}

// A run of `program` on `data` over the results of an earlier run.
e2e::run_setup setup_over_earlier_results(const std::string& program, const std::string& data,
                                          const std::string& console_input)
{
    e2e::run_setup setup;
    setup.program = program;
    setup.data = data;
    setup.console_input = console_input;
    setup.files_before = earlier_results(program);
    return setup;
}

// A run that stops with status 1 after `console_output`, saying `messages`, and leaves no file of
// its own behind.
e2e::expected_run failed_run(const std::string& console_output, const std::string& messages)
{
    e2e::expected_run expected;
    expected.exit_status = 1;
    expected.console_output = console_output;
    expected.messages = messages;
    expected.files_created = false;
    return expected;
}

// Runs the program over earlier results and compares everything with the run computed through the
// plain transcription.
void expect_run_as_computed(const std::string& program, const std::string& data, const std::string& console_input,
                            int num_variables, int num_observations)
{
    const e2e::run_setup setup = setup_over_earlier_results(program, data, console_input);
    e2e::expected_run expected;
    // The expected run comes from the reference transcription of reading, statistics and writing,
    // so every byte the program writes is checked against it.
    e2e::compute_expected_run(program, num_variables, num_observations, data, expected);
    // compare_run returns the empty string when the run matches in full.
    EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
}

// Data read through the reference reader, so the value of variable v at observation k sits at k *
// num_variables + v.
struct data_set {
    std::vector<std::string> observation_labels;
    std::vector<std::string> variable_labels;
    std::vector<double> values;  // num_observations rows of num_variables
};

void read_data_set(const std::string& text, int num_variables, int num_observations, data_set& data)
{
    // The reader writes by index, so the vectors get their sizes first. ASSERT_EQ in a void helper
    // only returns from the helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    data.observation_labels.assign(num_observations, "");
    data.variable_labels.assign(num_variables, "");
    data.values.assign((std::size_t)num_variables * num_observations, 0.0);
    std::istringstream in(text);
    std::string error;
    read_data_matrix(num_variables, num_observations, data.values, data.variable_labels, data.observation_labels, in,
                     error);
    ASSERT_EQ(error, "");
}

// The reader stores the label a-1 as a1 because it drops the first dash.
const char* const small_data =
    "probe s1 s2 s3 s4 s5 s6\n"
    "a-1 1 2 3 4 5 6\n"
    "b 2 1 4 3 6 5.5\n"
    "c 6 5 4 3 2 1\n";

// Coefficients spread from weak to almost 1 and -1, so that the three levels keep different
// pairs; x5 has a tie.
const char* const chain_data =
    "id o1 o2 o3 o4 o5 o6 o7 o8 o9 o10 o11 o12 o13 o14\n"
    "x1 -1.224 0.378 0.995 -0.513 -1.329 -0.066 0.478 1.098 -1.216 -1.293 0.706 0.474 1.534 0.982\n"
    "x2 -1.117 0.299 1.281 -0.505 -1.314 -0.230 0.445 1.010 -1.146 -1.173 0.676 0.531 1.545 0.916\n"
    "x3 -1.632 0.514 0.656 -0.515 -1.698 -0.206 0.128 0.984 0.124 -1.073 0.903 0.014 1.290 1.056\n"
    "x4 -1.524 0.685 0.652 -1.067 -1.190 -0.673 1.238 0.582 0.523 -0.964 1.385 -0.348 1.760 0.876\n"
    "x5 -0.235 1.178 0.714 -1.662 -0.380 -0.184 2.592 0.185 0.970 -0.410 1.501 -0.184 1.748 0.250\n"
    "x6 1.327 -0.633 -0.479 0.968 1.991 0.522 0.106 -0.774 -0.069 1.304 -0.371 -0.113 -1.498 -0.468\n"
    "x7 0.245 0.971 0.874 -1.136 2.433 1.776 0.177 0.752 0.127 -0.884 -0.112 0.374 1.116 0.709\n";

TEST(end_to_end, console_dialogue_takes_the_counts_in_any_layout)
{
    // The counts may be split over lines, padded with blanks, TABs and empty lines, or signed with
    // +. They may also lack a final newline or be followed by other text, and each layout must
    // give the same run.
    const char* const inputs[] = {"3 6\n", "3\n6\n", "\n\n  3\t\n\n 6  \n", "+3 +6\n", "3 6", "3 6 and more\n"};
    for (const char* input : inputs) {
        SCOPED_TRACE(std::string("console input \"") + input + "\"");
        expect_run_as_computed("Zorvek", small_data, input, 3, 6);
    }
}

TEST(end_to_end, a_run_writes_the_transcript_and_files_of_its_program)
{
    // Fixed-line files (no variables), one variable, too few observations for any critical
    // value, carriage returns, and a data set with edges.
    struct data_case {
        const char* data;
        const char* counts;
        int num_variables;
        int num_observations;
    };
    // The 5 9 case reads only part of chain_data: nine observations per record, with the rest of
    // each line skipped, and only the first five records.
    const data_case cases[] = {
        {"c\n", "0 0\n", 0, 0},
        {"c a b c d e\nonly 1 2 3 4 5\n", "1 5\n", 1, 5},
        {"c a b c\nx 1 2 3\ny 3 1 2\nz 1 1 2\n", "3 3\n", 3, 3},
        {"c\ta\tb\tc\td\te\r\nx\t1\t2\t3\t4\t5\r\ny\t2\t1\t3\t5\t4\r\nz\t5\t4\t3\t2\t1\r\nw\t1\t3\t2\t5\t4\r\n", "4 5\n",
         4, 5},
        {small_data, "3 6\n", 3, 6},
        {chain_data, "7 14\n", 7, 14},
        {chain_data, "5 9\n", 5, 9},
    };
    for (const char* program : all_programs)
        for (const data_case& c : cases) {
            SCOPED_TRACE(std::string(program) + " with " + c.counts);
            expect_run_as_computed(program, c.data, c.counts, c.num_variables, c.num_observations);
        }
}

TEST(end_to_end, reference_programs_run_like_the_plain_transcription)
{
    // The file is read in binary so its line ends reach the run unchanged; an empty read stops the
    // test before any program runs.
    std::ifstream example(std::string(EXAMPLES_DIR) + "/data.txt", std::ios::binary);
    std::ostringstream data;
    data << example.rdbuf();
    ASSERT_FALSE(data.str().empty());
    for (const char* program : all_programs) {
        SCOPED_TRACE(program);
        e2e::run_setup setup;
        // The reference_ build of each program must match the run computed for the plain program
        // name on the example data, 12 variables by 20 observations.
        setup.program = std::string("reference_") + program;
        setup.data = data.str();
        setup.console_input = "12 20\n";
        e2e::expected_run expected;
        e2e::compute_expected_run(program, 12, 20, setup.data, expected);
        EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
    }
}

TEST(end_to_end, a_count_that_is_no_whole_number_stops_before_any_file)
{
    struct count_case {
        const char* input;
        const char* message;  // after the program's name and ": "
    };
    // Negative numbers, numbers past 2147483647, decimals and digits followed by letters are all
    // refused, and the message quotes the whole token.
    const count_case cases[] = {
        {"abc\n", "number of variables: expected a whole number from 0 to 2147483647, found \"abc\""},
        {"", "number of variables: expected a whole number from 0 to 2147483647, found the end of the input"},
        {"  \n\n", "number of variables: expected a whole number from 0 to 2147483647, found the end of the input"},
        {"-1 5\n", "number of variables: expected a whole number from 0 to 2147483647, found \"-1\""},
        {"2147483648 5\n", "number of variables: expected a whole number from 0 to 2147483647, found \"2147483648\""},
        {"99999999999999999999 5\n",
         "number of variables: expected a whole number from 0 to 2147483647, found \"99999999999999999999\""},
        {"1.5 5\n", "number of variables: expected a whole number from 0 to 2147483647, found \"1.5\""},
        {"12x 5\n", "number of variables: expected a whole number from 0 to 2147483647, found \"12x\""},
        {"3 abc\n", "number of observations: expected a whole number from 0 to 2147483647, found \"abc\""},
        {"3\n", "number of observations: expected a whole number from 0 to 2147483647, found the end of the input"},
        {"3 -6\n", "number of observations: expected a whole number from 0 to 2147483647, found \"-6\""},
        {"3 2147483648\n", "number of observations: expected a whole number from 0 to 2147483647, found \"2147483648\""},
    };
    for (const char* program : {"Zorvek", "Hulvane"})
        for (const count_case& c : cases) {
            SCOPED_TRACE(std::string(program) + ", console input \"" + c.input + "\"");
            const e2e::run_setup setup = setup_over_earlier_results(program, small_data, c.input);
            // The dialogue stops at the count that failed.
            const bool second = std::string(c.message).rfind("number of observations", 0) == 0;
            const e2e::expected_run expected =
                failed_run(second ? "How many variables?\n\nHow many observations?\n" : "How many variables?\n",
                           std::string(program) + ": " + c.message + "\n");
            EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
        }
}

// A user other than root, for runs that must meet file permissions.
constexpr unsigned nobody = 65534;

void expect_open_failure(e2e::data_file kind, const std::string& reason, unsigned run_as_user = 0)
{
    // Each program must stop after the full dialogue and name data.txt together with the system's
    // text for the failed open.
    for (const char* program : {"Malidor", "Bendrik"}) {
        SCOPED_TRACE(std::string(program) + ": " + reason);
        e2e::run_setup setup = setup_over_earlier_results(program, small_data, "3 6\n");
        // data_kind puts no file, a directory or an unreadable file where data.txt would be.
        setup.data_kind = kind;
        setup.run_as_user = run_as_user;
        const e2e::expected_run expected =
            failed_run(dialogue, std::string(program) + ": data.txt: " + reason + "\n");
        EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
    }
}

TEST(end_to_end, a_data_file_that_cannot_be_opened_leaves_earlier_results)
{
    expect_open_failure(e2e::data_file::none, "No such file or directory");
    expect_open_failure(e2e::data_file::directory, "Is a directory");
}

TEST(end_to_end, an_unreadable_data_file_leaves_earlier_results)
{
    expect_open_failure(e2e::data_file::unreadable, "Permission denied", nobody);
}

TEST(end_to_end, a_data_file_that_fails_to_read_leaves_earlier_results)
{
    // /proc/self/mem opens, but reading its first page, which no process maps, gives EIO: found
    // when data.txt is opened, before the start time line.
    for (const char* program : {"Malidor", "Hulvane"}) {
        SCOPED_TRACE(program);
        e2e::run_setup setup = setup_over_earlier_results(program, "", "3 6\n");
        // No data file is written; the link placed under its name is what the run opens.
        setup.data_kind = e2e::data_file::none;
        setup.links_before = {{"data.txt", "/proc/self/mem"}};
        const e2e::expected_run expected =
            failed_run(dialogue, std::string(program) + ": data.txt: read failed: Input/output error\n");
        EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
    }
}

TEST(end_to_end, a_data_error_leaves_the_earlier_results_and_nothing_else)
{
    struct data_error_case {
        const char* program;
        const char* counts;
        const char* data;
        const char* message;  // after "NAME: data.txt: "
    };
    // Each case fails at a different step of the reader: an empty file, a short header, a missing
    // record, a word, a record cut short, an overflowing number, and a number with trailing
    // letters, where 1.5 is read and x is reported.
    const data_error_case cases[] = {
        {"Zorvek", "2 2\n", "", "header: expected the corner token, found the end of the file"},
        {"Malidor", "2 3\n", "id s1 s2\n", "header, observation 3: expected a label, found the end of the file"},
        {"Tressin", "3 2\n", "id s1 s2\ng1 1 2\ng2 3 4\n", "record 3: expected a label, found the end of the file"},
        {"Quavel", "3 7\n", "id 1 2 3 4 5 6 7\ng1 1 2 3 4 5 6 7\ng2 1 2 3 4 5 6 7\ngene3 1 2 3 4 5 6 NA\n",
         "record 3 (gene3), observation 7: expected a number, found \"NA\""},
        {"Bendrik", "3 7\n", "id 1 2 3 4 5 6 7\ng1 1 2 3 4 5 6 7\ng2 1 2 3 4 5 6 7\ngene-3 1 2 3 4 5 6",
         "record 3 (gene-3), observation 7: expected a number, found the end of the file"},
        {"Ostrane", "3 7\n", "id 1 2 3 4 5 6 7\ng1 1 2 3 4 5 6 7\ng2 1 2 3 4 5 6 7\ngene3 1 2 3 4 5 6 1e999\n",
         "record 3 (gene3), observation 7: number out of range, found \"1e999\""},
        {"Hulvane", "2 3\n", "id a b c\ng1 1 1.5x 2\ng2 1 2 3\n",
         "record 1 (g1), observation 3: expected a number, found \"x\""},
    };
    for (const data_error_case& c : cases) {
        SCOPED_TRACE(c.program);
        const e2e::run_setup setup = setup_over_earlier_results(c.program, c.data, c.counts);
        // A data error comes only after the Start time line, so the expected console ends with the
        // time mark.
        const e2e::expected_run expected = failed_run(std::string(dialogue) + "Start time: " + e2e::time_mark,
                                                      std::string(c.program) + ": data.txt: " + c.message + "\n");
        EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");

        // The same expectation as computed through the plain reader.
        int num_variables = 0, num_observations = 0;
        // The counts are parsed from the same console text, and the reference run must reach the
        // same message and create no files.
        std::istringstream(c.counts) >> num_variables >> num_observations;
        e2e::expected_run computed;
        e2e::compute_expected_run(c.program, num_variables, num_observations, c.data, computed);
        EXPECT_EQ(computed.messages, expected.messages);
        EXPECT_FALSE(computed.files_created);
    }
}

TEST(end_to_end, an_output_file_that_cannot_be_created_stops_the_run_before_it_starts)
{
    for (const char* program : {"Zorvek", "Ostrane"}) {
        // The blocked names cover each kind of output: the matrix, a SIF file and a Pajek file.
        for (const char* blocked_suffix : {"_matrix.xls", "_network_0.001.sif", "_network_0.0001.net"}) {
            const std::string blocked = std::string(program) + blocked_suffix;
            SCOPED_TRACE(blocked);
            e2e::run_setup setup = setup_over_earlier_results(program, small_data, "3 6\n");
            // A folder takes the output's name, so its earlier file is dropped from the setup and
            // the run cannot create that file; every other earlier file must stay as it was.
            setup.files_before.erase(blocked);
            setup.folders_before = {blocked};
            const e2e::expected_run expected =
                failed_run(dialogue, std::string(program) + ": " + blocked + ": Is a directory\n");
            EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
        }
    }
}

TEST(end_to_end, a_write_that_fails_leaves_the_earlier_results_and_nothing_else)
{
    // A file may grow to `limit` bytes, as on a disk that fills up: the first file, in the order
    // of writing, that is longer than that fails.
    const std::string program = "Tressin";
    e2e::expected_run completed;
    e2e::compute_expected_run(program, 7, 14, chain_data, completed);
    const std::vector<std::string> names = e2e::output_file_names(program);
    // Indices into names in the order a run writes them: the six network files first, then the
    // matrix file, names[0], last.
    const int writing_order[7] = {1, 2, 3, 4, 5, 6, 0};
    int failed_files = 0;
    const unsigned long long matrix_size = completed.files.at(names[0]).size();
    // Limits run from 1 byte to one byte short of the matrix file; matrix_size - 1 reaches the
    // matrix only when every network file fits.
    for (const unsigned long long limit : {1ull, 20ull, 60ull, 100ull, 200ull, matrix_size - 1}) {
        int failing_file = -1;
        // The failing file is the first in writing order whose complete size passes the limit,
        // since a run stops at its first failed write.
        for (const int f : writing_order)
            if (failing_file < 0 && completed.files.at(names[f]).size() > limit)
                failing_file = f;
        ASSERT_GE(failing_file, 0) << "the limit must cut a file short";
        const std::string& failing = names[failing_file];
        SCOPED_TRACE(failing);
        e2e::run_setup setup = setup_over_earlier_results(program, chain_data, "7 14\n");
        setup.file_size_limit = limit;
        const e2e::expected_run expected =
            failed_run(completed.console_output.substr(0, completed.console_output.rfind("End time: ")),
                       program + ": " + failing + ": write failed: File too large\n");
        EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
        // Bit f records that file f failed in some case, so bit 0 stands for the matrix file.
        failed_files |= 1 << failing_file;
    }
    EXPECT_NE(failed_files & 1, 0) << "the matrix file, written last, must fail in one case";
    EXPECT_NE(failed_files & ~1, 0) << "a network file must fail in one case";
}

TEST(end_to_end, a_run_needs_no_more_descriptors_than_its_data_file_and_seven_outputs)
{
    // The three standard streams, data.txt and the seven files: under a limit of 11 every program
    // completes, the replacement included.
    for (const char* program : {"Zorvek", "Quavel", "Hulvane"}) {
        SCOPED_TRACE(program);
        e2e::run_setup setup = setup_over_earlier_results(program, chain_data, "7 14\n");
        setup.open_files_limit = 11;
        e2e::expected_run expected;
        e2e::compute_expected_run(program, 7, 14, chain_data, expected);
        EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
    }
}

TEST(end_to_end, counts_too_large_for_memory_are_reported)
{
    // A file that does hold the tokens of 100000 variables of one observation (T = 200002, so
    // 2T - 1 bytes at least), whose 80 GB square matrix the address-space limit refuses.
    std::string data = "c o\n";
    for (int k = 1; k <= 100000; k++)
        data += "v" + std::to_string(k) + " 1\n";
    ASSERT_GE(data.size(), 400003u);
    e2e::run_setup setup = setup_over_earlier_results("Zorvek", data, "100000 1\n");
    // The limit is 512 MiB, far below the 80 GB the matrix would take.
    setup.address_space_limit = 512ull << 20;
    const e2e::expected_run expected =
        failed_run(std::string(dialogue) + "Start time: " + e2e::time_mark,
                   "Zorvek: not enough memory for 100000 variables and 1 observations\n");
    EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
}

// A data set of p variables and n observations in which each variable follows the one before it
// with some noise, so that every level has edges.
std::string chained_data(int p, int n)
{
    // A fixed seed gives the same data on every call.
    std::uint32_t state = 20261215u;
    auto noise = [&state]() {
        // One 32-bit linear congruential step; its top 24 bits divided by 2^24 lie in [0, 1), and
        // subtracting 0.5 centres the noise.
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    };
    std::ostringstream text;
    text << "id";
    for (int k = 0; k < n; k++)
        text << " s" << k + 1;
    text << '\n';
    std::vector<double> previous(n, 0.0);
    for (int v = 0; v < p; v++) {
        text << "variable" << v + 1;
        for (int k = 0; k < n; k++) {
            // Every seventh variable, the first included, starts afresh from noise alone; the
            // others carry 0.8 of the previous variable's value, which links neighbours.
            previous[k] = (v % 7 == 0 ? 0.0 : 0.8 * previous[k]) + noise();
            // The stream's default six significant digits are used; the runs read this text, so
            // every side sees the same rounded values.
            text << ' ' << previous[k];
        }
        text << '\n';
    }
    return text.str();
}

std::size_t largest_file_size(const e2e::expected_run& run)
{
    std::size_t largest = 0;
    for (const auto& [name, content] : run.files)
        largest = std::max(largest, content.size());
    return largest;
}

// Byte offset in the console at which the line starting with `heading` begins.
std::size_t console_offset_of(const e2e::expected_run& run, const std::string& heading)
{
    // If heading never appears, find returns npos and the whole console counts.
    return e2e::transcript_length(run.console_output.substr(0, run.console_output.find(heading)));
}

// What a run whose console failed leaves: the failure, and no more of the transcript than the
// console took.
e2e::expected_run console_failure(const std::string& program, const e2e::expected_run& completed, bool console_kept,
                                  const std::string& reason)
{
    // Only a console that is a file keeps text. Its expected console is the full completed
    // transcript, marked as cut, so the run's console is compared with it only as far as it got.
    e2e::expected_run expected =
        failed_run("", program + ": standard output: write failed: " + reason + "\n");
    if (console_kept) {
        expected.console_output = completed.console_output;
        expected.console_cut = true;
    }
    return expected;
}

TEST(end_to_end, a_console_that_cannot_be_written_fails_the_run_and_leaves_earlier_results)
{
    // No variables: the seven files stay short, and a file-size limit of 100 bytes is passed only
    // by the end time line, written once the files are complete but before they are put in place.
    // One of 30 bytes is passed by the second prompt, before any file is touched.
    struct console_case {
        const char* cause;
        e2e::console_target console;
        unsigned long long file_size_limit;
        const char* passed_in;  // the console line that passes the limit
        const char* reason;
    };
    const console_case cases[] = {
        {"a full device", e2e::console_target::full_device, 0, "", "No space left on device"},
        {"a file-size limit passed by the end time line", e2e::console_target::file, 100, "End time: ",
         "File too large"},
        {"a file-size limit passed in the dialogue", e2e::console_target::file, 30, "How many observations?",
         "File too large"},
        {"a pipe without a reader", e2e::console_target::closed_pipe, 0, "", "Broken pipe"},
    };
    for (const char* program : all_programs)
        for (const console_case& c : cases) {
            SCOPED_TRACE(std::string(program) + " on " + c.cause);
            e2e::expected_run completed;
            // A run with no variables on the one-line file "c\n" gives the completed transcript
            // whose lines the limits are placed against.
            e2e::compute_expected_run(program, 0, 0, "c\n", completed);
            // Only a file target keeps what was written; a full device and a pipe without a reader
            // keep nothing to compare.
            const bool console_kept = c.console == e2e::console_target::file;
            if (c.file_size_limit != 0) {
                // The guards prove the limit falls on the intended line: everything before
                // passed_in fits and the whole transcript does not. In the end time case every
                // output file also fits, because the limit applies to the output files too.
                ASSERT_GE(c.file_size_limit, console_offset_of(completed, c.passed_in)) << "the lines before must fit";
                ASSERT_LT(c.file_size_limit, e2e::transcript_length(completed.console_output));
                if (c.passed_in == std::string("End time: ")) {
                    ASSERT_GE(c.file_size_limit, largest_file_size(completed)) << "every output file must fit";
                }
            }
            e2e::run_setup setup = setup_over_earlier_results(program, "c\n", "0 0\n");
            setup.console = c.console;
            setup.file_size_limit = c.file_size_limit;
            const e2e::run_result result = run(setup);
            EXPECT_EQ(e2e::compare_run(console_failure(program, completed, console_kept, c.reason), setup, result),
                      "");
            // The console took everything up to the limit: nothing before the failing line was lost.
            if (console_kept) {
                EXPECT_EQ(result.console_output.size(), c.file_size_limit);
            }
        }
}

TEST(end_to_end, a_console_that_fills_up_among_the_progress_lines_fails_the_run)
{
    const std::string data = chained_data(30, 10);
    for (const char* program : {"Tressin", "Quavel"}) {
        SCOPED_TRACE(program);
        e2e::expected_run completed;
        e2e::compute_expected_run(program, 30, 10, data, completed);
        ASSERT_EQ(completed.exit_status, 0);
        const std::size_t progress_start = console_offset_of(completed, "Controlled for ");
        const std::size_t progress_end = console_offset_of(completed, "End time: ");
        // Midway between the first "Controlled for " line and the End time line, so the limit
        // falls among the progress lines.
        const unsigned long long limit = (progress_start + progress_end) / 2;
        // The limit applies to the output files as well, so they must all fit for the console to
        // be what fails.
        ASSERT_GE(limit, largest_file_size(completed)) << "every output file must fit";
        ASSERT_LT(limit, progress_end);

        e2e::run_setup setup = setup_over_earlier_results(program, data, "30 10\n");
        setup.console = e2e::console_target::file;
        setup.file_size_limit = limit;
        const e2e::run_result result = run(setup);
        EXPECT_EQ(e2e::compare_run(console_failure(program, completed, true, "File too large"), setup, result), "");
        EXPECT_EQ(result.console_output.size(), limit);
    }
}

// Counts mistyped far beyond a small file stop at the reader's message, within an address space
// in which none of the arrays for those counts would fit.
TEST(end_to_end, counts_far_beyond_a_small_file_give_the_data_error_without_the_arrays)
{
    const std::string three_by_three = "c a b c\nx 1 2 3\ny 3 1 2\nz 1 1 2\n";
    struct huge_count_case {
        const char* program;
        const char* counts;
        std::string data;
        const char* message;  // after "NAME: data.txt: "
    };
    // Tressin asks for 46341 variables, whose square, 2147488281, is beyond the largest int, but
    // its file has 50 records, so record 51 is missing. small_data holds 27 tokens after its
    // corner (six labels and three records of seven), so Malidor's header misses observation 28.
    const huge_count_case cases[] = {
        // The header takes the 15 tokens after the corner as labels.
        {"Zorvek", "20000 20000\n", three_by_three,
         "header, observation 16: expected a label, found the end of the file"},
        {"Tressin", "46341 30\n", chained_data(50, 30), "record 51: expected a label, found the end of the file"},
        {"Quavel", "46341 1\n", three_by_three, "record 4: expected a label, found the end of the file"},
        {"Bendrik", "5000000 3\n", three_by_three, "record 4: expected a label, found the end of the file"},
        // The fourth label is x; the record of y then meets z where its fourth number is due.
        {"Hulvane", "30000 4\n", three_by_three, "record 1 (y), observation 4: expected a number, found \"z\""},
        {"Malidor", "2147483647 2147483647\n", small_data,
         "header, observation 28: expected a label, found the end of the file"},
    };
    for (const huge_count_case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " with " + c.counts);
        e2e::run_setup setup = setup_over_earlier_results(c.program, c.data, c.counts);
        // None of the arrays for these counts fits in 256 MiB, so each run must stop at the
        // reader's message.
        setup.address_space_limit = 256ull << 20;
        const e2e::expected_run expected = failed_run(std::string(dialogue) + "Start time: " + e2e::time_mark,
                                                      std::string(c.program) + ": data.txt: " + c.message + "\n");
        EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
    }
}

// The smallest limit, to `step` bytes, in [low, high] at which `completes` holds, given that it
// holds at high and that it holds at every limit above one at which it holds.
unsigned long long smallest_limit(unsigned long long low, unsigned long long high, unsigned long long step,
                                  const std::function<bool(unsigned long long)>& completes)
{
    // The loop keeps completes(high) true and low below the answer. Example: low 1 MiB, high 64
    // MiB and step 16 KiB take about 12 halvings, since 63 MiB is 4032 steps.
    while (high - low > step) {
        const unsigned long long middle = low + (high - low) / 2;
        if (completes(middle))
            high = middle;
        else
            low = middle;
    }
    return high;
}

TEST(end_to_end, every_allocation_that_fails_is_reported_and_leaves_the_earlier_results)
{
    // Address-space limits from what the program needs to start up to just below what the run
    // needs: whichever allocation meets the limit, the run either completes as computed or says it
    // has not enough memory, exits with 1 and leaves the earlier files as they were.
    struct limit_case {
        const char* program;
        int num_variables;
        int num_observations;
    };
    const limit_case cases[] = {
        {"Zorvek", 1000, 30}, {"Bendrik", 1000, 30}, {"Malidor", 300, 30},
        {"Ostrane", 300, 30}, {"Tressin", 200, 30},  {"Hulvane", 150, 30},
    };
    constexpr unsigned long long mib = 1ull << 20;
    auto setup_for = [](const std::string& program, const std::string& data, const std::string& counts,
                        unsigned long long limit) {
        e2e::run_setup setup = setup_over_earlier_results(program, data, counts);
        setup.address_space_limit = limit;
        return setup;
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string data = chained_data(c.num_variables, c.num_observations);
        const std::string counts = std::to_string(c.num_variables) + " " + std::to_string(c.num_observations) + "\n";
        // The need of the program alone, found from an empty run on "c\n" with counts 0 0, to 16
        // KiB.
        const unsigned long long start_need =
            smallest_limit(mib, 64 * mib, 16 * 1024, [&](unsigned long long limit) {
                return run(setup_for(c.program, "c\n", "0 0\n", limit)).exit_status == 0;
            });
        // The need of the whole run, searched upward from start_need over 256 MiB, to 4 KiB.
        const unsigned long long run_need =
            smallest_limit(start_need, start_need + 256 * mib, 4096, [&](unsigned long long limit) {
                return run(setup_for(c.program, data, counts, limit)).exit_status == 0;
            });
        // More than 256 KiB over start_need, so every limit below run_need built from it still
        // lies above start_need.
        ASSERT_GT(run_need, start_need + 256 * 1024) << "the run must need more than the program alone";

        e2e::expected_run completed;
        // The completed run that any limit letting the run finish must reproduce.
        e2e::compute_expected_run(c.program, c.num_variables, c.num_observations, data, completed);
        // The console of no_memory is set from each failed run, because how far a run gets depends
        // on the limit.
        e2e::expected_run no_memory =
            failed_run("", std::string(c.program) + ": not enough memory for " + std::to_string(c.num_variables) +
                               " variables and " + std::to_string(c.num_observations) + " observations\n");

        std::vector<unsigned long long> limits;
        // Forty limits spread evenly from start_need toward run_need, then seven just below
        // run_need, from 4 KiB to 256 KiB short.
        for (int k = 0; k < 40; k++)
            limits.push_back(start_need + (run_need - start_need) * k / 40);
        for (unsigned long long below = 4096; below <= 256 * 1024; below *= 2)
            limits.push_back(run_need - below);
        int failures = 0;
        for (const unsigned long long limit : limits) {
            SCOPED_TRACE("limit " + std::to_string(limit) + " bytes");
            const e2e::run_setup setup = setup_for(c.program, data, counts, limit);
            const e2e::run_result result = run(setup);
            if (result.exit_status == 0) {
                EXPECT_EQ(e2e::compare_run(completed, setup, result), "");
                continue;
            }
            failures++;
            // The console shows as much of the run as was done before memory ran short.
            no_memory.console_output = result.console_output;
            // The first ten characters, the start of the dialogue, must match at whatever point
            // the run stopped.
            EXPECT_EQ(completed.console_output.substr(0, 10), result.console_output.substr(0, 10));
            EXPECT_EQ(e2e::compare_run(no_memory, setup, result), "");
        }
        EXPECT_GT(failures, 20) << "most limits must fall short of the run's need";
    }
}

// Values that are already their own mid-ranks (a permutation of 1..20, or tied positions sharing
// their mean), so that ranking changes nothing; no variable is constant. Every program of orders
// 0 to 2 finds edges in them at every level.
const char* const mid_rank_data =
    "id o1 o2 o3 o4 o5 o6 o7 o8 o9 o10 o11 o12 o13 o14 o15 o16 o17 o18 o19 o20\n"
    "w1 19 18 12 6 2 9 4 1 13 14 17 5 11 7 3 15 16 20 10 8\n"
    "w2 19 18 9 6 1 11 4 3 8 12 14 5 13 10 2 17 16 20 15 7\n"
    "w3 19 12 17 4 9 18 15 6 2 14 8 16 11 20 7 10 13 1 3 5\n"
    "w-4 5.5 9.5 1 15.5 18 8 2.5 9.5 13 2.5 11 5.5 12 7 15.5 15.5 4 15.5 19 20\n"
    "w5 18.5 12 15 11 2 16 3 9 8 13 17 4 6 18.5 1 20 14 10 7 5\n"
    "w6 20 10 15 9 8 2 19 4 14 1 6 17 18 5 3 11 16 13 12 7\n";

// Runs program without earlier results and checks exit status 0 and the transcript expected for
// its partial order and variable count. Returns the files keyed by the suffix after the program
// name, with "<missing>" for any file the run did not write.
std::map<std::string, std::string> run_files(const std::string& program, const std::string& data,
                                             const std::string& counts, int partial_order, int num_variables)
{
    e2e::run_setup setup;
    setup.program = program;
    setup.data = data;
    setup.console_input = counts;
    const e2e::run_result result = run(setup);
    EXPECT_EQ(result.exit_status, 0) << program;
    std::string why;
    EXPECT_TRUE(e2e::transcript_matches(e2e::expected_transcript(partial_order, num_variables), result.console_output,
                                        result.started, result.finished, why))
        << program << ": " << why;
    std::map<std::string, std::string> files;
    for (const std::string& name : e2e::output_file_names(program)) {
        const auto found = result.files.find(name);
        files[name.substr(program.size())] = found == result.files.end() ? "<missing>" : found->second;
    }
    return files;
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement containing from is not replaced
    // again; replacing "\t\n" by "\n" turns "a\t\nb\t\n" into "a\nb\n".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string without_first_line(const std::string& text)
{
    // The result keeps the newline that ended the first line.
    return text.substr(text.find('\n'));
}

const char* const sif_suffixes[] = {"_network_0.01.sif", "_network_0.001.sif", "_network_0.0001.sif"};
const char* const pajek_suffixes[] = {"_network_0.01.net", "_network_0.001.net", "_network_0.0001.net"};

// On data that are already their own mid-ranks each Spearman program writes what the Pearson
// program of its order writes, but for its SIF literals and TABs and its matrix title.
TEST(end_to_end, on_mid_ranks_a_spearman_program_writes_what_its_pearson_program_writes)
{
    struct cross_program_case {
        const char* pearson;
        const char* spearman;
        int partial_order;
        bool pearson_literal_digit_zero;  // the Pearson program writes r0pos/r0neg
        bool pearson_line_tab;            // the Pearson program ends SIF lines with a TAB
        const char* spearman_title;
    };
    const cross_program_case cases[] = {
        {"Zorvek", "Bendrik", 0, true, true, "ZEROTH ORDER SPEARMAN CORRELATION MATRIX\n"},
        {"Malidor", "Ostrane", 1, false, false, "COMBINED FIRST ORDER SPEARMAN CORRELATION MATRIX\n"},
        {"Tressin", "Hulvane", 2, false, true, "COMBINED SECOND ORDER SPEARMAN CORRELATION MATRIX\n"},
    };
    data_set data;
    // The reference reader stores w-4 as w4, and rank_transform must leave every value as it was.
    ASSERT_NO_FATAL_FAILURE(read_data_set(mid_rank_data, 6, 20, data));
    std::vector<double> ranks(data.values.size());
    reference::rank_transform(6, 20, ranks, data.values);
    ASSERT_EQ(ranks, data.values) << "the data must be their own mid-ranks";
    for (const cross_program_case& c : cases) {
        SCOPED_TRACE(c.spearman);
        const auto pearson = run_files(c.pearson, mid_rank_data, "6 20\n", c.partial_order, 6);
        const auto spearman = run_files(c.spearman, mid_rank_data, "6 20\n", c.partial_order, 6);
        for (const char* suffix : sif_suffixes)
            ASSERT_NE(pearson.at(suffix), "") << suffix << ": the data must give edges for the comparison to mean much";
        for (const char* suffix : pajek_suffixes)
            EXPECT_EQ(spearman.at(suffix), pearson.at(suffix)) << suffix;
        for (const char* suffix : sif_suffixes) {
            std::string translated = pearson.at(suffix);
            // The zeroth-order Pearson program writes r0pos and r0neg where its Spearman
            // counterpart writes r2pos and r2neg, so those literals are translated first; TABs at
            // line ends are dropped where only the Pearson program writes them.
            if (c.pearson_literal_digit_zero) {
                replace_all(translated, " r0pos ", " r2pos ");
                replace_all(translated, " r0neg ", " r2neg ");
            }
            if (c.pearson_line_tab)
                replace_all(translated, "\t\n", "\n");
            EXPECT_EQ(spearman.at(suffix), translated) << suffix;
        }
        // rfind at 0 checks that the matrix file starts with the Spearman title; everything from
        // its first newline on must equal the Pearson file.
        EXPECT_EQ(spearman.at("_matrix.xls").rfind(c.spearman_title, 0), 0u);
        EXPECT_EQ(without_first_line(spearman.at("_matrix.xls")), without_first_line(pearson.at("_matrix.xls")));
    }
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    // A trailing separator yields no empty last part, so a row ending in TAB splits into its label
    // and cells only. Interior empty parts are kept, such as a matrix file's blank second line.
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

TEST(end_to_end, a_constant_variable_in_bendrik_has_no_coefficient_but_one_on_the_diagonal)
{
    // up and down rank in exactly opposite order (1.5 still ranks lowest), so their coefficient is
    // -1; flat has no variance.
    const char* const data =
        "id 1 2 3 4 5 6 7 8\n"
        "up 1 2 3 4 5 6 7 8\n"
        "flat 3.5 3.5 3.5 3.5 3.5 3.5 3.5 3.5\n"
        "down 8 7 6 5 4 3 2 1.5\n";
    expect_run_as_computed("Bendrik", data, "3 8\n", 3, 8);

    const auto files = run_files("Bendrik", data, "3 8\n", 0, 3);
    const std::vector<std::string> lines = split(files.at("_matrix.xls"), '\n');
    // Title, empty line, header and three rows.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "\tup\tflat\tdown\t");
    for (int row = 0; row < 3; row++) {
        const std::vector<std::string> cells = split(lines[3 + row], '\t');
        ASSERT_EQ(cells.size(), 4u) << lines[3 + row];
        for (int column = 0; column < 3; column++) {
            const std::string& cell = cells[1 + column];
            if (row == column)
                EXPECT_EQ(cell, "1");
            else if (row == 1 || column == 1)
                EXPECT_TRUE(cell == "nan" || cell == "-nan") << row << "," << column << ": " << cell;
            else
                EXPECT_EQ(cell, "-1") << row << "," << column;
        }
    }
    // The constant variable stands in no network line; the other pair does, with -1.
    EXPECT_EQ(files.at("_network_0.01.sif"), "up r2neg down\n");
    EXPECT_EQ(files.at("_network_0.0001.net"),
              "*Vertices 3\n1 \"up\"\n2 \"flat\"\n3 \"down\"\n*Edges\n1 3 -1 c Blue\n");
}

// Eight variables with edges at every level in every program, and more at 0.01 than at 0.0001.
const char* const levels_data =
    "id o1 o2 o3 o4 o5 o6 o7 o8 o9 o10 o11 o12 o13 o14 o15 o16 o17 o18 o19 o20 o21 o22 o23 o24\n"
    "w1 1.354 1.280 -0.080 -0.824 -0.808 0.136 -1.113 -1.479 0.027 0.128 0.461 -0.806 "
    "-0.199 -0.115 -1.632 0.430 0.427 2.408 0.291 0.034 1.405 -0.007 0.990 -0.630\n"
    "w2 1.269 2.025 0.008 -0.875 -1.041 0.037 -1.014 -1.664 0.524 0.400 0.483 -0.820 "
    "0.203 0.245 -1.388 0.747 0.242 2.068 0.054 0.161 1.526 0.243 0.739 -0.273\n"
    "w3 0.551 1.295 0.560 0.120 -1.373 0.218 0.115 0.725 0.409 1.342 0.115 0.466 "
    "0.557 -1.313 -0.302 0.036 2.052 -0.323 0.701 0.904 -0.488 -1.390 0.843 -0.153\n"
    "w4 0.175 -0.872 0.304 -0.333 0.739 0.482 -0.515 0.379 -0.236 -1.607 0.051 -0.137 "
    "-0.566 0.991 0.942 -0.660 -2.258 -0.038 0.258 -1.616 0.111 0.979 -1.297 0.727\n"
    "w5 1.150 2.348 0.098 -0.220 -0.601 0.828 -0.769 0.247 -0.305 1.815 0.390 -0.495 "
    "0.566 -0.182 -0.100 -0.062 1.160 1.730 -0.010 -0.733 1.073 -1.039 1.800 -1.080\n"
    "w6 -0.441 -1.192 -0.376 1.897 1.641 -1.179 -1.098 -0.191 0.759 -0.380 0.511 -1.311 "
    "0.408 1.397 -0.069 -1.836 0.043 0.525 -1.400 0.289 -0.901 -0.062 0.474 0.372\n"
    "w7 0.948 -2.738 -1.054 2.042 1.196 -1.867 -1.575 -0.337 1.196 0.499 1.210 -1.509 "
    "1.397 0.280 -0.604 0.730 -0.457 0.394 -1.424 -0.449 0.866 1.285 0.546 0.195\n"
    "w8 2.100 0.728 1.055 -0.055 -0.606 1.521 -0.423 0.464 -1.371 0.904 1.013 -1.006 "
    "-1.247 0.778 -0.152 0.639 0.165 1.610 0.798 -0.145 -0.031 -1.325 0.872 -0.419\n";

// With 17 significant digits every value reads back as the double it was.
std::string data_text(const data_set& data)
{
    // Values are taken with the reader's observation-major index, so the text reads back into the
    // same layout.
    const int p = (int)data.variable_labels.size();
    const int n = (int)data.observation_labels.size();
    std::string text = "id";
    for (const std::string& label : data.observation_labels)
        text += " " + label;
    text += "\n";
    for (int v = 0; v < p; v++) {
        text += data.variable_labels[v];
        for (int k = 0; k < n; k++) {
            char number[32];
            std::snprintf(number, sizeof number, " %.17g", data.values[(std::size_t)k * p + v]);
            text += number;
        }
        text += "\n";
    }
    return text;
}

std::uint64_t bits(double value)
{
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

std::size_t line_count(const std::string& text)
{
    return (std::size_t)std::count(text.begin(), text.end(), '\n');
}

TEST(end_to_end, far_scaled_variables_give_the_files_of_the_ordinary_range)
{
    const int p = 8;
    const int n = 24;
    const std::string counts = "8 24\n";
    data_set plain;
    ASSERT_NO_FATAL_FAILURE(read_data_set(levels_data, p, n, plain));
    // Powers of two per variable: ldexp multiplies exactly, and at 2^-900 and 2^900 these values
    // stay inside the normal double range.
    const int exponents[p] = {0, -900, -600, 0, 540, 900, 0, 0};
    data_set scaled = plain;
    for (int k = 0; k < n; k++)
        for (int v = 0; v < p; v++)
            scaled.values[(std::size_t)k * p + v] = std::ldexp(plain.values[(std::size_t)k * p + v], exponents[v]);
    const std::string scaled_text = data_text(scaled);
    data_set read_back;
    ASSERT_NO_FATAL_FAILURE(read_data_set(scaled_text, p, n, read_back));
    // The %.17g text must read back bit for bit, or the scaled run would see other data than
    // scaled holds.
    for (std::size_t k = 0; k < scaled.values.size(); k++)
        ASSERT_EQ(bits(read_back.values[k]), bits(scaled.values[k])) << "value " << k << " does not read back";

    for (const char* program : all_programs) {
        SCOPED_TRACE(program);
        const int order = e2e::expected_settings(program)->partial_order;
        const auto ordinary = run_files(program, levels_data, counts, order, p);
        // The ordinary files need edges at the strictest level and more at the loosest, so equal
        // files say something about every level.
        ASSERT_GT(line_count(ordinary.at("_network_0.0001.sif")), 0u) << "the data must give edges at every level";
        ASSERT_GT(line_count(ordinary.at("_network_0.01.sif")), line_count(ordinary.at("_network_0.0001.sif")));
        expect_run_as_computed(program, levels_data, counts, p, n);
        // The scaled data must give exactly the files of the unscaled data, byte for byte.
        EXPECT_EQ(run_files(program, scaled_text, counts, order, p), ordinary);
        expect_run_as_computed(program, scaled_text, counts, p, n);
    }
}

// Each number of the chosen variables with a decimal exponent appended.
std::string with_exponents(const std::string& data, const std::map<std::string, std::string>& exponents)
{
    std::string out;
    for (const std::string& line : split(data, '\n')) {
        std::vector<std::string> tokens = split(line, ' ');
        const auto found = exponents.find(tokens[0]);
        for (std::size_t t = 0; t < tokens.size(); t++) {
            // Example: with {"w1", "e-170"} the line "w1 1.354 1.280" becomes "w1 1.354e-170
            // 1.280e-170"; the label is left alone.
            out += (t > 0 ? " " : "") + tokens[t];
            if (t > 0 && found != exponents.end())
                out += found->second;
        }
        out += "\n";
    }
    return out;
}

// The text a matrix cell must show for a variable without coefficients: NaN, but for a diagonal
// that shows 1 rather than the stored self-correlation.
bool is_text_of_no_coefficient(const std::string& program, bool diagonal, const std::string& cell)
{
    // matrix_stored_diagonal in the program's settings tells whether its diagonal prints the
    // stored value or 1.
    if (diagonal && !e2e::expected_settings(program)->matrix_stored_diagonal)
        return cell == "1";
    return cell == "nan" || cell == "-nan";
}

// Cells of a matrix file by row and column label.
std::map<std::pair<std::string, std::string>, std::string> matrix_cells(const std::string& text)
{
    std::map<std::pair<std::string, std::string>, std::string> cells;
    const std::vector<std::string> lines = split(text, '\n');
    if (lines.size() < 3)
        return cells;
    // The header line's first part is empty and column 0 is skipped; each row's first part names
    // the row.
    const std::vector<std::string> columns = split(lines[2], '\t');
    for (std::size_t row = 3; row < lines.size(); row++) {
        const std::vector<std::string> items = split(lines[row], '\t');
        for (std::size_t c = 1; c < items.size() && c < columns.size(); c++)
            cells[{items[0], columns[c]}] = items[c];
    }
    return cells;
}

TEST(end_to_end, far_values_give_finite_coefficients_and_no_infinity)
{
    // Around 1e-170 the product of two variances underflows, around 1e200 a square overflows.
    const std::map<std::string, std::string> far = {{"w1", "e-170"}, {"w2", "e-170"}, {"w3", "e-170"},
                                                    {"w4", "e200"},  {"w5", "e200"},  {"w8", "e200"}};
    // flat is constant at 3e-170, so it has zero variance; exact_flat_line holds a constant of 3
    // for the ordinary run.
    std::string flat_line = "flat", exact_flat_line = "flat";
    for (int k = 0; k < 24; k++) {
        flat_line += " 3e-170";
        exact_flat_line += " 3";
    }
    const std::string data = with_exponents(levels_data, far) + flat_line + "\n";
    const std::string ordinary = std::string(levels_data) + exact_flat_line + "\n";
    for (const char* program : all_programs) {
        SCOPED_TRACE(program);
        const int order = e2e::expected_settings(program)->partial_order;
        expect_run_as_computed(program, data, "9 24\n", 9, 24);
        const auto files = run_files(program, data, "9 24\n", order, 9);
        for (const auto& [suffix, content] : files)
            EXPECT_EQ(content.find("inf"), std::string::npos) << suffix;
        const auto cells = matrix_cells(files.at("_matrix.xls"));
        // 9 variables give 81 cells.
        ASSERT_EQ(cells.size(), 81u);
        for (const auto& [pair, cell] : cells) {
            if (pair.first == "flat" || pair.second == "flat") {
                EXPECT_TRUE(is_text_of_no_coefficient(program, pair.first == pair.second, cell))
                    << pair.first << "," << pair.second << ": " << cell;
                continue;
            }
            char* end = nullptr;
            const double value = std::strtod(cell.c_str(), &end);
            // A cell must parse in full as a finite number no larger than 1 in magnitude.
            EXPECT_TRUE(*end == '\0' && std::isfinite(value) && std::fabs(value) <= 1.0)
                << pair.first << "," << pair.second << ": " << cell;
        }
        // The far variables keep the edges that they have in the ordinary range.
        const auto ordinary_files = run_files(program, ordinary, "9 24\n", order, 9);
        for (const char* suffix : sif_suffixes)
            EXPECT_EQ(files.at(suffix), ordinary_files.at(suffix)) << suffix;
    }
}

// The edges of a Pajek file with labels in place of the vertex numbers.
std::vector<std::string> pajek_edges_by_label(const std::string& text)
{
    // Vertex lines map the number before the first blank to the rest of the line, quotes included.
    // Each edge line then becomes both labels followed by its coefficient and colour. Inserted
    // constants shift the vertex numbers, so comparing by label makes files with and without them
    // comparable.
    std::map<std::string, std::string> label_of;
    std::vector<std::string> edges;
    bool in_edges = false;
    for (const std::string& line : split(text, '\n')) {
        if (line == "*Edges") {
            in_edges = true;
            continue;
        }
        const std::size_t blank = line.find(' ');
        // Blank lines, the *Vertices heading and lines without a blank are skipped.
        if (line.empty() || line[0] == '*' || blank == std::string::npos)
            continue;
        if (!in_edges) {
            label_of[line.substr(0, blank)] = line.substr(blank + 1);
            continue;
        }
        const std::size_t second = line.find(' ', blank + 1);
        edges.push_back(label_of[line.substr(0, blank)] + " " + label_of[line.substr(blank + 1, second - blank - 1)] +
                        line.substr(second));
    }
    return edges;
}

// Constant variables whose means round off (0.1 and 0.7 eight times, a detection floor of 0.05)
// get the cells of a constant with an exact mean, stand in no network, and leave every other
// pair's coefficient as it is without them.
TEST(end_to_end, constant_variables_have_no_coefficient_and_change_no_other)
{
    const char* const header = "id o1 o2 o3 o4 o5 o6 o7 o8\n";
    const char* const varying[] = {
        "w1 -0.118 1.415 -1.262 1.112 -0.210 -0.308 1.969 0.237\n",
        "w2 0.408 1.181 -1.109 0.811 -0.555 -0.275 1.664 0.478\n",
        "w3 -0.417 0.511 0.936 -0.449 0.968 -1.455 -0.423 -0.543\n",
        "w4 0.871 -1.722 -0.591 -0.335 -0.666 0.638 0.687 -0.131\n",
        "w5 -0.016 1.400 1.221 -0.866 1.112 -0.172 0.630 0.015\n",
        "w6 -1.519 -0.850 -1.543 -0.325 -0.264 -0.400 -0.002 -1.687\n",
    };
    const char* const constants[] = {"c1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1\n", "c2 0.7 0.7 0.7 0.7 0.7 0.7 0.7 0.7\n",
                                     "floor 0.05 0.05 0.05 0.05 0.05 0.05 0.05 0.05\n"};
    const char* const exact_constants[] = {"c1 2 2 2 2 2 2 2 2\n", "c2 2 2 2 2 2 2 2 2\n",
                                           "floor 2 2 2 2 2 2 2 2\n"};
    // The constants stand among the others: after w2, after w4 and last.
    std::string with_constants = header, with_exact_constants = header, without = header;
    for (int v = 0; v < 6; v++) {
        with_constants += varying[v];
        with_exact_constants += varying[v];
        without += varying[v];
        // v = 1, 3 and 5 insert constants 0, 1 and 2, after w2, w4 and w6.
        if (v % 2 == 1) {
            with_constants += constants[v / 2];
            with_exact_constants += exact_constants[v / 2];
        }
    }
    // Eight additions of the value followed by a division by 8 must miss the value, so each
    // constant's deviations from its computed mean are not zero.
    for (const char* value : {"0.1", "0.7", "0.05"}) {
        double sum = 0.0;
        for (int k = 0; k < 8; k++)
            sum = sum + std::strtod(value, nullptr);
        EXPECT_NE(sum / 8, std::strtod(value, nullptr)) << value << ": the mean must round off";
    }
    for (const char* program : all_programs) {
        SCOPED_TRACE(program);
        const int order = e2e::expected_settings(program)->partial_order;
        expect_run_as_computed(program, with_constants, "9 8\n", 9, 8);
        const auto files = run_files(program, with_constants, "9 8\n", order, 9);
        // Constants whose mean rounds off must give the same files as constants of 2, whose mean
        // is exact.
        EXPECT_EQ(files, run_files(program, with_exact_constants, "9 8\n", order, 9));
        const auto other_files = run_files(program, without, "6 8\n", order, 6);
        ASSERT_NE(other_files.at("_network_0.01.sif"), "") << "the data must give edges";

        const auto cells = matrix_cells(files.at("_matrix.xls"));
        const auto other_cells = matrix_cells(other_files.at("_matrix.xls"));
        ASSERT_EQ(cells.size(), 81u);
        // With the constants 9 variables give 81 cells; the six varying ones give 36.
        ASSERT_EQ(other_cells.size(), 36u);
        for (const auto& [pair, cell] : cells) {
            const auto other = other_cells.find(pair);
            // A pair of varying variables must print as it does without the constants; a pair with
            // a constant shows the no-coefficient text.
            if (other != other_cells.end())
                EXPECT_EQ(cell, other->second) << pair.first << "," << pair.second;
            else
                EXPECT_TRUE(is_text_of_no_coefficient(program, pair.first == pair.second, cell))
                    << pair.first << "," << pair.second << ": " << cell;
        }
        for (const char* suffix : sif_suffixes)
            EXPECT_EQ(files.at(suffix), other_files.at(suffix)) << suffix;
        for (const char* suffix : pajek_suffixes)
            EXPECT_EQ(pajek_edges_by_label(files.at(suffix)), pajek_edges_by_label(other_files.at(suffix))) << suffix;
    }
}

}  // namespace
