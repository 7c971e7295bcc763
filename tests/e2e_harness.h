// End-to-end harness: runs a built program in a fresh folder and collects everything it left, and
// computes, independently of run_program, what a run should leave.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "core/program_settings.h"

namespace e2e {

enum class data_file { file, none, directory, unreadable };

// Where the program's standard output goes; standard error is a pipe in every case.
enum class console_target {
    pipe,         // read back into run_result::console_output
    full_device,  // /dev/full: every write fails with ENOSPC
    file,         // a file outside the folder, under the run's file-size limit; read back afterwards
    closed_pipe,  // a pipe without a reader, SIGPIPE ignored: every write fails with EPIPE
};

struct run_setup {
    std::string program;                              // e.g. "Zorvek", or "reference_Zorvek"
    data_file data_kind = data_file::file;
    std::string data;                                 // content of data.txt (file, unreadable)
    std::string console_input;                        // all of standard input
    std::map<std::string, std::string> files_before;  // placed in the folder before the run
    std::vector<std::string> folders_before;          // empty folders placed there too
    std::map<std::string, std::string> links_before;  // symbolic links placed there: name, target
    unsigned long long address_space_limit = 0;       // bytes of address space the program may map; 0: none
    unsigned long long file_size_limit = 0;           // bytes a file written may reach; 0: none
    unsigned long long open_files_limit = 0;          // descriptors the program may hold; 0: as is
    console_target console = console_target::pipe;
    unsigned run_as_user = 0;  // when the tests run as root, the user (and its group) to run as; 0: as is
};

struct run_result {
    int exit_status = -1;  // 128 + signal when killed
    std::string console_output;
    std::string messages;
    std::map<std::string, std::string> files;  // every file in the folder afterwards, data.txt included
    std::vector<std::string> folders;          // every folder in it afterwards
    std::map<std::string, std::string> links;  // every symbolic link in it afterwards, not followed
    std::time_t started = 0;
    std::time_t finished = 0;
};

// Path of a built program, from the build; empty for an unknown name.
std::string program_path(const std::string& program);

// Runs the program with the folder as working directory; the folder is removed afterwards.
// A program still running after a minute is killed.
void run_in_fresh_folder(const run_setup& setup, run_result& result);

// Stands for one time text (24 characters and the line end) in an expected console transcript.
extern const char* const time_mark;

// True when `text` holds, at `position`, the local time of a second from `from` to `to` in the
// form "Tue Jun 07 09:05:03 2011\n".
bool is_time_text(const std::string& text, std::size_t position, std::time_t from, std::time_t to);

// Compares a console transcript with an expected one in which every time_mark stands for a time
// text of the run's span; the times must not go backwards. On a mismatch `why` says where.
bool transcript_matches(const std::string& expected, const std::string& actual, std::time_t from, std::time_t to,
                        std::string& why);

// As transcript_matches, but `actual` may stop at any byte of the expected transcript, even within
// a time text: what a console that failed part way holds.
bool transcript_prefix_matches(const std::string& expected, const std::string& actual, std::time_t from,
                               std::time_t to, std::string& why);

// Length of a transcript with its time marks standing for time texts.
std::size_t transcript_length(const std::string& expected);

// The seven programs' settings rows, written out here on their own so that a fault in the
// program's table shows as a difference.
const program_settings* expected_settings(const std::string& program);

// Output file names of a program, in the order they are created.
std::vector<std::string> output_file_names(const std::string& program);

// The console transcript of a completed run: dialogue, start line, the engine's progress lines,
// end line.
std::string expected_transcript(int partial_order, int num_variables);

struct expected_run {
    std::string console_output;  // with time marks
    std::string messages;
    int exit_status = 0;
    std::map<std::string, std::string> files;  // the seven output files (data.txt not included)
    bool files_created = true;                 // false: the run must leave no output file behind
    bool console_cut = false;                  // true: standard output may stop at any byte of console_output
};

// The run of `program` on `data` with the two counts, stage by stage through the plain
// transcription. Only runs whose counts were read belong here; a reader error gives its message
// and leaves no output file behind.
void compute_expected_run(const std::string& program, int num_variables, int num_observations,
                          const std::string& data, expected_run& expected);

// Compares a run with its expectation: exit status, standard output (times by pattern), standard
// error, and every file in the folder (data.txt and the files placed there as given, the seven
// output files byte for byte, the links and folders placed there, nothing else). Returns the
// differences, one per line; empty when there are none.
std::string compare_run(const expected_run& expected, const run_setup& setup, const run_result& result);

}  // namespace e2e
