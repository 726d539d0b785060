#include "effects/landscape.h"

#include "draw2d/archive_fixture.h"
#include "draw2d/blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace zora6 {
namespace {

constexpr int kCloudLayerBytes = 128 * 128;
constexpr int kCloudBytes = 64 * kCloudLayerBytes;

TEST(LandscapeParams, AtTickZero) {
    const LandscapeParams p = landscapeParams(0);
    EXPECT_EQ(p.threshold, 96);
    EXPECT_EQ(p.offsetX, 48);
    EXPECT_EQ(p.offsetY, 78);
    EXPECT_EQ(p.sinTheta, 0.0f);
    EXPECT_EQ(p.cosTheta, 1.0f);
    EXPECT_EQ(p.thresholdSquared, 9216.0f);
    EXPECT_EQ(p.layer, 0);
    EXPECT_EQ(p.layerWeight, 0);
}

TEST(LandscapeParams, LayersWrapAndRangesHold) {
    struct Case {
        int tick, layer, weight;
    } cases[] = {
        {7, 0, 7},    {8, 1, 0},    {503, 62, 7}, {504, 63, 0},
        {505, 63, 1}, {511, 63, 7}, {512, 0, 0},  {-1, 63, 7},
    };
    for (const Case& c : cases) {
        const LandscapeParams p = landscapeParams(c.tick);
        EXPECT_EQ(p.layer, c.layer) << c.tick;
        EXPECT_EQ(p.layerWeight, c.weight) << c.tick;
    }
    for (int t = 0; t < 5000; ++t) {
        const LandscapeParams p = landscapeParams(t);
        ASSERT_GE(p.threshold, 32) << t;
        ASSERT_LE(p.threshold, 160) << t;
        ASSERT_GE(p.offsetX, 0) << t;
        ASSERT_LE(p.offsetX, 96) << t;
        ASSERT_GE(p.offsetY, 28) << t;
        ASSERT_LE(p.offsetY, 128) << t;
        const LandscapeParams later = landscapeParams(t + 512);
        ASSERT_EQ(later.sinTheta, p.sinTheta) << t;
        ASSERT_EQ(later.cosTheta, p.cosTheta) << t;
        ASSERT_EQ(later.layer, p.layer) << t;
        ASSERT_EQ(later.layerWeight, p.layerWeight) << t;
    }
}

// Values worked out by hand in single precision (the arc cosine in double).
TEST(LandscapeDarkness, FlatSlopedAndTurned) {
    struct Case {
        int nx, ny, tick, darkness;
    } cases[] = {
        {0, 0, 0, 128},      {0, 0, 300, 128},     {0, 100, 0, 62},    {0, -100, 0, 193},
        {255, 255, 0, 66},   {-255, -255, 0, 189}, {10, 0, 128, 121},  {255, 0, 128, 37},
        {-255, 0, 128, 218}, {30, -40, 300, 112},  {0, 255, 1000, 50}, {0, 255, 2101, 54},
    };
    for (const Case& c : cases)
        EXPECT_EQ(landscapeDarkness(c.nx, c.ny, landscapeParams(c.tick)), c.darkness)
            << c.nx << "," << c.ny << " at " << c.tick;
    for (int t = 0; t < 1024; t += 37)
        for (int nx : {-255, 255})
            for (int ny : {-255, 255}) {
                const int c = landscapeDarkness(nx, ny, landscapeParams(t));
                ASSERT_GE(c, 7);
                ASSERT_LE(c, 248);
            }
}

// The table of the arc cosine's steps gives the function's darkness for every height-difference
// pair, at ticks that turn the light all the way round and take A over its range.
TEST(LandscapeDarkness, TheTableOfStepsEqualsTheArcCosine) {
    int checked = 0;
    for (int tick = 0; tick < 1024; tick += 53) {
        const LandscapeParams p = landscapeParams(tick);
        for (int nx = -255; nx <= 255; ++nx)
            for (int ny = -255; ny <= 255; ++ny, ++checked)
                ASSERT_EQ(landscapeDarknessByTable(nx, ny, p), landscapeDarkness(nx, ny, p))
                    << nx << "," << ny << " at tick " << tick << " (A " << p.threshold << ")";
    }
    EXPECT_EQ(checked, 20 * 511 * 511);
}

// The four members of a landscape, each given as bytes.
struct LandscapeFixture {
    std::vector<std::uint8_t> clouds = std::vector<std::uint8_t>(kCloudBytes, 0);
    std::vector<std::uint8_t> texture = std::vector<std::uint8_t>(65536, 0);
    std::vector<std::uint8_t> palette = std::vector<std::uint8_t>(768, 0);
    std::vector<std::uint8_t> heights = std::vector<std::uint8_t>(65536, 100);
    int mapWidth = 256;
    int mapHeight = 256;

    std::vector<PackMember> members() const {
        return {
            PackMember{"foo.d", clouds},
            testing::pcxMember("hmaptexture.pcx", texture, mapWidth, mapHeight, palette),
            testing::pcxMember("hmapheightfield.pcx", heights, mapWidth, mapHeight,
                               testing::greyPalette()),
        };
    }
};

// Texture index (column + 3 * row) & 255 through the palette entry i = (i, 255 - i, i / 2).
LandscapeFixture patternedFixture() {
    LandscapeFixture f;
    for (int row = 0; row < 256; ++row)
        for (int column = 0; column < 256; ++column)
            f.texture[row * 256 + column] = static_cast<std::uint8_t>((column + 3 * row) & 0xFF);
    for (int i = 0; i < 256; ++i) {
        f.palette[3 * i] = static_cast<std::uint8_t>(i);
        f.palette[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
        f.palette[3 * i + 2] = static_cast<std::uint8_t>(i / 2);
    }
    return f;
}

Pixel texel(int column, int row) {
    const Pixel i = static_cast<Pixel>((column + 3 * row) & 0xFF);
    return i | (255 - i) << 8 | (i / 2) << 16;
}

Pixel perChannel(Pixel colour, int (*f)(int)) {
    return static_cast<Pixel>(f(colour & 0xFF)) | static_cast<Pixel>(f((colour >> 8) & 0xFF)) << 8 |
           static_cast<Pixel>(f((colour >> 16) & 0xFF)) << 16;
}

std::unique_ptr<FrameBuffer> drawn(int tick, bool direct = false) {
    auto frame = std::make_unique<FrameBuffer>();
    for (Pixel& p : frame->pixels)
        p = 0xDEADBEEF;
    if (direct)
        drawLandscapeDirect(tick, *frame);
    else
        drawLandscape(tick, *frame);
    return frame;
}

// A flat field (c = 128 everywhere): an unshadowed pixel keeps (channel * 129) >> 8 of its
// texel, a shadowed one ((channel * 50) >> 8) * 129 >> 8. Clouds: layer 0 is 255 in its left
// half of cells and 0 in the right.
TEST(Landscape, FlatFieldWithAndWithoutShadow) {
    LandscapeFixture f = patternedFixture();
    for (int v = 0; v < 128; ++v)
        for (int u = 0; u < 64; ++u)
            f.clouds[v * 128 + u] = 255;
    testing::ProgramArchive archive(f.members());
    resetLandscape();
    auto frame = drawn(0); // sx 48, sy 78, layer 0 with weight 0: density = 255 * 7 / 8 = 223
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            const bool shadowed = x / 2 + 48 / 2 < 64;
            Pixel want = texel(48 + x, 78 + y);
            if (shadowed)
                want = perChannel(want, [](int ch) { return (ch * 50) >> 8; });
            want = perChannel(want, [](int ch) { return (ch * 129) >> 8; });
            ASSERT_EQ(frame->pixels[y * kFrameWidth + x], want) << x << "," << y;
        }
    resetLandscape();
}

// Layer 63 is empty and layer 0 full: through ticks 504-511 the density climbs as 255 * f / 8
// (current layer 63, next layer 0) and a pixel is shadowed once it passes A; at 512 layer 0 is
// the current one.
TEST(Landscape, LayerWrapAtTheEndOfTheVolume) {
    LandscapeFixture f = patternedFixture();
    for (int i = 0; i < kCloudLayerBytes; ++i)
        f.clouds[i] = 255;
    testing::ProgramArchive archive(f.members());
    resetLandscape();
    for (int tick = 504; tick <= 512; ++tick) {
        const LandscapeParams p = landscapeParams(tick);
        const int density = tick == 512 ? 255 * 7 / 8 : 255 * (tick & 7) / 8;
        const bool shadowed = density > p.threshold;
        auto frame = drawn(tick);
        const int x = 10, y = 10;
        Pixel want = texel(p.offsetX + x, p.offsetY + y);
        if (shadowed)
            want = blendDarken(want, 0xFFFFFF, 207);
        want = blendDarken(want, 128 * 0x010101u, 255);
        EXPECT_EQ(frame->pixels[y * kFrameWidth + x], want)
            << "tick " << tick << " density " << density;
    }
    resetLandscape();
}

// The normal of a map point comes from its four neighbours, kept off the field's first and
// last rows: a single raised point shades exactly its four neighbours.
TEST(Landscape, NormalsFromTheFourNeighbours) {
    LandscapeFixture f = patternedFixture();
    const int peakColumn = 48 + 20, peakRow = 78 + 30; // frame (20, 30) at tick 0
    f.heights[peakRow * 256 + peakColumn] = 200;
    testing::ProgramArchive archive(f.members());
    resetLandscape();
    const LandscapeParams p = landscapeParams(0);
    auto frame = drawn(0);
    struct Case {
        int x, y, nx, ny;
    } cases[] = {
        {19, 30, -100, 0}, {21, 30, 100, 0}, {20, 29, 0, -100},
        {20, 31, 0, 100},  {20, 30, 0, 0},   {22, 30, 0, 0},
    };
    for (const Case& c : cases) {
        const Pixel want = blendDarken(texel(48 + c.x, 78 + c.y),
                                       landscapeDarkness(c.nx, c.ny, p) * 0x010101u, 255);
        EXPECT_EQ(frame->pixels[c.y * kFrameWidth + c.x], want) << c.x << "," << c.y;
    }
    resetLandscape();
}

// The shading shared between pixels of one frame gives the same bits as the pixel-by-pixel
// form, over many ticks and back-to-back frames: a smooth field, a field of bounded noise
// (thousands of distinct pairs) and one of full noise (more pairs than a frame has pixels).
TEST(Landscape, SharedShadingMatchesThePlainForm) {
    std::mt19937 random(12345);
    enum Field { Smooth, BoundedNoise, FullNoise };
    for (Field field : {Smooth, BoundedNoise, FullNoise}) {
        LandscapeFixture f = patternedFixture();
        for (int m = 0; m < 65536; ++m) {
            const int row = m / 256, column = m % 256;
            switch (field) {
            case Smooth:
                f.heights[m] = static_cast<std::uint8_t>(128 + 60 * std::sin(column * 0.09) *
                                                                   std::cos(row * 0.07));
                break;
            case BoundedNoise: f.heights[m] = static_cast<std::uint8_t>(100 + random() % 41); break;
            case FullNoise: f.heights[m] = static_cast<std::uint8_t>(random()); break;
            }
        }
        for (std::uint8_t& c : f.clouds)
            c = static_cast<std::uint8_t>(random());
        testing::ProgramArchive archive(f.members());
        resetLandscape();
        for (int tick : {0, 1, 2, 7, 8, 255, 504, 511, 512, 1000, 2101, 2102, 4289, 0, -5}) {
            auto fast = drawn(tick);
            auto plain = drawn(tick, true);
            ASSERT_EQ(std::memcmp(fast->pixels, plain->pixels, sizeof(fast->pixels)), 0)
                << "field " << field << ", tick " << tick;
        }
        resetLandscape();
    }
}

// The view's entries are counted as map points enter and leave it: tick after tick through a
// whole period of both offsets (the view moves right, left, down and up, one or two points at
// a time), every frame is the plain form's.
TEST(Landscape, AViewMovingTickByTickMatchesThePlainForm) {
    LandscapeFixture f = patternedFixture();
    std::mt19937 random(99);
    for (std::uint8_t& h : f.heights)
        h = static_cast<std::uint8_t>(100 + random() % 61);
    for (std::uint8_t& c : f.clouds)
        c = static_cast<std::uint8_t>(random());
    testing::ProgramArchive archive(f.members());
    resetLandscape();
    for (int tick = 0; tick <= 470; ++tick) {
        auto fast = drawn(tick);
        auto plain = drawn(tick, true);
        ASSERT_EQ(std::memcmp(fast->pixels, plain->pixels, sizeof(fast->pixels)), 0)
            << "tick " << tick;
    }
    resetLandscape();
}

// What a check read is drawn only from the archive it was read from: a check of one archive
// does not show up when another one is the program archive at the first draw.
TEST(Landscape, ACheckOfAnotherArchiveIsNotDrawn) {
    LandscapeFixture flat = patternedFixture();
    LandscapeFixture raised = patternedFixture();
    for (int m = 0; m < 65536; ++m)
        raised.heights[m] = static_cast<std::uint8_t>(m % 256); // a slope towards the east
    resetLandscape();
    std::unique_ptr<FrameBuffer> wanted;
    {
        testing::ProgramArchive second(raised.members());
        wanted = drawn(300);
        resetLandscape();
    }
    {
        testing::ProgramArchive first(flat.members());
        std::string why;
        ASSERT_TRUE(checkLandscapeMembers(why)) << why;
        testing::ProgramArchive second(raised.members());
        auto frame = drawn(300);
        EXPECT_EQ(std::memcmp(frame->pixels, wanted->pixels, sizeof(frame->pixels)), 0);
    }
    resetLandscape();
}

TEST(Landscape, UnusableMembersLeaveNoLandscape) {
    struct Case {
        const char* what;
        const char* member; // the member the reason must name
        void (*spoil)(LandscapeFixture&, std::vector<PackMember>&);
    } cases[] = {
        {"volume one byte short", "foo.d",
         [](LandscapeFixture& f, std::vector<PackMember>& m) {
             f.clouds.pop_back();
             m = f.members();
         }},
        {"volume missing", "foo.d",
         [](LandscapeFixture&, std::vector<PackMember>& m) { m.erase(m.begin()); }},
        {"texture missing", "hmaptexture.pcx",
         [](LandscapeFixture&, std::vector<PackMember>& m) { m.erase(m.begin() + 1); }},
        {"height field not a PCX image", "hmapheightfield.pcx",
         [](LandscapeFixture&, std::vector<PackMember>& m) { m[2].bytes.assign(5000, 0x33); }},
        {"texture 255 wide", "hmaptexture.pcx",
         [](LandscapeFixture& f, std::vector<PackMember>& m) {
             m[1] = testing::pcxMember("hmaptexture.pcx", f.texture, 255, 256, f.palette);
         }},
        {"height field 255 tall", "hmapheightfield.pcx",
         [](LandscapeFixture& f, std::vector<PackMember>& m) {
             m[2] = testing::pcxMember("hmapheightfield.pcx", f.heights, 256, 255, f.palette);
         }},
    };
    for (const Case& c : cases) {
        LandscapeFixture f = patternedFixture();
        std::vector<PackMember> members = f.members();
        c.spoil(f, members);
        testing::ProgramArchive archive(members);
        resetLandscape();
        std::string why;
        EXPECT_FALSE(checkLandscapeMembers(why)) << c.what;
        EXPECT_EQ(why.rfind(c.member, 0), 0u) << c.what << ": " << why;
        EXPECT_FALSE(loadLandscape()) << c.what;
        resetLandscape();
        auto frame = drawn(100);
        for (Pixel p : frame->pixels)
            ASSERT_EQ(p, 0u) << c.what;
        resetLandscape();
    }
    // A longer volume is fine: its first 1048576 bytes are the layers.
    LandscapeFixture f = patternedFixture();
    f.clouds.resize(kCloudBytes + 100, 255);
    testing::ProgramArchive archive(f.members());
    resetLandscape();
    std::string why;
    EXPECT_TRUE(checkLandscapeMembers(why)) << why;
    EXPECT_TRUE(loadLandscape());
    resetLandscape();
}

} // namespace
} // namespace zora6
