// The built programs run as a user runs them, each in a fresh folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

const char* const all_programs[] = {"Zorvek", "Malidor", "Tressin", "Quavel", "Bendrik", "Ostrane", "Hulvane"};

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
    for (const std::string& name : e2e::output_file_names(program))
        files[name] = "earlier result of " + name + "\n";
    return files;
}

// Runs the program over earlier results and compares everything with the run computed through the
// plain transcription.
void expect_run_as_computed(const std::string& program, const std::string& data, const std::string& console_input,
                            int num_variables, int num_observations)
{
    e2e::run_setup setup;
    setup.program = program;
    setup.data = data;
    setup.console_input = console_input;
    setup.files_before = earlier_results(program);
    e2e::expected_run expected;
    e2e::compute_expected_run(program, num_variables, num_observations, data, expected);
    EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
}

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
    std::ifstream example(std::string(EXAMPLES_DIR) + "/data.txt", std::ios::binary);
    std::ostringstream data;
    data << example.rdbuf();
    ASSERT_FALSE(data.str().empty());
    for (const char* program : all_programs) {
        SCOPED_TRACE(program);
        e2e::run_setup setup;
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
    const count_case cases[] = {
        {"abc\n", "number of variables: expected a whole number of 0 or more, found \"abc\""},
        {"", "number of variables: expected a whole number of 0 or more, found the end of the input"},
        {"  \n\n", "number of variables: expected a whole number of 0 or more, found the end of the input"},
        {"-1 5\n", "number of variables: expected a whole number of 0 or more, found \"-1\""},
        {"2147483648 5\n", "number of variables: expected a whole number of 0 or more, found \"2147483648\""},
        {"99999999999999999999 5\n",
         "number of variables: expected a whole number of 0 or more, found \"99999999999999999999\""},
        {"1.5 5\n", "number of variables: expected a whole number of 0 or more, found \"1.5\""},
        {"12x 5\n", "number of variables: expected a whole number of 0 or more, found \"12x\""},
        {"3 abc\n", "number of observations: expected a whole number of 0 or more, found \"abc\""},
        {"3\n", "number of observations: expected a whole number of 0 or more, found the end of the input"},
        {"3 -6\n", "number of observations: expected a whole number of 0 or more, found \"-6\""},
        {"3 2147483648\n", "number of observations: expected a whole number of 0 or more, found \"2147483648\""},
    };
    for (const char* program : {"Zorvek", "Hulvane"})
        for (const count_case& c : cases) {
            SCOPED_TRACE(std::string(program) + ", console input \"" + c.input + "\"");
            e2e::run_setup setup;
            setup.program = program;
            setup.data = small_data;
            setup.console_input = c.input;
            setup.files_before = earlier_results(program);
            e2e::expected_run expected;
            expected.exit_status = 1;
            expected.messages = std::string(program) + ": " + c.message + "\n";
            expected.files_created = false;
            // The dialogue stops at the count that failed.
            const bool second = std::string(c.message).rfind("number of observations", 0) == 0;
            expected.console_output = second ? "How many variables?\n\nHow many observations?\n" : "How many variables?\n";
            EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
        }
}

void expect_open_failure(e2e::data_file kind, const std::string& reason)
{
    for (const char* program : {"Malidor", "Bendrik"}) {
        SCOPED_TRACE(std::string(program) + ": " + reason);
        e2e::run_setup setup;
        setup.program = program;
        setup.data_kind = kind;
        setup.data = small_data;
        setup.console_input = "3 6\n";
        setup.files_before = earlier_results(program);
        e2e::expected_run expected;
        expected.exit_status = 1;
        expected.messages = std::string(program) + ": data.txt: " + reason + "\n";
        expected.files_created = false;
        expected.console_output = dialogue;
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
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    expect_open_failure(e2e::data_file::unreadable, "Permission denied");
}

TEST(end_to_end, a_data_error_leaves_the_earlier_results_and_nothing_else)
{
    struct data_error_case {
        const char* program;
        const char* counts;
        const char* data;
        const char* message;  // after "NAME: data.txt: "
    };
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
        e2e::run_setup setup;
        setup.program = c.program;
        setup.data = c.data;
        setup.console_input = c.counts;
        setup.files_before = earlier_results(c.program);
        e2e::expected_run expected;
        expected.exit_status = 1;
        expected.messages = std::string(c.program) + ": data.txt: " + c.message + "\n";
        expected.console_output = std::string(dialogue) + "Start time: " + e2e::time_mark;
        expected.files_created = false;
        EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");

        // The same expectation as computed through the plain reader.
        int num_variables = 0, num_observations = 0;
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
        for (const char* blocked_suffix : {"_matrix.xls", "_network_0.001.sif", "_network_0.0001.net"}) {
            const std::string blocked = std::string(program) + blocked_suffix;
            SCOPED_TRACE(blocked);
            e2e::run_setup setup;
            setup.program = program;
            setup.data = small_data;
            setup.console_input = "3 6\n";
            setup.files_before = earlier_results(program);
            setup.files_before.erase(blocked);
            setup.folders_before = {blocked};
            e2e::expected_run expected;
            expected.exit_status = 1;
            expected.messages = std::string(program) + ": " + blocked + ": Is a directory\n";
            expected.console_output = dialogue;
            expected.files_created = false;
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
    const int writing_order[7] = {1, 2, 3, 4, 5, 6, 0};
    int failed_files = 0;
    const unsigned long long matrix_size = completed.files.at(names[0]).size();
    for (const unsigned long long limit : {1ull, 20ull, 60ull, 100ull, 200ull, matrix_size - 1}) {
        int failing_file = -1;
        for (const int f : writing_order)
            if (failing_file < 0 && completed.files.at(names[f]).size() > limit)
                failing_file = f;
        ASSERT_GE(failing_file, 0) << "the limit must cut a file short";
        const std::string& failing = names[failing_file];
        SCOPED_TRACE(failing);
        e2e::run_setup setup;
        setup.program = program;
        setup.data = chain_data;
        setup.console_input = "7 14\n";
        setup.files_before = earlier_results(program);
        setup.file_size_limit = limit;
        e2e::expected_run expected;
        expected.exit_status = 1;
        expected.messages = program + ": " + failing + ": write failed: File too large\n";
        expected.console_output = completed.console_output.substr(0, completed.console_output.rfind("End time: "));
        expected.files_created = false;
        EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
        failed_files |= 1 << failing_file;
    }
    EXPECT_NE(failed_files & 1, 0) << "the matrix file, written last, must fail in one case";
    EXPECT_NE(failed_files & ~1, 0) << "a network file must fail in one case";
}

TEST(end_to_end, counts_too_large_for_memory_are_reported)
{
    e2e::run_setup setup;
    setup.program = "Zorvek";
    setup.data = small_data;
    setup.console_input = "5000000 1\n";
    setup.files_before = earlier_results("Zorvek");
    e2e::expected_run expected;
    expected.exit_status = 1;
    expected.messages = "Zorvek: not enough memory for 5000000 variables and 1 observations\n";
    expected.console_output = std::string(dialogue) + "Start time: " + e2e::time_mark;
    expected.files_created = false;
    EXPECT_EQ(e2e::compare_run(expected, setup, run(setup)), "");
}

// A data set of p variables and n observations in which each variable follows the one before it
// with some noise, so that every level has edges.
std::string chained_data(int p, int n)
{
    std::uint32_t state = 20261215u;
    auto noise = [&state]() {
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
            previous[k] = (v % 7 == 0 ? 0.0 : 0.8 * previous[k]) + noise();
            text << ' ' << previous[k];
        }
        text << '\n';
    }
    return text.str();
}

// The smallest limit, to `step` bytes, in [low, high] at which `completes` holds, given that it
// holds at high and that it holds at every limit above one at which it holds.
unsigned long long smallest_limit(unsigned long long low, unsigned long long high, unsigned long long step,
                                  const std::function<bool(unsigned long long)>& completes)
{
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
        e2e::run_setup setup;
        setup.program = program;
        setup.data = data;
        setup.console_input = counts;
        setup.files_before = earlier_results(program);
        setup.address_space_limit = limit;
        return setup;
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string data = chained_data(c.num_variables, c.num_observations);
        const std::string counts = std::to_string(c.num_variables) + " " + std::to_string(c.num_observations) + "\n";
        const unsigned long long start_need =
            smallest_limit(mib, 64 * mib, 16 * 1024, [&](unsigned long long limit) {
                return run(setup_for(c.program, "c\n", "0 0\n", limit)).exit_status == 0;
            });
        const unsigned long long run_need =
            smallest_limit(start_need, start_need + 256 * mib, 4096, [&](unsigned long long limit) {
                return run(setup_for(c.program, data, counts, limit)).exit_status == 0;
            });
        ASSERT_GT(run_need, start_need + 256 * 1024) << "the run must need more than the program alone";

        e2e::expected_run completed;
        e2e::compute_expected_run(c.program, c.num_variables, c.num_observations, data, completed);
        e2e::expected_run no_memory;
        no_memory.exit_status = 1;
        no_memory.messages = std::string(c.program) + ": not enough memory for " + std::to_string(c.num_variables) +
                             " variables and " + std::to_string(c.num_observations) + " observations\n";
        no_memory.files_created = false;

        std::vector<unsigned long long> limits;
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
            EXPECT_EQ(completed.console_output.substr(0, 10), result.console_output.substr(0, 10));
            EXPECT_EQ(e2e::compare_run(no_memory, setup, result), "");
        }
        EXPECT_GT(failures, 20) << "most limits must fall short of the run's need";
    }
}

// Values that are already their own mid-ranks (a permutation of 1..10, or tied positions sharing
// their mean), so that ranking changes nothing; no variable is constant.
const char* const mid_rank_data =
    "id o1 o2 o3 o4 o5 o6 o7 o8 o9 o10\n"
    "v1 1 2 3 4 5 6 7 8 9 10\n"
    "v2 2 1 3 4 5 7 6 8 10 9\n"
    "v3 10 9 8 7 6 5 4 3 1 2\n"
    "v-4 1.5 1.5 3 4 6 6 6 8 9.5 9.5\n"
    "v5 5 3 9 1 10 2 8 4 7 6\n"
    "v6 3 1 2 6 4 5 9 7 8 10\n";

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
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string without_first_line(const std::string& text)
{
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
    for (const cross_program_case& c : cases) {
        SCOPED_TRACE(c.spearman);
        const auto pearson = run_files(c.pearson, mid_rank_data, "6 10\n", c.partial_order, 6);
        const auto spearman = run_files(c.spearman, mid_rank_data, "6 10\n", c.partial_order, 6);
        if (c.partial_order == 0) {  // the partials leave the higher orders without edges on these data
            ASSERT_NE(pearson.at("_network_0.01.sif"), "") << "the data must give edges for the comparison to mean much";
        }
        for (const char* suffix : pajek_suffixes)
            EXPECT_EQ(spearman.at(suffix), pearson.at(suffix)) << suffix;
        for (const char* suffix : sif_suffixes) {
            std::string translated = pearson.at(suffix);
            if (c.pearson_literal_digit_zero) {
                replace_all(translated, " r0pos ", " r2pos ");
                replace_all(translated, " r0neg ", " r2neg ");
            }
            if (c.pearson_line_tab)
                replace_all(translated, "\t\n", "\n");
            EXPECT_EQ(spearman.at(suffix), translated) << suffix;
        }
        EXPECT_EQ(spearman.at("_matrix.xls").rfind(c.spearman_title, 0), 0u);
        EXPECT_EQ(without_first_line(spearman.at("_matrix.xls")), without_first_line(pearson.at("_matrix.xls")));
    }
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

TEST(end_to_end, a_constant_variable_in_bendrik_has_no_coefficient_but_one_on_the_diagonal)
{
    const char* const data =
        "id 1 2 3 4 5 6 7 8\n"
        "up 1 2 3 4 5 6 7 8\n"
        "flat 3.5 3.5 3.5 3.5 3.5 3.5 3.5 3.5\n"
        "down 8 7 6 5 4 3 2 1.5\n";
    expect_run_as_computed("Bendrik", data, "3 8\n", 3, 8);

    const auto files = run_files("Bendrik", data, "3 8\n", 0, 3);
    const std::vector<std::string> lines = split(files.at("_matrix.xls"), '\n');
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

}  // namespace
