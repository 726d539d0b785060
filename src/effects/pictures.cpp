#include "effects/pictures.h"

#include "resources/archive.h"
#include "resources/pcx.h"

#include <algorithm>
#include <cstring>

namespace zora6 {

namespace {

constexpr int kSlots = 7;
constexpr int kFirstPictureRow = 20;

const std::array<const char*, kSlots> slotMembers = {
    "brynlogo.pcx", "mfstlogo.pcx", "brynry.pcx", "and.pcx",
    "moorfest.pcx", "present.pcx",  "zoravi.pcx",
};

// Slot 1-7 -> index 0-6; the plain picture is index 7.
struct PictureSet {
    bool loaded = false;
    std::array<Picture, kSlots + 1> pictures;
};

// The slot pictures checkPictureMember decoded, kept for the next load from the same archive
// so that the show decodes each member once.
struct CheckedPictures {
    std::uint64_t archive = 0; // the serial of the archive it came from
    std::array<std::optional<Picture>, kSlots> pictures;
};

PictureSet pictureSet;
CheckedPictures checked;

// The slot index 0-6 of a member, or -1 when it is none of the slots'.
int slotOfMember(std::string_view name) {
    for (int slot = 0; slot < kSlots; ++slot)
        if (name == slotMembers[slot])
            return slot;
    return -1;
}

// The slot a section shows: 1, 2, 4, 6, 8, 10, 12 have their own picture; every other value
// shows the plain one.
int slotForSection(int section) {
    switch (section) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 6: return 3;
    case 8: return 4;
    case 10: return 5;
    case 12: return 6;
    default: return kSlots;
    }
}

// Why the member cannot be a picture, or null when it can; decodes it into picture.
const char* decodePicture(std::string_view name, Picture& picture) {
    int width = 0;
    int height = 0;
    pcxSize(name, width, height);
    if (width == 0 && height == 0)
        return pcxAbsence(name);
    if (width < kPictureWidth || height < kPictureHeight)
        return "smaller than 160 x 60 pixels";
    const auto palette = loadPcxPalette(name);
    const auto indices = loadPcxPixels(name);
    if (!palette || !indices || palette->size() < 768)
        return "not an 8-bit one-plane PCX image with a 256-colour palette";
    if (indices->size() < static_cast<std::size_t>(kPicturePixels))
        return "smaller than 160 x 60 pixels";
    picture.pixels.resize(kPicturePixels);
    for (int i = 0; i < kPicturePixels; ++i) {
        const std::uint8_t* entry = palette->data() + 3 * (*indices)[i];
        picture.pixels[i] = static_cast<Pixel>(entry[0]) | static_cast<Pixel>(entry[1]) << 8 |
                            static_cast<Pixel>(entry[2]) << 16;
    }
    return nullptr;
}

} // namespace

const std::array<const char*, 7>& pictureMembers() { return slotMembers; }

std::optional<Picture> loadPicture(std::string_view name) {
    Picture picture;
    if (decodePicture(name, picture))
        return std::nullopt;
    return picture;
}

bool checkPictureMember(std::string_view name, std::string& why) {
    Picture picture;
    if (const char* problem = decodePicture(name, picture)) {
        why = std::string(name) + ": " + problem;
        return false;
    }
    const int slot = slotOfMember(name);
    if (slot >= 0) {
        if (checked.archive != programArchiveSerial())
            checked = CheckedPictures{programArchiveSerial(), {}};
        checked.pictures[static_cast<std::size_t>(slot)] = std::move(picture);
    }
    return true;
}

bool loadPictures() {
    const bool useChecked = checked.archive == programArchiveSerial();
    bool complete = true;
    for (int slot = 0; slot < kSlots; ++slot) {
        std::optional<Picture>& kept = checked.pictures[static_cast<std::size_t>(slot)];
        auto picture = useChecked && kept ? std::move(kept) : loadPicture(slotMembers[slot]);
        complete = complete && picture.has_value();
        pictureSet.pictures[slot] = picture ? std::move(*picture) : Picture{};
    }
    checked = CheckedPictures{};
    pictureSet.pictures[kSlots].pixels.assign(kPicturePixels, kPlainPicture);
    pictureSet.loaded = true;
    return complete;
}

void resetPictures() {
    pictureSet = PictureSet{};
    checked = CheckedPictures{};
}

void showPicture(int section, FrameBuffer& frame) {
    if (!pictureSet.loaded)
        loadPictures();
    std::fill(std::begin(frame.pixels), std::end(frame.pixels), Pixel{0});
    const Picture& picture = pictureSet.pictures[slotForSection(section)];
    if (picture.pixels.size() == static_cast<std::size_t>(kPicturePixels))
        std::memcpy(frame.pixels + kFirstPictureRow * kFrameWidth, picture.pixels.data(),
                    sizeof(Pixel) * kPicturePixels);
}

} // namespace zora6
