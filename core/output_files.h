// The seven output files of a run. Each is written under a temporary name in the working folder
// and they replace the files of their real names together, only once all seven are complete, so
// a run that fails leaves the results of an earlier run exactly as they were.
#pragma once

#include <ext/stdio_filebuf.h>

#include <memory>
#include <ostream>
#include <string>

constexpr int output_file_count = 7;

struct output_file {
    std::string name;            // the real name
    std::string temporary_name;  // where it is written; empty when there is none
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
    std::ostream stream{nullptr};
};

// Creates the temporaries of the program's seven files, in their order. A file that cannot be
// created, or a folder that stands where a file must go, is reported under the file's real name
// and nothing is left behind.
bool create_output_files(const std::string& program, output_file (&files)[output_file_count],
                         std::ostream& messages);

// The reason errno gives for the last failed call, or a general one.
std::string system_reason();

// After a writer: a stream that failed means the file is cut short.
bool output_written(output_file& file, const std::string& program, std::ostream& messages);

// Closes the seven in the reverse order of opening, then renames each onto its real name in the
// order of creation.
bool put_output_files_in_place(output_file (&files)[output_file_count], const std::string& program,
                               std::ostream& messages);

// Removes every temporary still there: the earlier files stay untouched.
void discard_output_files(output_file (&files)[output_file_count]);
