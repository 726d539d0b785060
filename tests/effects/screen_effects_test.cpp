#include "effects/screen_effects.h"

#include "draw2d/blend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zora6 {
namespace {

constexpr Pixel kMarker = 0xAB123456;

std::unique_ptr<FrameBuffer> filledFrame(Pixel value) {
    auto frame = std::make_unique<FrameBuffer>();
    for (Pixel& p : frame->pixels)
        p = value;
    return frame;
}

Pixel at(const FrameBuffer& frame, int x, int y) { return frame.pixels[y * kFrameWidth + x]; }

// The written band of a level: which columns of a row hold the ramp, and their values.
struct RampCase {
    int level;
    int width; // columns k < width and 159 - k are written
    struct {
        int column;
        Pixel value;
    } samples[3];
};

TEST(SineRamp, BandWidthsAndValues) {
    const RampCase cases[] = {
        {0, 80, {{0, 0x0F0000 | 176}, {1, 0x0F0000 | 164}, {79, 0x0F0000 | 126}}},
        {1, 80, {{159, 0x0F0000 | 176}, {158, 0x0F0000 | 164}, {80, 0x0F0000 | 126}}},
        {2, 79, {{78, 0x0F0000 | 126}, {81, 0x0F0000 | 126}, {79, kMarker}}},
        {50, 40, {{39, 0x0F0000 | 126}, {40, kMarker}, {119, kMarker}}},
        {99, 1, {{0, 0x0F0000 | 126}, {159, 0x0F0000 | 126}, {1, kMarker}}},
    };
    for (const RampCase& c : cases) {
        auto frame = filledFrame(kMarker);
        drawSineRamp(c.level, *frame);
        for (int y = 0; y < kFrameHeight; ++y)
            for (int x = 0; x < kFrameWidth; ++x) {
                const bool inBand = y < 90 && (x < c.width || x >= kFrameWidth - c.width);
                ASSERT_EQ(at(*frame, x, y) != kMarker, inBand)
                    << "level " << c.level << " x " << x << " y " << y;
                if (inBand) {
                    ASSERT_EQ(at(*frame, x, y), at(*frame, x, 0))
                        << "rows differ, level " << c.level;
                }
            }
        for (const auto& s : c.samples)
            EXPECT_EQ(at(*frame, s.column, 45), s.value)
                << "level " << c.level << " column " << s.column;
    }
}

TEST(SineRamp, LevelsOfOneHundredAndUpDrawNothing) {
    for (int level : {100, 150, 500, 0x7FFFFFFF}) {
        auto frame = filledFrame(kMarker);
        drawSineRamp(level, *frame);
        for (Pixel p : frame->pixels)
            ASSERT_EQ(p, kMarker) << level;
    }
}

// Below -100 the band is wider than half the frame; the halves overlap and within a row the
// later write wins: column k is written at step k and again, as 159 - k', at step 159 - k.
TEST(SineRamp, OverlappingHalvesKeepTheLaterWrite) {
    auto frame = filledFrame(kMarker);
    drawSineRamp(-150, *frame); // width 120, step 1/6
    auto value = [](int k) {
        double angle = 2.0;
        for (int i = 0; i <= k; ++i)
            angle += (80.0 / 120) * 0.25;
        return static_cast<Pixel>(static_cast<int>(std::sin(angle) * 63.0 + 127.0)) | 0x0F0000;
    };
    for (int x = 0; x < kFrameWidth; ++x) {
        // Column x is written directly at step x and as the mirror at step 159 - x; of the steps
        // that exist (below 120), the later one wins.
        const int mirrorStep = kFrameWidth - 1 - x;
        const int last = std::max(x < 120 ? x : -1, mirrorStep < 120 ? mirrorStep : -1);
        ASSERT_EQ(at(*frame, x, 10), value(last)) << x;
    }
    EXPECT_EQ(at(*frame, 0, 90), kMarker);
    // A level of -99 gives the widest band, 159 columns; the most negative level stays in range.
    for (int level : {-99, -2147483647 - 1}) {
        auto wide = filledFrame(kMarker);
        drawSineRamp(level, *wide);
        for (int x = 0; x < kFrameWidth; ++x)
            ASSERT_NE(at(*wide, x, 89), kMarker) << level;
    }
}

TEST(FadeFrame, LevelsAtAndPastTheEnds) {
    struct FadeCase {
        int level;
        Pixel in;
        Pixel out;
    } cases[] = {
        {255, 0xFF80FF7F, 0x0080FF7F},
        {1000, 0xFF80FF7F, 0x0080FF7F},
        {0, 0x0080FF7F, 0x00010100},
        {-2147483647 - 1, 0x0080FF7F, 0x00010100},
        {2147483647, 0x00010203, 0x00010203},
        {128, 0x00FFFFFF, 0x00818181}, // amount 127, k = 126, (130 * 255) >> 8
    };
    for (const FadeCase& c : cases) {
        auto frame = filledFrame(c.in);
        fadeFrame(c.level, *frame);
        for (Pixel p : frame->pixels)
            ASSERT_EQ(p, c.out) << c.level;
    }
}

// At every level and amount, every pixel is what the blends of blend.h make of it, whatever its
// channels and top byte: the frame is a multiplicative hash of the pixel index.
TEST(FadeFrame, EveryPixelIsTheBlendAtEveryLevel) {
    auto hashed = filledFrame(0);
    auto other = filledFrame(0);
    for (int i = 0; i < kFramePixels; ++i) {
        hashed->pixels[i] = static_cast<Pixel>(i) * 2654435761u;
        other->pixels[i] = static_cast<Pixel>(i) * 2246822519u + 0x01020304u;
    }
    for (int level = -1; level <= 256; ++level) {
        auto faded = std::make_unique<FrameBuffer>(*hashed);
        fadeFrame(level, *faded);
        auto mixed = std::make_unique<FrameBuffer>(*hashed);
        crossFadeFrame(level, *mixed, *other);
        for (int i = 0; i < kFramePixels; ++i) {
            const Pixel p = hashed->pixels[i];
            ASSERT_EQ(faded->pixels[i], blendDarken(p, 0xFFFFFF, 255 - std::clamp(level, 0, 255)))
                << "level " << level << ", pixel " << i;
            ASSERT_EQ(mixed->pixels[i], blendMix(p, other->pixels[i], level))
                << "amount " << level << ", pixel " << i;
        }
    }
}

TEST(CrossFadeFrame, EqualFramesStillLoseALittle) {
    struct CrossCase {
        int amount;
        Pixel expected;
    } cases[] = {
        {0, 0x00FEFEFE}, {255, 0x00FEFEFE}, {1, 0x00FDFDFD}, {128, 0x00FDFDFD}, {254, 0x00FDFDFD}};
    for (const CrossCase& c : cases) {
        auto frame = filledFrame(0x00FFFFFF);
        auto saved = filledFrame(0x00FFFFFF);
        crossFadeFrame(c.amount, *frame, *saved);
        for (Pixel p : frame->pixels)
            ASSERT_EQ(p, c.expected) << c.amount;
        EXPECT_EQ(saved->pixels[0], 0x00FFFFFFu);
    }
}

TEST(CrossFadeFrame, MixesPixelByPixel) {
    auto frame = filledFrame(0);
    auto saved = filledFrame(0);
    for (int i = 0; i < kFramePixels; ++i) {
        frame->pixels[i] = static_cast<Pixel>(i & 0xFF);
        saved->pixels[i] = static_cast<Pixel>((i * 7) & 0xFF) << 16;
    }
    crossFadeFrame(255, *frame, *saved);
    for (int i = 0; i < kFramePixels; ++i) {
        // At 255 the frame's red keeps (r * 0) >> 8 = 0 and the saved blue b becomes (b * 255)
        // >> 8.
        const Pixel want = ((static_cast<Pixel>((i * 7) & 0xFF) * 255u) >> 8) << 16;
        ASSERT_EQ(frame->pixels[i], want) << i;
    }
}

} // namespace
} // namespace zora6
