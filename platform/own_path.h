// proc_pidpath: the path of a process's executable file.
//
// macOS has it in libproc. Elsewhere this header gives the same contract,
// read from /proc: the path is written NUL-terminated within buffer_size and
// its length returned, or 0 or less is returned with errno set. A path that
// does not fit is a failure, never a cut-off path.
#pragma once

#if defined(__APPLE__)
#include <libproc.h>
#else
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

static inline int proc_pidpath(int pid, void *buffer, uint32_t buffer_size)
{
    char link[32];
    snprintf(link, sizeof link, "/proc/%d/exe", pid);

    char *path = static_cast<char *>(buffer);
    ssize_t length = readlink(link, path, buffer_size);
    if (length < 0)
        return -1;
    // readlink cuts silently; a full buffer may hold only part of the path.
    if (static_cast<size_t>(length) >= buffer_size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    path[length] = '\0';
    return static_cast<int>(length);
}
#endif
