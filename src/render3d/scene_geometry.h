// The chunks that carry what is drawn: "MESH" (faces, positions, texture coordinates, colours),
// "MATL" (the texture of each material) and "TEXM" (the texture images).
//
// Each reader is called right after its tag, consumes exactly its chunk and fills the records
// that "MAIN" sized. A fault is left in the reader (see scene.h).
#pragma once

#include "render3d/scene.h"

namespace zora6 {

// Mesh flag bits of the source header.
constexpr std::int32_t kMeshSourcePositionIndices = 0x1;
constexpr std::int32_t kMeshSourceTexcoordIndices = 0x2;
constexpr std::int32_t kMeshSourceColourIndices = 0x4;
constexpr std::int32_t kMeshTexcoords = 0x8;
constexpr std::int32_t kMeshTwoComponentTexcoords = 0x10;
constexpr std::int32_t kMeshColours = 0x20;
constexpr std::int32_t kMeshInt16SourceIndices = 0x800;
constexpr std::int32_t kMeshSourceFaceBytes = 0x2000;
constexpr std::int32_t kMeshRenderDescription = 0x10000;
constexpr std::int32_t kMeshGroupFaceFloats = 0x20000;
constexpr std::int32_t kMeshExtraTriples = 0x40000;
constexpr std::int32_t kMeshExtraInts = 0x80000;

// Encoded sizes used for the "MAIN" count checks.
constexpr std::size_t kMaterialEntryTail = 202; // after the name
constexpr std::size_t kMinMaterialBytes = 1 + kMaterialEntryTail;
constexpr std::size_t kMinTextureBytes = 1 + 4 + 1 + 16 * 4;

void readMeshChunk(SceneReader& reader, Scene& scene);
void readMaterialChunk(SceneReader& reader, Scene& scene);
void readTextureChunk(SceneReader& reader, Scene& scene);

// Packs a corner colour from its three floats in file order: trunc(f1 x 255) in bits 0-7,
// trunc(f2 x 255) in 8-15, trunc(f3 x 255) in 16-23 (combined without masking).
Pixel packCornerColour(float f1, float f2, float f3);

} // namespace zora6
