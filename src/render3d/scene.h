// Animated 3-D scenes: the in-memory records, the "ZCB!" loader and the lookups by id.
//
// A scene file is the magic "ZCB!", an ignored int32, then tagged chunks up to the end of the
// member: "MAIN" (the record counts, first), "CAMS", "HELP", "CTRL", "LITE" (no payload),
// "MESH", "MATL", "TEXM". All values are little-endian with no alignment; strings end with a
// zero byte. The loader checks every count, index and size against the bytes that remain and
// the arrays it made; writeScene (scene_writer.h) is its inverse.
//
// To build a scene in code, fill these structs (record counts are the vector sizes) and write
// it with writeScene.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/frame.h"
#include "render3d/matrix.h"
#include "resources/memory_stream.h"

namespace zora6 {

// The head shared by meshes, cameras and helpers. Only id, position and rotation are used;
// the renderer overwrites position and rotation of animated nodes every frame.
struct SceneNode {
    std::string name;
    std::int32_t id = 0;
    Vector3 position;
    Quaternion rotation;
    Vector3 scale{1.0f, 1.0f, 1.0f}; // carried, never applied
    std::string secondName;
    friend bool operator==(const SceneNode&, const SceneNode&) = default;
};

struct SceneCamera {
    SceneNode node;        // places the camera
    float fov = 45.0f;     // vertical field of view, degrees
    float nearClip = 1.0f; // faces with a corner at or nearer than this are dropped
    float farClip = 1000.0f;
    friend bool operator==(const SceneCamera&, const SceneCamera&) = default;
};

// One animation frame of a node.
struct NodeKey {
    Vector3 position;
    Quaternion rotation;
    friend bool operator==(const NodeKey&, const NodeKey&) = default;
};

// Moves the node with id nodeId: key k is its pose in animation frame k. A loaded scene's
// controllers have at least frameCount keys each.
struct SceneController {
    std::int32_t nodeId = 0;
    std::vector<NodeKey> keys;
    friend bool operator==(const SceneController&, const SceneController&) = default;
};

// A corner triple of one face: indices into the mesh's corner table.
using Face = std::array<std::int16_t, 3>;

// Faces sharing a material.
struct FaceGroup {
    std::int32_t material = 0; // index into Scene::materialTextureIds
    std::vector<Face> faces;
    friend bool operator==(const FaceGroup&, const FaceGroup&) = default;
};

struct TexCoord {
    float u = 0.0f;
    float v = 0.0f; // as stored in memory: the file's v negated
    friend bool operator==(const TexCoord&, const TexCoord&) = default;
};

// How a mesh is laid out in the file beyond what is loaded: the optional blocks and lists that
// the loader skips. The loader records what it met; the writer follows it. The defaults give
// the plainest layout. Counts are of skipped items whose values are written as zeros.
struct MeshLayout {
    bool extraWords = false;              // two ignored int32 after the head bytes
    bool renderDescriptionAbsent = false; // flags lack 0x10000: the mesh draws nothing
    bool sourcePositions = false;         // the nV x 3 float source list is present
    bool threeComponentTexcoords = false; // flags lack 0x10: texcoords carry an ignored third float
    bool int16SourceIndices = false;      // 0x800: source index triples are int16, else int32
    bool sourcePositionIndices = false;   // 0x1
    bool sourceTexcoordIndices = false;   // 0x2 (read only with texture coordinates)
    bool sourceColourIndices = false;     // 0x4 (read only with colours)
    bool sourceFaceBytes = false;         // 0x2000
    bool groupFaceFloats = false;         // 0x20000: three floats per face after each group
    bool extraTriples = false;            // 0x40000: a list of float triples after the texcoords
    bool extraInts = false;               // 0x80000: a list of int32 after the colours
    std::int32_t sourceFaceCount = 0;
    std::int32_t sourceVertexCount = 0;
    std::int32_t sourceTexcoordCount = 0;
    std::int32_t sourceColourCount = 0;
    std::int32_t extraTripleCount = 0;
    std::int32_t extraIntCount = 0;
    std::int32_t quadCount = 0;       // n x 4 int32 closing the render description
    std::int32_t tailTripleCount = 0; // n x 3 floats of the tail, always present
    friend bool operator==(const MeshLayout&, const MeshLayout&) = default;
};

// A face corner c takes its position from positions[cornerVertex[c]], its texture coordinate
// from texcoords[cornerTexcoord[c]] and its colour from cornerColour[c].
struct SceneMesh {
    SceneNode node;
    bool geometryAbsent = false; // the mesh is only its node: no groups, no positions
    std::vector<FaceGroup> groups;
    std::vector<std::int32_t> cornerVertex; // one per corner: the corner count N
    std::vector<Vector3> positions;
    std::vector<Pixel> cornerColour;          // empty, or one per corner (0x00BBGGRR)
    std::vector<std::int32_t> cornerTexcoord; // empty, or one per corner
    std::vector<TexCoord> texcoords;
    MeshLayout layout;

    int cornerCount() const { return static_cast<int>(cornerVertex.size()); }
    bool hasColours() const { return !cornerColour.empty(); }
    bool hasTexcoords() const { return !cornerTexcoord.empty(); }
    friend bool operator==(const SceneMesh&, const SceneMesh&) = default;
};

// width x height texels, row-major, in pixel layout with an alpha value in the top byte.
// Sides are powers of two. A texture without an image has no texels and size 0 x 0; faces
// using it draw flat.
struct SceneTexture {
    std::string name;
    std::int32_t id = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<Pixel> texels;

    bool hasImage() const { return !texels.empty(); }
    friend bool operator==(const SceneTexture&, const SceneTexture&) = default;
};

struct Scene {
    std::int32_t frameCount = 0;   // animation frames; keys repeat every frameCount frames
    std::int32_t activeCamera = 0; // index into cameras
    std::vector<SceneMesh> meshes;
    std::vector<SceneCamera> cameras;
    std::vector<SceneNode> helpers;
    std::vector<SceneController> controllers;
    std::vector<SceneTexture> textures;
    std::vector<std::int32_t> materialTextureIds; // per material: the id of its texture
    friend bool operator==(const Scene&, const Scene&) = default;
};

// Loads the archive member name through a memory stream. Returns only on success: a missing
// member, a bad magic, an unknown chunk tag or a malformed scene calls the failure handler,
// and the process then ends with status -1 (255).
Scene loadScene(const char* name);

// The handler loadScene calls before ending the process; the default prints
// "zora6: <member>: <why>" on stderr. The demo sets one that restores the terminal first.
// If the handler returns, loadScene ends the process with status -1 itself.
using SceneFailureHandler = void (*)(const char* member, const char* why);
void setSceneFailureHandler(SceneFailureHandler handler);
constexpr int kSceneFailureStatus = -1;

// The same checks without ending the process: the scene, or nothing and *why set.
std::optional<Scene> tryLoadScene(const char* name, std::string* why = nullptr);
std::optional<Scene> loadSceneFromBytes(std::span<const std::uint8_t> bytes,
                                        std::string* why = nullptr);

// Searches cameras, then meshes, then helpers, in order; the first node with that id, or null.
SceneNode* findNode(Scene& scene, std::int32_t id);
const SceneNode* findNode(const Scene& scene, std::int32_t id);

// The first texture with that id, or null.
const SceneTexture* findTexture(const Scene& scene, std::int32_t id);

// --- reading, shared with the chunk readers of scene_geometry.cpp -----------------------------

// A scene member being read through its memory stream. Every primitive read checks the bytes
// that remain; the first fault is kept and later reads give zeros, so a chunk reader may look
// at the fault once per record.
struct SceneReader {
    std::unique_ptr<MemoryStream> stream;
    std::string fault;            // empty while the data is sound
    std::string where = "header"; // what is being read, for the fault text
};

bool sceneFailed(const SceneReader& reader);
// Records the first fault ("<chunk>: <why>") and returns false.
bool sceneFail(SceneReader& reader, const std::string& why);
std::size_t sceneBytesLeft(const SceneReader& reader);

std::int32_t readInt32(SceneReader& reader);
std::int32_t readInt16(SceneReader& reader); // sign-extended
std::uint8_t readByte(SceneReader& reader);
float readFloat(SceneReader& reader);
Vector3 readVector3(SceneReader& reader);       // x, y, z
Quaternion readQuaternion(SceneReader& reader); // x, y, z, w
// At most 2047 bytes before the zero byte; a longer string is a fault.
std::string readString(SceneReader& reader);
void readNode(SceneReader& reader, SceneNode& node);

// Checks that count items of itemSize bytes can still be read (count >= 0 as well); else
// records a fault naming what. Every allocation from a count is preceded by this check.
bool sceneExpect(SceneReader& reader, std::int64_t count, std::size_t itemSize, const char* what);
// Skips count items of itemSize bytes after the same check.
bool sceneSkip(SceneReader& reader, std::int64_t count, std::size_t itemSize, const char* what);

constexpr std::size_t kSceneStringLimit = 2048; // buffer size; 2047 bytes before the zero

// Smallest encoded sizes of the records, used to check the counts of "MAIN".
constexpr std::size_t kMinNodeBytes = 1 + 4 + 4 + 4 + 1 + 3 * 4 + 4 * 4 + 3 * 4 + 4 + 1 + 1 + 1;
constexpr std::size_t kMinMeshBytes = kMinNodeBytes + 6 + 4;

} // namespace zora6
