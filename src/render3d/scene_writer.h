// Writes a Scene in the "ZCB!" chunk format: the inverse of the loader (scene.h).
//
// Every field the loader reads is written from the structs; the fields it ignores are written
// as zeros (names of controllers and materials as empty strings). Record counts are the vector
// sizes. A mesh's optional blocks follow its MeshLayout; texture coordinates and colours are
// written when the mesh has them, texel alpha bytes when any texel's top byte is not 0xFF.
// The writer does not check the scene's indices: a scene with bad ones writes a file the loader
// rejects. It does check the counts the format keeps in 16 bits (signed: at most 32767 groups
// in a mesh, faces in a group, corners in a mesh) and writes nothing for a scene beyond them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render3d/scene.h"

namespace zora6 {

// Chunk order: MAIN, CAMS, HELP, CTRL, LITE, MESH, MATL, TEXM. Empty (a scene file never is)
// when the scene does not fit the format; sceneFitsFormat says why.
std::vector<std::uint8_t> writeScene(const Scene& scene);

// False, with why ("mesh 2, group 0: 64000 faces; the format holds 32767"), when a count the
// format keeps in 16 bits is beyond it.
bool sceneFitsFormat(const Scene& scene, std::string& why);

} // namespace zora6
