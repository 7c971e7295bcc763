// The time text: ctime's form in the C locale with a zero-padded day, e.g. "Tue Jun 07 09:05:03 2011\n".
#pragma once

#include <ctime>
#include <string>

// Appends the local time of `when` (25 characters with the line end).
void append_time_text(std::string& out, std::time_t when);
