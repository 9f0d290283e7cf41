// What the tables of test cases share.
#pragma once

#include <string>
#include <vector>

// Arguments a shell or a file manager may really pass.
inline const std::vector<std::string> odd_arguments = {
    "", "two words", "line\nbreak", "\xff\xfe not UTF-8", "--", "-", "\"quoted\\\"", "tab\there",
};

// A command or file name as a test name, which allows no '-'.
inline std::string test_name(const std::string &name)
{
    std::string result = name;
    for (char &c : result)
        if (c == '-')
            c = '_';
    return result;
}
