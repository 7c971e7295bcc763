// Text of a double exactly as an output stream with default settings writes it (%g, six digits).
#pragma once

#include <string>

void append_double(std::string& out, double value);
void append_int(std::string& out, int value);
