// The bundle the build made, and throwaway copies a test may change.
#pragma once

#include <string>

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
