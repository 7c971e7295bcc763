// The seven output files of a run. Each is written under a temporary name in the working folder,
// and the seven replace the files of their real names as one set, only once all seven are
// complete: the folder holds either the earlier seven or the new seven, never a mix.
#pragma once

#include <ext/stdio_filebuf.h>

#include <memory>
#include <ostream>
#include <string>

#include "core/file_calls.h"

constexpr int output_file_count = 7;

constexpr std::size_t file_name_room = 256;

enum class earlier_backup { none, linked, moved };

struct output_file {
    std::string name;                         // the real name
    char temporary_name[file_name_room] = {};  // where it is written; empty when there is none
    char backup_name[file_name_room] = {};     // the earlier file while the set is replaced
    earlier_backup backup = earlier_backup::none;
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
    std::ostream stream{nullptr};
};

// Creates the temporaries of the program's seven files, in their order, each with the permission
// bits of the earlier file it will replace. A real name that a writer in place could not have
// written (a folder, a read-only file, another user's file in a sticky folder) is reported under
// that name, and a folder that takes no new file under the folder's name; nothing is left behind.
bool create_output_files(const std::string& program, const file_calls& calls,
                         output_file (&files)[output_file_count], std::ostream& messages);

// The reason errno gives for the last failed call, or a general one.
const char* system_reason();

// After a writer: a stream that failed means the file is cut short.
bool output_written(output_file& file, const std::string& program, std::ostream& messages);

// Closes the seven in the reverse order of opening and checks them, then replaces the earlier
// files with them in the order of creation, with every stop signal held back: a signal that
// comes meanwhile takes effect once the set is replaced. A step that fails puts every earlier
// file back, removes the new ones and is reported.
bool put_output_files_in_place(output_file (&files)[output_file_count], const std::string& program,
                               const file_calls& calls, std::ostream& messages);

// Removes every temporary still there: the earlier files stay untouched.
void discard_output_files(output_file (&files)[output_file_count]);
