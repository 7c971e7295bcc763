#include "core/data_reader.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace {

// The file is read whole and scanned in memory; the scan follows the stream extractions of the
// classic locale token by token, so the values are those `>>` would give.
struct text_cursor {
    const char* position;
    const char* end;
};

bool is_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void skip_white_space(text_cursor& cursor)
{
    while (cursor.position != cursor.end && is_white_space(*cursor.position))
        ++cursor.position;
}

// Discards the rest of the line, its line feed included.
void skip_rest_of_line(text_cursor& cursor)
{
    while (cursor.position != cursor.end && *cursor.position++ != '\n') {
    }
}

// The next white-space separated token; empty at the end of the text.
std::string_view next_token(text_cursor& cursor)
{
    skip_white_space(cursor);
    const char* start = cursor.position;
    while (cursor.position != cursor.end && !is_white_space(*cursor.position))
        ++cursor.position;
    return std::string_view(start, cursor.position - start);
}

enum class number_result { ok, not_a_number, out_of_range, end_of_text };

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The longest prefix that the stream's extraction of a double accepts: sign, digits with one
// decimal point, then e or E with an optional sign and digits. The prefix must then convert
// in full, and a result beyond the range of double fails (an underflow does not).
number_result next_number(text_cursor& cursor, double& value)
{
    skip_white_space(cursor);
    if (cursor.position == cursor.end)
        return number_result::end_of_text;
    const char* start = cursor.position;
    const char* p = start;
    const char* end = cursor.end;
    if (p != end && (*p == '+' || *p == '-'))
        ++p;
    bool found_mantissa = false;
    bool found_decimal_point = false;
    bool found_exponent = false;
    bool exponent_digits = false;
    while (p != end) {
        const char c = *p;
        if (is_digit(c)) {
            found_mantissa = true;
            if (found_exponent)
                exponent_digits = true;
        } else if (c == '.' && !found_decimal_point && !found_exponent) {
            found_decimal_point = true;
        } else if ((c == 'e' || c == 'E') && !found_exponent && found_mantissa) {
            found_exponent = true;
            if (p + 1 != end && (p[1] == '+' || p[1] == '-'))
                ++p;
        } else {
            break;
        }
        ++p;
    }
    if (!found_mantissa || (found_exponent && !exponent_digits))
        return number_result::not_a_number;

    const char* digits = (*start == '+') ? start + 1 : start;
    const std::from_chars_result converted = std::from_chars(digits, p, value);
    if (converted.ec == std::errc::result_out_of_range || converted.ptr != p) {
        // Underflow keeps strtod's value; only an infinite result is out of range.
        const std::string copy(start, p);
        value = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(value))
            return number_result::out_of_range;
    }
    cursor.position = p;
    return number_result::ok;
}

// The rest of the stream in one piece, into room sized from the file where its size is known: no
// growing copies of a large file, and no large buffer on the stack. A read that fails (EIO from
// the disk) would look like an early end of the file: `error` then gives its reason instead.
void read_whole_stream(std::istream& data_stream, std::string& text, std::string& error)
{
    std::streambuf& buffer = *data_stream.rdbuf();
    const std::streamoff start = buffer.pubseekoff(0, std::ios::cur, std::ios::in);
    const std::streamoff end = start < 0 ? std::streamoff(-1) : std::streamoff(buffer.pubseekoff(0, std::ios::end, std::ios::in));
    std::size_t room = std::size_t(1) << 16;
    if (start >= 0 && end >= start) {
        buffer.pubseekpos(start, std::ios::in);
        room = static_cast<std::size_t>(end - start) + 1;  // one more, to meet the end without growing
    }
    // The file buffer throws the failure with errno as its code; the stream passes it on only
    // when asked to.
    const std::ios::iostate previous = data_stream.exceptions();
    std::size_t size = 0;
    try {
        data_stream.exceptions(std::ios::badbit);
        for (;;) {
            text.resize(room);
            data_stream.read(&text[size], static_cast<std::streamsize>(room - size));
            size += static_cast<std::size_t>(data_stream.gcount());
            if (!data_stream)
                break;
            room *= 2;
        }
    } catch (const std::ios_base::failure& failure) {
        error = "read failed: " + (failure.code().value() != 0 ? failure.code().message() : std::string("I/O error"));
    }
    data_stream.exceptions(previous);
    text.resize(size);
}

std::string quoted_token_at(text_cursor cursor)
{
    const std::string_view token = next_token(cursor);
    return "\"" + std::string(token) + "\"";
}

// The one scan of the reader. With `store` false it only finds the error and keeps nothing, so
// that a file can be judged without arrays sized by the counts.
template <bool store>
void scan_data(int num_variables, int num_observations, double* data_matrix, std::string* variable_labels,
               std::string* observation_labels, std::istream& data_stream, std::string& error)
{
    error.clear();
    std::string text;
    read_whole_stream(data_stream, text, error);
    if (!error.empty())
        return;

    text_cursor cursor{text.data(), text.data() + text.size()};
    const std::string end_of_file = "the end of the file";

    if (next_token(cursor).empty()) {
        error = "header: expected the corner token, found " + end_of_file;
        return;
    }
    for (int i = 0; i < num_observations; i++) {
        const std::string_view label = next_token(cursor);
        if (label.empty()) {
            error = "header, observation " + std::to_string(i + 1) + ": expected a label, found " + end_of_file;
            return;
        }
        if constexpr (store)
            observation_labels[i].assign(label);
    }
    skip_rest_of_line(cursor);

    for (int i = 0; i < num_variables; i++) {
        const std::string_view label = next_token(cursor);
        const std::string record = "record " + std::to_string(i + 1);
        if (label.empty()) {
            error = record + ": expected a label, found " + end_of_file;
            return;
        }
        if constexpr (store) {
            std::string& stored = variable_labels[i];
            stored.assign(label);
            const std::size_t dash = stored.find("-", 0);
            if (dash != std::string::npos)
                stored.erase(dash, 1);
        }

        for (int j = 0; j < num_observations; j++) {
            double value = 0.0;
            const number_result result = next_number(cursor, value);
            if (result != number_result::ok) {
                error = record + " (" + std::string(label) + "), observation " + std::to_string(j + 1) + ": ";
                if (result == number_result::end_of_text)
                    error += "expected a number, found " + end_of_file;
                else if (result == number_result::out_of_range)
                    error += "number out of range, found " + quoted_token_at(cursor);
                else
                    error += "expected a number, found " + quoted_token_at(cursor);
                return;
            }
            if constexpr (store)
                data_matrix[static_cast<std::size_t>(j) * num_variables + i] = value;
        }
        skip_rest_of_line(cursor);
    }
}

}  // namespace

void read_data_matrix(int num_variables, int num_observations, std::vector<double>& data_matrix,
                      std::vector<std::string>& variable_labels, std::vector<std::string>& observation_labels,
                      std::istream& data_stream, std::string& error)
{
    scan_data<true>(num_variables, num_observations, data_matrix.data(), variable_labels.data(),
                    observation_labels.data(), data_stream, error);
}

void find_data_error(int num_variables, int num_observations, std::istream& data_stream, std::string& error)
{
    scan_data<false>(num_variables, num_observations, nullptr, nullptr, nullptr, data_stream, error);
}

// The reader takes T = 1 + n + p * (1 + n) items: the corner, n observation labels, then per
// record a label and n numbers. Each item has a character, and each after the first needs one
// more: the corner and a label end only at white space or the end of the text, a line end lies
// between a record's last item and the next label, and a number that follows a number without
// white space starts where that one stopped, at a sign or a point, so it holds a digit as well
// ("1-2" is two numbers in three characters). A text read in full has at least 2T - 1 characters.
bool data_too_short_for_counts(int num_variables, int num_observations, std::istream& data_stream)
{
    std::streambuf& buffer = *data_stream.rdbuf();
    const std::streamoff start = buffer.pubseekoff(0, std::ios::cur, std::ios::in);
    if (start < 0)
        return false;  // a pipe: its size is not known beforehand
    const std::streamoff end = buffer.pubseekoff(0, std::ios::end, std::ios::in);
    buffer.pubseekpos(start, std::ios::in);
    if (end < start)
        return false;
    // Counts up to INT_MAX keep p * (1 + n) below 2^62.
    const std::uint64_t p = static_cast<std::uint64_t>(num_variables);
    const std::uint64_t n = static_cast<std::uint64_t>(num_observations);
    const std::uint64_t items = 1 + n + p * (1 + n);
    return static_cast<std::uint64_t>(end - start) < 2 * items - 1;
}
