// The file-system calls that create the output files' temporaries and put the files in place,
// so that a test can make any one of them fail, slow it, or stop the run right after it.
#pragma once

#include <cstddef>

struct file_calls {
    int (*create_new_file)(const char* name);  // a new file, mode 0600, never one that is there; -1, errno
    int (*link)(const char* existing, const char* new_name);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* name);  // a backup or a new file that the replacement removes
    int (*set_access_list)(int descriptor, const void* list, std::size_t size);  // 0, or -1 and errno
};

extern const file_calls system_file_calls;
