/*
 * Makes throwaway folders under /tmp and runs the run sequence in them, either in this process or
 * in a forked child, then reads back every file and folder left there. A run here swaps the
 * process-wide working directory around run_program and puts it back afterwards. A child run sends
 * its console text and messages back over a pipe, split by one NUL byte, and turns run_program's
 * status into its exit status. start_in_child must be paired with finish_child_run, which drains
 * the pipe before it reaps the child. keep_the_lock_of forks a separate process that holds an
 * exclusive flock on the folder until it is killed.
 */
#include "tests/folder_runs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "spearman/rank_transform.h"

namespace fs = std::filesystem;

namespace folder_runs {

std::string read_file(const fs::path& path)
{
    // Binary mode, so the content comes back byte for byte with no line-end translation.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> names_of(const program_settings& settings)
{
    std::vector<std::string> names;
    // One name per entry of output_file_suffixes, in table order: the program's name followed by
    // the suffix.
    for (const char* suffix : output_file_suffixes)
        names.push_back(std::string(settings.name) + suffix);
    return names;
}

std::map<std::string, std::string> data_and_earlier_files(const program_settings& settings, const std::string& data,
                                                          int chosen)
{
    std::map<std::string, std::string> files = {{"data.txt", data}};
    const std::vector<std::string> names = names_of(settings);
    // Bit f of chosen selects names[f]. For example, chosen = 5 (binary 101) places the first and
    // third output files, each holding "earlier <name>\n", so a test can tell whether a run
    // replaced it.
    for (int f = 0; f < output_file_count; f++)
        if (chosen & (1 << f))
            files[names[f]] = "earlier " + names[f] + "\n";
    return files;
}

pipeline core_functions()
{
    pipeline functions{};
    // set_core_pipeline fills the core entries; the rank transform is then added on top.
    set_core_pipeline(functions);
    functions.rank_transform = rank_transform;
    return functions;
}

fs::path make_folder(const std::map<std::string, std::string>& files)
{
    // mkdtemp rewrites the XXXXXX in place, so name must be a writable array; it creates a folder
    // with a unique name.
    char name[] = "/tmp/folder_run_XXXXXX";
    if (mkdtemp(name) == nullptr)
        return {};
    for (const auto& [file, content] : files)
        std::ofstream(fs::path(name) / file) << content;
    return name;
}

folder_contents read_folder(const fs::path& folder)
{
    folder_contents contents;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // is_directory follows symbolic links, so a link to a directory is listed as a folder, and
        // a link to a file is read through.
        if (entry.is_directory())
            contents.folders.push_back(name);
        else
            contents.files[name] = read_file(entry.path());
    }
    return contents;
}

run_outcome run_here(const program_settings& settings, const pipeline& functions, const fs::path& folder,
                     const std::string& console_input)
{
    run_outcome outcome;
    // The working directory belongs to the whole process, so the earlier one is restored right
    // after the run for the tests that follow.
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    std::istringstream console_in(console_input);
    std::ostringstream console_out, messages;
    run_program(settings, functions, console_in, console_out, messages, outcome.exit_status);
    fs::current_path(previous);
    outcome.console = console_out.str();
    outcome.messages = messages.str();
    outcome.after = read_folder(folder);
    return outcome;
}

std::map<std::string, std::string> completed_run_files(const program_settings& settings, const std::string& data,
                                                       const std::string& console_input)
{
    const fs::path folder = make_folder({{"data.txt", data}});
    const run_outcome completed = run_here(settings, core_functions(), folder, console_input);
    fs::remove_all(folder);
    // The files are returned even when these expectations fail, and the folder is already removed
    // by this point.
    EXPECT_EQ(completed.exit_status, 0);
    EXPECT_EQ(completed.after.files.size(), 1u + output_file_count);
    return completed.after.files;
}

child_run start_in_child(const program_settings& settings, const pipeline& functions, const fs::path& folder,
                         const std::string& console_input, void (*prepare)())
{
    child_run run;
    run.folder = folder;
    int pipe_ends[2];
    // If the pipe cannot be made, pid stays -1 and finish_child_run returns a default outcome.
    if (pipe(pipe_ends) != 0)
        return run;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        const rlimit no_core{0, 0};  // a core file would be one more file in the folder
        setrlimit(RLIMIT_CORE, &no_core);
        // prepare runs before chdir, so it still sees the test's working directory.
        if (prepare != nullptr)
            prepare();
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        std::istringstream console_in(console_input);
        std::ostringstream console_out, messages;
        int exit_status = -1;
        run_program(settings, functions, console_in, console_out, messages, exit_status);
        // The report is laid out as console text, one NUL byte, then messages; the parent splits
        // at the first NUL.
        const std::string report = console_out.str() + '\0' + messages.str();
        // _exit skips atexit handlers and stdio flushing inherited from the test process. Status
        // 125 marks a report that could not be sent in full.
        if (write(pipe_ends[1], report.data(), report.size()) != static_cast<ssize_t>(report.size()))
            _exit(125);
        _exit(exit_status);
    }
    // The parent closes its write end, so its reads see end of file once the child has exited.
    close(pipe_ends[1]);
    run.pid = child;
    run.report = pipe_ends[0];
    return run;
}

run_outcome finish_child_run(const child_run& run)
{
    run_outcome outcome;
    if (run.pid < 0)
        return outcome;
    std::string report;
    char chunk[4096];
    // The pipe is read to the end before waitpid; waiting first could block forever on a child
    // stuck writing a report larger than the pipe buffer.
    for (ssize_t got; (got = read(run.report, chunk, sizeof chunk)) > 0;)
        report.append(chunk, static_cast<std::size_t>(got));
    close(run.report);
    int status = 0;
    waitpid(run.pid, &status, 0);
    // A child ended by a signal keeps exit_status at -1 and sets stop_signal instead.
    if (WIFEXITED(status))
        outcome.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.stop_signal = WTERMSIG(status);
    // With no NUL, because the child ended before reporting, the whole report counts as console
    // text and messages stay empty.
    const std::size_t split = report.find('\0');
    outcome.console = report.substr(0, split);
    if (split != std::string::npos)
        outcome.messages = report.substr(split + 1);
    outcome.after = read_folder(run.folder);
    return outcome;
}

run_outcome run_in_child(const program_settings& settings, const pipeline& functions, const fs::path& folder,
                         const std::string& console_input, void (*prepare)())
{
    return finish_child_run(start_in_child(settings, functions, folder, console_input, prepare));
}

int keep_the_lock_of(const fs::path& folder)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t keeper = fork();
    if (keeper == 0) {
        // The lock is taken on a read-only directory descriptor; LOCK_EX waits until any other
        // holder lets go.
        const int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        // "k" is written only once the lock is held; exit status 100 reports any failure.
        if (lock < 0 || flock(lock, LOCK_EX) != 0 || write(ready[1], "k", 1) != 1)
            _exit(100);
        // The process sleeps until a signal kills it; the lock ends with it, because its
        // descriptor is closed.
        for (;;)
            pause();
    }
    close(ready[1]);
    char locked = 0;
    // This read blocks until the keeper reports. If the keeper exits without writing, the write
    // end closes, so the read returns 0, and the keeper is reaped below.
    const bool kept = read(ready[0], &locked, 1) == 1;
    close(ready[0]);
    // The caller must kill this pid and reap it to release the lock.
    if (kept)
        return keeper;
    waitpid(keeper, nullptr, 0);
    return -1;
}

}  // namespace folder_runs
