#include "core/fixed_point.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zora6 {
namespace {

TEST(FixedPoint, ToFixedTruncatesTowardZero) {
    const struct {
        float value;
        Fixed expected;
    } cases[] = {
        {1.5f, 98304},         {0.00001f, 0},        {-0.5f, -32768},   {-0.00001f, 0},
        {160.0f, 160 * 65536}, {-1.99999f, -131071}, {0.99999f, 65535},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toFixed(c.value), c.expected) << c.value;
    }
}

// A plain C++ cast of NaN or of a value outside the integer's range is undefined, so each such
// input needs a fixed result: the nearer limit, or 0 for NaN.
TEST(FixedPoint, ConversionsSaturateInsteadOfOverflowing) {
    EXPECT_EQ(toFixed(1e9f), INT32_MAX);
    EXPECT_EQ(toFixed(-1e9f), INT32_MIN);
    EXPECT_EQ(toFixed(std::numeric_limits<float>::infinity()), INT32_MAX);
    EXPECT_EQ(toFixed(std::nanf("")), 0);
    EXPECT_EQ(toFixed(-std::numeric_limits<float>::infinity()), INT32_MIN);
    // At the edges of the range: 32767.998 x 65536 = 2^31 - 128 (the last float below 2^31)
    // converts, 32768 x 65536 = 2^31 saturates; -2^31 itself is in range.
    EXPECT_EQ(toFixed(32767.998f), 2147483520);
    EXPECT_EQ(toFixed(32768.0f), INT32_MAX);
    EXPECT_EQ(toFixed(-32768.0f), INT32_MIN);
    EXPECT_EQ(toFixed(-32768.004f), INT32_MIN);
    EXPECT_EQ(toFixed(-32767.998f), -2147483520);
    EXPECT_EQ(toInt(-2.9), -2);
    EXPECT_EQ(toInt(2.9), 2);
    EXPECT_EQ(toInt(3e10), INT32_MAX);
    EXPECT_EQ(toInt(-3e10), INT32_MIN);
    EXPECT_EQ(toInt(std::nan("")), 0);
    // The fraction is cut first, so 2147483647.9 is still in range; -2147483647.9 must stop one
    // above the minimum.
    EXPECT_EQ(toInt(2147483647.9), INT32_MAX);
    EXPECT_EQ(toInt(-2147483648.9), INT32_MIN);
    EXPECT_EQ(toInt(-2147483647.9), -2147483647);
}

// Ceil and floor agree only on multiples of 65536. Below zero they still round up and down: -65537
// is just under -1, so its ceil is -1 and its floor -2.
TEST(FixedPoint, CeilAndFloorOnTheGridAndBetween) {
    const struct {
        Fixed p;
        int ceil;
        int floor;
    } cases[] = {
        {0, 0, 0},
        {1, 1, 0},
        {65536, 1, 1},
        {65537, 2, 1},
        {-1, 0, -1},
        {-65536, -1, -1},
        {-65537, -1, -2},
        {INT32_MAX, 32768, 32767}, // the 64-bit intermediate keeps p + 0xFFFF from wrapping
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixedCeil(c.p), c.ceil) << c.p;
        EXPECT_EQ(fixedFloor(c.p), c.floor) << c.p;
    }
}

TEST(FixedPoint, ProductsAndQuotientsUseWideIntermediates) {
    // 300 x 300 = 90000 overflows 32 bits as a raw product of 16.16 values.
    EXPECT_EQ(fixMul(fixedFromInt(300), fixedFromInt(300)), fixedFromInt(90000));
    EXPECT_EQ(fixMul(-98304, 98304), -147456); // -1.5 x 1.5 = -2.25
    EXPECT_EQ(fixDiv(fixedFromInt(3), fixedFromInt(2)), 98304);
    EXPECT_EQ(fixDiv(-fixedFromInt(1), fixedFromInt(3)), -21845); // truncated toward zero
    EXPECT_EQ(fixDiv(fixedFromInt(20000), 32768), fixedFromInt(40000));
    // One-row edge: dx 3 px and the reciprocal 2^30 / 0.5 px give 6 px per row.
    EXPECT_EQ((1 << 30) / 32768, 32768);
    EXPECT_EQ(fixMulShift14(196608, 32768), 393216);
}

// Signed overflow is undefined in plain C++, so a bare + or - could not be relied on for these
// results.
TEST(FixedPoint, AddAndSubtractWrapLikeMachineWords) {
    EXPECT_EQ(fixAdd(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(fixSub(INT32_MIN, 1), INT32_MAX);
    EXPECT_EQ(fixAdd(-5, 3), -2);
}

} // namespace
} // namespace zora6
