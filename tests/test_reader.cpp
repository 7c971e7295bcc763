/*
 * Tests the data matrix reader, the fast one beside a reference one, together with two helpers
 * that share its reading: one finds the reader's error without storing values, and one judges from
 * the stream's remaining size whether the counts can fit at all. The file holds a corner token and
 * observation labels, then one record per variable: a label and its numbers, with tokens free to
 * run across line ends and extra tokens skipped. Table cases check the values and labels read,
 * table error cases check every message, and random files and cuts of files make the readers and
 * the error finder agree exactly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <streambuf>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/data_reader.h"
#include "tests/reference/reference.h"

namespace {

using reader_function = void (*)(int, int, std::vector<double>&, std::vector<std::string>&,
                                 std::vector<std::string>&, std::istream&, std::string&);

// One reader call's outputs: the matrix by observation rows and both label lists, each sized by
// the caller before the call.
struct reader_output {
    std::vector<double> data_matrix;
    std::vector<std::string> variable_labels;
    std::vector<std::string> observation_labels;
    std::string error;
};

// A value no case writes, so that a cell left unwritten shows.
constexpr double unwritten = -7777.125;

// Sizes the outputs to the counts and presets every cell and the error, so a reader that skips a
// write or leaves the error alone is caught.
void read_text(reader_function reader, int num_variables, int num_observations, const std::string& text,
               reader_output& out)
{
    out.data_matrix.assign((std::size_t)num_variables * num_observations, unwritten);
    out.variable_labels.assign(num_variables, "");
    out.observation_labels.assign(num_observations, "");
    // A successful read must clear the error to "", which differs from this preset.
    out.error = "unchanged";
    std::istringstream stream(text);
    reader(num_variables, num_observations, out.data_matrix, out.variable_labels, out.observation_labels, stream,
           out.error);
}

std::uint64_t bits(double value)
{
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

const reader_function readers[] = {read_data_matrix, reference::read_data_matrix};
const char* const reader_names[] = {"fast reader", "reference reader"};

// A table row: counts, the file text and the labels and matrix the read must produce.
struct reader_case {
    const char* name;
    int num_variables;
    int num_observations;
    const char* text;
    std::vector<std::string> observation_labels;
    std::vector<std::string> variable_labels;
    // Cell k * num_variables + v holds variable v of observation k, the transpose of the record
    // order in the file.
    std::vector<double> data_matrix;  // observation rows
};

// In the worked example record g-1 supplies 0.5, 1.25 and -3 and g2 supplies 0.2, 7 and 0, so
// observation 1's row is {0.5, 0.2}; the label g-1 loses its first dash.
const reader_case reader_cases[] = {
    {"worked example", 2, 3, "probe s1 s2 s3\ng-1 0.5 1.25 -3\ng2 2e-1 7 0\n",
     {"s1", "s2", "s3"}, {"g1", "g2"}, {0.5, 0.2, 1.25, 7, -3, 0}},
    {"first dash of a variable label removed, observation labels kept", 5, 2,
     "c o-1 -o2-\nA-B-C 1 2\n-x 3 4\ny- 5 6\nplain 7 8\n-- 9 10\n",
     {"o-1", "-o2-"}, {"AB-C", "x", "y", "plain", "-"}, {1, 3, 5, 7, 9, 2, 4, 6, 8, 10}},
    {"extra labels, numbers and records skipped", 2, 2,
     "c a b extra more\nv1 1 2 3 junk NA\nv2 4 5 NA\nv3 NA NA\n",
     {"a", "b"}, {"v1", "v2"}, {1, 4, 2, 5}},
    {"short lines continued on the next line", 2, 2,
     "corner a\nb extra\nv1 1\n2 junk\nv2\n3\n4 more\nv3 NA\n",
     {"a", "b"}, {"v1", "v2"}, {1, 3, 2, 4}},
    {"carriage returns, tabs and empty lines", 2, 2,
     "c\ta b\r\n\r\nv1 1 2\r\n\r\n\r\n\tv2\t3\t4\r\n",
     {"a", "b"}, {"v1", "v2"}, {1, 3, 2, 4}},
    {"carriage return right after the last label of the header", 1, 2, "c a b\r\nv 1 2\r\n",
     {"a", "b"}, {"v"}, {1, 2}},
    {"last line without a line end", 2, 2, "c a b\nv1 1 2\nv2 3 4", {"a", "b"}, {"v1", "v2"}, {1, 3, 2, 4}},
    {"vertical tab and form feed are white space", 1, 2, "c\va\fb\nv\v1\f2\n", {"a", "b"}, {"v"}, {1, 2}},
    {"exponent forms and signs", 2, 5,
     "c a b c d e\nv 2e-1 1.5E+03 -3 +4 -0\nw -1.5e-3 .5 5. 1e308 +.25e1\n",
     {"a", "b", "c", "d", "e"}, {"v", "w"},
     {2e-1, -1.5e-3, 1.5E+03, .5, -3, 5., +4, 1e308, -0.0, 2.5}},
    {"underflow is no error", 1, 3, "c a b c\nv 1e-999 4.9e-324 -1e-400\n",
     {"a", "b", "c"}, {"v"}, {0.0, 4.9e-324, -0.0}},
    {"long decimals round to nearest", 1, 3,
     "c a b c\nv 0.1000000000000000055511151231257827 2.2250738585072011e-308 179769313486231570000e288\n",
     {"a", "b", "c"}, {"v"}, {0.1, 2.2250738585072011e-308, 1.7976931348623157e308}},
    {"1.5x as a last value: the x is skipped with the rest of the line", 2, 2, "c a b\nv 1 1.5x\nw 2 3\n",
     {"a", "b"}, {"v", "w"}, {1, 2, 1.5, 3}},
    {"a number stops where the token stops being one", 1, 3, "c a b c\nv 1.5.25 0x10\n",
     {"a", "b", "c"}, {"v"}, {1.5, .25, 0}},
    {"smaller counts select the first columns and records", 1, 1, "c a b\nv1 1 2\nv2 3 4\n", {"a"}, {"v1"}, {1}},
    {"no variables", 0, 2, "c a b\n", {"a", "b"}, {}, {}},
    {"no observations", 2, 0, "corner\nv1 junk\nv2\n", {}, {"v1", "v2"}, {}},
    {"no variables and no observations", 0, 0, "c", {}, {}, {}},
};

// Runs each table case on both readers and compares the matrix bit for bit, so signed zeros and
// rounding must match exactly.
TEST(read_data_matrix, reads_the_cases_of_the_table)
{
    for (const reader_case& c : reader_cases)
        for (int r = 0; r < 2; r++) {
            SCOPED_TRACE(std::string(c.name) + ", " + reader_names[r]);
            reader_output out;
            read_text(readers[r], c.num_variables, c.num_observations, c.text, out);
            EXPECT_EQ(out.error, "");
            EXPECT_EQ(out.observation_labels, c.observation_labels);
            EXPECT_EQ(out.variable_labels, c.variable_labels);
            ASSERT_EQ(out.data_matrix.size(), c.data_matrix.size());
            for (std::size_t k = 0; k < c.data_matrix.size(); k++)
                EXPECT_EQ(bits(out.data_matrix[k]), bits(c.data_matrix[k]))
                    << "cell " << k << ": " << out.data_matrix[k] << " instead of " << c.data_matrix[k];
        }
}

struct error_case {
    const char* name;
    int num_variables;
    int num_observations;
    const char* text;
    const char* error;
};

// Two full records of seven numbers each, so asking for three variables runs out before the third
// record's label.
const char* const three_records =
    "id o1 o2 o3 o4 o5 o6 o7\n"
    "gene1 1 2 3 4 5 6 7\n"
    "gene-2 1 2 3 4 5 6 7\n";

// Records and observations are counted from 1 in the messages, the record's label appears as
// written in the file, dash included, and the found token is quoted unless the file has ended.
const error_case error_cases[] = {
    {"empty file", 1, 1, "", "header: expected the corner token, found the end of the file"},
    {"white space only", 1, 1, " \r\n\n\t", "header: expected the corner token, found the end of the file"},
    {"end of the file in the header", 2, 3, "c a b\n",
     "header, observation 3: expected a label, found the end of the file"},
    {"end of the file before a record's label", 3, 7, three_records,
     "record 3: expected a label, found the end of the file"},
    {"end of the file in a record", 3, 7, "id o1 o2 o3 o4 o5 o6 o7\ng1 1 2 3 4 5 6 7\ng2 1 2 3 4 5 6 7\ngene3 1 2 3 4 5 6",
     "record 3 (gene3), observation 7: expected a number, found the end of the file"},
    {"end of the file after a record's label", 1, 2, "c a b\ngene1\n",
     "record 1 (gene1), observation 1: expected a number, found the end of the file"},
    {"NA where a number is due", 3, 7, "id o1 o2 o3 o4 o5 o6 o7\ng1 1 2 3 4 5 6 7\ng2 1 2 3 4 5 6 7\ngene3 1 2 3 4 5 6 NA\n",
     "record 3 (gene3), observation 7: expected a number, found \"NA\""},
    {"the label as it stands in the file", 2, 7, "id o1 o2 o3 o4 o5 o6 o7\ng1 1 2 3 4 5 6 7\ngene-2-b 1 2 NA\n",
     "record 2 (gene-2-b), observation 3: expected a number, found \"NA\""},
    {"out of double range", 3, 7, "id o1 o2 o3 o4 o5 o6 o7\ng1 1 2 3 4 5 6 7\ng2 1 2 3 4 5 6 7\ngene3 1 2 3 4 5 6 1e999\n",
     "record 3 (gene3), observation 7: number out of range, found \"1e999\""},
    {"out of double range, negative", 1, 2, "c a b\nv -1e999 2\n",
     "record 1 (v), observation 1: number out of range, found \"-1e999\""},
    {"just above the largest double", 1, 1, "c a\nv 1.7976931348623159e308\n",
     "record 1 (v), observation 1: number out of range, found \"1.7976931348623159e308\""},
    {"1.5x: the x is taken as the next value", 1, 3, "c a b c\nv 1 1.5x 2\n",
     "record 1 (v), observation 3: expected a number, found \"x\""},
    {"an exponent without digits", 1, 2, "c a b\nv 1e 2\n", "record 1 (v), observation 1: expected a number, found \"1e\""},
    {"an exponent sign without digits", 1, 1, "c a\nv 1E+\n",
     "record 1 (v), observation 1: expected a number, found \"1E+\""},
    {"a sign alone", 1, 1, "c a\nv -\n", "record 1 (v), observation 1: expected a number, found \"-\""},
    {"two signs", 1, 1, "c a\nv +-5\n", "record 1 (v), observation 1: expected a number, found \"+-5\""},
    {"a point alone", 1, 1, "c a\nv .\n", "record 1 (v), observation 1: expected a number, found \".\""},
    {"infinity is not a number here", 1, 1, "c a\nv inf\n", "record 1 (v), observation 1: expected a number, found \"inf\""},
    {"nan is not a number here", 1, 1, "c a\nv nan\n", "record 1 (v), observation 1: expected a number, found \"nan\""},
    {"a short record continued into the next record", 2, 3, "c a b c\ng1 1 2\ng2 3 4 5\n",
     "record 1 (g1), observation 3: expected a number, found \"g2\""},
};

// Both readers must give exactly the message the table expects for each case.
TEST(read_data_matrix, reports_where_the_file_falls_short)
{
    for (const error_case& c : error_cases)
        for (int r = 0; r < 2; r++) {
            SCOPED_TRACE(std::string(c.name) + ", " + reader_names[r]);
            reader_output out;
            read_text(readers[r], c.num_variables, c.num_observations, c.text, out);
            EXPECT_EQ(out.error, c.error);
        }
}

// The error is preset to "unchanged" so a call that writes nothing shows up as a mismatch.
std::string found_error(int num_variables, int num_observations, const std::string& text)
{
    std::string error = "unchanged";
    std::istringstream stream(text);
    find_data_error(num_variables, num_observations, stream, error);
    return error;
}

// The error finder must give the same error as the reader on every error case and the empty error
// on every case that reads in full.
TEST(find_data_error, finds_the_error_the_reader_gives_without_storing)
{
    for (const error_case& c : error_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(found_error(c.num_variables, c.num_observations, c.text), c.error);
    }
    for (const reader_case& c : reader_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(found_error(c.num_variables, c.num_observations, c.text), "");
    }

    // Every cut of a few odd files, with counts at and beyond what they hold: the messages must
    // be the reader's, with arrays of the full size for it.
    struct cut_case {
        int num_variables;
        int num_observations;
        const char* text;
    };
    // The texts hold carriage returns, dashed labels, touching numbers, out of range values and
    // counts beyond what the text supplies.
    const cut_case cases[] = {
        {2, 3, "id a b c\ng-1 1 -2.5e1 3\r\n-h 4 5 6 extra\nlast 7\n"},
        {3, 2, "c a\nb\nv 1\n1.5x\nw 1-2 1e999\nu .\n"},
        {40, 4, "c a b c d\nv 1 2 3 4\nw 5 NA 7 8\n"},
        {1, 30, "c a b\nv 1 2\n"},
        {0, 0, " \n"},
    };
    int errors = 0;
    for (const cut_case& c : cases)
        for (std::size_t length = 0; length <= std::strlen(c.text); length++) {
            const std::string text(c.text, length);
            SCOPED_TRACE(std::to_string(c.num_variables) + " " + std::to_string(c.num_observations) + " on \"" +
                         text + "\"");
            reader_output out;
            read_text(read_data_matrix, c.num_variables, c.num_observations, text, out);
            // The reader's own message on the same prefix is the expected value, so the two must
            // agree whether the prefix fails or reads in full.
            EXPECT_EQ(found_error(c.num_variables, c.num_observations, text), out.error);
            errors += !out.error.empty();
        }
    // Guards against the cuts rarely failing, which would leave the agreement barely tested.
    EXPECT_GT(errors, 100) << "the cuts must meet the reader's errors";
}

// A stream whose size cannot be known beforehand, as a pipe's.
struct unseekable_buffer : std::streambuf {
    // The get area covers the whole member string; with no seek overridden, a seek on the stream
    // fails, as it does on a pipe.
    explicit unseekable_buffer(const std::string& content) : text(content)
    {
        setg(text.data(), text.data(), text.data() + text.size());
    }
    std::string text;
};

// A file on a failing disk: its text up to some point, then a read that fails as the file
// buffer's does, with errno as the failure's code.
struct failing_buffer : std::streambuf {
    // The get area holds only the readable part; once it is used up, the next refill throws.
    explicit failing_buffer(const std::string& content) : text(content)
    {
        setg(text.data(), text.data(), text.data() + text.size());
    }
    int_type underflow() override
    {
        // The thrown failure carries EIO as a system error code, so a reader can report the code's
        // message.
        throw std::ios_base::failure("error reading the file", std::error_code(EIO, std::system_category()));
    }
    std::string text;
};

TEST(read_data_matrix, a_read_that_fails_is_reported_with_its_reason_not_as_an_early_end)
{
    const std::string text = "c a b\ng1 1 2\ng2 3 4\n";
    // Failing at byte 0, in the header, in the first record and after the whole text: each must
    // give the read failure, not an early end of file.
    for (const std::size_t readable : {std::size_t(0), std::size_t(4), std::size_t(11), text.size()}) {
        SCOPED_TRACE("failing after " + std::to_string(readable) + " bytes");
        reader_output out;
        out.data_matrix.assign(4, unwritten);
        out.variable_labels.assign(2, "");
        out.observation_labels.assign(2, "");
        failing_buffer buffer(text.substr(0, readable));
        std::istream stream(&buffer);
        read_data_matrix(2, 2, out.data_matrix, out.variable_labels, out.observation_labels, stream, out.error);
        // Even with the whole text readable the failure is the expected message, since the reader
        // goes on reading past the last number it needs.
        EXPECT_EQ(out.error, "read failed: Input/output error");

        // A fresh buffer is needed because the first one has already been used up and thrown.
        failing_buffer again(text.substr(0, readable));
        std::istream same(&again);
        std::string error;
        find_data_error(2, 2, same, error);
        EXPECT_EQ(error, "read failed: Input/output error");
    }
}

// Runs the size check on a string stream, whose size is known.
bool too_short(int num_variables, int num_observations, const std::string& text)
{
    std::istringstream stream(text);
    return data_too_short_for_counts(num_variables, num_observations, stream);
}

// T = 1 + n + p(1 + n) tokens; a text of 2T - 1 bytes can hold them, one of 2T - 2 bytes cannot.
TEST(data_too_short_for_counts, holds_just_below_the_smallest_text_that_reads_in_full)
{
    struct edge_case {
        int num_variables;
        int num_observations;
        const char* text;    // reads in full
        // Single-character tokens with one separator each need T characters and T - 1 gaps, so 2T
        // - 1 bytes.
        std::size_t length;  // 2T - 1
        std::vector<double> data_matrix;
    };
    // For 1 variable of 1 observation, T = 1 + 1 + 1 * (1 + 1) = 4 and the shortest text is 7
    // bytes; two numbers that touch, as in 1-2, still take the three bytes of 1 2.
    const edge_case cases[] = {
        {0, 0, "c", 1, {}},                             // T = 1
        {1, 1, "c a\nv 1", 7, {1}},                     // T = 4
        {0, 2, "c a b", 5, {}},                         // T = 3
        {2, 0, "c\na\nb", 5, {}},                       // T = 3
        {1, 2, "c a b\nv 1-2", 11, {1, -2}},            // T = 6: numbers that touch
        {2, 2, "c a b\nv 1-2\nw 3+4", 17, {1, 3, -2, 4}},  // T = 9
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        ASSERT_EQ(text.size(), c.length);
        EXPECT_FALSE(too_short(c.num_variables, c.num_observations, text));
        reader_output out;
        read_text(read_data_matrix, c.num_variables, c.num_observations, text, out);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.data_matrix, c.data_matrix);
        // One byte fewer than the shortest full text must already be judged too short.
        EXPECT_TRUE(too_short(c.num_variables, c.num_observations, text.substr(0, c.length - 1)));
    }

    // Counts up to INT_MAX do not wrap round to a small need.
    EXPECT_TRUE(too_short(INT_MAX, INT_MAX, "c a\nv 1"));
    // Here T = 1 + 0 + INT_MAX, one past the largest int, so the need must be computed in a wider
    // type to stay large.
    EXPECT_TRUE(too_short(INT_MAX, 0, "c\nv"));
    EXPECT_TRUE(too_short(0, INT_MAX, "c a"));
}

TEST(data_too_short_for_counts, no_shorter_text_reads_in_full)
{
    // Every text of up to 6 bytes over labels, digits, signs, points, exponents and white space
    // fails to read for 1 variable of 1 observation (7 bytes needed).
    const char alphabet[] = "c1-.e \n";
    // The alphabet holds 7 characters; the string's terminating null is not one of them.
    const int letters = 7;
    std::string text;
    int texts = 0;
    for (int length = 0; length <= 6; length++) {
        int total = 1;
        for (int k = 0; k < length; k++)
            total *= letters;
        text.assign(length, ' ');
        // Each code below 7^length is written in base 7, one digit per character, so every text of
        // that length is met once.
        for (int code = 0; code < total; code++) {
            int rest = code;
            for (int k = 0; k < length; k++, rest /= letters)
                text[k] = alphabet[rest % letters];
            // Every such text is both judged too short and fails to read, so the size check never
            // rejects a text that would have read in full.
            ASSERT_TRUE(too_short(1, 1, text)) << "\"" << text << "\"";
            reader_output out;
            read_text(read_data_matrix, 1, 1, text, out);
            ASSERT_NE(out.error, "") << "\"" << text << "\" reads in full";
            texts++;
        }
    }
    // One text of length 0 plus 7^1 through 7^6 of the others.
    EXPECT_EQ(texts, 1 + 7 + 49 + 343 + 2401 + 16807 + 117649);
}

TEST(data_too_short_for_counts, counts_from_where_the_stream_stands_and_leaves_it_there)
{
    std::istringstream stream("xxc a\nv 1");
    stream.ignore(2);
    // Only the 7 bytes after the stream's position count, not the 9 of the whole string.
    EXPECT_FALSE(data_too_short_for_counts(1, 1, stream));  // 7 bytes left
    // The check must leave the position where it was, so the read that follows starts at the
    // corner token.
    EXPECT_EQ(stream.tellg(), std::streampos(2));
    std::vector<double> data_matrix(1);
    std::vector<std::string> variable_labels(1), observation_labels(1);
    std::string error;
    read_data_matrix(1, 1, data_matrix, variable_labels, observation_labels, stream, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(observation_labels[0], "a");
    EXPECT_EQ(variable_labels[0], "v");
    EXPECT_EQ(data_matrix[0], 1.0);

    std::istringstream later("xxc a\nv 1");
    later.ignore(3);
    // From position 3 six bytes remain, one short of the 7 needed.
    EXPECT_TRUE(data_too_short_for_counts(1, 1, later));  // 6 bytes left
    EXPECT_EQ(later.tellg(), std::streampos(3));
}

TEST(data_too_short_for_counts, a_stream_of_unknown_size_is_not_judged)
{
    for (const std::string& text : {std::string(""), std::string("c a\nv 1")}) {
        SCOPED_TRACE("\"" + text + "\"");
        unseekable_buffer buffer(text);
        std::istream stream(&buffer);
        // An unknown size is never taken as too short, even for counts that no text could hold.
        EXPECT_FALSE(data_too_short_for_counts(INT_MAX, INT_MAX, stream));
        // Nothing was taken from it.
        std::string rest;
        // Reading to a null byte gathers the rest of the stream, which must be the whole text.
        std::getline(stream, rest, '\0');
        EXPECT_EQ(rest, text);
    }
    unseekable_buffer buffer("c a\nv");
    std::istream stream(&buffer);
    std::string error;
    // The error finder still reads an unseekable stream and reports its real error.
    find_data_error(1, 1, stream, error);
    EXPECT_EQ(error, "record 1 (v), observation 1: expected a number, found the end of the file");
}

// Random files of the forms above, with now and then a token that stops the reading: both
// readers must agree on every label, every bit and every message.
std::string random_number_text(std::mt19937_64& random, bool with_faults)
{
    const std::uint64_t r = random();
    // Form 11, a hexadecimal float, is drawn only when faults are wanted, because it stops the
    // reading.
    const int form = (int)(r % (with_faults ? 12 : 11));
    char text[64];
    // A fraction in [0, 1) from the top bits of a draw, scaled by a power of ten between 10^-20
    // and 10^20 and signed by one bit of r.
    const double mantissa = (double)(random() >> 11) / 9007199254740992.0;
    const int exponent = (int)(random() % 41) - 20;
    const double value = (r & 0x1000 ? -1 : 1) * mantissa * std::pow(10.0, exponent);
    switch (form) {
    case 0: std::snprintf(text, sizeof text, "%.17g", value); break;
    case 1: std::snprintf(text, sizeof text, "%g", value); break;
    case 2: std::snprintf(text, sizeof text, "%.3E", value); break;
    case 3: std::snprintf(text, sizeof text, "%+.6f", value); break;
    case 4: std::snprintf(text, sizeof text, "%d", (int)(random() % 7) - 3); break;
    case 5: std::snprintf(text, sizeof text, "%.25e", value); break;
    case 6: std::snprintf(text, sizeof text, ".%03d", (int)(random() % 1000)); break;
    case 7: std::snprintf(text, sizeof text, "%d.", (int)(random() % 100)); break;
    // Leading zeros and large positive exponents.
    case 8: std::snprintf(text, sizeof text, "00%de+%d", (int)(random() % 100), (int)(random() % 300)); break;
    // Negative exponents up to 329 send many of these values into the subnormal range or to zero,
    // which must read without error.
    case 9: std::snprintf(text, sizeof text, "%.2fe-%d", value, (int)(random() % 330)); break;
    case 10: std::snprintf(text, sizeof text, "%.1f", value * 1e6); break;
    // In the %a form the text stops being a number after the leading 0, and the x that follows
    // becomes the next token.
    default: std::snprintf(text, sizeof text, "%a", value); break;  // reads as a 0 followed by "x..."
    }
    return text;
}

std::string random_file(std::mt19937_64& random, int num_variables, int num_observations, bool with_faults)
{
    const char* const gaps[] = {" ", "\t", "  ", " \t "};
    const char* const line_ends[] = {"\n", "\r\n", "\n\n", " \n", "\r\n\r\n"};
    const char* const faults[] = {"NA", "x", "1e999", "-1e999", "1.5x", "1e", "+", ".", "nan", "inf", "1e+x"};
    auto gap = [&] { return std::string(gaps[random() % 4]); };
    auto line_end = [&] { return std::string(line_ends[random() % 5]); };
    std::string text = "id";
    // Up to two more observation labels than needed, which the readers must skip.
    const int header_labels = num_observations + (int)(random() % 3);
    for (int j = 0; j < header_labels; j++) {
        // Now and then a line end replaces the gap, so the header runs over several lines.
        text += (random() % 9 == 0) ? line_end() : gap();
        text += "s-" + std::to_string(j + 1);
    }
    text += line_end();
    // Sometimes one extra record beyond the variable count, which must be ignored.
    const int records = num_variables + (int)(random() % 2);
    for (int i = 0; i < records; i++) {
        const int dashes = (int)(random() % 3);
        // Labels may start with a dash and carry dashes inside, so both readers' label rules are
        // compared.
        std::string label = (random() % 4 == 0 ? "-" : "") + std::string("g") + std::to_string(i + 1);
        for (int d = 0; d < dashes; d++)
            label += "-" + std::to_string(d);
        text += label;
        // One record in ten may fall one number short, so the next record's label is taken where a
        // number is due and the reading stops even in a file without faults.
        const int values = num_observations + (int)(random() % 3) - (random() % 10 == 0 ? 1 : 0);
        for (int j = 0; j < values; j++) {
            text += (random() % 15 == 0) ? line_end() : gap();
            // Each value has a 1 in 60 chance of becoming one of the fault tokens in files that
            // carry faults.
            text += (with_faults && random() % 60 == 0) ? faults[random() % 11] : random_number_text(random, with_faults);
        }
        // A trailing word after the numbers, skipped with the rest of the line.
        if (random() % 3 == 0)
            text += gap() + "comment";
        // The last record sometimes lacks its line end, so the file can end right after a number.
        if (i + 1 < records || random() % 2 == 0)
            text += line_end();
    }
    return text;
}

TEST(read_data_matrix, fast_reader_equals_the_reference_on_random_files)
{
    std::mt19937_64 random(20110607);
    int completed = 0;
    int stopped = 0;
    for (int round = 0; round < 400; round++) {
        const int num_variables = (int)(random() % 9);
        const int num_observations = (int)(random() % 12);
        // Odd rounds carry fault tokens and even rounds do not, so both reading to the end and
        // stopping are met.
        const std::string text = random_file(random, num_variables, num_observations, round % 2 == 1);
        SCOPED_TRACE("round " + std::to_string(round) + ":\n" + text);
        reader_output fast, plain;
        read_text(read_data_matrix, num_variables, num_observations, text, fast);
        read_text(reference::read_data_matrix, num_variables, num_observations, text, plain);
        // The messages must match even when a read stops; after a stop the outputs are not
        // compared.
        ASSERT_EQ(fast.error, plain.error);
        if (!plain.error.empty()) {
            stopped++;
            continue;
        }
        completed++;
        ASSERT_EQ(fast.variable_labels, plain.variable_labels);
        ASSERT_EQ(fast.observation_labels, plain.observation_labels);
        for (std::size_t k = 0; k < plain.data_matrix.size(); k++)
            ASSERT_EQ(bits(fast.data_matrix[k]), bits(plain.data_matrix[k])) << "cell " << k;
    }
    // Both kinds of file must have been met for the comparison to mean anything.
    EXPECT_GT(completed, 100);
    EXPECT_GT(stopped, 50);
}

}  // namespace
