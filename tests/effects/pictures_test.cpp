/*
 * Checks how pictures are loaded from PCX members of the program archive and drawn into a frame.
 * Helpers build a synthetic member per slot and compute the same pixels independently, so that a
 * drawn frame can be compared pixel by pixel. A loaded set is shared state that outlives the
 * archive it came from, which is why tests call resetPictures around their own archives. The cases
 * cover the choice of slot by section, the moment of loading, palette conversion, oversized images
 * and members that cannot be used.
 */
#include "effects/pictures.h"

#include "draw2d/archive_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zora6 {
namespace {

// Slot s (1-7): index (x + 3y + s) & 255 through a palette whose entry i is (i, 7i & 255, 20s).
std::uint8_t slotIndex(int slot, int x, int y) {
    return static_cast<std::uint8_t>((x + 3 * y + slot) & 0xFF);
}

// Red is in the low byte, then green, then blue. Slot 2 at (10, 4) has index 10 + 12 + 2 = 24,
// giving red 24, green 168 and blue 40. Blue depends on the slot alone, so a picture from the
// wrong slot differs at every pixel.
Pixel slotPixel(int slot, int x, int y) {
    const Pixel i = slotIndex(slot, x, y);
    return i | ((i * 7) & 0xFF) << 8 | static_cast<Pixel>(20 * slot) << 16;
}

// The name comes from the slot and not from the size, so a wrongly sized image still lands under
// the member name the loader looks up.
PackMember slotMember(int slot, int width = kPictureWidth, int height = kPictureHeight) {
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            indices[y * width + x] = slotIndex(slot, x, y);
    std::vector<std::uint8_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<std::uint8_t>(i);
        palette[3 * i + 1] = static_cast<std::uint8_t>((i * 7) & 0xFF);
        palette[3 * i + 2] = static_cast<std::uint8_t>(20 * slot);
    }
    return testing::pcxMember(pictureMembers()[slot - 1], indices, width, height, palette);
}

std::vector<PackMember> allSlots() {
    std::vector<PackMember> members;
    for (int slot = 1; slot <= 7; ++slot)
        members.push_back(slotMember(slot));
    return members;
}

// No expected pixel has this value, so a pixel that showPicture leaves unwritten fails the
// comparison, including those in the black rows.
std::unique_ptr<FrameBuffer> markedFrame() {
    auto frame = std::make_unique<FrameBuffer>();
    for (Pixel& p : frame->pixels)
        p = 0xDEADBEEF;
    return frame;
}

// slot 0: the plain picture; -1: a band of black (a slot whose member failed).
void expectShows(const FrameBuffer& frame, int slot, const char* what) {
    // The picture fills rows 20 to 79, so frame row 20 is picture row 0; the rows above and below
    // must be written as black. A failed ASSERT leaves only this helper, and the calling test goes
    // on.
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            Pixel want = 0;
            if (y >= 20 && y < 80)
                want = slot > 0 ? slotPixel(slot, x, y - 20) : slot == 0 ? kPlainPicture : 0;
            ASSERT_EQ(frame.pixels[y * kFrameWidth + x], want) << what << " at " << x << "," << y;
        }
}

TEST(Pictures, EachSectionShowsItsSlot) {
    testing::ProgramArchive archive(allSlots());
    resetPictures();
    // Section 1 and the even sections 2 to 12 have slots of their own; the other odd sections, 0,
    // negative values and 21 fall back to the plain picture.
    struct Case {
        int section;
        int slot;
    } cases[] = {
        {0, 0},
        {1, 1},
        {2, 2},
        {3, 0},
        {4, 3},
        {5, 0},
        {6, 4},
        {7, 0},
        {8, 5},
        {9, 0},
        {10, 6},
        {11, 0},
        {12, 7},
        {13, 0},
        {21, 0},
        {-1, 0},
        {-2147483647 - 1, 0},
    };
    for (const Case& c : cases) {
        auto frame = markedFrame();
        showPicture(c.section, *frame);
        expectShows(*frame, c.slot, ("section " + std::to_string(c.section)).c_str());
    }
}

TEST(Pictures, TheFirstCallLoadsTheWholeSet) {
    {
        testing::ProgramArchive archive(allSlots());
        resetPictures();
        auto frame = markedFrame();
        // Section 0 needs no member's picture, yet this call must still read all seven.
        showPicture(0, *frame);
        expectShows(*frame, 0, "section 0");
    }
    // The archive the set came from is gone; every slot was read on the first call.
    testing::ProgramArchive empty({PackMember{"other", ByteBuffer(4, 0)}});
    auto frame = markedFrame();
    showPicture(12, *frame);
    expectShows(*frame, 7, "section 12 after the first call");
    showPicture(1, *frame);
    expectShows(*frame, 1, "section 1 after the first call");
}

// Pictures a check decoded are shown only from the archive they came from.
TEST(Pictures, ACheckOfAnotherArchiveIsNotShown) {
    resetPictures();
    // The checked archive is valid but holds different pixels under slot 1's name, so a stale
    // picture would show blue 40 instead of 20.
    std::vector<PackMember> others = allSlots();
    others[0] = slotMember(2);
    others[0].name = pictureMembers()[0]; // slot 1 holds slot 2's picture
    {
        testing::ProgramArchive checked(others);
        std::string why;
        ASSERT_TRUE(checkPictureMember(pictureMembers()[0], why)) << why;
    }
    // There is no reset between the check and this draw: it would discard whatever the check had
    // kept, and the test could no longer notice it.
    testing::ProgramArchive archive(allSlots());
    auto frame = markedFrame();
    showPicture(1, *frame);
    expectShows(*frame, 1, "slot 1 from the program archive");
    resetPictures();
}

TEST(Pictures, PaletteEntriesBecomePixels) {
    const std::vector<std::uint8_t> indices(kPicturePixels, 9);
    testing::ProgramArchive archive({testing::pcxMember(
        "p.pcx", indices, kPictureWidth, kPictureHeight, testing::makePalette({{9, 10, 20, 30}}))});
    const auto picture = loadPicture("p.pcx");
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->pixels.size(), static_cast<std::size_t>(kPicturePixels));
    EXPECT_EQ(picture->pixels[0], 10u + 20u * 256u + 30u * 65536u);
    EXPECT_EQ(picture->pixels[kPicturePixels - 1], 10u + 20u * 256u + 30u * 65536u);
}

// The first 9600 indices are taken as 60 rows of 160, whatever the image's own width.
TEST(Pictures, LargerImagesGiveTheirFirstIndices) {
    // Index 160 is still in the source's first row, at (160, 0), but starts the picture's second
    // row. The last one, 9599, is source (199, 47).
    testing::ProgramArchive archive({slotMember(1, 200, 70)});
    const auto picture = loadPicture(pictureMembers()[0]);
    ASSERT_TRUE(picture.has_value());
    for (int i : {0, 159, 160, 199, 200, 9599})
        EXPECT_EQ(picture->pixels[i], slotPixel(1, i % 200, i / 200)) << i;
}

TEST(Pictures, UnusableMembersGiveNothing) {
    std::vector<PackMember> members = allSlots();
    // 159 * 60 = 9540 indices, fewer than the 9600 a picture takes; the next one has 160 * 59 =
    // 9440.
    members[1] = slotMember(2, 159, 60);                                  // too narrow
    members[2] = slotMember(3, 160, 59);                                  // too short
    members[3] = PackMember{pictureMembers()[3], ByteBuffer(2000, 0x55)}; // not a PCX image
    members.erase(members.begin() + 4);                                   // slot 5 missing
    testing::ProgramArchive archive(members);
    struct Case {
        int slot;
        bool usable;
    } cases[] = {{1, true}, {2, false}, {3, false}, {4, false}, {5, false}, {6, true}, {7, true}};
    for (const Case& c : cases) {
        const char* name = pictureMembers()[c.slot - 1];
        // Declared afresh for each case, since an empty reason is what marks success below.
        std::string why;
        EXPECT_EQ(loadPicture(name).has_value(), c.usable) << name;
        EXPECT_EQ(checkPictureMember(name, why), c.usable) << name;
        EXPECT_EQ(why.empty(), c.usable) << name << ": " << why;
    }
    // One bad slot is enough for a false result, even though slots 1, 6 and 7 are usable and are
    // drawn below.
    EXPECT_FALSE(loadPictures());
    // A slot without a picture shows as black rows; the others are unharmed.
    const int sectionOfSlot[] = {0, 1, 2, 4, 6, 8, 10, 12};
    for (const Case& c : cases) {
        auto frame = markedFrame();
        showPicture(sectionOfSlot[c.slot], *frame);
        expectShows(*frame, c.usable ? c.slot : -1, pictureMembers()[c.slot - 1]);
    }
    resetPictures();
}

} // namespace
} // namespace zora6
