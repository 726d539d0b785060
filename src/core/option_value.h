#pragma once

#include <cstring>
#include <string>

namespace zora6 {

// The value of the command-line option `name` at argv[i], given as "--name=value" or as
// "--name value" (then i moves past the value). False when argv[i] is not that option; true
// with `missing` set when it is but no value follows.
inline bool optionValue(const char* name, int argc, char** argv, int& i, std::string& value,
                        bool& missing) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argv[i], name, length) != 0)
        return false;
    if (argv[i][length] == '=') {
        value = argv[i] + length + 1;
        return true;
    }
    if (argv[i][length] != '\0')
        return false;
    if (i + 1 >= argc) {
        missing = true;
        return true;
    }
    value = argv[++i];
    return true;
}

// The line for an option that could not be taken: the words from argv[first] to argv[last]
// and why (unknown, no value, or a value it does not take).
inline std::string optionProblem(char** argv, int first, int last, bool known, bool missing) {
    std::string bad = argv[first];
    for (int k = first + 1; k <= last; ++k)
        bad += std::string(" ") + argv[k];
    bad += !known ? ": unknown option" : missing ? ": needs a value" : ": not a value it takes";
    return bad;
}

} // namespace zora6
