/*
 * Turns a Scene into the byte format that the chunk readers take in. writeScene first checks that
 * the 16-bit counts can hold the scene, then calls one function per chunk, each appending to the
 * same SceneBytes. The chunks carry no byte lengths; MAIN comes first with the record counts.
 * Fields the Scene does not keep are written as zeros of the right size, for meshes with the
 * counts saved in MeshLayout. Every conditional block of a mesh must therefore mirror the
 * condition and order used in scene_geometry.cpp, or all that follows is read from the wrong
 * place.
 */
#include "render3d/scene_writer.h"

#include <cstring>
#include <string>

#include "render3d/scene_geometry.h"

namespace zora6 {

namespace {

// Little-endian value writers over a growing byte vector.
struct SceneBytes {
    std::vector<std::uint8_t> bytes;

    // Byte by byte: GCC 12 at -O2 with ThreadSanitizer takes an insert of a short range into
    // the vector (still empty at the first tag) for an overflow (-Wstringop-overflow).
    void int32(std::int32_t value) { little(static_cast<std::uint32_t>(value), 4); }
    // Keeps the low 16 bits, so -1 becomes FF FF. For the group, corner and face counts,
    // sceneFitsFormat has made sure that nothing is cut off.
    void int16(std::int32_t value) { little(static_cast<std::uint32_t>(value), 2); }
    // Shifting makes the result independent of the host's byte order: 0x0102 in two bytes is
    // written as 02 01.
    void little(std::uint32_t value, int bytesOfIt) {
        for (int i = 0; i < bytesOfIt; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void byte(std::uint8_t value) { bytes.push_back(value); }
    void flag(bool value) { byte(value ? 1 : 0); }
    // Copies the bit pattern instead of converting the value, so every float is written exactly:
    // 1.0 is 0x3F800000 and gives 00 00 80 3F.
    void real(float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        int32(static_cast<std::int32_t>(bits));
    }
    void vector3(const Vector3& v) {
        real(v.x);
        real(v.y);
        real(v.z);
    }
    void quaternion(const Quaternion& q) {
        real(q.x);
        real(q.y);
        real(q.z);
        real(q.w);
    }
    // The closing zero is the only mark of the length, so an empty string still takes one byte.
    void string(const std::string& text) {
        for (const char c : text)
            bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    // Exactly four characters and no closing zero; text must have at least four.
    void tag(const char* text) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(text[i]));
    }
    // Stands in for fields the Scene does not hold. Callers spell the sizes out as sums, such as 4
    // + 4 + 1, to show the fields being covered.
    void zeros(std::size_t count) { bytes.resize(bytes.size() + count, 0); }
    void count(std::size_t value) { int32(static_cast<std::int32_t>(value)); }
};

// The common start of every camera, helper and mesh record. Its length varies with the two names.
void writeNode(SceneBytes& out, const SceneNode& node) {
    out.string(node.name);
    out.int32(node.id);
    out.zeros(4 + 4 + 1);
    out.vector3(node.position);
    out.quaternion(node.rotation);
    out.vector3(node.scale);
    out.zeros(4 + 1 + 1);
    out.string(node.secondName);
}

// The counts here must equal the number of records the later chunks write, because those chunks do
// not repeat them. Both sides take them from the same vectors, so the scene must not change in
// between.
void writeMain(SceneBytes& out, const Scene& scene) {
    out.tag("MAIN");
    out.zeros(4 + 4);
    out.int32(scene.frameCount);
    out.zeros(2 * 4 + 6 * 4);
    out.count(scene.meshes.size());
    out.zeros(4);
    out.count(scene.cameras.size());
    out.zeros(2 * 4);
    out.count(scene.helpers.size());
    out.count(scene.controllers.size());
    out.count(scene.materialTextureIds.size());
    out.count(scene.textures.size());
    out.zeros(2 * 4);
}

void writeCameras(SceneBytes& out, const Scene& scene) {
    out.tag("CAMS");
    out.zeros(4);
    for (const SceneCamera& camera : scene.cameras) {
        writeNode(out, camera.node);
        out.zeros(1);
        out.real(camera.fov);
        out.real(camera.nearClip);
        out.real(camera.farClip);
        out.zeros(4 + 4 + 2 * 4 + 2 * 4);
    }
}

void writeHelpers(SceneBytes& out, const Scene& scene) {
    out.tag("HELP");
    out.zeros(4);
    for (const SceneNode& helper : scene.helpers) {
        writeNode(out, helper);
        out.zeros(1);
    }
}

// The key count stands in each controller's head, ahead of its keys. A key is seven floats, 28
// bytes.
void writeControllers(SceneBytes& out, const Scene& scene) {
    out.tag("CTRL");
    out.zeros(4);
    for (const SceneController& controller : scene.controllers) {
        out.string("");
        out.zeros(4);
        out.int32(controller.nodeId);
        out.zeros(2 * 4);
        out.count(controller.keys.size());
        out.zeros(4);
        for (const NodeKey& key : controller.keys) {
            out.vector3(key.position);
            out.quaternion(key.rotation);
        }
    }
}

// The counterpart of the flag decoding in skipSourceDescription. The texture coordinate and colour
// bits come from the mesh's arrays and not from the layout, so a mesh that has lost its colours
// also loses the bit and the blocks that depend on it. Bits without a named constant are written
// as 0.
std::int32_t meshFlags(const SceneMesh& mesh) {
    const MeshLayout& l = mesh.layout;
    std::int32_t flags = 0;
    const auto set = [&flags](bool on, std::int32_t bit) { flags |= on ? bit : 0; };
    set(l.sourcePositionIndices, kMeshSourcePositionIndices);
    set(l.sourceTexcoordIndices, kMeshSourceTexcoordIndices);
    set(l.sourceColourIndices, kMeshSourceColourIndices);
    set(mesh.hasTexcoords(), kMeshTexcoords);
    set(!l.threeComponentTexcoords, kMeshTwoComponentTexcoords);
    set(mesh.hasColours(), kMeshColours);
    set(l.int16SourceIndices, kMeshInt16SourceIndices);
    set(l.sourceFaceBytes, kMeshSourceFaceBytes);
    set(!l.renderDescriptionAbsent, kMeshRenderDescription);
    set(l.groupFaceFloats, kMeshGroupFaceFloats);
    set(l.extraTriples, kMeshExtraTriples);
    set(l.extraInts, kMeshExtraInts);
    return flags;
}

// The source description: its header, then zero-filled lists of the sizes the layout names.
void writeSourceDescription(SceneBytes& out, const SceneMesh& mesh, std::int32_t flags) {
    const MeshLayout& l = mesh.layout;
    out.int32(l.sourceFaceCount);
    out.int32(l.sourceVertexCount);
    out.int32(l.sourceTexcoordCount);
    out.int32(l.sourceColourCount);
    out.int32(flags);
    out.zeros(1);
    // Widened to size_t before the products below, so they are not computed in 32 bits.
    const std::size_t faces = static_cast<std::size_t>(l.sourceFaceCount);
    const std::size_t indexTriple = 3 * (l.int16SourceIndices ? 2 : 4);
    if (l.sourcePositions) {
        out.zeros(static_cast<std::size_t>(l.sourceVertexCount) * 12);
    }
    // The sizes come from the layout, but whether the block exists comes from the mesh. It must be
    // the same test that meshFlags used, or the flags would announce something else than what is
    // written.
    if (mesh.hasTexcoords()) {
        out.zeros(static_cast<std::size_t>(l.sourceTexcoordCount) *
                  (l.threeComponentTexcoords ? 12 : 8));
    }
    if (mesh.hasColours()) {
        out.zeros(static_cast<std::size_t>(l.sourceColourCount) * 12);
    }
    if (l.sourcePositionIndices) {
        out.zeros(faces * indexTriple);
    }
    if (l.sourceTexcoordIndices && mesh.hasTexcoords()) {
        out.zeros(faces * indexTriple);
    }
    if (l.sourceColourIndices && mesh.hasColours()) {
        out.zeros(faces * indexTriple);
    }
    // The two lists of one word per face, which no flag controls.
    out.zeros(faces * 4 * 2);
    if (l.sourceFaceBytes) {
        out.zeros(faces);
    }
}

// A corner colour as three floats that pack back to the same channels: (c + 0.5) / 255 lies
// half a step inside the channel's interval, so trunc(f x 255) gives c again.
float channelFloat(Pixel colour, int shift) {
    // For c = 128 this is 128.5 / 255, and multiplying by 255 and truncating gives 128 again. For
    // c = 255 the float is slightly above 1.0, about 1.002, and still packs to 255.
    return (static_cast<float>((colour >> shift) & 0xFF) + 0.5f) / 255.0f;
}

// Writes what readRenderDescription reads, in the same order. The indices go out as they are; on
// reading, checkMeshIndices rejects a mesh whose indices point outside their arrays.
void writeRenderDescription(SceneBytes& out, const SceneMesh& mesh) {
    const MeshLayout& l = mesh.layout;
    out.zeros(2);
    out.int16(static_cast<std::int32_t>(mesh.groups.size()));
    for (const FaceGroup& group : mesh.groups) {
        out.int32(group.material);
        out.zeros(4 * 4);
    }
    // A second pass over the groups, because all heads come before the first face list.
    for (const FaceGroup& group : mesh.groups) {
        out.int16(static_cast<std::int32_t>(group.faces.size()));
        for (const Face& face : group.faces) {
            out.int16(face[0]);
            out.int16(face[1]);
            out.int16(face[2]);
        }
        if (l.groupFaceFloats) {
            out.zeros(group.faces.size() * 12);
        }
    }
    out.zeros(2);
    // Written once for all per-corner lists.
    out.int16(mesh.cornerCount());
    out.zeros(2);
    for (std::int32_t vertex : mesh.cornerVertex) {
        out.int32(vertex);
    }
    out.count(mesh.positions.size());
    for (const Vector3& p : mesh.positions)
        out.vector3(p);
    if (mesh.hasTexcoords()) {
        // No count goes ahead of this list, so cornerTexcoord must have as many entries as there
        // are corners.
        for (std::int32_t index : mesh.cornerTexcoord) {
            out.int32(index);
        }
        out.count(mesh.texcoords.size());
        for (const TexCoord& t : mesh.texcoords) {
            out.real(t.u);
            // Undoes the sign change made on reading.
            out.real(-t.v);
            // The third component was dropped on reading, so zero takes its place to keep the
            // 12-byte entry.
            if (l.threeComponentTexcoords) {
                out.zeros(4);
            }
        }
    }
    if (l.extraTriples) {
        out.int32(l.extraTripleCount);
        out.zeros(static_cast<std::size_t>(l.extraTripleCount) * 12);
    }
    if (mesh.hasColours()) {
        // The reader pads short colour lists to the corner count, so this can exceed the count
        // first read: 3 colours for 4 corners are written as 4. It may not exceed the corner
        // count, or the reader fails the mesh.
        out.count(mesh.cornerColour.size());
        for (Pixel colour : mesh.cornerColour) {
            // Channels go out from the lowest bits up, the order packCornerColour takes them in.
            // Bits 24 to 31 have no place in the format.
            out.real(channelFloat(colour, 0));
            out.real(channelFloat(colour, 8));
            out.real(channelFloat(colour, 16));
        }
    }
    if (l.extraInts) {
        out.int32(l.extraIntCount);
        out.zeros(static_cast<std::size_t>(l.extraIntCount) * 4);
    }
    out.int32(l.quadCount);
    out.zeros(static_cast<std::size_t>(l.quadCount) * 16);
}

void writeMeshes(SceneBytes& out, const Scene& scene) {
    out.tag("MESH");
    out.zeros(4);
    for (const SceneMesh& mesh : scene.meshes) {
        const MeshLayout& l = mesh.layout;
        writeNode(out, mesh.node);
        out.zeros(1);
        out.flag(l.extraWords);
        out.flag(mesh.geometryAbsent);
        out.zeros(2);
        // Inverted, as the reader takes a zero byte to mean that positions are present.
        out.flag(!l.sourcePositions);
        if (l.extraWords) {
            out.zeros(2 * 4);
        }
        // The same two nested tests as in readMesh. The tail below lies outside them and is
        // written for every mesh.
        if (!mesh.geometryAbsent) {
            const std::int32_t flags = meshFlags(mesh);
            writeSourceDescription(out, mesh, flags);
            if (!l.renderDescriptionAbsent) {
                writeRenderDescription(out, mesh);
            }
        }
        out.int32(l.tailTripleCount);
        out.zeros(static_cast<std::size_t>(l.tailTripleCount) * 12);
    }
}

// With an empty name an entry takes 1 + 202 bytes, which is kMinMaterialBytes: two zero words and
// the texture id, then 190 zero bytes for the rest.
void writeMaterials(SceneBytes& out, const Scene& scene) {
    out.tag("MATL");
    out.zeros(4);
    for (std::int32_t textureId : scene.materialTextureIds) {
        out.string("");
        out.zeros(2 * 4);
        out.int32(textureId);
        out.zeros(kMaterialEntryTail - 3 * 4);
    }
}

void writeTextures(SceneBytes& out, const Scene& scene) {
    out.tag("TEXM");
    out.zeros(4);
    for (const SceneTexture& texture : scene.textures) {
        out.string(texture.name);
        out.int32(texture.id);
        out.flag(texture.hasImage());
        if (texture.hasImage()) {
            // Alpha is decided from the texels, not remembered from the input. One texel that is
            // not opaque makes all of them four bytes wide. A fully opaque 2 x 2 image takes 12
            // bytes instead of 16, and the reader fills in 0xFF again.
            bool hasAlpha = false;
            for (Pixel texel : texture.texels) {
                hasAlpha = hasAlpha || (texel >> 24) != 0xFF;
            }
            out.int32(texture.width);
            out.int32(texture.height);
            out.flag(hasAlpha);
            // Lowest bits first, matching how readTexels assembles a texel.
            for (Pixel texel : texture.texels) {
                out.byte(static_cast<std::uint8_t>(texel));
                out.byte(static_cast<std::uint8_t>(texel >> 8));
                out.byte(static_cast<std::uint8_t>(texel >> 16));
                if (hasAlpha) {
                    out.byte(static_cast<std::uint8_t>(texel >> 24));
                }
            }
        }
        out.zeros(16 * 4);
    }
}

} // namespace

// Covers only the counts stored in 16 bits: groups, corners and faces per group. It stops at the
// first one that is too large, and why is set only when the result is false.
bool sceneFitsFormat(const Scene& scene, std::string& why) {
    constexpr std::size_t kMost = 32767; // a signed 16-bit count
    // True means the count does not fit: 32767 passes, 32768 is reported. The limit is the signed
    // one because the reader takes these counts with readInt16.
    const auto beyond = [&](std::size_t count, const std::string& where, const char* what) {
        if (count <= kMost)
            return false;
        why = where + ": " + std::to_string(count) + " " + what + "; the format holds " +
              std::to_string(kMost);
        return true;
    };
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
        const SceneMesh& mesh = scene.meshes[m];
        const std::string where = "mesh " + std::to_string(m);
        if (beyond(mesh.groups.size(), where, "groups") ||
            beyond(mesh.cornerVertex.size(), where, "corners"))
            return false;
        for (std::size_t g = 0; g < mesh.groups.size(); ++g)
            if (beyond(mesh.groups[g].faces.size(), where + ", group " + std::to_string(g),
                       "faces"))
                return false;
    }
    return true;
}

// An empty vector means that the scene was refused, which cannot be confused with a result, since
// even an empty scene has its tags. The reason is dropped here; a caller that wants it has to call
// sceneFitsFormat itself.
std::vector<std::uint8_t> writeScene(const Scene& scene) {
    std::string why;
    if (!sceneFitsFormat(scene, why))
        return {};
    SceneBytes out;
    out.tag("ZCB!");
    out.zeros(4);
    writeMain(out, scene);
    writeCameras(out, scene);
    writeHelpers(out, scene);
    writeControllers(out, scene);
    // A bare tag: unlike the chunks around it, no zero word and no records follow.
    out.tag("LITE");
    writeMeshes(out, scene);
    writeMaterials(out, scene);
    writeTextures(out, scene);
    // A member of a local object is not moved on return by itself, so without std::move the whole
    // buffer would be copied.
    return std::move(out.bytes);
}

} // namespace zora6
