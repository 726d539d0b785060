// The still pictures of the opening: seven 160 x 60 PCX members converted once into frame
// pixels, and a plain dark picture for the sections without one of their own. Each is shown
// as rows 20-79 of an otherwise black frame.
#pragma once

#include "core/frame.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zora6 {

constexpr int kPictureWidth = 160;
constexpr int kPictureHeight = 60;
constexpr int kPicturePixels = kPictureWidth * kPictureHeight;
constexpr Pixel kPlainPicture = 0x1F0000; // 31 in blue, the rest 0

struct Picture {
    std::vector<Pixel> pixels; // kPicturePixels, row-major
};

// The members of slots 1-7, in loading order.
const std::array<const char*, 7>& pictureMembers();

// Converts the first 9600 palette indices of the member through its palette (red in bits
// 0-7, green 8-15, blue 16-23). Nothing when the member is missing, is not a 256-colour PCX
// image, or is smaller than 160 x 60.
std::optional<Picture> loadPicture(std::string_view name);

// Whether the member makes a picture; when not, why holds the reason. The picture of a slot
// member is kept for the next load from the same program archive (the first showPicture), so
// that checking the data at start-up and showing it decode each member once.
bool checkPictureMember(std::string_view name, std::string& why);

// Loads slots 1-7 (taking what checkPictureMember kept from the same archive) and the plain
// picture. False when a member gave nothing; its slot then shows as black rows.
bool loadPictures();

// Forgets the loaded set, and what checks kept, so that the next showPicture loads it again
// from the program archive.
void resetPictures();

// Clears the frame and copies the section's picture into rows 20-79, loading the set on the
// first call.
void showPicture(int section, FrameBuffer& frame);

} // namespace zora6
