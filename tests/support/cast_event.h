// The output bytes of one asciicast event line, its JSON string escapes undone.
#pragma once

#include <string>

namespace zora6::test {

inline std::string castEventBytes(const std::string& line) {
    const std::size_t start = line.find(", \"o\", \"") + 8;
    std::string bytes;
    for (std::size_t i = start; i + 2 < line.size(); ++i) {
        if (line[i] != '\\') {
            bytes += line[i];
        } else if (line[i + 1] == 'u') {
            bytes += static_cast<char>(std::stoi(line.substr(i + 2, 4), nullptr, 16));
            i += 5;
        } else {
            bytes += line[++i];
        }
    }
    return bytes;
}

} // namespace zora6::test
