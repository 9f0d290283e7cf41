/*
 * Finds paths in the built bundle and in throwaway copies of it, and reads back the log of execv
 * calls. Every path starts from built_bundle, the canonical form of QUIREON_BUNDLE_DIR. macos_dir
 * and frameworks_dir only append fixed suffixes and check nothing on disk. copy_bundle keeps links
 * as links, so links inside the copy resolve the way the built ones do.
 */
#include "bundle.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

std::string canonical(const std::string &path)
{
    return fs::canonical(path).string();
}

std::string built_bundle()
{
    return canonical(QUIREON_BUNDLE_DIR);
}

std::string macos_dir(const std::string &bundle)
{
    return bundle + "/Contents/MacOS";
}

std::string frameworks_dir(const std::string &bundle)
{
    return bundle + "/Contents/Frameworks";
}

std::string built_command(const std::string &command)
{
    return macos_dir(built_bundle()) + "/" + command;
}

std::string copy_bundle(const std::string &into)
{
    fs::path copy = fs::path(into) / "Quireon.app";
    fs::copy(built_bundle(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return canonical(copy.string());
}

std::string preload_fault_injection()
{
#ifdef SANITIZER_RUNTIME
    return std::string("LD_PRELOAD=") + SANITIZER_RUNTIME + ":" + FAULT_INJECTION_LIBRARY;
#else
    return std::string("LD_PRELOAD=") + FAULT_INJECTION_LIBRARY;
#endif
}

std::vector<ExecvCall> logged_execv_calls(const std::string &log)
{
    // "execv <path> <argc>", where the path may hold spaces. A line of any
    // other form is kept whole, so that it shows in a comparison.
    static const std::string prefix = "execv ";
    std::vector<ExecvCall> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t last_space = line.rfind(' ');
        // A line with the prefix but no later space is kept whole, because its last space is the
        // prefix's own. For example, "execv /a b 2" gives path "/a b" and argc 2, while "execv /x"
        // gives {"execv /x", -1}.
        if (line.rfind(prefix, 0) != 0 || last_space < prefix.size()) {
            calls.push_back({line, -1});
            continue;
        }
        // atoi reads 0 from a tail that is not a number.
        calls.push_back({line.substr(prefix.size(), last_space - prefix.size()),
                         std::atoi(line.c_str() + last_space + 1)});
    }
    return calls;
}
