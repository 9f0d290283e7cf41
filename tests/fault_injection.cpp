// Preloaded into the entry points by the tests: makes the calls they rely on
// fail on request, and logs every execv so re-executions can be counted.
//   FAULT_READLINK_ERRNO=N  readlink fails with errno N
//   FAULT_REALPATH_ERRNO=N  realpath fails with errno N
//   FAULT_EXECV_ERRNO=N     execv fails with errno N
//   FAULT_EXEC_LOG=FILE     each execv appends "execv <path> <argc>\n" to FILE
// The variables reach every image a process execs, like the preload itself.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

bool injected_errno(const char *variable)
{
    const char *value = getenv(variable);
    if (value == nullptr || *value == '\0')
        return false;
    errno = atoi(value);
    return true;
}

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void log_execv(const char *path, char *const argv[])
{
    const char *log = getenv("FAULT_EXEC_LOG");
    if (log == nullptr)
        return;
    int argc = 0;
    while (argv[argc] != nullptr)
        ++argc;
    char line[8192];
    int length = snprintf(line, sizeof line, "execv %s %d\n", path, argc);
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0 && length > 0) {
        ssize_t written = write(fd, line, static_cast<size_t>(length));
        (void)written;
        close(fd);
    }
}

} // namespace

extern "C" {

ssize_t readlink(const char *path, char *buffer, size_t size)
{
    if (injected_errno("FAULT_READLINK_ERRNO"))
        return -1;
    return next<ssize_t (*)(const char *, char *, size_t)>("readlink")(path, buffer, size);
}

char *realpath(const char *path, char *resolved)
{
    if (injected_errno("FAULT_REALPATH_ERRNO"))
        return nullptr;
    return next<char *(*)(const char *, char *)>("realpath")(path, resolved);
}

// What a fortified build calls in place of realpath.
char *__realpath_chk(const char *path, char *resolved, size_t resolved_size)
{
    if (injected_errno("FAULT_REALPATH_ERRNO"))
        return nullptr;
    return next<char *(*)(const char *, char *, size_t)>("__realpath_chk")(path, resolved, resolved_size);
}

int execv(const char *path, char *const argv[])
{
    log_execv(path, argv);
    if (injected_errno("FAULT_EXECV_ERRNO"))
        return -1;
    return next<int (*)(const char *, char *const[])>("execv")(path, argv);
}

} // extern "C"
