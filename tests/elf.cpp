/*
 * Reads what a built binary links, imports and maps by running the binutils tools readelf and nm
 * through popen and parsing their text. Each function runs one command and keeps only the lines
 * its regular expression matches. A command that prints nothing usable therefore yields empty
 * results, not an error. An exception is thrown only when the pipe cannot be opened.
 */
#include "elf.h"

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace {

std::vector<std::string> output_lines(const std::string &command)
{
    // pclose as the deleter closes the pipe and waits for the command on every way out of the
    // function.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::vector<std::string> lines;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    // Empty parts are kept, so "a::b" gives "a", "", "b", and an empty text gives no parts.
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

} // namespace

DynamicSection dynamic_section(const std::string &binary)
{
    // 0x...01 (NEEDED)  Shared library: [libc.so.6]
    static const std::regex bracketed(R"(\((NEEDED|SONAME|RUNPATH|RPATH)\)\s+[^\[]*\[(.*)\])");
    // 0x...1e (FLAGS)  BIND_NOW     /     (FLAGS_1)  Flags: NOW PIE
    static const std::regex flags(R"(\((FLAGS|FLAGS_1)\)\s+(?:Flags: )?(.*))");
    DynamicSection section;
    for (const auto &line : output_lines("readelf -dW '" + binary + "'")) {
        std::smatch match;
        // The greedy group runs to the last ']' on the line, so a path that holds ']' is still
        // taken whole.
        if (std::regex_search(line, match, bracketed)) {
            if (match[1] == "NEEDED")
                section.needed.push_back(match[2]);
            else if (match[1] == "SONAME")
                section.soname = match[2];
            else
                (match[1] == "RUNPATH" ? section.runpath : section.rpath) = split(match[2], ':');
        } else if (std::regex_search(line, match, flags)) {
            // Splitting on white space turns "Flags: NOW PIE" into NOW and PIE, and "BIND_NOW"
            // into one word.
            std::stringstream words(match[2]);
            for (std::string word; words >> word;)
                section.flags.push_back(word);
        }
    }
    return section;
}

std::vector<Import> imports(const std::string &binary)
{
    std::vector<Import> result;
    for (const auto &line : output_lines("nm -D --undefined-only '" + binary + "'")) {
        std::stringstream words(line);
        std::string kind, symbol;
        words >> kind >> symbol;
        // The name runs to the first '@' and the version comes after the last '@', so both "f@V"
        // and "f@@V" give name "f" and version "V". Without an '@' the version is empty.
        size_t at = symbol.find('@');
        result.push_back({symbol.substr(0, at), at == std::string::npos ? "" : symbol.substr(symbol.rfind('@') + 1),
                          kind == "w" || kind == "v"});
    }
    return result;
}

std::vector<std::string> program_headers(const std::string &binary)
{
    // Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align, Flg being
    // one to three of R, W and E separated by spaces.
    static const std::regex header(R"(^\s+([A-Z_]+)\s+0x\S+\s+0x\S+\s+0x\S+\s+0x\S+\s+0x\S+\s+([RWE ]+?)\s+0x)");
    std::vector<std::string> result;
    for (const auto &line : output_lines("readelf -lW '" + binary + "'")) {
        std::smatch match;
        if (std::regex_search(line, match, header)) {
            std::string flag_letters;
            // The spaces readelf puts between flag letters are dropped, so "LOAD  R E" becomes
            // "LOAD RE".
            for (char c : match[2].str())
                if (c != ' ')
                    flag_letters += c;
            result.push_back(match[1].str() + " " + flag_letters);
        }
    }
    return result;
}

std::string elf_type(const std::string &binary)
{
    static const std::regex type(R"(^\s+Type:\s+(\S+))");
    // The first "Type:" line of the header gives the word, e.g. "DYN". The function returns an
    // empty string when no line matches.
    for (const auto &line : output_lines("readelf -hW '" + binary + "'")) {
        std::smatch match;
        if (std::regex_search(line, match, type))
            return match[1];
    }
    return "";
}
