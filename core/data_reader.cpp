#include "core/data_reader.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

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
// growing copies of a large file, and no large buffer on the stack.
void read_whole_stream(std::istream& data_stream, std::string& text)
{
    std::streambuf& buffer = *data_stream.rdbuf();
    const std::streamoff start = buffer.pubseekoff(0, std::ios::cur, std::ios::in);
    const std::streamoff end = start < 0 ? std::streamoff(-1) : std::streamoff(buffer.pubseekoff(0, std::ios::end, std::ios::in));
    std::size_t room = std::size_t(1) << 16;
    if (start >= 0 && end >= start) {
        buffer.pubseekpos(start, std::ios::in);
        room = static_cast<std::size_t>(end - start) + 1;  // one more, to meet the end without growing
    }
    std::size_t size = 0;
    for (;;) {
        text.resize(room);
        data_stream.read(&text[size], static_cast<std::streamsize>(room - size));
        size += static_cast<std::size_t>(data_stream.gcount());
        if (!data_stream)
            break;
        room *= 2;
    }
    text.resize(size);
}

std::string quoted_token_at(text_cursor cursor)
{
    const std::string_view token = next_token(cursor);
    return "\"" + std::string(token) + "\"";
}

}  // namespace

void read_data_matrix(int num_variables, int num_observations, std::vector<double>& data_matrix,
                      std::vector<std::string>& variable_labels, std::vector<std::string>& observation_labels,
                      std::istream& data_stream, std::string& error)
{
    error.clear();
    std::string text;
    read_whole_stream(data_stream, text);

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
        std::string& stored = variable_labels[i];
        stored.assign(label);
        const std::size_t dash = stored.find("-", 0);
        if (dash != std::string::npos)
            stored.erase(dash, 1);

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
            data_matrix[static_cast<std::size_t>(j) * num_variables + i] = value;
        }
        skip_rest_of_line(cursor);
    }
}
