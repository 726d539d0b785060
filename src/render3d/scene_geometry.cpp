/*
 * Decodes the mesh, material and texture chunks into Scene records whose vectors already have
 * their final length, moving through the stream strictly forward. Each chunk reader loops over its
 * records until the first fault, which stays in the SceneReader instead of being returned. Inside
 * a mesh, flags and counts read early decide which later blocks exist, so the order of the reads
 * is the format itself and one field too many or too few shifts everything after it. Blocks that
 * are not drawn are skipped, but their counts and presence go into MeshLayout, from which
 * scene_writer.cpp lays out blocks of the same shape.
 */
#include "render3d/scene_geometry.h"

#include <string>

#include "core/fixed_point.h"

namespace zora6 {

namespace {

// The material index plus the four words skipped after it, 20 bytes in all.
constexpr std::size_t kGroupHeadBytes = 4 + 4 * 4;
constexpr std::size_t kFaceBytes = 3 * 2;
constexpr std::size_t kTripleBytes = 3 * 4;
constexpr std::size_t kTextureTailBytes = 16 * 4;

// Clearing the lowest set bit leaves nothing when there was only one: 64 & 63 is 0, while 96 & 95
// is 64. The test for value > 0 comes first because 0 would pass the bit test, and because value -
// 1 would overflow for the lowest int32.
bool isPowerOfTwo(std::int32_t value) { return value > 0 && (value & (value - 1)) == 0; }

std::string countText(std::int64_t value, const char* what) {
    return std::to_string(value) + " " + what;
}

// The source header and the source description, all skipped; the counts and flags go to the
// layout. Returns the flags.
std::int32_t skipSourceDescription(SceneReader& reader, MeshLayout& layout) {
    const std::int32_t faces = readInt32(reader);
    const std::int32_t vertices = readInt32(reader);
    const std::int32_t texcoords = readInt32(reader);
    const std::int32_t colours = readInt32(reader);
    const std::int32_t flags = readInt32(reader);
    readByte(reader);
    layout.sourceFaceCount = faces;
    layout.sourceVertexCount = vertices;
    layout.sourceTexcoordCount = texcoords;
    layout.sourceColourCount = colours;
    // Two bits are kept inverted here: a set bit means that the render description is present, or
    // that texture coordinates have two components. meshFlags in the writer turns both back, so
    // the two places must change together.
    layout.renderDescriptionAbsent = (flags & kMeshRenderDescription) == 0;
    layout.threeComponentTexcoords = (flags & kMeshTwoComponentTexcoords) == 0;
    layout.int16SourceIndices = (flags & kMeshInt16SourceIndices) != 0;
    layout.sourcePositionIndices = (flags & kMeshSourcePositionIndices) != 0;
    layout.sourceTexcoordIndices = (flags & kMeshSourceTexcoordIndices) != 0;
    layout.sourceColourIndices = (flags & kMeshSourceColourIndices) != 0;
    layout.sourceFaceBytes = (flags & kMeshSourceFaceBytes) != 0;
    layout.groupFaceFloats = (flags & kMeshGroupFaceFloats) != 0;
    layout.extraTriples = (flags & kMeshExtraTriples) != 0;
    layout.extraInts = (flags & kMeshExtraInts) != 0;

    // These two bits do not go into the layout. The writer derives them again from the mesh's own
    // arrays.
    const bool hasTexcoords = (flags & kMeshTexcoords) != 0;
    const bool hasColours = (flags & kMeshColours) != 0;
    const std::size_t texcoordBytes = layout.threeComponentTexcoords ? 12 : 8;
    const std::size_t indexBytes = layout.int16SourceIndices ? 2 : 4;
    // Not a flag bit: readMesh takes this from a byte ahead of the source header, so it has to be
    // set before this function runs.
    if (layout.sourcePositions) {
        sceneSkip(reader, vertices, kTripleBytes, "source position");
    }
    if (hasTexcoords) {
        sceneSkip(reader, texcoords, texcoordBytes, "source texture vertex");
    }
    if (hasColours) {
        sceneSkip(reader, colours, kTripleBytes, "source colour");
    }
    // Three indices per face, so 6 bytes a face with 16-bit indices and 12 with 32-bit ones.
    if (layout.sourcePositionIndices) {
        sceneSkip(reader, faces, 3 * indexBytes, "source position triple");
    }
    // The index bit alone is not enough. The list is in the stream only if the mesh also has
    // texture coordinates; the colour indices below follow the same rule.
    if (layout.sourceTexcoordIndices && hasTexcoords) {
        sceneSkip(reader, faces, 3 * indexBytes, "source texture vertex triple");
    }
    if (layout.sourceColourIndices && hasColours) {
        sceneSkip(reader, faces, 3 * indexBytes, "source colour triple");
    }
    // Two separate lists of one word per face, present whatever the flags say: 10 faces take 80
    // bytes here.
    sceneSkip(reader, faces, 4, "source face word");
    sceneSkip(reader, faces, 4, "source face word");
    if (layout.sourceFaceBytes) {
        sceneSkip(reader, faces, 1, "source face byte");
    }
    return flags;
}

// Reads the heads of all groups first and then the face list of each, since the stream keeps them
// in two runs; that is why there are two loops over the same vector.
void readGroups(SceneReader& reader, const Scene& scene, SceneMesh& mesh) {
    readInt16(reader);
    const std::int32_t groupCount = readInt16(reader);
    // A group needs at least its head and its 16-bit face count, 22 bytes. The check stands before
    // the resize so that a rejected count never sizes the vector.
    if (!sceneExpect(reader, groupCount, kGroupHeadBytes + 2, "group")) {
        return;
    }
    mesh.groups.resize(groupCount);
    for (FaceGroup& group : mesh.groups) {
        group.material = readInt32(reader);
        sceneSkip(reader, 4, 4, "group word");
        // The failure test comes first so that a value from a failed read is not reported as a bad
        // material. The sign is tested before the cast, which would turn -1 into a huge unsigned
        // number.
        if (!sceneFailed(reader) &&
            (group.material < 0 ||
             static_cast<std::size_t>(group.material) >= scene.materialTextureIds.size())) {
            sceneFail(reader,
                      "group material " + std::to_string(group.material) + " outside the " +
                          countText(static_cast<std::int64_t>(scene.materialTextureIds.size()),
                                    "materials"));
            return;
        }
    }
    for (FaceGroup& group : mesh.groups) {
        const std::int32_t faceCount = readInt16(reader);
        if (!sceneExpect(reader, faceCount, kFaceBytes, "face")) {
            return;
        }
        group.faces.resize(faceCount);
        // Corners are stored unchecked, because the corner count comes later in the stream;
        // checkMeshIndices tests them once everything is read.
        for (Face& face : group.faces) {
            for (std::int16_t& corner : face) {
                corner = static_cast<std::int16_t>(readInt16(reader));
            }
        }
        if (mesh.layout.groupFaceFloats) {
            sceneSkip(reader, faceCount, kTripleBytes, "group face triple");
        }
    }
}

// Fills out with count int32 values. There is no result to test: a rejected count leaves out as it
// was and the fault in the reader. The values themselves are not range-checked here.
void readIndexList(SceneReader& reader, std::int64_t count, std::vector<std::int32_t>& out,
                   const char* what) {
    if (!sceneExpect(reader, count, 4, what)) {
        return;
    }
    out.resize(count);
    for (std::int32_t& index : out) {
        index = readInt32(reader);
    }
}

// Reads the arrays that are drawn, in stream order: groups, corners, positions, then the optional
// blocks and the closing quads. Expects the layout to be filled already by skipSourceDescription,
// which also returned these flags.
void readRenderDescription(SceneReader& reader, const Scene& scene, SceneMesh& mesh,
                           std::int32_t flags) {
    MeshLayout& layout = mesh.layout;
    readGroups(reader, scene, mesh);
    readInt16(reader);
    // This one count serves three arrays: it is the length of both corner index lists and the
    // upper limit for the colours.
    const std::int32_t cornerCount = readInt16(reader);
    readInt16(reader);
    readIndexList(reader, cornerCount, mesh.cornerVertex, "corner");

    const std::int32_t positionCount = readInt32(reader);
    if (!sceneExpect(reader, positionCount, kTripleBytes, "position")) {
        return;
    }
    mesh.positions.resize(positionCount);
    for (Vector3& p : mesh.positions)
        p = readVector3(reader);

    if ((flags & kMeshTexcoords) != 0) {
        // The stream holds no count for this list; it has one entry per corner, like cornerVertex.
        readIndexList(reader, cornerCount, mesh.cornerTexcoord, "corner texture coordinate");
        const std::int32_t texcoordCount = readInt32(reader);
        const std::size_t texcoordBytes = layout.threeComponentTexcoords ? 12 : 8;
        if (!sceneExpect(reader, texcoordCount, texcoordBytes, "texture coordinate")) {
            return;
        }
        mesh.texcoords.resize(texcoordCount);
        for (TexCoord& t : mesh.texcoords) {
            t.u = readFloat(reader);
            // V changes sign on the way in, and the writer negates it again on the way out.
            t.v = -readFloat(reader);
            // The third component is not kept, but must be read to stay in step with the 12-byte
            // entries.
            if (layout.threeComponentTexcoords) {
                readFloat(reader);
            }
        }
    }
    if (layout.extraTriples) {
        layout.extraTripleCount = readInt32(reader);
        sceneSkip(reader, layout.extraTripleCount, kTripleBytes, "extra triple");
    }
    if ((flags & kMeshColours) != 0) {
        const std::int32_t colourCount = readInt32(reader);
        // Fewer colours than corners are accepted, more are not, since the loop below would write
        // past the end of cornerColour.
        if (!sceneFailed(reader) && colourCount > cornerCount) {
            sceneFail(reader, countText(colourCount, "colours") + " for " +
                                  countText(cornerCount, "corners"));
            return;
        }
        if (!sceneExpect(reader, colourCount, kTripleBytes, "colour")) {
            return;
        }
        // Sized by corners, not by colours, so corners without a colour keep 0: with 4 corners and
        // 3 colours, entry 3 stays 0.
        mesh.cornerColour.assign(cornerCount, 0);
        for (std::int32_t i = 0; i < colourCount; ++i) {
            const float f1 = readFloat(reader);
            const float f2 = readFloat(reader);
            const float f3 = readFloat(reader);
            mesh.cornerColour[i] = packCornerColour(f1, f2, f3);
        }
    }
    if (layout.extraInts) {
        layout.extraIntCount = readInt32(reader);
        sceneSkip(reader, layout.extraIntCount, 4, "extra word");
    }
    // Unlike the blocks before it, this count is in every render description, even when it is
    // zero.
    layout.quadCount = readInt32(reader);
    sceneSkip(reader, layout.quadCount, 4 * 4, "closing quad");
}

// Every index of the render description must point into the array it names.
void checkMeshIndices(SceneReader& reader, const SceneMesh& mesh) {
    // After a fault the arrays may be only partly filled, and checking them would report a second,
    // misleading error.
    if (sceneFailed(reader)) {
        return;
    }
    const std::int64_t corners = mesh.cornerCount();
    for (const FaceGroup& group : mesh.groups) {
        for (const Face& face : group.faces) {
            for (std::int16_t corner : face) {
                if (corner < 0 || corner >= corners) {
                    sceneFail(reader, "face corner " + std::to_string(corner) + " outside the " +
                                          countText(corners, "corners"));
                    return;
                }
            }
        }
    }
    // Reports the first index outside 0 to size - 1 and stops there. An empty list passes, which
    // is the case for cornerTexcoord in a mesh without texture coordinates.
    const auto checkList = [&](const std::vector<std::int32_t>& list, std::size_t size,
                               const char* what) {
        for (std::int32_t index : list) {
            if (index < 0 || static_cast<std::size_t>(index) >= size) {
                return sceneFail(reader, std::string(what) + " " + std::to_string(index) +
                                             " outside the " +
                                             countText(static_cast<std::int64_t>(size), "entries"));
            }
        }
        return true;
    };
    if (checkList(mesh.cornerVertex, mesh.positions.size(), "corner position")) {
        checkList(mesh.cornerTexcoord, mesh.texcoords.size(), "corner texture coordinate");
    }
}

void readMesh(SceneReader& reader, const Scene& scene, SceneMesh& mesh) {
    mesh = {}; // a repeated chunk replaces the record, it does not merge into it
    MeshLayout& layout = mesh.layout;
    readNode(reader, mesh.node);
    readByte(reader);
    layout.extraWords = readByte(reader) != 0;
    mesh.geometryAbsent = readByte(reader) != 0;
    readByte(reader);
    readByte(reader);
    // Stored inverted: a zero byte means that the source positions follow.
    layout.sourcePositions = readByte(reader) == 0;
    if (layout.extraWords) {
        sceneSkip(reader, 2, 4, "extra word");
    }
    // A mesh without geometry has neither source nor render description and goes straight on to
    // the tail.
    if (!mesh.geometryAbsent) {
        const std::int32_t flags = skipSourceDescription(reader, layout);
        if (!layout.renderDescriptionAbsent) {
            readRenderDescription(reader, scene, mesh, flags);
            checkMeshIndices(reader, mesh);
        }
    }
    // The tail follows in both cases, so it must be read outside the branch above.
    layout.tailTripleCount = readInt32(reader);
    sceneSkip(reader, layout.tailTripleCount, kTripleBytes, "tail triple");
}

void readTexels(SceneReader& reader, SceneTexture& texture, bool hasAlpha) {
    // Widened before multiplying: 65536 x 65536 is 2^32, which does not fit an int32.
    const std::int64_t count = static_cast<std::int64_t>(texture.width) * texture.height;
    const std::size_t texelBytes = hasAlpha ? 4 : 3;
    if (!sceneExpect(reader, count, texelBytes, "texel")) {
        return;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * texelBytes);
    streamRead(bytes.data(), 1, bytes.size(), reader.stream.get());
    texture.texels.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < texture.texels.size(); ++i) {
        const std::uint8_t* b = &bytes[i * texelBytes];
        // Three-byte texels carry no alpha and become fully opaque.
        const std::uint32_t alpha = hasAlpha ? b[3] : 0xFF;
        // The first byte goes to the lowest bits: bytes 11 22 33 (hex) without alpha give
        // 0xFF332211.
        texture.texels[i] = b[0] | (b[1] << 8) | (b[2] << 16) | (alpha << 24);
    }
}

} // namespace

// Floats of 1.0, 0.5 and 0.0 become 255, 127 and 0 and pack to 0x007FFF. A value above the 0 to 1
// range spills into the next channel: 2.0 gives 510, whose bit 8 belongs to the neighbour.
Pixel packCornerColour(float f1, float f2, float f3) {
    const auto channel = [](float f) { return static_cast<std::uint32_t>(toInt(f * 255.0f)); };
    return (channel(f3) << 16) | (channel(f2) << 8) | channel(f1);
}

void readMeshChunk(SceneReader& reader, Scene& scene) {
    readInt32(reader);
    for (std::size_t i = 0; i < scene.meshes.size() && !sceneFailed(reader); ++i) {
        // Set before each mesh so that a fault message can say which one it arose in.
        reader.where = "MESH chunk, mesh " + std::to_string(i);
        readMesh(reader, scene, scene.meshes[i]);
    }
}

// Keeps only the texture id of each material. The three words read one by one count towards
// kMaterialEntryTail, so the closing skip covers 202 - 12 = 190 bytes.
void readMaterialChunk(SceneReader& reader, Scene& scene) {
    readInt32(reader);
    for (std::size_t i = 0; i < scene.materialTextureIds.size() && !sceneFailed(reader); ++i) {
        readString(reader);
        readInt32(reader);
        readInt32(reader);
        scene.materialTextureIds[i] = readInt32(reader);
        // 10 int32, 24 floats, an int32, 6 bytes, an int32 and 10 floats.
        sceneSkip(reader, 1, kMaterialEntryTail - 3 * 4, "material fields");
    }
}

void readTextureChunk(SceneReader& reader, Scene& scene) {
    readInt32(reader);
    for (std::size_t i = 0; i < scene.textures.size() && !sceneFailed(reader); ++i) {
        reader.where = "TEXM chunk, texture " + std::to_string(i);
        SceneTexture& texture = scene.textures[i];
        // Clears what an earlier chunk of the same kind left, so a texture without an image does
        // not keep old texels.
        texture = {};
        texture.name = readString(reader);
        texture.id = readInt32(reader);
        if (readByte(reader) != 0) {
            texture.width = readInt32(reader);
            texture.height = readInt32(reader);
            const bool hasAlpha = readByte(reader) != 0;
            // Must come before readTexels: it also rules out zero and negative sides, so the texel
            // count there is positive.
            if (!sceneFailed(reader) &&
                (!isPowerOfTwo(texture.width) || !isPowerOfTwo(texture.height))) {
                sceneFail(reader, "size " + std::to_string(texture.width) + " x " +
                                      std::to_string(texture.height) +
                                      " is not a power of two on both sides");
                return;
            }
            readTexels(reader, texture, hasAlpha);
        }
        // The tail belongs to every entry, with or without an image.
        sceneSkip(reader, 1, kTextureTailBytes, "texture tail");
    }
}

} // namespace zora6
