// The entry point of the launcher library that hosts the application
// runtime. The command launchers and the library are built from this one
// declaration, so the two cannot disagree on the call.
#pragma once

#include <wchar.h>

// Launch entries are UTF-32, the width of wchar_t on every supported host.
static_assert(sizeof(wchar_t) == 4, "launch entries need a 32-bit wchar_t");

#ifdef __cplusplus
extern "C" {
#endif

int run(const wchar_t *command_name, const wchar_t *module_path,
        const wchar_t *function_name, int gui, int argc, char **argv,
        const char *canonical_path);

#ifdef __cplusplus
}
#endif
