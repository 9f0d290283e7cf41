#include "report.h"

#include <cstdlib>
#include <sstream>

namespace {

// Undoes the stand-in's quoting: \\, \", \xHH and \u{H...}.
std::optional<std::string> unquote(const std::string &quoted)
{
    // Both quotes must be there, so a lone quote character fails the size check.
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        return std::nullopt;
    std::string text;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c != '\\') {
            text += c;
            continue;
        }
        // An escape uses up the next character; for \xHH, i then also skips the two hex digits,
        // three characters past the backslash in all.
        char kind = quoted[++i];
        if (kind == '\\' || kind == '"') {
            text += kind;
        } else if (kind == 'x') {
            text += static_cast<char>(std::strtoul(quoted.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else if (kind == 'u') {
            size_t close = quoted.find('}', i);
            unsigned long unit = std::strtoul(quoted.substr(i + 2, close - i - 2).c_str(), nullptr, 16);
            text += "\\u{" + std::to_string(unit) + "}";  // never expected: keeps a mismatch visible
            i = close;
        } else {
            return std::nullopt;
        }
    }
    return text;
}

} // namespace

std::optional<Report> parse_report(const std::string &output)
{
    Report report;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first ": " splits the line, so a value may itself contain ": ".
        size_t colon = line.find(": ");
        if (colon == std::string::npos)
            return std::nullopt;
        std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 2);
        auto number = [&] { return std::atoi(value.c_str()); };
        auto text = [&](std::string &field) {
            auto unquoted = unquote(value);
            if (unquoted)
                field = *unquoted;
            return unquoted.has_value();
        };

        bool ok = true;
        // An argv key is taken only when its index equals the count read so far: after argv[0] and
        // argv[1] only argv[2] passes, so gaps, repeats and reordering all fail. number() uses
        // atoi, so a non-numeric value reads as 0, and a later duplicate of a scalar key
        // overwrites the earlier one.
        if (key == "command_name")
            ok = text(report.command_name);
        else if (key == "module_path")
            ok = text(report.module_path);
        else if (key == "function_name")
            ok = text(report.function_name);
        else if (key == "gui")
            report.gui = number();
        else if (key == "argc")
            report.argc = number();
        else if (key.rfind("argv[", 0) == 0)
            ok = key == "argv[" + std::to_string(report.argv.size()) + "]" && text(report.argv.emplace_back());
        else if (key == "canonical_path")
            ok = text(report.canonical_path);
        else if (key == "pid")
            report.pid = number();
        else if (value == "null")
            report.extra[key] = std::nullopt;
        else
            ok = text(report.extra[key].emplace());
        if (!ok)
            return std::nullopt;
    }
    // pid starts at -1 and argc at -1, so output lacking either line, including empty output, is
    // rejected.
    if (report.pid < 0 || report.argc != static_cast<int>(report.argv.size()))
        return std::nullopt;
    return report;
}
