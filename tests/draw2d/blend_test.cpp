/*
 * Pins down the integer arithmetic of the pixel blends, where a channel is scaled by a product
 * shifted right by 8 and the result has a clear top byte. Hand-computed edge cases come first,
 * then sweeps compare the packed-pixel functions with per-channel formulas and with scaleChannels,
 * and the last test checks that blendInto picks the right blend. Neighbouring channels are often
 * filled with 255 so that a carry from one into the next would show.
 */
#include "draw2d/blend.h"

#include <gtest/gtest.h>

namespace zora6 {
namespace {

// Repeats v in the three colour channels and leaves the top byte 0; v must not exceed 255, or the
// channels would run into each other.
constexpr Pixel grey(std::uint32_t v) { return v * 0x010101u; }

enum class Op { Darken, Mix, Add };

struct BlendCase {
    const char* what;
    Op op;
    Pixel pixel;
    Pixel colour;
    int amount;
    Pixel expected;
};

// Lets one table cover all three blends by turning the row's op into the matching call.
Pixel apply(Op op, Pixel pixel, Pixel colour, int amount) {
    switch (op) {
    case Op::Darken: return blendDarken(pixel, colour, amount);
    case Op::Mix: return blendMix(pixel, colour, amount);
    case Op::Add: return blendAdd(pixel, colour, amount);
    }
    return 0;
}

// Shifting by 8 divides by 256, not 255, so full strength falls slightly short. Darkening 255 by
// white at 255 gives k = 65025 >> 8 = 254, then (256 - 254) * 255 >> 8 = 1; for 127 the last step
// is 254 >> 8 = 0. Mixing white with white at 128 gives 126 + 127 = 253. Amounts outside 0 to 255
// are clamped.
TEST(Blend, EdgeCases) {
    const BlendCase cases[] = {
        {"darken white by white at 255 leaves 1 per channel", Op::Darken, grey(255), grey(255), 255,
         grey(1)},
        {"darken grey 127 by white at 255 is black", Op::Darken, grey(127), grey(255), 255, 0},
        {"darken grey 128 by white at 255 is 1", Op::Darken, grey(128), grey(255), 255, grey(1)},
        {"amount 300 counts as 255", Op::Darken, grey(255), grey(255), 300, grey(1)},
        {"amount -5 counts as 0", Op::Darken, 0xAB123456, grey(255), -5, 0x00123456},
        {"darken at 0 clears the top byte only", Op::Darken, 0xFF804020, grey(255), 0, 0x00804020},
        {"darken by black keeps the pixel", Op::Darken, 0x7F804020, 0, 255, 0x00804020},
        {"darken white by grey 128 gives 128", Op::Darken, grey(255), grey(128), 255, grey(128)},
        {"darken ignores the colour's top byte", Op::Darken, grey(200), 0xFF000000, 255, grey(200)},
        {"darken is per channel", Op::Darken, 0x00FF80FF, 0x000000FF, 255, 0x00FF8001},
        {"mix at 0 loses a little", Op::Mix, 0x00FFFF01, grey(0), 0, 0x00FEFE00},
        {"mix toward white at 255", Op::Mix, 0x00123456, grey(255), 255, grey(254)},
        {"mix white with white at 128", Op::Mix, grey(255), grey(255), 128, grey(253)},
        {"mix amount 300 counts as 255", Op::Mix, 0, grey(255), 300, grey(254)},
        {"mix amount -1 counts as 0", Op::Mix, grey(255), 0, -1, grey(254)},
        {"add white at 255 to black", Op::Add, 0, grey(255), 255, grey(254)},
        {"add white at 255 to grey 128 saturates", Op::Add, grey(128), grey(255), 255, grey(255)},
        {"add at 0 clears the top byte only", Op::Add, 0xEE010203, grey(255), 0, 0x00010203},
        {"add saturates without bleeding", Op::Add, 0x000000FF, 0x000000FF, 255, 0x000000FF},
        {"add saturates blue without a carry out", Op::Add, 0x00FF0000, 0xFFFF0000, 255,
         0x00FF0000},
    };
    for (const BlendCase& c : cases)
        EXPECT_EQ(apply(c.op, c.pixel, c.colour, c.amount), c.expected) << c.what;
}

// Every channel follows its formula exactly, whatever the others hold.
TEST(Blend, FormulasHoldForEveryChannelValue) {
    // The steps of 5 and 3 both divide 255, so the sweep still reaches both ends of each range.
    for (std::uint32_t p = 0; p < 256; p += 5)
        for (std::uint32_t c = 0; c < 256; c += 3)
            for (int a : {0, 1, 64, 127, 128, 200, 254, 255}) {
                const std::uint32_t k = (c * a) >> 8;
                const std::uint32_t dark = ((256 - k) * p) >> 8;
                // The two products are shifted separately, and each loses its own fraction. With p
                // = c = 255 and a = 128 this gives 253, where shifting their sum once would give
                // 254.
                const std::uint32_t mix = ((p * (255 - a)) >> 8) + ((c * a) >> 8);
                const std::uint32_t add = std::min(255u, p + ((c * a) >> 8));
                // Red below green is full in both pixel and colour, so an addition that failed to
                // saturate red would carry into the green value being checked.
                const Pixel pixel = p << 8 | 0xFF0000FFu;  // p in green, other channels full
                const Pixel colour = c << 8 | 0x00FF00FFu; // c in green
                ASSERT_EQ((blendDarken(pixel, colour, a) >> 8) & 0xFF, dark);
                ASSERT_EQ((blendMix(pixel, colour, a) >> 8) & 0xFF, mix);
                ASSERT_EQ((blendAdd(pixel, colour, a) >> 8) & 0xFF, add);
                ASSERT_EQ(blendMix(pixel, colour, a) >> 24, 0u);
            }
}

// Scaling all channels alike gives darkening by white and the mix, for every channel value and
// amount, with the other channels and the top byte full (no carry between channels).
TEST(Blend, ScalingAllChannelsAlikeIsDarkeningByWhiteAndMixing) {
    for (std::uint32_t p = 0; p < 256; ++p)
        for (int a = 0; a < 256; ++a)
            for (int shift : {0, 8, 16}) {
                const Pixel pixel = (0xFFFFFFFFu & ~(0xFFu << shift)) | p << shift;
                // The complement holds 255 - p in the channel under test and 0 elsewhere, so the
                // mix runs between opposite values.
                const Pixel other = ~pixel;
                const auto amount = static_cast<std::uint32_t>(a);
                // The factor runs from 256 at amount 0, which keeps the channels, down to 2 at
                // amount 255.
                ASSERT_EQ(scaleChannels(pixel, 256 - ((255 * amount) >> 8)),
                          blendDarken(pixel, grey(255), a))
                    << p << " at " << a;
                // A plain addition is enough here: the two factors add up to 255, so no channel
                // sum can pass 254 and carry.
                ASSERT_EQ(scaleChannels(pixel, 255 - amount) + scaleChannels(other, amount),
                          blendMix(pixel, other, a))
                    << p << " at " << a;
            }
    EXPECT_EQ(scaleChannels(0xFFFFFFFF, 256), 0x00FFFFFFu);
    EXPECT_EQ(scaleChannels(0xFFFFFFFF, 0), 0u);
}

TEST(Blend, ModesChooseTheBlend) {
    const Pixel target = grey(100);
    const Pixel source = 0x00204080;
    struct ModeCase {
        // Kept as an int so that the rows can hold 4 and -1, which name no blend.
        int mode;
        bool drawn;
        Pixel expected;
    } cases[] = {
        {0, true, source},
        {1, true, blendAdd(target, source, 200)},
        {2, true, blendMix(target, source, 200)},
        {3, true, blendDarken(target, source, 200)},
        {4, false, target},
        {-1, false, target},
    };
    // An unknown mode must return false and leave the pixel untouched. Mode 0 must store the
    // source exactly even though the amount is 200, so copying ignores the amount.
    for (const ModeCase& c : cases) {
        // blendInto writes through its argument, so each row needs a fresh copy of the target.
        Pixel pixel = target;
        EXPECT_EQ(blendInto(pixel, source, static_cast<BlendMode>(c.mode), 200), c.drawn) << c.mode;
        EXPECT_EQ(pixel, c.expected) << c.mode;
    }
}

} // namespace
} // namespace zora6
