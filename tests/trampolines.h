// The nested bundles and their trampolines, written out here on their own so
// that a slip in the build's trampoline table shows.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct Trampoline {
    std::string name;
    // Where the nested bundle lies below the main bundle's Contents.
    std::string nested_bundle;
    // The bundle's own name, as a file manager shows it.
    std::string bundle_name;
    // From the trampoline's directory to the main bundle's MacOS directory.
    std::string relative_dir;
    // The command executable it starts there.
    std::string target;
};

inline void PrintTo(const Trampoline &trampoline, std::ostream *out)
{
    *out << trampoline.name;
}

inline const std::vector<Trampoline> &trampolines()
{
    static const std::vector<Trampoline> all = {
        {"tome-viewer-trampoline", "Tome Viewer.app", "Tome Viewer", "../../../MacOS", "tome-viewer"},
        {"tome-edit-trampoline", "Tome Viewer.app/Contents/Tome Edit.app", "Tome Edit", "../../../../../MacOS",
         "tome-edit"},
        {"quireon-parallel-trampoline", "Tome Viewer.app/Contents/Tome Edit.app/Contents/Quireon Worker.app",
         "Quireon Worker", "../../../../../../../MacOS", "quireon-parallel"},
    };
    return all;
}

// The nested bundle's Contents directory inside a main bundle.
inline std::string nested_contents(const std::string &bundle, const Trampoline &trampoline)
{
    return bundle + "/Contents/" + trampoline.nested_bundle + "/Contents";
}

// The trampoline's file inside a main bundle.
inline std::string trampoline_path(const std::string &bundle, const Trampoline &trampoline)
{
    return nested_contents(bundle, trampoline) + "/MacOS/" + trampoline.name;
}
