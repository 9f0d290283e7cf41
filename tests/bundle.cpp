#include "bundle.h"

#include <filesystem>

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
