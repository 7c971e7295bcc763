// The SIF, Pajek and matrix writers: hand-written files for small matrices, and the fast writers
// against the plain stream transcription byte for byte.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/critical_values.h"
#include "core/matrix_writers.h"
#include "core/network_writers.h"
#include "core/program_settings.h"
#include "tests/reference/reference.h"

namespace {

using network_writer = void (*)(int, int, double, const std::vector<double>&, std::ostream&,
                                const std::vector<std::string>&, const program_settings&);
using matrix_writer = void (*)(int, const std::vector<std::string>&, const std::vector<double>&, std::ostream&,
                               const program_settings&);

// Unary minus on this value sets its sign bit, and the writers print that sign: cells built as
// -nan_value appear as -nan in the expected text.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
// Serves as the target of std::nextafter and as the ±infinity cells of the random matrices.
const double inf_value = std::numeric_limits<double>::infinity();

// What each program writes, written out here by hand; the settings table must agree.
struct expected_program {
    // Looked up in the settings table by this name, and matched by name against every row of
    // program_table.
    const char* name;
    // Compared with partial_order and used as the index into the four shown critical values, so it
    // must lie in 0 to 3.
    int order;
    // SIF relation literal, with its surrounding spaces, placed between the two labels of a
    // positive pair. It is written per program, so Malidor at order 1 still has r2pos.
    const char* positive;
    const char* negative;
    // Either a tab then a newline or a newline alone. The settings table keeps it as the boolean
    // sif_line_tab.
    const char* sif_end;
    // First line of both matrix files, followed by an empty line before the header row.
    const char* title;
};

// The tests that walk program_table need a row here for every program in it, or their ASSERT_NE
// fails.
const expected_program expected_programs[7] = {
    {"Zorvek", 0, " r0pos ", " r0neg ", "\t\n", "ZEROTH ORDER PEARSON CORRELATION MATRIX"},
    {"Malidor", 1, " r2pos ", " r2neg ", "\n", "COMBINED FIRST ORDER PEARSON CORRELATION MATRIX"},
    {"Tressin", 2, " r2pos ", " r2neg ", "\t\n", "COMBINED SECOND ORDER PEARSON CORRELATION MATRIX"},
    {"Quavel", 3, " r3pos ", " r3neg ", "\n", "COMBINED THIRD ORDER PEARSON CORRELATION MATRIX"},
    {"Bendrik", 0, " r2pos ", " r2neg ", "\n", "ZEROTH ORDER SPEARMAN CORRELATION MATRIX"},
    {"Ostrane", 1, " r2pos ", " r2neg ", "\n", "COMBINED FIRST ORDER SPEARMAN CORRELATION MATRIX"},
    {"Hulvane", 2, " r2pos ", " r2neg ", "\n", "COMBINED SECOND ORDER SPEARMAN CORRELATION MATRIX"},
};

// A missing row becomes a std::runtime_error rather than a null dereference. Google Test reports
// the exception as a failure of the calling test.
const program_settings& settings_of(const char* name)
{
    const program_settings* settings = find_program_settings(name);
    if (settings == nullptr)
        throw std::runtime_error(std::string("no settings row for ") + name);
    return *settings;
}

// Wraps the out-parameter form so a test can use the critical value inside an expression. The
// return value of critical_r_value_of_order is not looked at.
double critical_value(int num_observations, double z, int order)
{
    double value = 0.0;
    critical_r_value_of_order(num_observations, z, order, value);
    return value;
}

// The neighbouring double toward +infinity, one unit in the last place higher. For the order-1
// threshold 0.782414... the result is larger than t yet still prints as 0.782414.
double next_up(double value)
{
    return std::nextafter(value, inf_value);
}

// The neighbouring double toward -infinity, used for cells that fall one unit short of a
// threshold.
double next_down(double value)
{
    return std::nextafter(value, -inf_value);
}

// Collects a network writer's whole output as a string. The same helper serves the fast and the
// reference writers because both share the network_writer signature, which takes the stream before
// the labels.
std::string network_text(network_writer writer, const program_settings& settings, int num_variables,
                         int num_observations, double z, const std::vector<double>& matrix,
                         const std::vector<std::string>& labels)
{
    std::ostringstream out;
    writer(num_variables, num_observations, z, matrix, out, labels, settings);
    return out.str();
}

// Same for the matrix writers, whose signature takes the labels before the matrix and no
// observation count or z.
std::string matrix_text(matrix_writer writer, const program_settings& settings, int num_variables,
                        const std::vector<double>& matrix, const std::vector<std::string>& labels)
{
    std::ostringstream out;
    writer(num_variables, labels, matrix, out, settings);
    return out.str();
}

// A square matrix whose every cell holds `fill`; the cells i < j are then set from `upper`,
// listed row by row.
std::vector<double> upper_matrix(int n, const std::vector<double>& upper, double fill)
{
    // The diagonal and lower triangle keep fill. Tests choose a fill that would pass the
    // threshold, so any read of those cells shows up as an extra line.
    std::vector<double> matrix(static_cast<std::size_t>(n) * n, fill);
    std::size_t next = 0;
    // Fills the upper triangle in row order (0,1), (0,2), ..., (n-2,n-1), so n = 5 takes ten
    // values. upper.at throws std::out_of_range if too few are given; extra values are ignored.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            matrix[static_cast<std::size_t>(i) * n + j] = upper.at(next++);
    return matrix;
}

std::vector<std::string> split_lines(const std::string& text)
{
    // Splits newline-terminated text into lines without their newlines. For example, a\nb\n gives
    // {a, b}, and empty text gives no lines.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// True when every line of `inner` appears in `outer`, in the same order.
bool is_ordered_subset(const std::vector<std::string>& inner, const std::vector<std::string>& outer)
{
    // Greedy scan: each line of inner is matched at the first equal line after the previous match.
    // A repeated line therefore needs as many copies in outer. Inner {b, d} fits outer {a, b, c,
    // d}, while {d, b} does not; an empty inner always fits.
    std::size_t at = 0;
    for (const std::string& line : inner) {
        while (at < outer.size() && outer[at] != line)
            ++at;
        if (at == outer.size())
            return false;
        // Steps past the matched line so it cannot also serve the next line of inner.
        ++at;
    }
    return true;
}

}  // namespace

TEST(writers, settings_table_rows_match_the_programs)
{
    for (const expected_program& expected : expected_programs) {
        const program_settings& settings = settings_of(expected.name);
        EXPECT_EQ(settings.partial_order, expected.order) << expected.name;
        EXPECT_STREQ(settings.sif_positive, expected.positive) << expected.name;
        EXPECT_STREQ(settings.sif_negative, expected.negative) << expected.name;
        // sif_line_tab must be true exactly when the expected SIF line end is a tab then a
        // newline.
        EXPECT_EQ(settings.sif_line_tab, std::string(expected.sif_end) == "\t\n") << expected.name;
        EXPECT_STREQ(settings.matrix_title, expected.title) << expected.name;
    }
}

TEST(writers, network_lines_at_the_critical_value_nan_and_signs)
{
    // Malidor: order 1; at n = 10 and z = 2.5758 the critical value is 0.782414 to six digits.
    const program_settings& settings = settings_of("Malidor");
    const double z = 2.5758;
    const double t = critical_value(10, z, 1);
    // Stops the test if the helper's threshold is not the one that the hand-written Pajek values
    // below assume.
    ASSERT_TRUE(t > 0.78 && t < 0.79);
    const std::vector<std::string> labels = {"A", "B", "C", "D", "E"};
    // Below the diagonal and on it every cell would pass: they must never be read.
    const std::vector<double> matrix = upper_matrix(5,
                                                    {
                                                        t,             // (A, B): equal, no line
                                                        next_up(t),    // (A, C): just above
                                                        -next_up(t),   // (A, D)
                                                        nan_value,     // (A, E)
                                                        -t,            // (B, C)
                                                        0.95,          // (B, D)
                                                        -1.0,          // (B, E)
                                                        0.0,           // (C, D)
                                                        -nan_value,    // (C, E)
                                                        1.0,           // (D, E)
                                                    },
                                                    -0.99);

    // Only magnitudes strictly above t make a line. The exact ±t cells (A, B) and (B, C) write
    // nothing, nor do 0.0 and NaN of either sign. Lines come in row order, and the -0.99 fill
    // below the diagonal never shows.
    EXPECT_EQ(network_text(write_sif_network, settings, 5, 10, z, matrix, labels),
              "A r2pos C\n"
              "A r2neg D\n"
              "B r2pos D\n"
              "B r2neg E\n"
              "D r2pos E\n");
    // Pajek numbers vertices from 1 and quotes each label. Edges carry the value at six
    // significant digits, so next_up(t) shows as 0.782414, and 0.95, -1 and 1 show without
    // trailing zeros. Red marks a positive value and Blue a negative one.
    EXPECT_EQ(network_text(write_pajek_network, settings, 5, 10, z, matrix, labels),
              "*Vertices 5\n"
              "1 \"A\"\n"
              "2 \"B\"\n"
              "3 \"C\"\n"
              "4 \"D\"\n"
              "5 \"E\"\n"
              "*Edges\n"
              "1 3 0.782414 c Red\n"
              "1 4 -0.782414 c Blue\n"
              "2 4 0.95 c Red\n"
              "2 5 -1 c Blue\n"
              "4 5 1 c Red\n");
}

TEST(writers, each_program_uses_its_order_literals_and_line_end)
{
    // At n = 10, z = 2.5758 the critical values of orders 0..3 show as these six digits.
    const char* shown[4] = {"0.750265", "0.782414", "0.818393", "0.858576"};
    const double z = 2.5758;
    const std::vector<std::string> labels = {"A", "B", "C", "D"};
    // Walks the real settings table, so a program added there without a row in expected_programs
    // stops at the ASSERT_NE below.
    for (const program_settings& settings : program_table) {
        const expected_program* expected = nullptr;
        for (const expected_program& row : expected_programs)
            if (std::string(row.name) == settings.name)
                expected = &row;
        ASSERT_NE(expected, nullptr) << settings.name;
        // Thresholds grow with order, from 0.750265 at 0 to 0.858576 at 3. A writer using a higher
        // order's threshold would drop (A, B). One using a lower order's would add lines for the
        // just-below cells (B, C) and (B, D).
        const double t = critical_value(10, z, expected->order);
        // Just above passes only at this order, just below only at a lower one.
        const std::vector<double> matrix =
            upper_matrix(4, {next_up(t), t, -next_up(t), next_down(t), -next_down(t), -t}, 0.5);

        // Of the six pairs only (A, B) and (A, D) pass. Each SIF line ends with the program's own
        // line end.
        const std::string sif = network_text(write_sif_network, settings, 4, 10, z, matrix, labels);
        EXPECT_EQ(sif, std::string("A") + expected->positive + "B" + expected->sif_end + "A" + expected->negative +
                           "D" + expected->sif_end)
            << settings.name;

        // Pajek ends every line with a newline alone, whatever sif_line_tab says. The just-above
        // cells print as the six shown digits of that order.
        const std::string pajek = network_text(write_pajek_network, settings, 4, 10, z, matrix, labels);
        EXPECT_EQ(pajek, std::string("*Vertices 4\n1 \"A\"\n2 \"B\"\n3 \"C\"\n4 \"D\"\n*Edges\n") + "1 2 " +
                             shown[expected->order] + " c Red\n1 4 -" + shown[expected->order] + " c Blue\n")
            << settings.name;
    }
}

TEST(writers, no_network_lines_without_degrees_of_freedom)
{
    const std::vector<std::string> labels = {"A", "B", "C"};
    // Cells of magnitude 1 and 0.999 would pass any threshold, so an empty edge list can come only
    // from the observation count.
    const std::vector<double> matrix = upper_matrix(3, {1.0, -1.0, 0.999}, 1.0);
    for (const expected_program& expected : expected_programs) {
        const program_settings& settings = settings_of(expected.name);
        // Up to order + 3 observations no line is written: for Quavel (order 3) the counts are 6,
        // 5, 0 and -4. Zero and negative counts must give the same empty result.
        for (int n : {3 + expected.order, 2 + expected.order, 0, -4}) {
            for (const significance_level& level : significance_levels) {
                EXPECT_EQ(network_text(write_sif_network, settings, 3, n, level.z, matrix, labels), "")
                    << expected.name << " n " << n;
                // Pajek still writes the vertex list and the *Edges header, with nothing after it.
                EXPECT_EQ(network_text(write_pajek_network, settings, 3, n, level.z, matrix, labels),
                          "*Vertices 3\n1 \"A\"\n2 \"B\"\n3 \"C\"\n*Edges\n")
                    << expected.name << " n " << n;
            }
        }
    }
}

TEST(writers, zero_and_one_variable)
{
    const program_settings& malidor = settings_of("Malidor");
    const std::vector<std::string> none;
    const std::vector<double> empty;
    const std::vector<std::string> one = {"A"};
    // A single diagonal cell holding NaN with its sign bit set.
    const std::vector<double> self_nan = {-nan_value};

    // With zero variables SIF writes nothing and Pajek writes only its two headers.
    EXPECT_EQ(network_text(write_sif_network, malidor, 0, 50, 2.5758, empty, none), "");
    EXPECT_EQ(network_text(write_sif_network, malidor, 1, 50, 2.5758, self_nan, one), "");
    EXPECT_EQ(network_text(write_pajek_network, malidor, 0, 50, 2.5758, empty, none), "*Vertices 0\n*Edges\n");
    EXPECT_EQ(network_text(write_pajek_network, malidor, 1, 50, 2.5758, self_nan, one),
              "*Vertices 1\n1 \"A\"\n*Edges\n");

    for (const expected_program& expected : expected_programs) {
        const program_settings& settings = settings_of(expected.name);
        const std::string title = expected.title;
        // The header row is an empty corner cell followed by each label, every cell ending in a
        // tab. With no variables that leaves a line holding one tab.
        EXPECT_EQ(matrix_text(write_combined_matrix, settings, 0, empty, none), title + "\n\n\t\n");
        EXPECT_EQ(matrix_text(write_correlation_matrix, settings, 0, empty, none), title + "\n\n\t\n");
        // The combined writer shows 1 on the diagonal whatever is stored there, here -NaN.
        EXPECT_EQ(matrix_text(write_combined_matrix, settings, 1, self_nan, one), title + "\n\n\tA\t\nA\t1\t\n");
        // The correlation writer prints the stored diagonal cell, so the sign of the NaN shows.
        EXPECT_EQ(matrix_text(write_correlation_matrix, settings, 1, self_nan, one),
                  title + "\n\n\tA\t\nA\t-nan\t\n");
        EXPECT_EQ(matrix_text(write_correlation_matrix, settings, 1, {1.0}, one), title + "\n\n\tA\t\nA\t1\t\n");
    }
}

TEST(writers, labels_are_written_as_stored)
{
    const program_settings& settings = settings_of("Hulvane");
    const std::vector<std::string> labels = {"a\"b", "say \"hi\"", "\"\""};
    const std::vector<double> matrix = upper_matrix(3, {-0.999, 0.0, 0.9999}, 0.0);
    // Hulvane is order 2, here with 100 observations and z 3.8906. The cells -0.999 and 0.9999
    // pass and 0.0 does not. Labels go out byte for byte, quotes included.
    EXPECT_EQ(network_text(write_sif_network, settings, 3, 100, 3.8906, matrix, labels),
              "a\"b r2neg say \"hi\"\n"
              "say \"hi\" r2pos \"\"\n");
    // Pajek wraps each label in quotes without escaping the quotes inside it.
    EXPECT_EQ(network_text(write_pajek_network, settings, 3, 100, 3.8906, matrix, labels),
              "*Vertices 3\n"
              "1 \"a\"b\"\n"
              "2 \"say \"hi\"\"\n"
              "3 \"\"\"\"\n"
              "*Edges\n"
              "1 2 -0.999 c Blue\n"
              "2 3 0.9999 c Red\n");
    // The 0.0 fill lies on the diagonal, yet the combined writer shows 1 there. The lower cells
    // repeat the upper ones.
    EXPECT_EQ(matrix_text(write_combined_matrix, settings, 3, matrix, labels),
              "COMBINED SECOND ORDER SPEARMAN CORRELATION MATRIX\n"
              "\n"
              "\ta\"b\tsay \"hi\"\t\"\"\t\n"
              "a\"b\t1\t-0.999\t0\t\n"
              "say \"hi\"\t-0.999\t1\t0.9999\t\n"
              "\"\"\t0\t0.9999\t1\t\n");
}

TEST(writers, combined_matrix_mirrors_while_correlation_matrix_shows_stored_cells)
{
    const program_settings& settings = settings_of("Zorvek");
    const std::vector<std::string> labels = {"X", "Y", "Z"};
    // X has zero variance: NaN on its diagonal and in its row.
    const std::vector<double> matrix = {
        -nan_value, -nan_value, -nan_value,  //
        -nan_value, 1.0,        -1.5e-7,     //
        -nan_value, 0.3,        0.9999996,   //
    };
    // Every diagonal cell shows 1, even X's NaN, and each lower cell (i, j) repeats the upper cell
    // (j, i). Z's row therefore shows -1.5e-07 although 0.3 is stored below the diagonal.
    EXPECT_EQ(matrix_text(write_combined_matrix, settings, 3, matrix, labels),
              "ZEROTH ORDER PEARSON CORRELATION MATRIX\n"
              "\n"
              "\tX\tY\tZ\t\n"
              "X\t1\t-nan\t-nan\t\n"
              "Y\t-nan\t1\t-1.5e-07\t\n"
              "Z\t-nan\t-1.5e-07\t1\t\n");
    // Every stored cell is printed in place. 0.9999996 shows as 1 at six significant digits, and
    // the stored lower 0.3 appears.
    EXPECT_EQ(matrix_text(write_correlation_matrix, settings, 3, matrix, labels),
              "ZEROTH ORDER PEARSON CORRELATION MATRIX\n"
              "\n"
              "\tX\tY\tZ\t\n"
              "X\t-nan\t-nan\t-nan\t\n"
              "Y\t-nan\t1\t-1.5e-07\t\n"
              "Z\t-nan\t0.3\t1\t\n");

    // Below the diagonal the combined writer shows the upper cell, whatever is stored there.
    const std::vector<double> skewed = {
        0.25,  0.5,  -0.125,  //
        0.75,  0.0,  1e-05,   //
        -0.0,  9.0,  2.0,     //
    };
    // The stored lower cells 0.75, -0.0 and 9.0 give way to the mirrored 0.5, -0.125 and 1e-05,
    // and the stored diagonal 0.25, 0.0 and 2.0 becomes 1.
    EXPECT_EQ(matrix_text(write_combined_matrix, settings, 3, skewed, labels),
              "ZEROTH ORDER PEARSON CORRELATION MATRIX\n"
              "\n"
              "\tX\tY\tZ\t\n"
              "X\t1\t0.5\t-0.125\t\n"
              "Y\t0.5\t1\t1e-05\t\n"
              "Z\t-0.125\t1e-05\t1\t\n");
    // -0.0 keeps its sign and prints as -0. 9.0 and 2.0 print without a decimal point.
    EXPECT_EQ(matrix_text(write_correlation_matrix, settings, 3, skewed, labels),
              "ZEROTH ORDER PEARSON CORRELATION MATRIX\n"
              "\n"
              "\tX\tY\tZ\t\n"
              "X\t0.25\t0.5\t-0.125\t\n"
              "Y\t0.75\t0\t1e-05\t\n"
              "Z\t-0\t9\t2\t\n");
}

TEST(writers, stricter_levels_keep_a_subset_in_order)
{
    // A fixed seed gives the same matrix, and so the same line counts, on every run.
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
    const int n = 40;
    std::vector<double> matrix(n * n);
    for (double& cell : matrix)
        cell = coefficient(random);
    // Cell (0, 3) lies in the upper triangle and holds NaN, which no level may turn into a line.
    matrix[3] = nan_value;
    std::vector<std::string> labels;
    for (int k = 0; k < n; ++k)
        labels.push_back("v" + std::to_string(k));

    for (const program_settings& settings : program_table) {
        std::vector<std::string> sif[3], pajek[3];
        for (int level = 0; level < 3; ++level) {
            sif[level] = split_lines(
                network_text(write_sif_network, settings, n, 12, significance_levels[level].z, matrix, labels));
            pajek[level] = split_lines(
                network_text(write_pajek_network, settings, n, 12, significance_levels[level].z, matrix, labels));
        }
        EXPECT_GT(sif[0].size(), sif[2].size()) << settings.name;  // the levels do differ here
        for (int level = 1; level < 3; ++level) {
            // Each stricter level's lines must appear, in the same order, among those of the level
            // before it.
            EXPECT_TRUE(is_ordered_subset(sif[level], sif[level - 1])) << settings.name << " level " << level;
            EXPECT_TRUE(is_ordered_subset(pajek[level], pajek[level - 1])) << settings.name << " level " << level;
            // The first n + 2 Pajek lines must not depend on the level: the *Vertices header, 40
            // vertex lines and *Edges.
            EXPECT_TRUE(std::equal(pajek[level].begin(), pajek[level].begin() + n + 2, pajek[0].begin()))
                << "vertex section, " << settings.name;
        }
    }
}

TEST(writers, files_are_complete_when_the_writer_returns)
{
    // Nothing may wait in the stream's buffer for a later flush or close: a small file fits in
    // that buffer, a large one passes several chunks through it.
    const program_settings& settings = settings_of("Tressin");
    // A name of its own, so that test runs side by side never share the file.
    const std::string path = ::testing::TempDir() + "writers_flush_test_" + std::to_string(getpid()) + ".txt";
    // Three variables fit in one stream buffer; 70 need several.
    for (int n : {3, 70}) {
        const std::vector<double> matrix(static_cast<std::size_t>(n) * n, 0.97);
        std::vector<std::string> labels;
        for (int k = 0; k < n; ++k)
            labels.push_back("gene_" + std::to_string(k));
        // Writes into an open std::ofstream and reads the file back before that stream is closed,
        // so the bytes must already be in the file when the writer returns. The expected text is
        // an ostringstream run of the same writer.
        const auto check = [&](const std::string& expected, const auto& write) {
            // Truncation keeps each check from seeing the previous writer's bytes in the shared
            // file.
            std::ofstream file(path, std::ios::trunc);
            write(file);
            std::ifstream back(path, std::ios::binary);
            const std::string written((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
            EXPECT_EQ(written, expected) << n << " variables";
        };
        check(network_text(write_sif_network, settings, n, 30, 2.5758, matrix, labels),
              [&](std::ostream& out) { write_sif_network(n, 30, 2.5758, matrix, out, labels, settings); });
        check(network_text(write_pajek_network, settings, n, 30, 2.5758, matrix, labels),
              [&](std::ostream& out) { write_pajek_network(n, 30, 2.5758, matrix, out, labels, settings); });
        check(matrix_text(write_combined_matrix, settings, n, matrix, labels),
              [&](std::ostream& out) { write_combined_matrix(n, labels, matrix, out, settings); });
        check(matrix_text(write_correlation_matrix, settings, n, matrix, labels),
              [&](std::ostream& out) { write_correlation_matrix(n, labels, matrix, out, settings); });
    }
    // Deletes the shared temporary file. The checks above use EXPECT only, so this line is reached
    // even after a failure.
    std::remove(path.c_str());
}

namespace {

// A matrix with every kind of cell the writers meet, below the diagonal as above it (so that it is
// not symmetric): exact ±1, NaN of both signs, cells on and around the thresholds, tiny values
// shown in exponent form, ±0, values that round to ±1, infinities, large values.
std::vector<double> random_cells(std::mt19937_64& random, int n, const std::vector<double>& thresholds)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Kind values 0 to 11 pick a special cell. Kinds 12 to 19, eight in twenty or 40%, fall to the
    // default: a plain uniform coefficient.
    std::uniform_int_distribution<int> kind(0, 19);
    std::vector<double> matrix(static_cast<std::size_t>(n) * n);
    for (double& cell : matrix) {
        // Sign and threshold are drawn for every cell, whatever case follows.
        const double sign = unit(random) < 0 ? -1.0 : 1.0;
        // One of the thresholds passed in, one per significance level, chosen at random for this
        // cell.
        const double t = thresholds[random() % thresholds.size()];
        switch (kind(random)) {
        case 0: cell = sign; break;
        case 1: cell = std::copysign(nan_value, sign); break;
        case 2: cell = sign * t; break;
        case 3: cell = sign * next_up(t); break;
        case 4: cell = sign * next_down(t); break;
        // Magnitudes below 1e-5, printed in exponent form.
        case 5: cell = unit(random) * 1e-5; break;
        case 6: cell = unit(random) * 1e-9; break;
        case 7: cell = sign * 0.0; break;
        case 8: cell = sign * 0.9999995; break;
        case 9: cell = sign * inf_value; break;
        case 10: cell = unit(random) * 1e7; break;
        // Values within 1e-6 of ±1 on both sides, so some magnitudes exceed 1.
        case 11: cell = sign * (1.0 + unit(random) * 1e-6); break;
        default: cell = unit(random); break;
        }
    }
    return matrix;
}

std::vector<double> thresholds_of(int observations, int order)
{
    // One threshold per significance level, in the table's order, for these observations and this
    // partial order.
    std::vector<double> thresholds;
    for (const significance_level& level : significance_levels)
        thresholds.push_back(critical_value(observations, level.z, order));
    return thresholds;
}

// Texts of megabytes: a failure names the first differing byte and shows the text around it,
// rather than a line-by-line difference of the whole.
void expect_same_text(const std::string& actual, const std::string& expected, const std::string& what)
{
    if (actual == expected)
        return;
    std::size_t at = 0;
    // at stops at the first differing byte, or at the shorter length when one text is a prefix of
    // the other.
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    // The excerpt starts 40 bytes before the difference: a difference at byte 100 shows bytes 60
    // to 139 of each text. substr clips at the end of the text.
    const std::size_t from = at < 40 ? 0 : at - 40;
    ADD_FAILURE() << what << ": sizes " << actual.size() << " and " << expected.size() << ", first difference at byte "
                  << at << "\n  written:  \"" << actual.substr(from, 80) << "\"\n  expected: \"" << expected.substr(from, 80)
                  << "\"";
}

// All four writers against the stream transcription on one input.
void expect_same_bytes(const program_settings& settings, int n, int observations, const std::vector<double>& matrix,
                       const std::vector<std::string>& labels)
{
    // Names the input in every failure message.
    const std::string input = std::string(settings.name) + ", n " + std::to_string(n) + ", observations " +
                              std::to_string(observations);
    // SIF and Pajek depend on z, so they are compared at every level. The two matrix files take no
    // z and are compared once below.
    for (const significance_level& level : significance_levels) {
        expect_same_text(network_text(write_sif_network, settings, n, observations, level.z, matrix, labels),
                         network_text(reference::write_sif_network, settings, n, observations, level.z, matrix, labels),
                         "SIF at " + std::string(level.name) + ", " + input);
        expect_same_text(
            network_text(write_pajek_network, settings, n, observations, level.z, matrix, labels),
            network_text(reference::write_pajek_network, settings, n, observations, level.z, matrix, labels),
            "Pajek at " + std::string(level.name) + ", " + input);
    }
    expect_same_text(matrix_text(write_combined_matrix, settings, n, matrix, labels),
                     matrix_text(reference::write_combined_matrix, settings, n, matrix, labels),
                     "combined matrix, " + input);
    expect_same_text(matrix_text(write_correlation_matrix, settings, n, matrix, labels),
                     matrix_text(reference::write_correlation_matrix, settings, n, matrix, labels),
                     "correlation matrix, " + input);
}

std::vector<std::string> mixed_labels(int n)
{
    std::vector<std::string> labels;
    for (int k = 0; k < n; ++k)
        labels.push_back((k % 5 == 0 ? "q\"" : "G") + std::to_string(k * 7919 % 1000));
    return labels;
}

}  // namespace

TEST(writers, same_bytes_as_the_stream_transcription)
{
    std::mt19937_64 random(2024);
    // Sizes 0 to 3 cover empty and tiny matrices; 17, 33 and 150 give longer rows.
    const int sizes[] = {0, 1, 2, 3, 17, 33, 150};
    // Small counts reach the case with no lines. With 5 observations, programs of order 2 or more
    // write none, since 5 is at most order + 3; with 7, only order 3 writes none.
    const int observation_counts[] = {12, 7, 5, 200};
    // The engine runs on across all loops, so each call gets a fresh matrix. Each is drawn around
    // the thresholds of that program's order and that observation count.
    for (const program_settings& settings : program_table)
        for (int n : sizes)
            for (int observations : observation_counts)
                expect_same_bytes(settings, n, observations,
                                  random_cells(random, n, thresholds_of(observations, settings.partial_order)),
                                  mixed_labels(n));
}

TEST(writers, files_of_many_chunks_same_bytes_as_the_stream_transcription)
{
    // Several megabytes of matrix text and SIF and Pajek files larger than one chunk of the
    // writers' buffer, which is handed to the stream mid-line.
    std::mt19937_64 random(77);
    // 600 × 600 = 360000 cells, so each matrix file runs to megabytes.
    const int n = 600;
    // Zorvek ends SIF lines with a tab and Malidor without. Their orders are 0 and 1.
    for (const char* name : {"Zorvek", "Malidor"}) {
        const program_settings& settings = settings_of(name);
        expect_same_bytes(settings, n, 12, random_cells(random, n, thresholds_of(12, settings.partial_order)),
                          mixed_labels(n));
    }
}

TEST(writers, labels_of_any_length_same_bytes_as_the_stream_transcription)
{
    // Empty labels, and labels around and far beyond the room a short item may take, up to one
    // longer than a whole chunk of the writers' buffer.
    const std::vector<std::string> labels = {"", std::string(4095, 'a'), std::string(4096, 'b'), std::string(4097, 'c'),
                                             std::string(700000, 'd'), "e", ""};
    // Seven labels, two of them empty, so every size meets every other on some line.
    const int n = static_cast<int>(labels.size());
    // Every pair passes, so that every label follows every other on some line.
    std::vector<double> matrix(static_cast<std::size_t>(n) * n);
    // Cells alternate 0.99 and -0.995 by flat index. With n = 7, which is odd, the pattern shifts
    // from row to row, so upper cells of both signs occur.
    for (std::size_t k = 0; k < matrix.size(); ++k)
        matrix[k] = k % 2 == 0 ? 0.99 : -0.995;
    for (const char* name : {"Zorvek", "Malidor"})
        expect_same_bytes(settings_of(name), n, 40, matrix, labels);
}

TEST(writers, six_files_in_one_scan_same_bytes_as_one_at_a_time)
{
    // Every file as the plain writers write it alone, with all six outputs present and with only
    // some, at levels whose order differs from the usual one. An absent output takes no part: each
    // present file is the one that the scan writes with all six present.
    std::mt19937_64 random(31);
    // The z of each level, in the table's order. The reversed array puts the third first, so each
    // file must follow the z at its own position.
    const double usual[3] = {significance_levels[0].z, significance_levels[1].z, significance_levels[2].z};
    const double reversed[3] = {usual[2], usual[0], usual[1]};
    const bool all[6] = {true, true, true, true, true, true};
    // some keeps slots 1, 3 and 5; pajek_only keeps slots 3, 4 and 5.
    const bool some[6] = {false, true, false, true, false, true};
    const bool pajek_only[6] = {false, false, false, true, true, true};
    for (const program_settings& settings : program_table)
        for (int n : {0, 1, 2, 33, 300})
            for (const double* z_values : {usual, reversed}) {
                const int observations = 12;
                // Drawn once per size and z order, so all three masks see the same matrix and
                // labels.
                const std::vector<double> matrix =
                    random_cells(random, n, thresholds_of(observations, settings.partial_order));
                const std::vector<std::string> labels = mixed_labels(n);
                // Filled on the pass with all six present. That mask comes first in the loop
                // below, which the later comparisons depend on.
                std::string all_present[6];
                for (const bool* present : {all, some, pajek_only}) {
                    std::ostringstream fast[6], plain[6];
                    std::ostream* fast_outputs[6];
                    std::ostream* plain_outputs[6];
                    for (int f = 0; f < 6; ++f) {
                        // An absent output is a null pointer for both writers. Its string stream
                        // stays empty, and the comparison below expects both sides to agree on
                        // that.
                        fast_outputs[f] = present[f] ? &fast[f] : nullptr;
                        plain_outputs[f] = present[f] ? &plain[f] : nullptr;
                    }
                    // Both calls get the same z order, mask, matrix and labels; only the text they
                    // write is compared.
                    write_network_files(n, observations, z_values, matrix, fast_outputs, labels, settings);
                    reference::write_network_files(n, observations, z_values, matrix, plain_outputs, labels,
                                                   settings);
                    for (int f = 0; f < 6; ++f) {
                        const std::string what = std::string(settings.name) + ", n " + std::to_string(n) +
                                                 ", file " + std::to_string(f);
                        expect_same_text(fast[f].str(), plain[f].str(), what);
                        // present is compared by address, which tells which mask is running.
                        if (present == all)
                            all_present[f] = fast[f].str();
                        else if (present[f]) {
                            // A file written while other outputs are absent must equal the one
                            // written with all six present.
                            EXPECT_EQ(fast[f].str(), all_present[f]) << what << ", with some outputs absent";
                        }
                    }
                    // The levels do differ: the file of the lowest z takes more lines than the highest.
                    if (n == 300 && present == all && z_values == usual) {
                        // Only on the largest usual-order run with all six present: file 0 at the
                        // first z must be longer than file 2 at the third.
                        EXPECT_GT(fast[0].str().size(), fast[2].str().size()) << settings.name;
                    }
                }
            }
}
