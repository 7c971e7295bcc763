#include "core/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/program_settings.h"

std::string system_reason()
{
    return errno != 0 ? std::strerror(errno) : "I/O error";
}

namespace {

// A new file of our own, never one that is already there (O_EXCL): a name taken by another run in
// the same folder, or left by a run that was killed, is passed over.
bool create_temporary(output_file& file)
{
    const std::string stem = file.name + "." + std::to_string(getpid());
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = stem + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + ".tmp";
        errno = 0;
        const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            file.temporary_name = std::move(name);  // set first: it is removed even if what follows throws
            file.buffer.reset(new __gnu_cxx::stdio_filebuf<char>(descriptor, std::ios::out));
            file.stream.rdbuf(file.buffer.get());
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// A folder at the real name would make the rename fail only after all the work.
bool folder_in_the_way(const std::string& name)
{
    struct stat status;
    if (lstat(name.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    errno = EISDIR;
    return true;
}

}  // namespace

bool create_output_files(const std::string& program, output_file (&files)[output_file_count],
                         std::ostream& messages)
{
    for (int f = 0; f < output_file_count; f++) {
        output_file& file = files[f];
        file.name = program + output_file_suffixes[f];
        errno = 0;
        if (folder_in_the_way(file.name) || !create_temporary(file)) {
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
    for (output_file& file : files) {
        errno = 0;
        if (std::rename(file.temporary_name.c_str(), file.name.c_str()) != 0) {
            messages << program << ": " << file.name << ": " << system_reason() << '\n';
            return false;
        }
        file.temporary_name.clear();
    }
    return true;
}

void discard_output_files(output_file (&files)[output_file_count])
{
    for (output_file& file : files) {
        if (file.temporary_name.empty())
            continue;
        if (file.buffer)
            file.buffer->close();
        unlink(file.temporary_name.c_str());
        file.temporary_name.clear();
    }
}
