// Writes a Scene in the "ZCB!" chunk format: the inverse of the loader (scene.h).
//
// Every field the loader reads is written from the structs; the fields it ignores are written
// as zeros (names of controllers and materials as empty strings). Record counts are the vector
// sizes. A mesh's optional blocks follow its MeshLayout; texture coordinates and colours are
// written when the mesh has them, texel alpha bytes when any texel's top byte is not 0xFF.
// The writer does not check the scene: a scene with bad indices writes a file the loader rejects.
#pragma once

#include <cstdint>
#include <vector>

#include "render3d/scene.h"

namespace zora6 {

// Chunk order: MAIN, CAMS, HELP, CTRL, LITE, MESH, MATL, TEXM.
std::vector<std::uint8_t> writeScene(const Scene& scene);

} // namespace zora6
