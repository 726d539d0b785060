// The three ways a second colour is combined with a frame pixel, and the mode numbers that
// callers choose them by. Each works on the three 8-bit channels (bits 0-7, 8-15, 16-23)
// independently; the top byte of an input is ignored and that of every result is 0.
#pragma once

#include "core/frame.h"

#include <cstdint>

namespace zora6 {

// How a drawn pixel reaches the frame. Any value other than these four draws nothing.
enum class BlendMode : int {
    Copy = 0,   // the source replaces the pixel, the amount is unused
    Add = 1,    // blendAdd(pixel, source, amount)
    Mix = 2,    // blendMix(pixel, source, amount)
    Darken = 3, // blendDarken(pixel, source, amount)
};

namespace blend_detail {

constexpr std::uint32_t clampAmount(int amount) {
    return amount > 255 ? 255u : amount < 0 ? 0u : static_cast<std::uint32_t>(amount);
}

constexpr std::uint32_t channel(Pixel pixel, int shift) { return (pixel >> shift) & 0xFFu; }

constexpr Pixel join(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return red | (green << 8) | (blue << 16);
}

} // namespace blend_detail

// Darkens each channel p by its colour channel c scaled by the amount a:
// k = (c * a) >> 8, p' = ((256 - k) * p) >> 8. A colour or amount of 0 keeps the pixel;
// white at 255 leaves 1 for channels of 128 and up, 0 below.
constexpr Pixel blendDarken(Pixel pixel, Pixel colour, int amount) {
    using namespace blend_detail;
    const std::uint32_t a = clampAmount(amount);
    auto one = [&](int shift) {
        const std::uint32_t k = (channel(colour, shift) * a) >> 8;
        return ((256u - k) * channel(pixel, shift)) >> 8;
    };
    return join(one(0), one(8), one(16));
}

// Weighted mix: p' = ((p * (255 - a)) >> 8) + ((c * a) >> 8). Both products are shifted on
// their own, so a channel never exceeds 254.
constexpr Pixel blendMix(Pixel pixel, Pixel other, int amount) {
    using namespace blend_detail;
    const std::uint32_t a = clampAmount(amount);
    auto one = [&](int shift) {
        return ((channel(pixel, shift) * (255u - a)) >> 8) + ((channel(other, shift) * a) >> 8);
    };
    return join(one(0), one(8), one(16));
}

// Saturating add of the scaled colour: p' = min(255, p + ((c * a) >> 8)).
constexpr Pixel blendAdd(Pixel pixel, Pixel colour, int amount) {
    using namespace blend_detail;
    const std::uint32_t a = clampAmount(amount);
    auto one = [&](int shift) {
        const std::uint32_t sum = channel(pixel, shift) + ((channel(colour, shift) * a) >> 8);
        return sum > 255u ? 255u : sum;
    };
    return join(one(0), one(8), one(16));
}

// Each channel times the scale (0-256), shifted down by 8: p' = (p * scale) >> 8, red and blue
// in one product and green in another (a channel times 256 still fits in its own 16 bits).
// Darkening by white at amount a is the scale 256 - ((255 * a) >> 8); a mix at a is the sum of
// the scales 255 - a and a of its two colours.
constexpr Pixel scaleChannels(Pixel pixel, std::uint32_t scale) {
    const std::uint32_t redBlue = (((pixel & 0xFF00FFu) * scale) >> 8) & 0xFF00FFu;
    const std::uint32_t green = (((pixel & 0x00FF00u) * scale) >> 8) & 0x00FF00u;
    return redBlue | green;
}

// Combines a drawn source with the target pixel by mode. Returns false (and leaves the
// target alone) for a mode outside 0-3.
bool blendInto(Pixel& target, Pixel source, BlendMode mode, int amount);

} // namespace zora6
