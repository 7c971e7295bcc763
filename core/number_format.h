// Text of a double exactly as an output stream with default settings writes it (%g, six digits),
// and of an int in decimal.
#pragma once

#include <cstddef>
#include <string>

// Room that format_double and format_int need at `out`. They return the end of the text; bytes
// after it, up to this room, may have been overwritten.
constexpr int max_double_text = 32;
constexpr int max_int_text = 16;

char* format_double(char* out, double value);
char* format_int(char* out, int value);

// Each value followed by a TAB. A value's text takes at most 13 chars, so the room needed is
// tab_separated_room(count).
char* format_tab_separated(char* out, const double* values, std::size_t count);

constexpr std::size_t tab_separated_room(std::size_t count)
{
    return count * 14 + max_double_text;
}

void append_int(std::string& out, int value);
