#include "core/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/access_lists.h"
#include "core/program_settings.h"
#include "core/stop_signals.h"

namespace {

// Readable by its owner alone until it is complete: a results file kept private never shows
// its new contents to another user, not even while they are written.
int create_new_file(const char* name)
{
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

}  // namespace

const file_calls system_file_calls = {create_new_file, link, std::rename, unlink, set_access_list};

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
    if (file.descriptor >= 0)
        close(file.descriptor);
    file.descriptor = -1;
}

// What the umask leaves of 0666: the mode of a file newly made at the name.
mode_t umask_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Read here rather than allocated, so that nothing is allocated while the set is replaced.
char access_list[access_list_room];

// Mode bits alone. A list that the temporary took from the folder's default goes first: a change
// of mode would open its named entries, whose mask follows the group bits. A mode that cannot be
// set leaves the file private.
bool give_mode_alone(int descriptor, mode_t mode)
{
    if (!drop_access_list(descriptor))
        return false;
    fchmod(descriptor, mode);
    return true;
}

// A list and its mode bits in one step, so that the file never shows more than either.
bool give_list(int descriptor, ssize_t size, const file_calls& calls)
{
    return calls.set_access_list(descriptor, access_list, static_cast<std::size_t>(size)) == 0;
}

// What a file newly made at the name gets: the folder's default list by the kernel's rule, which
// the umask does not touch, or the umask's mode where the folder has none.
bool give_new_file_access(int descriptor, const file_calls& calls)
{
    const ssize_t size = read_folder_default_list(access_list);
    if (size <= 0)
        return size == 0 && give_mode_alone(descriptor, umask_mode());
    mode_t mode = 0;
    bool extended = false;
    if (!new_file_access(access_list, size, mode, extended))
        return false;
    return extended ? give_list(descriptor, size, calls) : give_mode_alone(descriptor, mode);
}

// The complete new file succeeds what is at its name now. A regular file (`earlier`, read through
// `kept`, its backup) gives its permission bits and its access list, so that a results file kept
// private, or shared with named users, stays so, and its owner and group where the run may set
// them (the owner as root, a group the user belongs to; otherwise the run's own, without a word).
// A link, or nothing, gives the run's own and what a new file there gets. Set through the file's
// own descriptor, which no other process can swap; the owner first, since a change of owner
// clears set-id bits, which are dropped anyway. False (errno) when the access cannot be given.
bool give_final_access(const output_file& file, const struct stat* earlier, const char* kept,
                       const file_calls& calls)
{
    if (earlier == nullptr || !S_ISREG(earlier->st_mode))
        return give_new_file_access(file.descriptor, calls);
    if (fchown(file.descriptor, earlier->st_uid, earlier->st_gid) != 0)
        fchown(file.descriptor, static_cast<uid_t>(-1), earlier->st_gid);
    const ssize_t size = read_access_list(kept, access_list);
    if (size <= 0)
        return size == 0 && give_mode_alone(file.descriptor, earlier->st_mode & 0777);
    return give_list(file.descriptor, size, calls);
}

// A new file of our own, never one that is already there: a name taken by another run in the
// same folder, or left by a run that was killed, is passed over. The stop signals are held from
// the creation to the registration, so that no temporary can be left unknown to their handlers.
bool create_temporary(output_file& file, int f, const file_calls& calls)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        if (!unique_name(file.name, attempt, "tmp", file.temporary_name))
            return false;
        int descriptor = -1;
        int error = 0;
        {
            const held_stop_signals held;
            errno = 0;
            descriptor = calls.create_new_file(file.temporary_name);
            error = errno;
            if (descriptor >= 0)
                register_temporary(f, file.temporary_name);
        }
        if (descriptor >= 0) {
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

// In a sticky folder (shared results) another user's file may be replaced only by its owner, the
// folder's owner or root.
bool refused_in_sticky_folder(const struct stat& file, const struct stat& folder)
{
    const uid_t user = geteuid();
    if ((folder.st_mode & S_ISVTX) == 0 || user == 0 || file.st_uid == user || folder.st_uid == user)
        return false;
    errno = EPERM;
    return true;
}

// What is at an output name (`status`, from lstat) and may not be replaced: a folder, another
// user's file in a sticky folder, or a file the user may not write (made read-only to keep it).
// Checked before the work and again just before the file is replaced, since any of them may come
// meanwhile from another program or user. A link is judged as itself: it is replaced, and its
// target is neither checked nor changed.
bool earlier_file_refused(const std::string& name, const struct stat& status, const struct stat& folder)
{
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return true;
    }
    if (refused_in_sticky_folder(status, folder))
        return true;
    return !S_ISLNK(status.st_mode) &&
           faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT;
}

// Found before the work, rather than by a replacement that fails after it.
bool real_name_refused(const std::string& name, const struct stat& folder)
{
    struct stat status;
    return lstat(name.c_str(), &status) == 0 && earlier_file_refused(name, status, folder);
}

std::string working_folder_path()
{
    const int error = errno;
    std::string folder(4096, '\0');
    if (getcwd(&folder[0], folder.size()) == nullptr)
        folder = ".";
    folder.resize(std::strlen(folder.c_str()));
    errno = error;
    return folder;
}

void report_folder(const std::string& program, std::ostream& messages)
{
    report(program, "working folder " + working_folder_path(), messages);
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
        calls.unlink(file.backup_name);
        file.backup_name[0] = '\0';
        errno = error;
        return false;
    }
    file.backup_name[0] = '\0';
    errno = EEXIST;
    return false;
}

// A backup left behind would be one more file in the folder: where it cannot be removed, it is
// named.
void remove_backup(output_file& file, const std::string& program, const file_calls& calls, std::ostream& messages)
{
    errno = 0;
    if (calls.unlink(file.backup_name) != 0)
        messages << program << ": " << file.backup_name << ": the backup could not be removed: " << system_reason()
                 << '\n';
    file.backup = earlier_backup::none;
    file.backup_name[0] = '\0';
}

// Undoes the replacement of one file: the earlier file back at its name (over the new one, if
// that is in place), or the new file removed where there was none.
void put_earlier_file_back(output_file& file, bool new_in_place, const std::string& program,
                           const file_calls& calls, std::ostream& messages)
{
    if (file.backup == earlier_backup::none) {
        if (new_in_place)
            calls.unlink(file.name.c_str());
        return;
    }
    if (file.backup == earlier_backup::linked && !new_in_place) {
        remove_backup(file, program, calls, messages);
        return;
    }
    errno = 0;
    if (calls.rename(file.backup_name, file.name.c_str()) != 0)
        messages << program << ": " << file.name << ": the earlier file could not be put back and is kept as "
                 << file.backup_name << ": " << system_reason() << '\n';
    file.backup = earlier_backup::none;
    file.backup_name[0] = '\0';
}

bool replace_earlier_file(output_file& file, int f, const struct stat& folder, const std::string& program,
                          const file_calls& calls, std::ostream& messages)
{
    struct stat status;
    errno = 0;
    const bool earlier = lstat(file.name.c_str(), &status) == 0;
    if (!earlier && errno != ENOENT) {
        report(program, file.name, messages);
        return false;
    }
    if (earlier && (earlier_file_refused(file.name, status, folder) || !keep_earlier_as_backup(file, calls))) {
        report(program, file.name, messages);
        return false;
    }
    // Gone since it was looked at: nothing is kept, and the name is a new one.
    const bool kept = earlier && file.backup != earlier_backup::none;
    errno = 0;
    if (!give_final_access(file, kept ? &status : nullptr, file.backup_name, calls)) {
        const int error = errno;
        put_earlier_file_back(file, false, program, calls, messages);
        errno = error;
        messages << program << ": " << file.name << ": the access list could not be given to the new file: "
                 << system_reason() << '\n';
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
    struct stat folder {};
    stat(".", &folder);
    for (int f = 0; f < output_file_count; f++) {
        if (replace_earlier_file(files[f], f, folder, program, calls, messages))
            continue;
        for (int k = f - 1; k >= 0; k--)
            put_earlier_file_back(files[k], true, program, calls, messages);
        return false;
    }
    for (output_file& file : files)
        if (file.backup != earlier_backup::none)
            remove_backup(file, program, calls, messages);
    return true;
}

double seconds_since(const timespec& start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec - start.tv_nsec);
}

enum class folder_lock { held, busy, none };

folder_lock try_folder_lock(int folder)
{
    if (flock(folder, LOCK_EX | LOCK_NB) == 0)
        return folder_lock::held;
    return errno == EWOULDBLOCK || errno == EINTR ? folder_lock::busy : folder_lock::none;
}

// Another run's replacement takes milliseconds: waited for quietly. A longer wait is said once,
// and goes on until the lock is free, however long: a run stopped in its replacement (Ctrl-Z, a
// batch system's suspend) or one on a slow file system still holds it. A stop signal meanwhile
// ends the run as anywhere else. False where the file system gives no lock.
bool wait_for_folder_lock(int folder, const std::string& program, std::ostream& messages)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    folder_lock state = try_folder_lock(folder);
    while (state == folder_lock::busy && seconds_since(start) < folder_lock_quiet_seconds) {
        const timespec turn{0, 2000000};
        nanosleep(&turn, nullptr);
        state = try_folder_lock(folder);
    }
    if (state != folder_lock::busy)
        return state == folder_lock::held;
    messages << program << ": working folder " << working_folder_path()
             << ": waiting for its lock, which another process holds; Ctrl-C stops the run and keeps the "
                "earlier results\n";
    messages.flush();
    while (flock(folder, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

}  // namespace

bool lock_working_folder(const std::string& program, std::ostream& messages, int& lock)
{
    const int error = errno;
    lock = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0 && errno != EACCES) {
        report_folder(program, messages);
        return false;
    }
    if (lock >= 0 && !wait_for_folder_lock(lock, program, messages)) {
        close(lock);
        lock = -1;
    }
    errno = error;
    return true;
}

// Closing the descriptor releases the lock; so does the end of the process, however it ends.
void unlock_working_folder(int lock)
{
    if (lock >= 0)
        close(lock);
}

bool create_output_files(const std::string& program, const file_calls& calls,
                         output_file (&files)[output_file_count], std::ostream& messages)
{
    struct stat folder {};
    stat(".", &folder);
    for (int f = 0; f < output_file_count; f++) {
        output_file& file = files[f];
        file.name = program + output_file_suffixes[f];
        errno = 0;
        if (real_name_refused(file.name, folder)) {
            // On a file system mounted read-only it is the folder that cannot change.
            if (errno == EROFS)
                report_folder(program, messages);
            else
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

bool close_output_files(output_file (&files)[output_file_count], const std::string& program,
                        std::ostream& messages)
{
    for (int f = output_file_count - 1; f >= 0; f--) {
        output_file& file = files[f];
        errno = 0;
        file.stream.flush();
        if (!output_written(file, program, messages))
            return false;
        // A descriptor of its own stays open to the replacement, which sets the final owner,
        // mode and access list through it.
        file.descriptor = fcntl(file.buffer->fd(), F_DUPFD_CLOEXEC, 0);
        if (file.descriptor < 0) {
            messages << program << ": " << file.name << ": cannot be kept open until it is put in place: "
                     << system_reason() << '\n';
            return false;
        }
        if (file.buffer->close() == nullptr)
            file.stream.setstate(std::ios::badbit);
        if (!output_written(file, program, messages))
            return false;
    }
    return true;
}

bool put_output_files_in_place(output_file (&files)[output_file_count], const std::string& program,
                               const file_calls& calls, std::ostream& messages)
{
    const held_stop_signals held;
    return replace_earlier_files(files, program, calls, messages);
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
}
