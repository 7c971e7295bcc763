// Access lists (POSIX ACLs) of the output files, in the kernel's attribute form: a new file gets
// the list of the earlier file at its name, or what the folder gives a file newly made there.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Room for the largest list the kernel keeps.
constexpr std::size_t access_list_room = 65536;

// The access list of the file at `path`, not followed if it is a link: its size in `list`, 0 when
// it has none or its file system keeps none, -1 (errno) when it cannot be read.
ssize_t read_access_list(const char* path, char* list);

// The working folder's default list, read as above.
ssize_t read_folder_default_list(char* list);

// Turns the folder's default `list` into what the kernel gives a file created there with mode
// 0666: its mode bits in `mode`, and `extended` when entries beyond those bits remain, which then
// form the file's access list (in place). False (EINVAL) for a list it cannot read.
bool new_file_access(char* list, ssize_t size, mode_t& mode, bool& extended);

// Sets the access list of an open file; its mode bits follow the list. 0, or -1 and errno.
int set_access_list(int descriptor, const void* list, std::size_t size);

// Removes the access list of an open file, where it has one. False (errno) when that fails.
bool drop_access_list(int descriptor);
