// The bundle the build made, and throwaway copies a test may change.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// The built main bundle, Quireon.app, as an absolute path free of links.
std::string built_bundle();

std::string macos_dir(const std::string &bundle);
std::string frameworks_dir(const std::string &bundle);

// A command executable of the built bundle.
std::string built_command(const std::string &command);

// Copies the whole built bundle into a directory and returns the copy's
// canonical path.
std::string copy_bundle(const std::string &into);

// The path with every link, "." and ".." resolved.
std::string canonical(const std::string &path);

// The fault-injection library the tests preload, as an LD_PRELOAD entry.
std::string preload_fault_injection();

// One execv the fault-injection library logged.
struct ExecvCall {
    std::string path;
    int argc;
    bool operator==(const ExecvCall &) const = default;
};

inline void PrintTo(const ExecvCall &call, std::ostream *out)
{
    *out << "execv(\"" << call.path << "\", " << call.argc << " arguments)";
}

// The execv calls logged to a FAULT_EXEC_LOG file, oldest first; none when
// nothing called execv.
std::vector<ExecvCall> logged_execv_calls(const std::string &log);
