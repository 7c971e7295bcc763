// The seven output files of a run. Each is written under a temporary name in the working folder,
// and the seven replace the files of their real names as one set, only once all seven are
// complete: the folder holds either the earlier seven or the new seven, never a mix.
#pragma once

#include <ext/stdio_filebuf.h>

#include <memory>
#include <ostream>
#include <string>

#include "core/file_calls.h"
#include "core/program_settings.h"

constexpr std::size_t file_name_room = 256;

// How long a run waits for the working folder's lock before it says that it waits.
constexpr int folder_lock_quiet_seconds = 5;

enum class earlier_backup { none, linked, moved };

struct output_file {
    std::string name;                         // the real name
    char temporary_name[file_name_room] = {};  // where it is written; empty when there is none
    char backup_name[file_name_room] = {};     // the earlier file while the set is replaced
    earlier_backup backup = earlier_backup::none;
    int descriptor = -1;  // from the close to the replacement, for the final owner, mode and access list
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
    std::ostream stream{nullptr};
};

// Creates the temporaries of the program's seven files, in their order, readable and writable by
// the run's user alone. An earlier file that the run may not replace (a folder, a read-only file,
// another user's file in a sticky folder) is reported under its name; a folder that takes no new
// file, or one on a read-only file system, under the folder's name. Nothing is left behind.
bool create_output_files(const std::string& program, const file_calls& calls,
                         output_file (&files)[output_file_count], std::ostream& messages);

// The reason errno gives for the last failed call, or a general one.
const char* system_reason();

// After a writer: a stream that failed means the file is cut short.
bool output_written(output_file& file, const std::string& program, std::ostream& messages);

// Closes the seven in the reverse order of opening and checks them: false (reported) when one is
// cut short.
bool close_output_files(output_file (&files)[output_file_count], const std::string& program,
                        std::ostream& messages);

// Takes the working folder's lock, so that runs in one folder take turns over the replacement and
// it ends with the whole set of the run that replaced last. A lock that another process holds is
// waited for until it is free; past folder_lock_quiet_seconds the run says so, once. `lock` is
// -1 where none can be had (a folder the user may not read, a file system without locks); false
// (reported) when the folder cannot be opened otherwise.
bool lock_working_folder(const std::string& program, std::ostream& messages, int& lock);
void unlock_working_folder(int lock);

// Replaces the earlier files with the closed seven in the order of creation, with the stop
// signals held back: a signal that comes meanwhile takes effect once the set is replaced. Each new
// file takes, just before it is put in place, the permission bits and access list, and where the
// run may set them the owner and group, of the earlier file there; at a name that holds no file,
// what a file newly made in the folder gets. A step that fails puts every earlier file back,
// removes the new ones and is reported.
bool put_output_files_in_place(output_file (&files)[output_file_count], const std::string& program,
                               const file_calls& calls, std::ostream& messages);

// Removes every temporary still there: the earlier files stay untouched.
void discard_output_files(output_file (&files)[output_file_count]);
