// 16.16 fixed point: the one home of the conversions and the shifts.
//
// A Fixed holds a real number times 65536 in a signed 32-bit word. Products and quotients go
// through 64-bit intermediates and keep the low 32 bits of the result, as the rasterisers
// expect; conversions from floating point truncate toward zero.
#pragma once

#include <cmath>
#include <cstdint>

namespace zora6 {

using Fixed = std::int32_t;

constexpr int kFixedShift = 16;
constexpr Fixed kFixedOne = 1 << kFixedShift; // 1.0

namespace fixed_detail {
// Truncates toward zero to int32. Values beyond the int32 range saturate and NaN gives 0, so
// wild input (a huge texture coordinate, a vertex behind the eye) never converts out of range.
// The in-range test comes first (NaN fails it): it is what nearly every call takes.
inline std::int32_t truncateToInt32(double value) {
    if (value > -2147483649.0 && value < 2147483648.0) {
        return static_cast<std::int32_t>(value);
    }
    if (std::isnan(value)) {
        return 0;
    }
    return value > 0.0 ? INT32_MAX : INT32_MIN;
}
} // namespace fixed_detail

// trunc(value x 65536): 1.5 -> 98304, 0.00001 -> 0, -0.5 -> -32768. The product is taken in
// single precision (exact: a power of two) and saturates at the int32 range. The range test is
// made on the float itself (no float lies between 2^31 - 1 and 2^31; -2^31 and NaN take the
// second test), so the renderer's many conversions of in-range values cost one compare and one
// truncation each.
inline Fixed toFixed(float value) {
    const float scaled = value * 65536.0f;
    if (std::fabs(scaled) < 2147483648.0f) {
        return static_cast<Fixed>(scaled);
    }
    return fixed_detail::truncateToInt32(static_cast<double>(scaled));
}

// A double truncated toward zero to 32 bits (saturating), used for the texture gradients.
inline std::int32_t toInt(double value) { return fixed_detail::truncateToInt32(value); }

// Whole number -> 16.16 (low 32 bits).
constexpr Fixed fixedFromInt(std::int32_t value) {
    return static_cast<Fixed>(static_cast<std::int64_t>(value) * kFixedOne);
}

// 16.16 -> float (for tests and diagnostics only; the fill loops stay integer).
constexpr float fixedToFloat(Fixed value) { return static_cast<float>(value) / 65536.0f; }

// The largest whole number not above p (arithmetic shift).
constexpr std::int32_t fixedFloor(Fixed p) { return p >> kFixedShift; }

// The smallest whole number not below p: (p + 0xFFFF) >> 16 in 64 bits.
constexpr std::int32_t fixedCeil(Fixed p) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(p) + 0xFFFF) >> kFixedShift);
}

// a + b and a - b with the wrap-around of 32-bit words (texture coordinates may be anything).
constexpr Fixed fixAdd(Fixed a, Fixed b) {
    return static_cast<Fixed>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr Fixed fixSub(Fixed a, Fixed b) {
    return static_cast<Fixed>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// (a x b) >> 16, low 32 bits kept.
constexpr Fixed fixMul(Fixed a, Fixed b) {
    return static_cast<Fixed>((static_cast<std::int64_t>(a) * b) >> kFixedShift);
}

// (a x b) >> 14, low 32 bits kept: a times a reciprocal held as 2^30 / d.
constexpr Fixed fixMulShift14(Fixed a, std::int32_t b) {
    return static_cast<Fixed>((static_cast<std::int64_t>(a) * b) >> 14);
}

// (a x 65536) / b truncated toward zero, low 32 bits kept. b must not be 0.
constexpr Fixed fixDiv(Fixed a, Fixed b) {
    return static_cast<Fixed>((static_cast<std::int64_t>(a) * kFixedOne) / b);
}

} // namespace zora6
