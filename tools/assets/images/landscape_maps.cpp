#include "landscape_maps.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "synth_noise.h"

namespace zora6 {

namespace {

constexpr std::uint32_t kTerrainSeed = 0x5A0A6u;
constexpr std::uint32_t kDetailSeed = 0x7E47u;
constexpr std::uint32_t kCloudSeed = 0xC10D5u;
// The ticks the show draws the landscape in, the fade-in included.
constexpr int kCloudFirstTick = 591;
constexpr int kCloudLastTick = 2050;
constexpr int kFadeShownTick = 681; // the fade-in has brought most of the ground out of black
constexpr int kFadeLastTick = 844;
constexpr int kHillPeriod = 16; // lattice cells across the map

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

float heightAt(const Terrain& t, int x, int y) {
    x = std::clamp(x, 0, kMapSize - 1);
    y = std::clamp(y, 0, kMapSize - 1);
    return t.height[static_cast<std::size_t>(y) * kMapSize + x];
}

// Ridged noise: 1 - |n| folds every octave into sharp crests; squared to narrow them.
float ridgedNoise(float x, float y) {
    float sum = 0.0f, weight = 1.0f, total = 0.0f;
    int period = 16;
    for (int o = 0; o < 5; ++o) {
        float s = static_cast<float>(period) / kMapSize;
        float n =
            1.0f - std::abs(gradientNoise2(x * s, y * s, period, period, kTerrainSeed + 31u + o));
        sum += weight * n * n;
        total += weight;
        weight *= 0.5f;
        period *= 2;
    }
    return sum / total;
}

// Palette ramps of the ground texture: [first, first + count) runs from dark to light
// between the two colours given (8-bit RGB).
struct Ramp {
    int first, count;
    std::uint8_t dark[3], light[3];
};
// Every ramp keeps one channel at 200 or more, even at its dark end: under a cloud (a fifth)
// and the flat light (a half) that channel still reaches 20, which the shade table shows as
// a light shade of the ground's colour instead of a black cell.
constexpr Ramp kWater{0, 48, {0, 70, 225}, {30, 170, 255}};
constexpr Ramp kSand{48, 16, {230, 180, 30}, {250, 215, 80}};
constexpr Ramp kGrass{64, 64, {60, 220, 0}, {150, 255, 40}};
constexpr Ramp kWoods{128, 32, {0, 200, 30}, {50, 235, 40}};
// Every ramp is a strong colour with its weakest channel low, sand, stone and snow too: a
// pale ground shows in the cells as the grey and white of the texts laid over it.
constexpr Ramp kRock{160, 64, {200, 120, 40}, {240, 180, 90}};
constexpr Ramp kSnow{224, 32, {80, 160, 255}, {130, 200, 255}};

void paintRamp(IndexedImage& image, const Ramp& ramp) {
    for (int i = 0; i < ramp.count; ++i)
        for (int c = 0; c < 3; ++c) {
            int v = ramp.dark[c] + (ramp.light[c] - ramp.dark[c]) * i / (ramp.count - 1);
            image.palette[(ramp.first + i) * 3 + c] = static_cast<std::uint8_t>(v);
        }
}

std::uint8_t rampIndex(const Ramp& ramp, float shade) {
    int i = static_cast<int>(clamp01(shade) * static_cast<float>(ramp.count - 1) + 0.5f);
    return static_cast<std::uint8_t>(ramp.first + i);
}

float normalised(float v, float lo, float hi) { return hi > lo ? (v - lo) / (hi - lo) : 0.0f; }

} // namespace

Terrain makeTerrain() {
    Terrain terrain;
    const std::size_t count = static_cast<std::size_t>(kMapSize) * kMapSize;
    // Two fields: the rolling base decides where sea and land lie; the hills, about 20 px
    // from crest to crest, give the land slopes steep enough for the turning light to
    // brighten one side and darken the other (two-pixel differences of 30 height units and
    // more), with ridged crests where the base is high.
    std::vector<float> base(count), hills(count);
    for (int y = 0; y < kMapSize; ++y)
        for (int x = 0; x < kMapSize; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const std::size_t i = static_cast<std::size_t>(y) * kMapSize + x;
            base[i] = fractalNoise2(fx, fy, kMapSize, 8, 5, 0.6f, kTerrainSeed);
            const float mountain = clamp01(base[i] * 2.5f + 0.4f);
            hills[i] = fractalNoise2(fx, fy, kMapSize, kHillPeriod, 3, 0.45f, kTerrainSeed + 5u) +
                       mountain * (ridgedNoise(fx, fy) - 0.3f);
        }

    // The lowest quarter of the base is sea: its level is the base of rank 1/4. The sea
    // floor spans 0..0.15 by the base; land spans 0.15..1, a quarter by the base and three
    // quarters by the hills, which rise from nothing at the coast over the first tenth of
    // the base's land range.
    std::vector<float> sorted = base;
    std::sort(sorted.begin(), sorted.end());
    const float lo = sorted.front(), sea = sorted[count / 4], hi = sorted.back();
    // The hills span 0..1 between their 2nd and 98th percentiles (clamped beyond).
    std::vector<float> hillRanks = hills;
    std::sort(hillRanks.begin(), hillRanks.end());
    const float hillsLo = hillRanks[count / 50], hillsHi = hillRanks[count - count / 50];
    terrain.height.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (base[i] < sea) {
            terrain.height[i] = 0.15f * normalised(base[i], lo, sea);
            continue;
        }
        const float land = normalised(base[i], sea, hi);
        const float hill = clamp01(normalised(hills[i], hillsLo, hillsHi));
        terrain.height[i] = 0.15f + 0.85f * clamp01(land * 10.0f) * (0.2f * land + 0.8f * hill);
    }
    terrain.seaLevel = 0.15f;
    return terrain;
}

IndexedImage makeHeightField(const Terrain& terrain) {
    IndexedImage image;
    image.width = image.height = kMapSize;
    image.pixels.resize(terrain.height.size());
    image.palette = greyPalette();
    for (std::size_t i = 0; i < terrain.height.size(); ++i) {
        float h = std::max(terrain.height[i], terrain.seaLevel);
        image.pixels[i] = static_cast<std::uint8_t>(clamp01(h) * 255.0f + 0.5f);
    }
    return image;
}

IndexedImage makeGroundTexture(const Terrain& terrain) {
    IndexedImage image;
    image.width = image.height = kMapSize;
    image.pixels.resize(terrain.height.size());
    for (const Ramp* ramp : {&kWater, &kSand, &kGrass, &kWoods, &kRock, &kSnow})
        paintRamp(image, *ramp);

    Rng rng{0x6E0D5ull};
    const float sea = terrain.seaLevel;
    for (int y = 0; y < kMapSize; ++y)
        for (int x = 0; x < kMapSize; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const float h = heightAt(terrain, x, y);
            // Slope as the lighting sees it: height bytes across two px.
            const float gx = heightAt(terrain, x + 1, y) - heightAt(terrain, x - 1, y);
            const float gy = heightAt(terrain, x, y + 1) - heightAt(terrain, x, y - 1);
            const float slope = std::sqrt(gx * gx + gy * gy) * 255.0f;
            const float fine = fractalNoise2(fx, fy, kMapSize, 32, 3, 0.6f, kDetailSeed);
            const float patch = fractalNoise2(fx, fy, kMapSize, 6, 3, 0.5f, kDetailSeed + 7u);
            const float grain = nextUnit(rng) - 0.5f;
            const float edge = 0.03f * fine + 0.01f * grain; // ragged borders between zones

            std::uint8_t index;
            if (h < sea) {
                float depth = (sea - h) / sea;
                index = rampIndex(kWater, 1.0f - depth * 1.2f + 0.1f * fine);
            } else if (h < sea + 0.03f + edge) {
                index = rampIndex(kSand, 0.6f + 0.6f * fine + 0.15f * grain);
            } else if (h > 0.86f + edge * 2.0f && slope < 130.0f + 60.0f * fine) {
                index = rampIndex(kSnow, 0.8f + 0.8f * fine + 0.1f * grain - slope / 100.0f);
            } else if (slope > 130.0f + 60.0f * fine || h > 0.74f + edge * 3.0f) {
                index = rampIndex(kRock, 0.45f + 1.0f * fine + 0.15f * grain + (h - 0.5f) * 0.8f);
            } else if (patch > 0.05f + 0.6f * (h - sea)) {
                index = rampIndex(kWoods, 0.5f + 1.0f * fine + 0.2f * grain);
            } else {
                index = rampIndex(kGrass, 0.6f + 0.9f * fine + 0.12f * grain + 0.6f * patch -
                                              0.6f * (h - sea));
            }
            image.pixels[static_cast<std::size_t>(y) * kMapSize + x] = index;
        }
    return image;
}

std::vector<std::uint8_t> makeCloudVolume() {
    const std::size_t cells = static_cast<std::size_t>(kCloudLayers) * kCloudSize * kCloudSize;
    std::vector<float> raw(cells);
    float lo = 1e9f, hi = -1e9f;
    for (int layer = 0; layer < kCloudLayers; ++layer)
        for (int row = 0; row < kCloudSize; ++row)
            for (int column = 0; column < kCloudSize; ++column) {
                // Two columns of drift per layer: 128 columns over the 64 layers, a whole turn.
                const float x = static_cast<float>(column - 2 * layer), y = static_cast<float>(row);
                const float z = static_cast<float>(layer);
                float sum = 0.0f, weight = 1.0f, total = 0.0f;
                int periodXY = 4, periodZ = 3;
                for (int o = 0; o < 5; ++o) {
                    const float sxy = static_cast<float>(periodXY) / kCloudSize;
                    const float sz = static_cast<float>(periodZ) / kCloudLayers;
                    sum += weight * gradientNoise3(x * sxy, y * sxy, z * sz, periodXY, periodXY,
                                                   periodZ, kCloudSeed + 17u * o);
                    total += weight;
                    weight *= 0.5f;
                    periodXY *= 2;
                    periodZ *= 2;
                }
                const float v = sum / total;
                raw[(static_cast<std::size_t>(layer) * kCloudSize + row) * kCloudSize + column] = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }

    // The show casts a shadow where the density beats a threshold that swings between 32 and
    // 160 (64 sin(0.02054 t) + 96 at tick t) while it steps through the layers, one every 8
    // ticks, blending each into the next. A layer's lowest threshold while it is shown (the
    // lowest of the three layers either side, so that layers change gradually) sets its
    // densities: only its densest thirtieth reaches that threshold, so that the ground never
    // lies a quarter under cloud, which the cells would show as black; above it the cores rise
    // steeply to 255, so that a higher threshold still finds some cloud.
    std::array<int, kCloudLayers> lowest;
    lowest.fill(255);
    for (int t = kCloudFirstTick; t <= kCloudLastTick; ++t) {
        const int threshold = static_cast<int>(64.0 * std::sin(0.02054 * t) + 96.0);
        const int layer = (t >> 3) & (kCloudLayers - 1);
        for (int l : {layer, (layer + 1) & (kCloudLayers - 1)})
            lowest[l] = std::min(lowest[l], threshold);
    }
    std::array<int, kCloudLayers> near = lowest;
    for (int l = 0; l < kCloudLayers; ++l)
        for (int d = -3; d <= 3; ++d)
            near[l] = std::min(near[l], lowest[(l + d + kCloudLayers) & (kCloudLayers - 1)]);

    // Equalise: every value takes the density that its rank q (0..1) maps to along the curve
    // (0, 0) (0.6, 0) (0.76, a / 5) (0.97, a) (1, 255), a the layer's threshold (183 at most):
    // a clear sky over three fifths of the volume, soft edges, dense cores.
    constexpr int kBins = 4096;
    std::vector<std::uint32_t> histogram(kBins, 0);
    auto binOf = [&](float v) {
        return std::min(kBins - 1, static_cast<int>((v - lo) / (hi - lo) * kBins));
    };
    for (float v : raw)
        ++histogram[binOf(v)];
    std::vector<float> rank(kBins);
    std::uint64_t below = 0;
    for (int b = 0; b < kBins; ++b) {
        // The bin's mid rank.
        rank[b] = (static_cast<float>(below) + 0.5f * static_cast<float>(histogram[b])) /
                  static_cast<float>(cells);
        below += histogram[b];
    }
    // While the landscape fades in (its ground shows from about tick 651 to the end of the fade
    // at 844) a shadow, a fifth of the ground's light, would stay black long after the ground
    // around it shows: the layers the show passes then stay under its threshold, so they cast
    // none.
    std::array<int, kCloudLayers> cap;
    cap.fill(255);
    for (int t = kFadeShownTick; t <= kFadeLastTick; ++t) {
        const int threshold = static_cast<int>(64.0 * std::sin(0.02054 * t) + 96.0);
        const int layer = (t >> 3) & (kCloudLayers - 1);
        for (int l : {layer, (layer + 1) & (kCloudLayers - 1)})
            cap[l] = std::min(cap[l], threshold);
    }
    std::vector<std::uint8_t> volume(cells);
    const std::size_t layerCells = static_cast<std::size_t>(kCloudSize) * kCloudSize;
    for (int layer = 0; layer < kCloudLayers; ++layer) {
        const float a = static_cast<float>(std::min(near[layer], 183));
        const float curve[5][2] = {
            {0.0f, 0.0f}, {0.6f, 0.0f}, {0.76f, a / 5.0f}, {0.97f, a}, {1.0f, 255.0f}};
        for (std::size_t i = layer * layerCells; i < (layer + 1) * layerCells; ++i) {
            const float q = rank[binOf(raw[i])];
            int k = 0;
            while (k < 3 && q > curve[k + 1][0])
                ++k;
            const float t = clamp01((q - curve[k][0]) / (curve[k + 1][0] - curve[k][0]));
            const float density = curve[k][1] + t * (curve[k + 1][1] - curve[k][1]);
            volume[i] =
                static_cast<std::uint8_t>(std::min(density + 0.5f, static_cast<float>(cap[layer])));
        }
    }
    return volume;
}

} // namespace zora6
