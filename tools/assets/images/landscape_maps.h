// The landscape's data: a 256 x 256 height field, the ground texture coloured from it, and
// the 64-layer cloud volume whose densities cast the moving shadows.
#pragma once

#include <cstdint>
#include <vector>

#include "indexed_image.h"

namespace zora6 {

constexpr int kMapSize = 256;
constexpr int kCloudLayers = 64;
constexpr int kCloudSize = 128;

// Heights 0..1 before they are stored, row-major kMapSize x kMapSize; unflattened (the
// sea floor keeps its shape, which colours the water by depth).
struct Terrain {
    std::vector<float> height;
    float seaLevel = 0.0f;
};

Terrain makeTerrain();

// The height field member: one byte per height, the sea flattened to its level so that
// water lies flat under the light; grey palette.
IndexedImage makeHeightField(const Terrain& terrain);

// The ground texture: water by depth, shore, grass and woods, rock on steep slopes and
// high up, snow on the peaks, with fine detail; one palette ramp per kind of ground.
IndexedImage makeGroundTexture(const Terrain& terrain);

// kCloudLayers x kCloudSize x kCloudSize density bytes, index layer * 16384 + row * 128 +
// column. Periodic in all three axes (layer 63 flows into layer 0); the clouds drift two
// columns per layer. Densities are shaped so that about 28 % of the cells exceed 37 and 8 %
// exceed 183 (7/8 of those values meet thresholds 32 and 160 after layer blending).
std::vector<std::uint8_t> makeCloudVolume();

} // namespace zora6
