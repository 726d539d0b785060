#include "effects/screen_effects.h"

#include "draw2d/blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zora6 {

namespace {

constexpr int kRampRows = 90;
constexpr Pixel kRampBlue = 0x0F0000;

// The fades scale every byte of a stretch of pixels alike, then clear the top bytes: two
// plain loops, over bytes and over pixels, that the compiler runs 16 bytes at a time (a
// channel times a scale of up to 256 fits 16 bits); 512 bytes stay in the nearest cache
// between the two. The top byte is cleared by value, so the order of the bytes in a pixel does
// not matter.
constexpr int kStretchPixels = 128;
static_assert(kFramePixels % kStretchPixels == 0);
constexpr int kStretchBytes = kStretchPixels * static_cast<int>(sizeof(Pixel));

void clearTopBytes(Pixel* pixels) {
    for (int i = 0; i < kStretchPixels; ++i)
        pixels[i] &= 0xFFFFFFu;
}

// Each byte b of the stretch becomes (b * scale) >> 8, scale 0-256.
void scaleStretch(Pixel* pixels, std::uint32_t scale) {
    auto* bytes = reinterpret_cast<unsigned char*>(pixels);
    for (int i = 0; i < kStretchBytes; ++i)
        bytes[i] = static_cast<unsigned char>((bytes[i] * scale) >> 8);
    clearTopBytes(pixels);
}

// Each byte b of the stretch becomes ((b * (255 - a)) >> 8) + ((c * a) >> 8), c the byte of the
// other stretch: at most 254, so the sum never carries.
void mixStretch(Pixel* pixels, const Pixel* other, std::uint32_t a) {
    auto* bytes = reinterpret_cast<unsigned char*>(pixels);
    const auto* otherBytes = reinterpret_cast<const unsigned char*>(other);
    for (int i = 0; i < kStretchBytes; ++i)
        bytes[i] =
            static_cast<unsigned char>(((bytes[i] * (255u - a)) >> 8) + ((otherBytes[i] * a) >> 8));
    clearTopBytes(pixels);
}

// The band width for a level below 100. The remainder keeps the level's sign, so a level
// below -100 widens the band past 80 (up to 159) and its two halves overlap.
int rampWidth(int level) { return 80 - ((level % 100) * 80) / 100; }

} // namespace

void drawSineRamp(int level, FrameBuffer& frame) {
    if (level >= 100)
        return;
    const int width = rampWidth(level);
    const double step = (80.0 / width) * 0.25; // radians per column
    Pixel* row0 = frame.pixels;
    double angle = 2.0;
    for (int k = 0; k < width; ++k) {
        angle += step;
        const int value = static_cast<int>(std::sin(angle) * 63.0 + 127.0);
        const Pixel colour = static_cast<Pixel>(value) | kRampBlue;
        row0[k] = colour;
        row0[kFrameWidth - 1 - k] = colour;
    }
    // Every row of the band is the same: copy the written columns of row 0 down. From a width
    // of 80 the halves cover the whole row.
    const int copied = std::min(width, kFrameWidth / 2);
    for (int y = 1; y < kRampRows; ++y) {
        Pixel* row = frame.pixels + y * kFrameWidth;
        if (width >= kFrameWidth / 2) {
            std::memcpy(row, row0, sizeof(Pixel) * kFrameWidth);
            continue;
        }
        std::memcpy(row, row0, sizeof(Pixel) * copied);
        std::memcpy(row + kFrameWidth - copied, row0 + kFrameWidth - copied,
                    sizeof(Pixel) * copied);
    }
}

void fadeFrame(int level, FrameBuffer& frame) {
    // Levels past 0-255 clamp in the blend anyway; clamping here keeps 255 - level in range.
    // Darkening by white scales every channel alike.
    const auto amount = static_cast<std::uint32_t>(255 - std::clamp(level, 0, 255));
    const std::uint32_t scale = 256 - ((255 * amount) >> 8);
    for (int i = 0; i < kFramePixels; i += kStretchPixels)
        scaleStretch(frame.pixels + i, scale);
}

void crossFadeFrame(int amount, FrameBuffer& frame, const FrameBuffer& saved) {
    // A mix is the sum of the two colours each scaled alike in every channel.
    const auto a = static_cast<std::uint32_t>(std::clamp(amount, 0, 255));
    for (int i = 0; i < kFramePixels; i += kStretchPixels)
        mixStretch(frame.pixels + i, saved.pixels + i, a);
}

} // namespace zora6
