// Helpers for the resource tests: per-test scratch files and hand-built archive bytes.
#pragma once

#include "core/byte_io.h"
#include "resources/archive.h"
#include "resources/archive_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zora6::testing {

// A file name unique to the running test, in a scratch folder of the build tree.
inline std::string scratchFile(const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string stem = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : stem)
        if (c == '/')
            c = '_';
    const std::filesystem::path folder =
        std::filesystem::path(ZORA6_BINARY_DIR) / "test-scratch" / "resources";
    std::filesystem::create_directories(folder);
    return (folder / (stem + "-" + suffix)).string();
}

inline ByteBuffer bytesOf(std::string_view text) { return ByteBuffer(text.begin(), text.end()); }

// One directory record.
inline void appendRecord(ByteBuffer& directory, std::uint32_t size, std::uint32_t offset,
                         std::uint32_t method, std::string_view name) {
    appendLe32(directory, size);
    appendLe32(directory, offset);
    appendLe32(directory, method);
    appendLe16(directory, static_cast<std::uint16_t>(name.size()));
    directory.insert(directory.end(), name.begin(), name.end());
}

// Archive bytes laid out by hand: header, the given body bytes from offset 12, then the
// directory stored under method 0. directoryLength < 0 records the directory's real size.
inline ByteBuffer rawArchive(const ByteBuffer& body, const ByteBuffer& directory,
                             std::int64_t directoryLength = -1) {
    ByteBuffer out = bytesOf("CFL3");
    appendLe32(out, static_cast<std::uint32_t>(12 + body.size()));
    appendLe32(
        out, static_cast<std::uint32_t>(directoryLength < 0 ? directory.size() : directoryLength));
    out.insert(out.end(), body.begin(), body.end());
    appendLe32(out, 0);
    appendLe32(out, static_cast<std::uint32_t>(directory.size()));
    out.insert(out.end(), directory.begin(), directory.end());
    return out;
}

// A stored block: u32 length, bytes.
inline ByteBuffer storedBlock(const ByteBuffer& bytes) {
    ByteBuffer out;
    appendLe32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// A deterministic pseudo-random byte pattern with some repetition, so that it compresses a little.
inline ByteBuffer patternBytes(std::size_t length, std::uint32_t seed = 1) {
    ByteBuffer out(length);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = static_cast<std::uint8_t>((state >> 24) & ((i / 64) % 2 ? 0x0F : 0xFF));
    }
    return out;
}

} // namespace zora6::testing
