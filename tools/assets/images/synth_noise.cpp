/*
 * Turns a seed into repeatable pseudo-random numbers and tiling noise. One path steps a
 * caller-owned generator state, so its results depend on the order of calls. The noise path keeps
 * no state: it hashes the lattice corners around a point into gradient directions, takes each
 * one's dot product with the offset to the point, and blends the results with faded weights.
 * Corner indices are wrapped before hashing, which makes opposite edges of a tile meet.
 */
#include "synth_noise.h"

namespace zora6 {

std::uint64_t nextU64(Rng& rng) {
    std::uint64_t z = (rng.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The top 24 bits fit a float exactly, so the largest result is 16777215/16777216 and rounding
// never yields 1.
float nextUnit(Rng& rng) { return static_cast<float>(nextU64(rng) >> 40) * (1.0f / 16777216.0f); }

// Coordinates are cast to unsigned so that negative values and overflowing products wrap
// predictably. Mixing between axes makes their order matter.
std::uint32_t latticeHash(int x, int y, int z, std::uint32_t seed) {
    std::uint32_t h = seed * 0x9E3779B1u;
    h ^= static_cast<std::uint32_t>(x) * 0x85EBCA77u;
    h = (h ^ (h >> 15)) * 0x2C1B3C6Du;
    h ^= static_cast<std::uint32_t>(y) * 0xC2B2AE3Du;
    h = (h ^ (h >> 13)) * 0x297A2D39u;
    h ^= static_cast<std::uint32_t>(z) * 0x27D4EB2Fu;
    h = (h ^ (h >> 16)) * 0x85EBCA6Bu;
    return h ^ (h >> 13);
}

namespace {

// The cast truncates toward zero, so negative fractions need a step down: -1.25 becomes -1, then
// -2, while -2.0 stays.
int floorToInt(float v) {
    int i = static_cast<int>(v);
    return (static_cast<float>(i) > v) ? i - 1 : i;
}

// The remainder takes the sign of i: with period 8, -1 gives -1 and then 7.
int wrap(int i, int period) {
    int r = i % period;
    return r < 0 ? r + period : r;
}

// Quintic fade 6t^5 - 15t^4 + 10t^3: zero first and second derivative at the cell edges.
float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// One of 16 evenly spread unit directions, picked by the hash; the table is
// (cos, sin) of k x 22.5 degrees, k = 0..15.
constexpr float kDirections[16][2] = {
    {1.0f, 0.0f},  {0.92388f, 0.38268f},   {0.70711f, 0.70711f},   {0.38268f, 0.92388f},
    {0.0f, 1.0f},  {-0.38268f, 0.92388f},  {-0.70711f, 0.70711f},  {-0.92388f, 0.38268f},
    {-1.0f, 0.0f}, {-0.92388f, -0.38268f}, {-0.70711f, -0.70711f}, {-0.38268f, -0.92388f},
    {0.0f, -1.0f}, {0.38268f, -0.92388f},  {0.70711f, -0.70711f},  {0.92388f, -0.38268f},
};

float corner2(int ix, int iy, float dx, float dy, std::uint32_t seed) {
    const float* g = kDirections[latticeHash(ix, iy, 0, seed) & 15];
    return g[0] * dx + g[1] * dy;
}

// The 12 edge midpoints of a cube, the classic 3-D gradient set, padded to 16 by repeating
// four of them so that a 4-bit hash picks one.
constexpr float kEdges[16][3] = {
    {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
    {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0}, {-1, 1, 0}, {0, -1, 1}, {0, -1, -1},
};

float corner3(int ix, int iy, int iz, float dx, float dy, float dz, std::uint32_t seed) {
    const float* g = kEdges[latticeHash(ix, iy, iz, seed) & 15];
    return g[0] * dx + g[1] * dy + g[2] * dz;
}

} // namespace

float gradientNoise2(float x, float y, int periodX, int periodY, std::uint32_t seed) {
    int x0 = floorToInt(x), y0 = floorToInt(y);
    float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    // Only the hashed indices wrap; the fractions come from the unwrapped cell. With period 4, x =
    // 3.5 blends corners 3 and 0.
    int ax = wrap(x0, periodX), bx = wrap(x0 + 1, periodX);
    int ay = wrap(y0, periodY), by = wrap(y0 + 1, periodY);
    float u = fade(fx), v = fade(fy);
    float top = lerp(corner2(ax, ay, fx, fy, seed), corner2(bx, ay, fx - 1, fy, seed), u);
    float bottom =
        lerp(corner2(ax, by, fx, fy - 1, seed), corner2(bx, by, fx - 1, fy - 1, seed), u);
    // At a cell's centre a unit gradient contributes at most 0.7071 per corner, so the square root
    // of 2 stretches the range to about 1.
    return lerp(top, bottom, v) * 1.41421f;
}

float gradientNoise3(float x, float y, float z, int periodX, int periodY, int periodZ,
                     std::uint32_t seed) {
    int x0 = floorToInt(x), y0 = floorToInt(y), z0 = floorToInt(z);
    float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0),
          fz = z - static_cast<float>(z0);
    int ax = wrap(x0, periodX), bx = wrap(x0 + 1, periodX);
    int ay = wrap(y0, periodY), by = wrap(y0 + 1, periodY);
    int az = wrap(z0, periodZ), bz = wrap(z0 + 1, periodZ);
    float u = fade(fx), v = fade(fy), w = fade(fz);
    float c00 =
        lerp(corner3(ax, ay, az, fx, fy, fz, seed), corner3(bx, ay, az, fx - 1, fy, fz, seed), u);
    float c10 = lerp(corner3(ax, by, az, fx, fy - 1, fz, seed),
                     corner3(bx, by, az, fx - 1, fy - 1, fz, seed), u);
    float c01 = lerp(corner3(ax, ay, bz, fx, fy, fz - 1, seed),
                     corner3(bx, ay, bz, fx - 1, fy, fz - 1, seed), u);
    float c11 = lerp(corner3(ax, by, bz, fx, fy - 1, fz - 1, seed),
                     corner3(bx, by, bz, fx - 1, fy - 1, fz - 1, seed), u);
    // No scaling here: the edge gradients already reach 0.5 + 0.5 = 1 at the centre.
    return lerp(lerp(c00, c10, v), lerp(c01, c11, v), w);
}

float fractalNoise2(float x, float y, float size, int basePeriod, int octaves, float gain,
                    std::uint32_t seed) {
    float sum = 0.0f, weight = 1.0f, total = 0.0f;
    int period = basePeriod;
    for (int o = 0; o < octaves; ++o) {
        float scale = static_cast<float>(period) / size;
        // A separate seed per octave keeps the layers from repeating the same gradients near the
        // origin.
        sum += weight * gradientNoise2(x * scale, y * scale, period, period, seed + 101u * o);
        total += weight;
        weight *= gain;
        period *= 2;
    }
    // Needs at least one octave, or this divides zero by zero. Three octaves at gain 0.5 divide by
    // 1.75.
    return sum / total;
}

} // namespace zora6
