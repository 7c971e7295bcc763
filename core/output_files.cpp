#include "core/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/program_settings.h"

std::string system_reason()
{
    return errno != 0 ? std::strerror(errno) : "I/O error";
}

namespace {

// The temporaries a signal handler must remove: a run stopped with Ctrl-C or kill leaves no file
// behind either. Pointers into the names, cleared before a name changes.
constexpr int stop_signals[3] = {SIGINT, SIGTERM, SIGHUP};
const char* volatile pending_temporaries[output_file_count];
struct sigaction previous_actions[3];
bool handlers_installed = false;

void remove_pending_and_stop(int signal_number)
{
    for (const char* volatile& name : pending_temporaries)
        if (name != nullptr)
            unlink(name);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// A signal that was ignored when the program started (nohup, a background job) stays ignored.
void install_stop_handlers()
{
    struct sigaction action {};
    action.sa_handler = remove_pending_and_stop;
    sigemptyset(&action.sa_mask);
    for (int k = 0; k < 3; k++) {
        sigaction(stop_signals[k], nullptr, &previous_actions[k]);
        if (previous_actions[k].sa_handler != SIG_IGN)
            sigaction(stop_signals[k], &action, nullptr);
    }
    handlers_installed = true;
}

void restore_stop_handlers()
{
    if (!handlers_installed)
        return;
    for (int k = 0; k < 3; k++)
        sigaction(stop_signals[k], &previous_actions[k], nullptr);
    handlers_installed = false;
}

void forget_temporary(output_file& file, int f)
{
    pending_temporaries[f] = nullptr;
    file.temporary_name.clear();
}

// A new file of our own, never one that is already there (O_EXCL): a name taken by another run in
// the same folder, or left by a run that was killed, is passed over.
bool create_temporary(output_file& file, int f)
{
    const std::string stem = file.name + "." + std::to_string(getpid());
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = stem + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + ".tmp";
        errno = 0;
        const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            // Known first, so that it is removed even if what follows throws or a signal comes.
            file.temporary_name = std::move(name);
            pending_temporaries[f] = file.temporary_name.c_str();
            file.buffer.reset(new __gnu_cxx::stdio_filebuf<char>(descriptor, std::ios::out));
            file.stream.rdbuf(file.buffer.get());
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// What would have kept the file from being opened for writing in place: a folder at its name, or
// a file the user may not write (made read-only to keep it). Found now, rather than by a rename
// that fails, or replaces it, after all the work.
bool real_name_refused(const std::string& name)
{
    struct stat status;
    if (lstat(name.c_str(), &status) != 0)
        return false;
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return true;
    }
    return access(name.c_str(), W_OK) != 0 && errno != ENOENT;
}

}  // namespace

bool create_output_files(const std::string& program, output_file (&files)[output_file_count],
                         std::ostream& messages)
{
    install_stop_handlers();
    for (int f = 0; f < output_file_count; f++) {
        output_file& file = files[f];
        file.name = program + output_file_suffixes[f];
        errno = 0;
        if (real_name_refused(file.name) || !create_temporary(file, f)) {
            messages << program << ": " << file.name << ": " << system_reason() << '\n';
            discard_output_files(files);
            return false;
        }
    }
    return true;
}

bool output_written(output_file& file, const std::string& program, std::ostream& messages)
{
    if (file.stream)
        return true;
    messages << program << ": " << file.name << ": write failed: " << system_reason() << '\n';
    return false;
}

bool put_output_files_in_place(output_file (&files)[output_file_count], const std::string& program,
                               std::ostream& messages)
{
    for (int f = output_file_count - 1; f >= 0; f--) {
        output_file& file = files[f];
        errno = 0;
        file.stream.flush();
        if (file.buffer->close() == nullptr)
            file.stream.setstate(std::ios::badbit);
        if (!output_written(file, program, messages))
            return false;
    }
    for (int f = 0; f < output_file_count; f++) {
        output_file& file = files[f];
        errno = 0;
        if (std::rename(file.temporary_name.c_str(), file.name.c_str()) != 0) {
            messages << program << ": " << file.name << ": " << system_reason() << '\n';
            return false;
        }
        forget_temporary(file, f);
    }
    restore_stop_handlers();
    return true;
}

void discard_output_files(output_file (&files)[output_file_count])
{
    for (int f = 0; f < output_file_count; f++) {
        output_file& file = files[f];
        if (file.temporary_name.empty())
            continue;
        if (file.buffer)
            file.buffer->close();
        unlink(file.temporary_name.c_str());
        forget_temporary(file, f);
    }
    restore_stop_handlers();
}
