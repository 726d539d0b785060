// Little-endian reading and writing of fixed-size integers, shared by the file loaders and
// the asset writers. Readers take a pointer that the caller has already checked has enough
// bytes behind it.
#pragma once

#include <cstdint>
#include <vector>

namespace zora6 {

inline std::uint16_t readLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::int16_t readLe16Signed(const std::uint8_t* p) {
    return static_cast<std::int16_t>(readLe16(p));
}

inline std::uint32_t readLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::int32_t readLe32Signed(const std::uint8_t* p) {
    return static_cast<std::int32_t>(readLe32(p));
}

inline void writeLe16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void writeLe32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void appendLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.resize(out.size() + 2);
    writeLe16(&out[out.size() - 2], value);
}

inline void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.resize(out.size() + 4);
    writeLe32(&out[out.size() - 4], value);
}

} // namespace zora6
