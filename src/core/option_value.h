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

} // namespace zora6
