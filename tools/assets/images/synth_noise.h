// Deterministic randomness for the asset generators: a small PRNG and lattice gradient
// noise that tiles with a chosen period, so that generated maps and volumes wrap cleanly.
// Only +, -, *, / and sqrt are used, so the output does not depend on the C library.
#pragma once

#include <cstdint>

namespace zora6 {

// splitmix64: one 64-bit state word, good enough for seeding and jitter.
struct Rng {
    std::uint64_t state;
};

std::uint64_t nextU64(Rng& rng);
// Uniform in [0, 1), 24 bits of resolution.
float nextUnit(Rng& rng);

// Mixes up to four lattice coordinates and a seed into 32 well-spread bits.
std::uint32_t latticeHash(int x, int y, int z, std::uint32_t seed);

// Gradient noise on an integer lattice, about -1..1. Coordinates are in lattice cells; the
// lattice repeats every `period` cells along each axis (period >= 1).
float gradientNoise2(float x, float y, int periodX, int periodY, std::uint32_t seed);
float gradientNoise3(float x, float y, float z, int periodX, int periodY, int periodZ,
                     std::uint32_t seed);

// Fractal sum of `octaves` layers of gradientNoise2 over a square tile of `size` units:
// octave o has 2^o x `basePeriod` cells across the tile and weight gain^o. Tiles at `size`.
// The result is normalised by the sum of the weights (about -1..1).
float fractalNoise2(float x, float y, float size, int basePeriod, int octaves, float gain,
                    std::uint32_t seed);

} // namespace zora6
