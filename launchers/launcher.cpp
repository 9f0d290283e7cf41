// The command launcher: finds its own file and hands its launch entry, its
// arguments and its canonical path to the launcher library's run.
//
// One program, built once per row of the launch table. Each build supplies
// LAUNCH_COMMAND_NAME, LAUNCH_MODULE_PATH, LAUNCH_FUNCTION_NAME (wide string
// literals), LAUNCH_GUI and LAUNCH_REEXECUTES (0 or 1).
#include "own_path.h"
#include "quireon_launcher.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Slots of the argument vector a re-execution builds; the last stays null.
constexpr int reexec_slots = 1024;

int main(int argc, char **argv)
{
    char own_path[4096];
    char path[20480];

    if (proc_pidpath(getpid(), own_path, sizeof own_path) <= 0) {
        fprintf(stderr, "failed to get executable path for current pid with error: %s", strerror(errno));
        exit(1);
    }
    char *canonical_path = realpath(own_path, path);
    if (canonical_path == nullptr) {
        fprintf(stderr, "failed to get realpath for executable path with error: %s", strerror(errno));
        exit(1);
    }

#if LAUNCH_REEXECUTES
    // The runtime must see the canonical path as argv[0], whatever name,
    // link or relative path the command was started by. The new image
    // finds argv[0] equal to its canonical path, which ends the chain.
    //
    // A vector with more arguments than the slots would lose the rest, so
    // such a start is handed over as it came instead.
    if ((argc == 0 || strcmp(argv[0], canonical_path) != 0) && argc < reexec_slots) {
        char *reexec_argv[reexec_slots];
        memset(reexec_argv, 0, sizeof reexec_argv);
        reexec_argv[0] = canonical_path;
        for (int i = 1; i < argc && i < reexec_slots - 1; ++i)
            reexec_argv[i] = argv[i];
        execv(canonical_path, reexec_argv);
        // Still here: the runtime can run under the name we were given.
    }
#endif

    run(LAUNCH_COMMAND_NAME, LAUNCH_MODULE_PATH, LAUNCH_FUNCTION_NAME, LAUNCH_GUI, argc, argv, canonical_path);
    return 0;
}
