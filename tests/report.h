// What the stand-in launcher library says it received from run.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

struct Report {
    std::string command_name;
    std::string module_path;
    std::string function_name;
    int gui = -1;
    int argc = -1;
    std::vector<std::string> argv;
    std::string canonical_path;
    pid_t pid = -1;
    // Lines the stand-in adds on request, such as "env NAME"; an unset
    // variable reads back as nothing.
    std::map<std::string, std::optional<std::string>> extra;
};

// The report read back from the stand-in's output, or nothing when the
// output is not exactly one whole report.
std::optional<Report> parse_report(const std::string &output);
