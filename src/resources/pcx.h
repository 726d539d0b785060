// PCX images as the show stores them: 8 bits per pixel, one plane, run-length encoded,
// the 256-colour palette (marker 12, then 256 x RGB) in the member's last 769 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zora6 {

// Width and height from the header of a program-archive member; both 0 when the member is
// missing or is not a run-length PCX.
void pcxSize(std::string_view name, int& width, int& height);

// Why pcxSize found no image: "not in the archive" when the program archive has no such
// member, else "not a run-length PCX image".
const char* pcxAbsence(std::string_view name);

// width x height palette indices, row-major, top row first; or nothing.
std::optional<std::vector<std::uint8_t>> loadPcxPixels(std::string_view name);

// 256 x (red, green, blue); or nothing.
std::optional<std::vector<std::uint8_t>> loadPcxPalette(std::string_view name);

// A version 5, 8 bpp, one-plane, run-length encoded PCX file of the image, palette appended.
std::vector<std::uint8_t> encodePcx(const std::uint8_t* indices, int width, int height,
                                    const std::uint8_t palette[768]);

} // namespace zora6
