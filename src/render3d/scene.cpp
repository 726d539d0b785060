/*
 * Turns the bytes of one scene member into a Scene, or into a single fault text. The two
 * non-exiting loaders wrap their bytes in a SceneReader and pass it to readScene, which checks the
 * magic and then dispatches tagged chunks through a table until the data ends or a fault is
 * recorded. The MAIN chunk sizes the scene's arrays and the later chunks fill them, taking their
 * record counts from those sizes. The reader's fault string is the shared error state: once it is
 * set, reads yield zeros and the loops stop. The lookups at the end are linear searches over a
 * finished scene.
 */
#include "render3d/scene.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render3d/scene_geometry.h"

namespace zora6 {

namespace {

constexpr char kSceneMagic[4] = {'Z', 'C', 'B', '!'};
constexpr std::size_t kTagBytes = 4;

// Encoded sizes behind the "MAIN" count checks and the per-record skips.
constexpr std::size_t kCameraTail = 1 + 4 * 4 + 4 + 2 * 4 + 2 * 4; // after the node block
// 61 node bytes plus the 37 of the tail make 98. These minimums must follow any change to the
// matching chunk reader, or the count checks turn down scenes that would fit.
constexpr std::size_t kMinCameraBytes = kMinNodeBytes + kCameraTail;
constexpr std::size_t kMinHelperBytes = kMinNodeBytes + 1;
// An empty name is just its zero byte, followed by six int32 words: 25 bytes for a controller
// without keys.
constexpr std::size_t kMinControllerBytes = 1 + 6 * 4;
constexpr std::size_t kNodeKeyBytes = 7 * 4;

void printSceneFailure(const char* member, const char* why) {
    std::fprintf(stderr, "zora6: %s: %s\n", member, why);
    std::fflush(stderr);
}

// Never null: setSceneFailureHandler swaps a null for the default, so loadScene calls it without a
// test.
SceneFailureHandler gFailureHandler = printSceneFailure;

// Reads n bytes through the stream after checking that they are there; zeros once a fault is
// recorded.
bool readRaw(SceneReader& reader, void* out, std::size_t n) {
    if (sceneFailed(reader) || sceneBytesLeft(reader) < n) {
        // The output is cleared on failure too, so callers that ignore the result, as most of the
        // primitives below do, still work on defined values.
        std::memset(out, 0, n);
        if (!sceneFailed(reader)) {
            sceneFail(reader, "a value runs past the end of the member");
        }
        return false;
    }
    streamRead(out, 1, n, reader.stream.get());
    return true;
}

std::uint32_t readUint32(SceneReader& reader) {
    std::uint8_t b[4];
    readRaw(reader, b, sizeof b);
    // Assembled byte by byte, so the result does not depend on the host's byte order. The top byte
    // is widened to unsigned first because a value of 0x80 or more shifted by 24 does not fit an
    // int.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Makes a tag fit to appear in a fault text: bytes outside printable ASCII, quotes and backslashes
// become \xNN. The bytes 4D 41 0A 4E give MA\x0AN.
std::string printableTag(const char* tag) {
    std::string text;
    for (std::size_t i = 0; i < kTagBytes; ++i) {
        const auto c = static_cast<unsigned char>(tag[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

// Each count is tested alone against the same remaining bytes. With 980 bytes left, 10 cameras of
// 98 bytes and 15 helpers of 62 would both pass, though not both fit. The check thus bounds the
// allocations; a real shortfall shows up when the records are read.
void readMainChunk(SceneReader& reader, Scene& scene) {
    readInt32(reader); // leading word
    readInt32(reader);
    scene.frameCount = readInt32(reader);
    sceneSkip(reader, 2 + 6, 4, "MAIN fields");
    const std::int32_t meshCount = readInt32(reader);
    readInt32(reader);
    const std::int32_t cameraCount = readInt32(reader);
    sceneSkip(reader, 2, 4, "MAIN fields");
    const std::int32_t helperCount = readInt32(reader);
    const std::int32_t controllerCount = readInt32(reader);
    const std::int32_t materialCount = readInt32(reader);
    const std::int32_t textureCount = readInt32(reader);
    sceneSkip(reader, 2, 4, "MAIN fields");
    // Each count must fit in what follows: its records come in later chunks.
    if (!sceneExpect(reader, meshCount, kMinMeshBytes, "mesh") ||
        !sceneExpect(reader, cameraCount, kMinCameraBytes, "camera") ||
        !sceneExpect(reader, helperCount, kMinHelperBytes, "helper") ||
        !sceneExpect(reader, controllerCount, kMinControllerBytes, "controller") ||
        !sceneExpect(reader, materialCount, kMinMaterialBytes, "material") ||
        !sceneExpect(reader, textureCount, kMinTextureBytes, "texture")) {
        return;
    }
    // Reached only when all six counts have passed, so no vector is sized from an unchecked count.
    scene.meshes.assign(meshCount, {});
    scene.cameras.assign(cameraCount, {});
    scene.controllers.assign(controllerCount, {});
    scene.helpers.assign(helperCount, {});
    scene.textures.assign(textureCount, {});
    scene.materialTextureIds.assign(materialCount, 0);
}

// The chunk carries no count that is used: it holds as many records as MAIN announced. The tail
// read here, 1 + 12 + 24 bytes, has to add up to kCameraTail.
void readCameraChunk(SceneReader& reader, Scene& scene) {
    scene.activeCamera = 0;
    readInt32(reader);
    for (std::size_t i = 0; i < scene.cameras.size() && !sceneFailed(reader); ++i) {
        SceneCamera& camera = scene.cameras[i];
        readNode(reader, camera.node);
        readByte(reader);
        camera.fov = readFloat(reader);
        camera.nearClip = readFloat(reader);
        camera.farClip = readFloat(reader);
        sceneSkip(reader, 1, 4 + 4 + 2 * 4 + 2 * 4, "camera fields");
    }
}

void readHelperChunk(SceneReader& reader, Scene& scene) {
    readInt32(reader);
    for (std::size_t i = 0; i < scene.helpers.size() && !sceneFailed(reader); ++i) {
        readNode(reader, scene.helpers[i]);
        readByte(reader);
    }
}

void readControllerChunk(SceneReader& reader, Scene& scene) {
    readInt32(reader);
    for (std::size_t i = 0; i < scene.controllers.size() && !sceneFailed(reader); ++i) {
        SceneController& controller = scene.controllers[i];
        readString(reader);
        readInt32(reader);
        controller.nodeId = readInt32(reader);
        readInt32(reader);
        readInt32(reader);
        const std::int32_t keyCount = readInt32(reader);
        readInt32(reader);
        // Must come before the resize, which would otherwise allocate whatever the file claims.
        // Once it passes, all the keys are known to be present, so the loop below needs no fault
        // test.
        if (!sceneExpect(reader, keyCount, kNodeKeyBytes, "key")) {
            return;
        }
        controller.keys.resize(keyCount);
        for (NodeKey& key : controller.keys) {
            key.position = readVector3(reader);
            key.rotation = readQuaternion(reader);
        }
    }
}

void readLiteChunk(SceneReader&, Scene&) {
    // No payload: the next four bytes are the next tag.
}

using ChunkReader = void (*)(SceneReader&, Scene&);
struct ChunkKind {
    // One byte longer than a tag so that a string literal can initialise it; only the first four
    // bytes are compared.
    char tag[kTagBytes + 1];
    ChunkReader read;
    bool needsMain; // reads the counts or fills the arrays of "MAIN"
};

constexpr ChunkKind kChunkKinds[] = {
    {"MAIN", readMainChunk, false},      {"LITE", readLiteChunk, false},
    {"CAMS", readCameraChunk, true},     {"HELP", readHelperChunk, true},
    {"CTRL", readControllerChunk, true}, {"MESH", readMeshChunk, true},
    {"MATL", readMaterialChunk, true},   {"TEXM", readTextureChunk, true},
};

// Dispatches one chunk by its tag; a tag that is not one of the eight is a fault.
void readChunk(SceneReader& reader, Scene& scene, const char* tag, bool& haveMain) {
    const std::string name = printableTag(tag);
    for (const ChunkKind& kind : kChunkKinds) {
        if (std::memcmp(tag, kind.tag, kTagBytes) != 0) {
            continue;
        }
        // Set before the order check and the reader, so that faults from either name this chunk.
        reader.where = name + " chunk";
        if (kind.needsMain && !haveMain) {
            sceneFail(reader, "comes before the MAIN chunk");
            return;
        }
        kind.read(reader, scene);
        // Set even if the MAIN reader failed, which does no harm because the recorded fault ends
        // the loop in readScene.
        haveMain = haveMain || kind.read == readMainChunk;
        return;
    }
    // Still names the previous chunk or the header at this point; cleared so that the fault is not
    // blamed on it.
    reader.where.clear();
    sceneFail(reader, "unknown chunk tag \"" + name + "\"");
}

// The renderer indexes every controller's keys with the frame number modulo frameCount.
void checkControllerKeys(SceneReader& reader, const Scene& scene) {
    // Runs after the last chunk, when both the frame count and the keys are final. With frameCount
    // 100, a controller with 99 keys is a fault and one with 120 is accepted. A controller that no
    // CTRL chunk filled has 0 keys and fails for any positive frameCount.
    for (std::size_t i = 0; i < scene.controllers.size(); ++i) {
        const std::size_t keys = scene.controllers[i].keys.size();
        if (static_cast<std::int64_t>(keys) < scene.frameCount) {
            reader.where = "CTRL chunk";
            sceneFail(reader, "controller " + std::to_string(i) + " has " + std::to_string(keys) +
                                  " keys for " + std::to_string(scene.frameCount) + " frames");
            return;
        }
    }
}

std::optional<Scene> readScene(SceneReader& reader, std::string* why) {
    Scene scene;
    char magic[kTagBytes];
    if (!readRaw(reader, magic, kTagBytes) || std::memcmp(magic, kSceneMagic, kTagBytes) != 0) {
        // A member shorter than four bytes has already recorded a fault, and sceneFail keeps the
        // first one. Clearing it lets short and wrong magics report the same text.
        reader.fault.clear();
        reader.where.clear();
        sceneFail(reader, "not a scene (no \"ZCB!\" magic)");
    }
    readInt32(reader); // header word
    bool haveMain = false;
    while (!sceneFailed(reader) && sceneBytesLeft(reader) > 0) {
        // One to three bytes cannot hold a tag. Testing here gives a more exact message than the
        // failed read would.
        if (sceneBytesLeft(reader) < kTagBytes) {
            reader.where.clear();
            sceneFail(reader,
                      std::to_string(sceneBytesLeft(reader)) + " stray bytes after the last chunk");
            break;
        }
        char tag[kTagBytes];
        readRaw(reader, tag, kTagBytes);
        readChunk(reader, scene, tag, haveMain);
    }
    if (!sceneFailed(reader)) {
        checkControllerKeys(reader, scene);
    }
    // The stream is given up here on success and failure alike. Only the fault may be consulted
    // afterwards, since sceneBytesLeft dereferences the stream.
    closeStream(std::move(reader.stream));
    if (sceneFailed(reader)) {
        if (why != nullptr) {
            *why = reader.fault;
        }
        return std::nullopt;
    }
    return scene;
}

} // namespace

// The text doubles as the flag, so a recorded fault must never be an empty string.
bool sceneFailed(const SceneReader& reader) { return !reader.fault.empty(); }

// Returning false lets a checking function record and report failure in one statement. A typical
// result is "CTRL chunk: negative key count -1".
bool sceneFail(SceneReader& reader, const std::string& why) {
    if (reader.fault.empty()) {
        reader.fault = reader.where.empty() ? why : reader.where + ": " + why;
    }
    return false;
}

std::size_t sceneBytesLeft(const SceneReader& reader) {
    const MemoryStream& stream = *reader.stream;
    // A position at or beyond the end counts as nothing left; a plain subtraction there could turn
    // into a huge unsigned number.
    return stream.position < stream.size ? static_cast<std::size_t>(stream.size - stream.position)
                                         : 0;
}

std::int32_t readInt32(SceneReader& reader) {
    return static_cast<std::int32_t>(readUint32(reader));
}

std::int32_t readInt16(SceneReader& reader) {
    std::uint8_t b[2];
    readRaw(reader, b, sizeof b);
    // The narrowing cast brings in the sign: the bytes FE FF form 0xFFFE, which becomes -2.
    return static_cast<std::int16_t>(b[0] | (b[1] << 8));
}

std::uint8_t readByte(SceneReader& reader) {
    std::uint8_t b = 0;
    readRaw(reader, &b, 1);
    return b;
}

float readFloat(SceneReader& reader) {
    const std::uint32_t bits = readUint32(reader);
    float value;
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0, not
    // 1065353216.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Vector3 readVector3(SceneReader& reader) {
    Vector3 v;
    v.x = readFloat(reader);
    v.y = readFloat(reader);
    v.z = readFloat(reader);
    return v;
}

Quaternion readQuaternion(SceneReader& reader) {
    Quaternion q;
    q.x = readFloat(reader);
    q.y = readFloat(reader);
    q.z = readFloat(reader);
    q.w = readFloat(reader);
    return q;
}

std::string readString(SceneReader& reader) {
    std::string text;
    for (;;) {
        if (sceneFailed(reader)) {
            return {};
        }
        // Tested before the read so that an unterminated string gets its own message instead of
        // the general one from readRaw.
        if (sceneBytesLeft(reader) == 0) {
            sceneFail(reader, "a string runs past the end of the member");
            return {};
        }
        const char c = static_cast<char>(readByte(reader));
        if (c == '\0') {
            return text;
        }
        // Comes after the test for the zero byte, so 2047 bytes followed by a zero are accepted
        // and only a further non-zero byte is a fault.
        if (text.size() == kSceneStringLimit - 1) {
            sceneFail(reader, "a string is longer than " + std::to_string(kSceneStringLimit - 1) +
                                  " bytes");
            return {};
        }
        text += c;
    }
}

// The discarded reads keep the stream in step with the record. The field order and sizes here have
// to agree with kMinNodeBytes, in which both strings count as one byte.
void readNode(SceneReader& reader, SceneNode& node) {
    node.name = readString(reader);
    node.id = readInt32(reader);
    readInt32(reader);
    readInt32(reader);
    readByte(reader);
    node.position = readVector3(reader);
    node.rotation = readQuaternion(reader);
    node.scale = readVector3(reader);
    readInt32(reader);
    readByte(reader);
    readByte(reader);
    node.secondName = readString(reader);
}

bool sceneExpect(SceneReader& reader, std::int64_t count, std::size_t itemSize, const char* what) {
    if (sceneFailed(reader)) {
        return false;
    }
    if (count < 0) {
        return sceneFail(reader,
                         std::string("negative ") + what + " count " + std::to_string(count));
    }
    const std::size_t left = sceneBytesLeft(reader);
    // Divides rather than multiplies, so a huge count cannot overflow. With 1000 bytes left and 98
    // per item the quotient is 10: a count of 10 passes and 11 is a fault. Negative counts are
    // gone by now, which makes the unsigned cast exact, and the zero test guards the division.
    if (itemSize != 0 && static_cast<std::uint64_t>(count) > left / itemSize) {
        return sceneFail(reader, std::to_string(count) + " x " + what + " (" +
                                     std::to_string(itemSize) +
                                     " bytes each) runs past the end of the member (" +
                                     std::to_string(left) + " bytes left)");
    }
    return true;
}

bool sceneSkip(SceneReader& reader, std::int64_t count, std::size_t itemSize, const char* what) {
    if (!sceneExpect(reader, count, itemSize, what)) {
        return false;
    }
    // The check above bounds the product by the bytes left, so the seek cannot pass the end of the
    // stream.
    streamSeek(reader.stream.get(), static_cast<std::int32_t>(count * itemSize), seekFromCurrent);
    return true;
}

std::optional<Scene> tryLoadScene(const char* name, std::string* why) {
    std::unique_ptr<MemoryStream> stream = openStream(name);
    if (!stream) {
        if (why != nullptr) {
            *why = "no such member in the archive, or it cannot be decoded";
        }
        return std::nullopt;
    }
    SceneReader reader;
    reader.stream = std::move(stream);
    return readScene(reader, why);
}

std::optional<Scene> loadSceneFromBytes(std::span<const std::uint8_t> bytes, std::string* why) {
    // The stream's size is an int32, so a longer span could not be represented.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        if (why != nullptr) {
            *why = "scene: larger than 2 GiB";
        }
        return std::nullopt;
    }
    SceneReader reader;
    reader.stream = std::make_unique<MemoryStream>();
    // The stream gets its own copy, so the caller's bytes are not referenced after the call.
    reader.stream->data.assign(bytes.begin(), bytes.end());
    reader.stream->size = static_cast<std::int32_t>(bytes.size());
    return readScene(reader, why);
}

Scene loadScene(const char* name) {
    std::string why;
    std::optional<Scene> scene = tryLoadScene(name, &why);
    if (scene) {
        return std::move(*scene);
    }
    // The text belongs to a local string: a handler that wants to keep it must copy it.
    gFailureHandler(name, why.c_str());
    std::exit(kSceneFailureStatus);
}

void setSceneFailureHandler(SceneFailureHandler handler) {
    gFailureHandler = handler != nullptr ? handler : printSceneFailure;
}

SceneNode* findNode(Scene& scene, std::int32_t id) {
    // The cast to const selects the other overload; without it this function would call itself
    // forever. Dropping const again is sound because the caller passed a mutable scene.
    return const_cast<SceneNode*>(findNode(static_cast<const Scene&>(scene), id));
}

// The result points into the scene's own vectors, so it lasts only until the vector holding it is
// resized or the scene is destroyed. If a camera and a mesh share an id, the camera's node is
// returned.
const SceneNode* findNode(const Scene& scene, std::int32_t id) {
    for (const SceneCamera& camera : scene.cameras) {
        if (camera.node.id == id) {
            return &camera.node;
        }
    }
    for (const SceneMesh& mesh : scene.meshes) {
        if (mesh.node.id == id) {
            return &mesh.node;
        }
    }
    for (const SceneNode& helper : scene.helpers) {
        if (helper.id == id) {
            return &helper;
        }
    }
    return nullptr;
}

// The pointer refers to an element of scene.textures and has the same limited life as a node from
// findNode. Callers must allow for null, as an id may match no texture.
const SceneTexture* findTexture(const Scene& scene, std::int32_t id) {
    for (const SceneTexture& texture : scene.textures) {
        if (texture.id == id) {
            return &texture;
        }
    }
    return nullptr;
}

} // namespace zora6
