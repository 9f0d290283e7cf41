// Preloaded into the entry points by the tests: makes the calls they rely on
// fail on request, and logs every execv so re-executions can be counted.
//   FAULT_READLINK_ERRNO=N  readlink fails with errno N
//   FAULT_REALPATH_ERRNO=N  realpath fails with errno N
//   FAULT_REALPATH_RESULT=TEXT
//                           realpath succeeds with TEXT, whatever it was asked:
//                           canonical paths no file system here yields
//   FAULT_EXECV_ERRNO=N     execv fails with errno N
//   FAULT_EXEC_LOG=FILE     each execv appends "execv <path> <argc>\n" to FILE
// The variables reach every image a process execs, like the preload itself.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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

// Writes the injected result as a successful realpath would, into the
// caller's buffer (the entry points always pass one); a result that does not
// fit it fails as the real call does.
char *injected_result(const char *result, char *resolved, size_t resolved_size)
{
    size_t length = strlen(result);
    if (resolved == nullptr || length >= resolved_size) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(resolved, result, length + 1);
    return resolved;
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
    // Room for the longest path an entry point can build.
    char line[32768];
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
    if (const char *result = getenv("FAULT_REALPATH_RESULT"))
        return injected_result(result, resolved, PATH_MAX);
    return next<char *(*)(const char *, char *)>("realpath")(path, resolved);
}

// What a fortified build calls in place of realpath.
char *__realpath_chk(const char *path, char *resolved, size_t resolved_size)
{
    if (injected_errno("FAULT_REALPATH_ERRNO"))
        return nullptr;
    if (const char *result = getenv("FAULT_REALPATH_RESULT"))
        return injected_result(result, resolved, resolved_size);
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
