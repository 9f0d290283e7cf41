// What a built binary links and imports, as the binutils read it.
#pragma once

#include <string>
#include <vector>

struct DynamicSection {
    std::string soname;
    std::vector<std::string> needed;
    std::vector<std::string> runpath;
    std::vector<std::string> rpath;
    std::vector<std::string> flags;  // FLAGS and FLAGS_1 words, e.g. "BIND_NOW", "PIE"
};

DynamicSection dynamic_section(const std::string &binary);

struct Import {
    std::string name;
    std::string version;  // e.g. "GLIBC_2.2.5"; empty when unversioned
    bool weak;
};

std::vector<Import> imports(const std::string &binary);

// "readelf -lW" program headers as "TYPE FLAGS", e.g. "GNU_STACK RW".
std::vector<std::string> program_headers(const std::string &binary);

// The ELF type word, e.g. "DYN".
std::string elf_type(const std::string &binary);
