#include "title_cards.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "glyph_raster.h"
#include "synth_noise.h"

namespace zora6 {

namespace {

constexpr int W = kCardWidth;
constexpr int H = kCardHeight;

// A coverage field over the card, 0..1 per pixel.
struct Mask {
    std::vector<float> v = std::vector<float>(static_cast<std::size_t>(W) * H, 0.0f);
};

float at(const Mask& m, int x, int y) {
    if (x < 0 || y < 0 || x >= W || y >= H)
        return 0.0f;
    return m.v[static_cast<std::size_t>(y) * W + x];
}

float& ref(Mask& m, int x, int y) { return m.v[static_cast<std::size_t>(y) * W + x]; }

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

float lengthOf(float x, float y) { return std::sqrt(x * x + y * y); }

// sin of an angle given in turns (1 = full circle): range-reduced to a quarter turn, then
// the Taylor series to x^11, which is exact to float precision there.
float sinTurns(float turns) {
    float t = turns - static_cast<float>(static_cast<int>(turns));
    if (t < 0.0f)
        t += 1.0f;
    float sign = 1.0f;
    if (t >= 0.5f) {
        t -= 0.5f;
        sign = -1.0f;
    }
    if (t > 0.25f)
        t = 0.5f - t;
    const float x = t * 6.2831853f, x2 = x * x;
    float s =
        x *
        (1.0f - x2 / 6.0f *
                    (1.0f - x2 / 20.0f *
                                (1.0f - x2 / 42.0f * (1.0f - x2 / 72.0f * (1.0f - x2 / 110.0f)))));
    return sign * s;
}
float cosTurns(float turns) { return sinTurns(turns + 0.25f); }

// The ink box of set text, card px.
struct InkBox {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
};

// Sets the text at the largest size whose ink fits maxWidth x maxHeight, the ink centred on
// (centreX, centreY). False when the face cannot be opened.
bool setText(Mask& mask, InkBox& box, const std::string& fontPath, const std::string& text,
             int tracking, int maxWidth, int maxHeight, int centreX, int centreY) {
    Coverage best;
    for (int size = 8; size <= 96; ++size) {
        FontFace font;
        if (!openFontFace(font, fontPath, size))
            return false;
        Coverage line = renderLine(font, text, tracking);
        closeFontFace(font);
        if (line.width > maxWidth || line.height > maxHeight)
            break;
        best = std::move(line);
    }
    if (best.width == 0)
        return false;
    box.left = centreX - best.width / 2;
    box.top = centreY - best.height / 2;
    box.right = box.left + best.width;
    box.bottom = box.top + best.height;
    for (int y = 0; y < best.height; ++y)
        for (int x = 0; x < best.width; ++x) {
            int cx = box.left + x, cy = box.top + y;
            if (cx < 0 || cy < 0 || cx >= W || cy >= H)
                continue;
            ref(mask, cx, cy) =
                std::max(ref(mask, cx, cy),
                         best.alpha[static_cast<std::size_t>(y) * best.width + x] / 255.0f);
        }
    return true;
}

// Grows the coverage by radius px (a soft-edged disc as the structuring element).
Mask dilate(const Mask& m, float radius) {
    Mask out;
    const int r = static_cast<int>(radius) + 1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float best = 0.0f;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    float weight = clamp01(
                        radius + 0.5f - lengthOf(static_cast<float>(dx), static_cast<float>(dy)));
                    best = std::max(best, at(m, x + dx, y + dy) * weight);
                }
            ref(out, x, y) = best;
        }
    return out;
}

// Three box passes of the given radius in each direction: close to a Gaussian.
Mask blur(const Mask& m, int radius) {
    Mask a = m, b;
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float sum = 0.0f;
                for (int d = -radius; d <= radius; ++d)
                    sum += at(a, x + d, y);
                ref(b, x, y) = sum * scale;
            }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float sum = 0.0f;
                for (int d = -radius; d <= radius; ++d)
                    sum += at(b, x, y + d);
                ref(a, x, y) = sum * scale;
            }
    }
    return a;
}

Mask shifted(const Mask& m, int dx, int dy) {
    Mask out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ref(out, x, y) = at(m, x - dx, y - dy);
    return out;
}

// Light from the top left on the coverage seen as a rounded relief: -1 (facing away) to 1.
Mask bevelLight(const Mask& m, int radius) {
    Mask h = blur(m, radius), out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ref(out, x, y) =
                std::clamp((at(h, x - 1, y - 1) - at(h, x + 1, y + 1)) * 2.5f, -1.0f, 1.0f);
    return out;
}

// Coverage of a shape given by its signed distance (px, negative inside), 4 x 4 samples a px.
using Distance = std::function<float(float, float)>;
void fillShape(Mask& m, const Distance& distance) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float sum = 0.0f;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    if (distance(x + (sx + 0.5f) / 4.0f, y + (sy + 0.5f) / 4.0f) < 0.0f)
                        sum += 1.0f;
            ref(m, x, y) = std::max(ref(m, x, y), sum / 16.0f);
        }
}

// Distance to a convex polygon, vertices in either order: the largest signed distance to
// any edge's line; exact enough near the outline, which is all coverage needs.
float convexDistance(const std::vector<std::pair<float, float>>& poly, float x, float y) {
    float area = 0.0f;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        auto [x0, y0] = poly[i];
        auto [x1, y1] = poly[(i + 1) % poly.size()];
        area += x0 * y1 - x1 * y0;
    }
    const float side = area > 0.0f ? 1.0f : -1.0f;
    float d = -1e9f;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        auto [x0, y0] = poly[i];
        auto [x1, y1] = poly[(i + 1) % poly.size()];
        float ex = x1 - x0, ey = y1 - y0, len = lengthOf(ex, ey);
        d = std::max(d, side * ((x - x0) * ey - (y - y0) * ex) / len);
    }
    return d;
}

// A pixel of the text's fill: the ramp from the ink's top to its bottom.
Rgb rampAt(const std::vector<Rgb>& stops, const InkBox& box, int y) {
    float t =
        static_cast<float>(y - box.top) / static_cast<float>(std::max(1, box.bottom - box.top - 1));
    return rampRgb(stops.data(), static_cast<int>(stops.size()), t);
}

Rgb clampRgb(Rgb c) { return {clamp01(c.r), clamp01(c.g), clamp01(c.b)}; }

Rgb addClamped(Rgb a, Rgb b) { return clampRgb(addRgb(a, b)); }

// The layered look of every card's lettering: glow, drop shadow, outline, then the fill
// with its bevel light and a white rim where the light falls.
struct Lettering {
    const Mask* text;
    InkBox box;
    std::vector<Rgb> fill; // top to bottom
    Rgb outline;
    float outlineRadius;
    Rgb glow;
    int glowRadius;   // 0: none
    int shadowOffset; // 0: none
    float bevel;      // 0: flat
};

void paintLettering(RgbCanvas& canvas, const Lettering& l) {
    Mask outline = dilate(*l.text, l.outlineRadius);
    Mask glow = l.glowRadius ? blur(dilate(*l.text, 1.0f), l.glowRadius) : Mask{};
    Mask shadow = l.shadowOffset ? shifted(outline, l.shadowOffset, l.shadowOffset) : Mask{};
    Mask light = bevelLight(*l.text, 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Rgb c = canvasAt(canvas, x, y);
            if (l.glowRadius)
                c = addClamped(c, scaleRgb(l.glow, std::min(1.0f, at(glow, x, y) * 1.6f)));
            if (l.shadowOffset)
                c = mixRgb(c, {0, 0, 0}, at(shadow, x, y) * 0.85f);
            c = mixRgb(c, l.outline, at(outline, x, y));
            Rgb f = rampAt(l.fill, l.box, y);
            float s = at(light, x, y) * l.bevel;
            f = s > 0 ? mixRgb(f, {1, 1, 1}, s * 0.8f) : scaleRgb(f, 1.0f + s * 0.6f);
            c = mixRgb(c, f, at(*l.text, x, y));
            canvasSet(canvas, x, y, clampRgb(c));
        }
}

// Vertical background gradient.
void paintBackground(RgbCanvas& canvas, const std::vector<Rgb>& stops) {
    for (int y = 0; y < H; ++y) {
        Rgb c =
            rampRgb(stops.data(), static_cast<int>(stops.size()), static_cast<float>(y) / (H - 1));
        for (int x = 0; x < W; ++x)
            canvasSet(canvas, x, y, c);
    }
}

// A vertical gradient drawn only in colours the shade table shows exactly: `path` lists
// 6-bit colours, each a pure console colour or a shade mixture of two, neighbours one shade
// step apart; `stops` place rows (0 top, 1 bottom) along the path (0 = path[0]). Between two
// path colours, whole 2 x 2 blocks (one cell each) take one or the other by a 4 x 4 ordered
// dither, so the cells show the gradient as a fine mix instead of hard bands.
struct PathStop {
    float row, along;
};
void paintTableGradient(RgbCanvas& canvas, const std::vector<std::array<int, 3>>& path,
                        const std::vector<PathStop>& stops) {
    constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const auto level = [](int six) { return static_cast<float>(six * 4 + 2) / 255.0f; };
    for (int y = 0; y < H; ++y) {
        const float t = static_cast<float>(y) / (H - 1);
        std::size_t k = 0;
        while (k + 2 < stops.size() && t > stops[k + 1].row)
            ++k;
        const float u = clamp01((t - stops[k].row) / (stops[k + 1].row - stops[k].row));
        const float along = std::clamp(stops[k].along + u * (stops[k + 1].along - stops[k].along),
                                       0.0f, static_cast<float>(path.size() - 1));
        const std::size_t low = std::min(static_cast<std::size_t>(along), path.size() - 1);
        const std::size_t high = std::min(low + 1, path.size() - 1);
        const float frac = along - static_cast<float>(low);
        for (int x = 0; x < W; ++x) {
            const float threshold =
                (static_cast<float>(kBayer[(y / 2) & 3][(x / 2) & 3]) + 0.5f) / 16.0f;
            const std::array<int, 3>& c = frac > threshold ? path[high] : path[low];
            canvasSet(canvas, x, y, {level(c[0]), level(c[1]), level(c[2])});
        }
    }
}

// Sparse stars: single pixels with a faint cross, brightness and place from the seed, in
// the columns from `left` to `right` (exclusive).
void paintStars(RgbCanvas& canvas, int count, Rgb colour, std::uint64_t seed, int left = 0,
                int right = W) {
    Rng rng{seed};
    for (int i = 0; i < count; ++i) {
        int x = left + static_cast<int>(nextUnit(rng) * static_cast<float>(right - left));
        int y = static_cast<int>(nextUnit(rng) * H);
        float b = 0.4f + 0.6f * nextUnit(rng);
        canvasSet(canvas, x, y, addClamped(canvasAt(canvas, x, y), scaleRgb(colour, b)));
        if (b > 0.85f) {
            const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& o : d) {
                int sx = x + o[0], sy = y + o[1];
                if (sx >= 0 && sy >= 0 && sx < W && sy < H)
                    canvasSet(canvas, sx, sy,
                              addClamped(canvasAt(canvas, sx, sy), scaleRgb(colour, b * 0.4f)));
            }
        }
    }
}

// Horizontal bars of light (a copper-bar backdrop): each bar a triangle profile in y.
void paintBars(RgbCanvas& canvas, const std::vector<int>& centres, int halfHeight, Rgb colour) {
    for (int y = 0; y < H; ++y) {
        float k = 0.0f;
        for (int c : centres)
            k = std::max(k, 1.0f - static_cast<float>(std::abs(y - c)) /
                                       static_cast<float>(halfHeight));
        if (k <= 0.0f)
            continue;
        for (int x = 0; x < W; ++x)
            canvasSet(canvas, x, y, addClamped(canvasAt(canvas, x, y), scaleRgb(colour, k)));
    }
}

// --- the cards -------------------------------------------------------------------------

// Bryn: a cut gem with flat-lit facets beside the name in chrome. Everything but the
// backdrop lies in columns 18-141: the sine ramp's curtain, narrowing over this card, leaves
// those columns from tick 158, so the whole logo shows for 22 ticks before its fade at 180.
constexpr int kBrynArtLeft = 18, kBrynArtRight = 142;
RgbCanvas brynLogo(const CardFonts& fonts, bool& ok) {
    RgbCanvas canvas = makeCanvas(W, H);
    paintBackground(canvas, {{0.0f, 0.0f, 0.08f}, {0.0f, 0.02f, 0.25f}, {0.0f, 0.0f, 0.05f}});
    paintStars(canvas, 30, {0.6f, 0.8f, 1.0f}, 11, kBrynArtLeft, kBrynArtRight);

    // The gem: a crown (trapezoid) over a pavilion (triangle), cut into facets.
    const float gx = 39.0f, top = 11.0f, girdle = 24.0f, tip = 50.0f, half = 18.0f, table = 9.0f;
    struct Facet {
        std::vector<std::pair<float, float>> poly;
        float light;
    };
    std::vector<Facet> facets = {
        {{{gx - half, girdle}, {gx - table, top}, {gx - table / 3, girdle}}, 0.95f},
        {{{gx - table / 3, girdle}, {gx - table, top}, {gx + table, top}}, 0.75f},
        {{{gx - table / 3, girdle}, {gx + table, top}, {gx + table / 3, girdle}}, 0.6f},
        {{{gx + table / 3, girdle}, {gx + table, top}, {gx + half, girdle}}, 0.4f},
        {{{gx - half, girdle}, {gx - table / 3, girdle}, {gx, tip}}, 0.7f},
        {{{gx - table / 3, girdle}, {gx + table / 3, girdle}, {gx, tip}}, 0.45f},
        {{{gx + table / 3, girdle}, {gx + half, girdle}, {gx, tip}}, 0.25f},
    };
    Mask gem;
    for (Facet& f : facets) {
        Mask m;
        fillShape(m, [&](float x, float y) { return convexDistance(f.poly, x, y); });
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float a = at(m, x, y);
                if (a <= 0.0f)
                    continue;
                Rgb c = rampRgb(
                    std::vector<Rgb>{{0.0f, 0.1f, 0.5f}, {0.0f, 0.55f, 1.0f}, {0.85f, 1.0f, 1.0f}}
                        .data(),
                    3, f.light);
                canvasOver(canvas, x, y, c, a);
                ref(gem, x, y) = std::max(ref(gem, x, y), a);
            }
    }
    // A white rim around the stone and a sparkle at its table.
    Mask rim = dilate(gem, 1.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float edge = at(rim, x, y) - at(gem, x, y);
            canvasOver(canvas, x, y, {0.9f, 0.95f, 1.0f}, edge);
        }
    const int sx = static_cast<int>(gx - table + 3), sy = static_cast<int>(top + 1);
    for (int d = -4; d <= 4; ++d) {
        float k = 1.0f - std::abs(d) / 5.0f;
        if (sx + d >= 0)
            canvasSet(canvas, sx + d, sy, addClamped(canvasAt(canvas, sx + d, sy), {k, k, k}));
        if (sy + d >= 0)
            canvasSet(canvas, sx, sy + d, addClamped(canvasAt(canvas, sx, sy + d), {k, k, k}));
    }

    Mask text;
    InkBox box;
    ok = setText(text, box, fonts.geometric, "BRYN", 2, 76, 40, 100, 31);
    paintLettering(canvas, {&text,
                            box,
                            {{0.3f, 0.7f, 1.0f},
                             {1.0f, 1.0f, 1.0f},
                             {0.55f, 0.85f, 1.0f},
                             {0.0f, 0.1f, 0.45f},
                             {0.0f, 0.6f, 0.9f},
                             {0.7f, 1.0f, 1.0f}},
                            {0.0f, 0.0f, 0.35f},
                            2.0f,
                            {0.0f, 0.35f, 0.9f},
                            3,
                            2,
                            0.8f});
    return canvas;
}

// Moorfest: a low sun with rays over rolling moor hills, the name across the front.
RgbCanvas moorfestLogo(const CardFonts& fonts, bool& ok) {
    RgbCanvas canvas = makeCanvas(W, H);
    paintBackground(canvas, {{0.15f, 0.0f, 0.2f}, {0.6f, 0.05f, 0.1f}, {0.95f, 0.45f, 0.0f}});
    const float sunX = 80.0f, sunY = 48.0f, sunR = 17.0f;
    // Rays: 16 wedges around the sun, every other one lit.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float dx = x + 0.5f - sunX, dy = y + 0.5f - sunY, r = lengthOf(dx, dy);
            if (r < sunR)
                continue;
            float best = 0.0f;
            for (int k = 0; k < 16; k += 2) {
                float a = (k + 0.5f) / 16.0f;
                float ux = cosTurns(a), uy = sinTurns(a);
                float along = dx * ux + dy * uy, across = std::abs(dx * uy - dy * ux);
                if (along <= 0.0f)
                    continue;
                float width = along * 0.2f;
                best = std::max(best, clamp01(width - across) * clamp01(1.3f - r / 90.0f));
            }
            canvasSet(
                canvas, x, y,
                addClamped(canvasAt(canvas, x, y), scaleRgb({1.0f, 0.6f, 0.1f}, best * 0.6f)));
        }
    Mask sun;
    fillShape(sun, [&](float x, float y) { return lengthOf(x - sunX, y - sunY) - sunR; });
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float t = (y - (sunY - sunR)) / (2 * sunR);
            canvasOver(
                canvas, x, y,
                rampRgb(std::vector<Rgb>{{1, 1, 0.6f}, {1, 0.85f, 0.1f}, {1, 0.35f, 0}}.data(), 3,
                        t),
                at(sun, x, y));
        }
    // Three ridges of hills, farther ones lighter, as sums of gentle bumps.
    const Rgb hills[3] = {{0.35f, 0.05f, 0.3f}, {0.2f, 0.0f, 0.2f}, {0.07f, 0.0f, 0.1f}};
    for (int layer = 0; layer < 3; ++layer) {
        Mask m;
        const float base = 47.0f + 5.0f * layer, amp = 3.5f - layer;
        fillShape(m, [&](float x, float y) {
            float ridge = base - amp * (sinTurns(x / 97.0f + 0.3f * layer) +
                                        0.5f * sinTurns(x / 41.0f + 0.7f * layer));
            return ridge - y;
        });
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                canvasOver(canvas, x, y, hills[layer], at(m, x, y));
    }

    Mask text;
    InkBox box;
    ok = setText(text, box, fonts.narrow, "MOORFEST", 2, 150, 28, 80, 17);
    paintLettering(
        canvas,
        {&text,
         box,
         {{1.0f, 1.0f, 0.85f}, {1.0f, 0.95f, 0.2f}, {1.0f, 0.55f, 0.0f}, {0.8f, 0.1f, 0.0f}},
         {0.15f, 0.0f, 0.1f},
         2.0f,
         {0.0f, 0.0f, 0.0f},
         0,
         2,
         0.7f});
    return canvas;
}

// One word of the sentence: lettering over a backdrop.
RgbCanvas wordCard(const std::string& font, const std::string& text, int tracking, int maxHeight,
                   const std::vector<Rgb>& background, const Lettering& style,
                   const std::function<void(RgbCanvas&)>& backdrop, bool& ok) {
    RgbCanvas canvas = makeCanvas(W, H);
    paintBackground(canvas, background);
    if (backdrop)
        backdrop(canvas);
    Mask mask;
    InkBox box;
    ok = setText(mask, box, font, text, tracking, 148, maxHeight, 80, 30);
    Lettering l = style;
    l.text = &mask;
    l.box = box;
    paintLettering(canvas, l);
    return canvas;
}

} // namespace

IndexedImage makeTitleCard(TitleCard card, const CardFonts& fonts) {
    bool ok = false;
    RgbCanvas canvas;
    switch (card) {
    case TitleCard::brynLogo: canvas = brynLogo(fonts, ok); break;
    case TitleCard::moorfestLogo: canvas = moorfestLogo(fonts, ok); break;
    case TitleCard::brynRy:
        canvas = wordCard(
            fonts.serif, "Bryn ry", 1, 46, {{0, 0, 0}, {0.0f, 0.12f, 0.0f}, {0, 0, 0}},
            {nullptr,
             {},
             {{1.0f, 1.0f, 0.5f}, {0.7f, 1.0f, 0.1f}, {0.1f, 0.6f, 0.0f}},
             {0.0f, 0.2f, 0.0f},
             1.5f,
             {0.2f, 0.8f, 0.0f},
             4,
             2,
             0.7f},
            [](RgbCanvas& c) {
                paintBars(c, {6, 54}, 5, {0.0f, 0.3f, 0.05f});
            },
            ok);
        break;
    case TitleCard::andWord:
        canvas = wordCard(
            fonts.serifItalic, "and", 1, 50,
            {{0.05f, 0.0f, 0.1f}, {0.25f, 0.0f, 0.3f}, {0.05f, 0.0f, 0.1f}},
            {nullptr,
             {},
             {{1.0f, 0.9f, 1.0f}, {1.0f, 0.4f, 1.0f}, {0.6f, 0.0f, 0.6f}},
             {0.2f, 0.0f, 0.25f},
             1.5f,
             {0.8f, 0.1f, 0.8f},
             5,
             2,
             0.8f},
            [](RgbCanvas& c) {
                paintStars(c, 50, {1.0f, 0.6f, 1.0f}, 23);
            },
            ok);
        break;
    case TitleCard::moorfest:
        canvas = wordCard(
            fonts.narrow, "Moorfest", 1, 50, {{0, 0, 0}, {0, 0, 0}, {0.3f, 0.03f, 0.0f}},
            {nullptr,
             {},
             {{1.0f, 1.0f, 0.6f}, {1.0f, 0.8f, 0.0f}, {1.0f, 0.3f, 0.0f}, {0.7f, 0.0f, 0.0f}},
             {0.1f, 0.0f, 0.0f},
             1.5f,
             {0.9f, 0.15f, 0.0f},
             2,
             2,
             0.6f},
            [](RgbCanvas& c) {
                paintStars(c, 70, {1.0f, 0.5f, 0.1f}, 51);
            },
            ok);
        break;
    case TitleCard::present:
        canvas = wordCard(
            fonts.geometric, "present", 1, 50,
            {{0, 0, 0}, {0.0f, 0.05f, 0.2f}, {0.0f, 0.15f, 0.35f}},
            {nullptr,
             {},
             {{1.0f, 1.0f, 1.0f}, {0.6f, 1.0f, 1.0f}, {0.0f, 0.6f, 0.9f}, {0.0f, 0.2f, 0.6f}},
             {0.0f, 0.05f, 0.3f},
             1.5f,
             {0.0f, 0.5f, 0.8f},
             3,
             2,
             0.8f},
            [](RgbCanvas& c) {
                paintBars(c, {50}, 4, {0.0f, 0.3f, 0.4f});
            },
            ok);
        break;
    case TitleCard::zoraVi:
        // Night blue deepening to violet along the table's blue and blue-magenta shades, and
        // gold in the yellow family (dark yellow shades for the glow and the outline), which
        // the cells show as gold rather than as red.
        canvas = wordCard(
            fonts.display, "Zora VI", 2, 46, {{0, 0, 0}},
            {nullptr,
             {},
             {{1.0f, 1.0f, 0.75f}, {1.0f, 0.9f, 0.2f}, {0.75f, 0.6f, 0.0f}, {1.0f, 0.9f, 0.35f}},
             {0.2f, 0.17f, 0.0f},
             2.0f,
             {0.55f, 0.5f, 0.0f},
             3,
             2,
             1.0f},
            [](RgbCanvas& c) {
                paintTableGradient(c,
                                   {{0, 0, 0},
                                    {0, 0, 8},
                                    {0, 0, 16},
                                    {0, 0, 24},
                                    {0, 0, 32},
                                    {8, 0, 32},
                                    {16, 0, 32}},
                                   {{0.0f, 0.4f}, {0.5f, 2.5f}, {1.0f, 6.0f}});
                paintStars(c, 60, {0.9f, 0.9f, 1.0f}, 37);
            },
            ok);
        break;
    }
    if (!ok)
        return {};
    return quantiseCanvas(canvas);
}

} // namespace zora6
