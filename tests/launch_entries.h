// The launch entries every command executable must carry, written out here
// on their own so that a slip in the build's table shows.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// One row per command executable; reexecutes splits the rows into the two kinds entries_of_kind
// returns, and gui is compared as an int with what the command reports.
struct LaunchEntry {
    std::string command_name;
    bool reexecutes;
    std::string module_path;
    std::string function_name;
    int gui;
};

// gtest prints a parameter through this in test output and failure messages, so only the command
// name is shown.
inline void PrintTo(const LaunchEntry &entry, std::ostream *out)
{
    *out << entry.command_name;
}

inline const std::vector<LaunchEntry> &launch_entries()
{
    // A function-local static is built once on the first call, and every later call returns the
    // same vector, so references into it stay valid.
    static const std::vector<LaunchEntry> entries = {
        {"quireon-customize", true, "quireon.customize.ui", "main", 0},
        {"quireon-complete", true, "quireon.utils.complete", "main", 0},
        {"web-fetch", true, "quireon.web.fetch.simple", "main", 0},
        {"tome-meta", true, "quireon.ebooks.metadata.cli", "main", 0},
        {"tome-device", true, "quireon.devices.cli", "main", 0},
        {"fetch-tome-metadata", true, "quireon.ebooks.metadata.sources.cli", "main", 0},
        {"tome-polish", true, "quireon.ebooks.oeb.polish.main", "main", 0},
        {"markdown-quireon", true, "markdown.__main__", "run", 0},
        {"quireondb", true, "quireon.db.cli.main", "main", 0},
        {"quireon-smtp", true, "quireon.utils.smtp", "main", 0},
        {"tome-viewer", false, "quireon.gui_launch", "tome_viewer", 1},
        {"lrf-reader", false, "quireon.gui2.lrf_renderer.main", "main", 1},
        {"tome-edit", false, "quireon.gui_launch", "tome_edit", 1},
        {"quireon-parallel", false, "quireon.utils.ipc.worker", "main", 0},
    };
    return entries;
}

// Copies the matching rows in table order; for example, false yields tome-viewer, lrf-reader,
// tome-edit and quireon-parallel.
inline std::vector<LaunchEntry> entries_of_kind(bool reexecutes)
{
    std::vector<LaunchEntry> result;
    for (const auto &entry : launch_entries())
        if (entry.reexecutes == reexecutes)
            result.push_back(entry);
    return result;
}
