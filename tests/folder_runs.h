// Runs of the run sequence, in this process or in a child process, each in a folder of its own,
// and what they leave there.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/pipeline.h"

namespace folder_runs {

std::string read_file(const std::filesystem::path& path);

// The program's seven output names, in the order of creation.
std::vector<std::string> names_of(const program_settings& settings);

// data.txt holding `data`, and the files of an earlier run: file f when bit f of `chosen` is set.
std::map<std::string, std::string> data_and_earlier_files(const program_settings& settings, const std::string& data,
                                                          int chosen);

// The programs' own pipeline, the rank transform included.
pipeline core_functions();

// A new folder under /tmp holding the files given (name, content); empty when none can be made.
std::filesystem::path make_folder(const std::map<std::string, std::string>& files);

struct folder_contents {
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;
};

folder_contents read_folder(const std::filesystem::path& folder);

struct run_outcome {
    int exit_status = -1;
    int stop_signal = 0;  // the signal that ended the run, 0 when it exited
    std::string console;
    std::string messages;
    folder_contents after;
};

// A run in `folder` in this process, with `console_input` on standard input.
run_outcome run_here(const program_settings& settings, const pipeline& functions, const std::filesystem::path& folder,
                     const std::string& console_input);

// The folder after a completed run on `data`, from a folder of its own: data.txt and the seven.
std::map<std::string, std::string> completed_run_files(const program_settings& settings, const std::string& data,
                                                       const std::string& console_input);

// The same in a child process, which `prepare` sets up first (it may end the child with status
// 100 when it cannot). A signal may end it. The child dumps no core.
run_outcome run_in_child(const program_settings& settings, const pipeline& functions,
                         const std::filesystem::path& folder, const std::string& console_input,
                         void (*prepare)() = nullptr);

// The same in two steps, so that several runs can go at once: the child started, then its
// outcome once it has ended.
struct child_run {
    int pid = -1;
    int report = -1;  // the pipe on which the child sends its console text and messages
    std::filesystem::path folder;
};

child_run start_in_child(const program_settings& settings, const pipeline& functions,
                         const std::filesystem::path& folder, const std::string& console_input,
                         void (*prepare)() = nullptr);
run_outcome finish_child_run(const child_run& run);

// Another process that takes the folder's lock, as a run does, and keeps it until it is killed;
// -1 when it could not.
int keep_the_lock_of(const std::filesystem::path& folder);

}  // namespace folder_runs
