// The bundle trampoline: the executable of a nested application bundle. It
// turns its own process into the command executable of the same role in the
// main bundle, found relative to its own file, with its arguments and
// environment as they came.
//
// One program, built once per row of the trampoline table. Each build
// supplies TRAMPOLINE_RELATIVE_DIR (from the trampoline's directory to the
// main bundle's MacOS directory) and TRAMPOLINE_TARGET (the file to start
// there), both string literals.
#include "own_path.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

int main(int, char **argv)
{
    char own_path[4096];
    char path[20480];

    if (proc_pidpath(getpid(), own_path, sizeof own_path) <= 0) {
        perror("failed to get executable path for current pid with error");
        return 1;
    }
    // The nested bundle may be reached through links or odd paths; only the
    // real location of this file says where the main bundle lies.
    if (realpath(own_path, path) == nullptr) {
        perror("failed to get realpath for executable path with error");
        return 1;
    }

    // BSD's name for strrchr.
    // cppcheck-suppress rindexCalled
    char *last_slash = rindex(path, '/');
    if (last_slash == nullptr) {
        fprintf(stderr, "No / in executable path: %s\n", path);
        return 1;
    }
    // The target path is built in place behind our own directory. It keeps
    // its ".." steps: the system resolves them when it opens the file.
    char *file_name = last_slash + 1;
    *file_name = '\0';
    size_t room = sizeof path - strlen(path);
    int length = snprintf(file_name, room, "%s/%s", TRAMPOLINE_RELATIVE_DIR, TRAMPOLINE_TARGET);
    // A cut-off path could name some other file, which must never be
    // started in the target's place.
    if (length < 0 || static_cast<size_t>(length) >= room)
        return 1;

    execv(path, argv);
    // Still here: the target is missing or cannot be started. The status
    // alone tells whoever opened the bundle.
    return 1;
}
