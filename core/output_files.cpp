#include "core/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/program_settings.h"
#include "core/stop_signals.h"

namespace {

int create_new_file(const char* name)
{
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

}  // namespace

const file_calls system_file_calls = {create_new_file, link, std::rename};

const char* system_reason()
{
    return errno != 0 ? std::strerror(errno) : "I/O error";
}

namespace {

// Allocates nothing, so that a report in the middle of the replacement cannot throw.
void report(const std::string& program, const std::string& what, std::ostream& messages)
{
    messages << program << ": " << what << ": " << system_reason() << '\n';
}

// "NAME.PID.EXTENSION", or "NAME.PID-ATTEMPT.EXTENSION" once that is taken. Written in place, so
// that nothing is allocated while the set is replaced.
bool unique_name(const std::string& name, int attempt, const char* extension, char (&out)[file_name_room])
{
    const long pid = static_cast<long>(getpid());
    const int length = attempt == 0
                           ? std::snprintf(out, file_name_room, "%s.%ld.%s", name.c_str(), pid, extension)
                           : std::snprintf(out, file_name_room, "%s.%ld-%d.%s", name.c_str(), pid, attempt, extension);
    if (length > 0 && static_cast<std::size_t>(length) < file_name_room)
        return true;
    out[0] = '\0';
    errno = ENAMETOOLONG;
    return false;
}

void forget_temporary(output_file& file, int f)
{
    register_temporary(f, nullptr);
    file.temporary_name[0] = '\0';
}

// Writing in place kept the earlier file's permission bits; a results file kept private stays so.
void keep_earlier_mode(int descriptor, const std::string& name)
{
    struct stat status;
    if (stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        fchmod(descriptor, status.st_mode & 0777);
}

// A new file of our own, never one that is already there: a name taken by another run in the
// same folder, or left by a run that was killed, is passed over. The stop signals are held from
// the creation to the registration, so that no temporary can be left unknown to their handlers.
bool create_temporary(output_file& file, int f, const file_calls& calls)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        if (!unique_name(file.name, attempt, "tmp", file.temporary_name))
            return false;
        sigset_t previous;
        hold_stop_signals(previous);
        errno = 0;
        const int descriptor = calls.create_new_file(file.temporary_name);
        const int error = errno;
        if (descriptor >= 0)
            register_temporary(f, file.temporary_name);
        release_stop_signals(previous);
        if (descriptor >= 0) {
            keep_earlier_mode(descriptor, file.name);
            file.buffer.reset(new __gnu_cxx::stdio_filebuf<char>(descriptor, std::ios::out));
            file.stream.rdbuf(file.buffer.get());
            return true;
        }
        file.temporary_name[0] = '\0';
        errno = error;
        if (error != EEXIST)
            return false;
    }
    return false;
}

// What would have kept a writer in place from the file: a folder at its name, a file the user
// may not write (made read-only to keep it), or, in a sticky folder (shared results), a file of
// another user, which only its owner, the folder's owner or root may replace. Found now, rather
// than by a replacement that fails after all the work.
bool real_name_refused(const std::string& name, const struct stat& folder)
{
    struct stat status;
    if (lstat(name.c_str(), &status) != 0)
        return false;
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return true;
    }
    const uid_t user = geteuid();
    if ((folder.st_mode & S_ISVTX) != 0 && user != 0 && status.st_uid != user && folder.st_uid != user) {
        errno = EPERM;
        return true;
    }
    return access(name.c_str(), W_OK) != 0 && errno != ENOENT;
}

void report_folder(const std::string& program, std::ostream& messages)
{
    const int error = errno;
    std::string folder(4096, '\0');
    if (getcwd(&folder[0], folder.size()) == nullptr)
        folder = ".";
    folder.resize(std::strlen(folder.c_str()));
    errno = error;
    report(program, "working folder " + folder, messages);
}

bool close_output_files(output_file (&files)[output_file_count], const std::string& program,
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
    return true;
}

// The earlier file stays reachable under a backup name until the whole set is in place: a hard
// link, so that its real name is never missing, or, where the file system has none, the file
// itself moved onto a new file of our own (so that nothing else is replaced).
bool keep_earlier_as_backup(output_file& file, const file_calls& calls)
{
    bool without_links = false;
    for (int attempt = 0; attempt < 100; attempt++) {
        if (!unique_name(file.name, attempt, "bak", file.backup_name))
            return false;
        if (!without_links) {
            errno = 0;
            if (calls.link(file.name.c_str(), file.backup_name) == 0) {
                file.backup = earlier_backup::linked;
                return true;
            }
            if (errno == ENOENT) {  // gone since it was looked at: nothing to keep
                file.backup_name[0] = '\0';
                return true;
            }
            if (errno == EEXIST)
                continue;
            without_links = true;
        }
        errno = 0;
        const int placeholder = calls.create_new_file(file.backup_name);
        if (placeholder < 0) {
            if (errno == EEXIST)
                continue;
            file.backup_name[0] = '\0';
            return false;
        }
        close(placeholder);
        errno = 0;
        if (calls.rename(file.name.c_str(), file.backup_name) == 0) {
            file.backup = earlier_backup::moved;
            return true;
        }
        const int error = errno;
        unlink(file.backup_name);
        file.backup_name[0] = '\0';
        errno = error;
        return false;
    }
    file.backup_name[0] = '\0';
    errno = EEXIST;
    return false;
}

// Undoes the replacement of one file: the earlier file back at its name (over the new one, if
// that is in place), or the new file removed where there was none.
void put_earlier_file_back(output_file& file, bool new_in_place, const std::string& program,
                           const file_calls& calls, std::ostream& messages)
{
    if (file.backup == earlier_backup::none) {
        if (new_in_place)
            unlink(file.name.c_str());
        return;
    }
    errno = 0;
    if (file.backup == earlier_backup::linked && !new_in_place)
        unlink(file.backup_name);
    else if (calls.rename(file.backup_name, file.name.c_str()) != 0)
        messages << program << ": " << file.name << ": the earlier file could not be put back and is kept as "
                 << file.backup_name << ": " << system_reason() << '\n';
    file.backup = earlier_backup::none;
    file.backup_name[0] = '\0';
}

bool replace_earlier_file(output_file& file, int f, const std::string& program, const file_calls& calls,
                          std::ostream& messages)
{
    struct stat status;
    errno = 0;
    const bool earlier = lstat(file.name.c_str(), &status) == 0;
    if (!earlier && errno != ENOENT) {
        report(program, file.name, messages);
        return false;
    }
    if (earlier && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        report(program, file.name, messages);
        return false;
    }
    if (earlier && !keep_earlier_as_backup(file, calls)) {
        report(program, file.name, messages);
        return false;
    }
    errno = 0;
    if (calls.rename(file.temporary_name, file.name.c_str()) != 0) {
        const int error = errno;
        put_earlier_file_back(file, false, program, calls, messages);
        errno = error;
        report(program, file.name, messages);
        return false;
    }
    forget_temporary(file, f);
    return true;
}

// All seven in place, or, when a step fails, every earlier file back and no new one left.
bool replace_earlier_files(output_file (&files)[output_file_count], const std::string& program,
                           const file_calls& calls, std::ostream& messages)
{
    for (int f = 0; f < output_file_count; f++) {
        if (replace_earlier_file(files[f], f, program, calls, messages))
            continue;
        for (int k = f - 1; k >= 0; k--)
            put_earlier_file_back(files[k], true, program, calls, messages);
        return false;
    }
    for (output_file& file : files) {
        if (file.backup != earlier_backup::none)
            unlink(file.backup_name);
        file.backup = earlier_backup::none;
        file.backup_name[0] = '\0';
    }
    return true;
}

}  // namespace

bool create_output_files(const std::string& program, const file_calls& calls,
                         output_file (&files)[output_file_count], std::ostream& messages)
{
    install_stop_handlers();
    struct stat folder {};
    stat(".", &folder);
    for (int f = 0; f < output_file_count; f++) {
        output_file& file = files[f];
        file.name = program + output_file_suffixes[f];
        errno = 0;
        if (real_name_refused(file.name, folder)) {
            report(program, file.name, messages);
            discard_output_files(files);
            return false;
        }
        // The temporary is a new file in the folder: when it cannot be made, the folder is at fault.
        if (!create_temporary(file, f, calls)) {
            report_folder(program, messages);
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
                               const file_calls& calls, std::ostream& messages)
{
    if (!close_output_files(files, program, messages))
        return false;
    sigset_t previous;
    hold_stop_signals(previous);
    const bool replaced = replace_earlier_files(files, program, calls, messages);
    release_stop_signals(previous);
    if (replaced)
        restore_stop_handlers();
    return replaced;
}

void discard_output_files(output_file (&files)[output_file_count])
{
    for (int f = 0; f < output_file_count; f++) {
        output_file& file = files[f];
        if (file.temporary_name[0] == '\0')
            continue;
        if (file.buffer)
            file.buffer->close();
        unlink(file.temporary_name);
        forget_temporary(file, f);
    }
    restore_stop_handlers();
}
