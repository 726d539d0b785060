// Every 2-D member of the show's archive, generated and encoded in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zora6 {

struct GeneratedMember {
    std::string name;
    std::vector<std::uint8_t> bytes; // the member's file contents
};

// The font sheet, the seven title cards, the two landscape maps (PCX) and the cloud volume,
// in that order. False, with the reason in why, when a face cannot be opened or set.
bool generateImageMembers(std::vector<GeneratedMember>& members, std::string& why);

} // namespace zora6
