/*
 * Checks the scene format by building small scenes in memory, writing them to bytes with
 * writeScene and loading those bytes back, so writer and loader are tested against each other.
 * Good scenes must compare equal after the trip. Bad ones are made by changing the scene before
 * writing or by patching the bytes afterwards, and must be refused with a fault text that names
 * the cause. The last tests write a real archive file and load through the program-wide archive
 * pointer, which the fixture must set before a test and clear after it. Loads that end the process
 * run inside death tests.
 */
#include "render3d/scene.h"

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "render3d/scene_geometry.h"
#include "render3d/scene_writer.h"
#include "resources/archive.h"
#include "resources/archive_writer.h"
#include "scene_fixtures.h"

namespace zora6 {
namespace {

using test::richScene;

// Where a chunk's four-letter tag first comes in a scene's bytes (their end when nowhere).
template <typename Bytes>
auto findTag(Bytes& bytes, std::string_view tag) {
    // The iterator comes from the caller's own container, so inserting or erasing bytes can
    // invalidate it; search again after such a change instead of keeping an old result.
    return std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
}

// The reason comes from the loader alone. When the writer refuses a scene it returns no bytes, and
// the loader then complains about the missing magic, so a "magic" reason here can really mean that
// the scene did not fit the format.
std::optional<Scene> roundTrip(const Scene& scene, std::string* why = nullptr) {
    const std::vector<std::uint8_t> bytes = writeScene(scene);
    return loadSceneFromBytes(bytes, why);
}

TEST(SceneFile, WrittenSceneLoadsBackFieldForField) {
    const Scene scene = richScene();
    std::string why;
    const std::optional<Scene> loaded = roundTrip(scene, &why);
    ASSERT_TRUE(loaded) << why;
    EXPECT_EQ(*loaded, scene);
    EXPECT_EQ(loaded->activeCamera, 0);
}

// The counts kept in 16 bits, at the widest the format holds and one past it: a scene the
// format cannot hold is refused by the writer, never written so that its own loader refuses
// it (64000 faces once came out as "negative face count -1536").
TEST(SceneFile, CountsAsWideAsTheFormatHoldsRoundTripAndWiderAreRefused) {
    // Corners 0, 2 and 1 exist in the four-corner squares of richScene, so only the number of
    // faces is under test and the loader's corner check stays quiet.
    const auto faces = [](std::size_t n) { return std::vector<Face>(n, Face{0, 2, 1}); };
    // Grows the arrays kept per corner together. Colours left at 4 would be padded with black on
    // load and no longer compare equal. The new corners use position 3, the last of the square's
    // four, so they stay in range.
    const auto corners = [](SceneMesh& m, std::size_t n) {
        m.cornerVertex.resize(n, 3);
        if (m.hasColours())
            m.cornerColour.resize(n, 0x00808080);
        if (m.hasTexcoords())
            m.cornerTexcoord.resize(n, 3);
    };
    const struct {
        const char* name;
        std::function<void(SceneMesh&)> change;
        const char* why; // empty: writes and loads back equal
    } cases[] = {
        {"32767 faces in a group", [&](SceneMesh& m) { m.groups[0].faces = faces(32767); }, ""},
        {"64000 faces in two groups",
         [&](SceneMesh& m) {
             // The limit applies to one group and not to the mesh: 2 x 32000 = 64000 faces pass
             // here, while 64000 in a single group are refused below.
             m.groups[0].faces = faces(32000);
             m.groups.push_back(m.groups[0]);
         },
         ""},
        {"32767 corners", [&](SceneMesh& m) { corners(m, 32767); }, ""},
        {"64000 faces in a group", [&](SceneMesh& m) { m.groups[0].faces = faces(64000); },
         "mesh 0, group 0: 64000 faces; the format holds 32767"},
        {"32768 faces in a group", [&](SceneMesh& m) { m.groups[0].faces = faces(32768); },
         "mesh 0, group 0: 32768 faces; the format holds 32767"},
        {"32768 corners", [&](SceneMesh& m) { corners(m, 32768); },
         "mesh 0: 32768 corners; the format holds 32767"},
        {"32768 groups", [](SceneMesh& m) { m.groups.resize(32768, m.groups[0]); },
         "mesh 0: 32768 groups; the format holds 32767"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = richScene();
        ASSERT_FALSE(scene.meshes.empty());
        ASSERT_FALSE(scene.meshes[0].groups.empty());
        c.change(scene.meshes[0]);
        std::string why;
        // The verdict and the text must agree: a scene that fits leaves the reason empty, and one
        // that does not gives the exact message with the mesh, the count and the limit.
        EXPECT_EQ(sceneFitsFormat(scene, why), std::string(c.why).empty());
        EXPECT_EQ(why, c.why);
        const std::vector<std::uint8_t> bytes = writeScene(scene);
        if (std::string(c.why).empty()) {
            const std::optional<Scene> loaded = loadSceneFromBytes(bytes, &why);
            ASSERT_TRUE(loaded) << why;
            EXPECT_TRUE(*loaded == scene);
        } else {
            // Refusal shows as an empty result and not as a truncated file, so a caller of
            // writeScene can tell the two apart by size.
            EXPECT_TRUE(bytes.empty());
        }
    }
}

// Keeps only the node and leaves the rest at its defaults. The cases without geometry or render
// description need this, because faces, positions or colours left in memory would have no place in
// the file and the loaded mesh would differ.
SceneMesh emptyMesh(const SceneNode& node) {
    SceneMesh mesh;
    mesh.node = node;
    return mesh;
}

// Every optional block of a mesh, written and read back; a wrong skip shifts everything after
// it, so the whole scene must still compare equal.
TEST(SceneFile, EveryMeshLayoutRoundTrips) {
    // Each case switches on one optional block or a related set, as flags and counts only. The
    // lambda edits a mesh that is already full, so it states just the difference.
    const struct {
        const char* name;
        std::function<void(SceneMesh&)> change;
    } cases[] = {
        {"extra words", [](SceneMesh& m) { m.layout.extraWords = true; }},
        {"source positions",
         [](SceneMesh& m) {
             m.layout.sourcePositions = true;
             m.layout.sourceVertexCount = 5;
         }},
        {"int32 source triples",
         [](SceneMesh& m) {
             m.layout.sourceFaceCount = 3;
             m.layout.sourcePositionIndices = true;
             m.layout.sourceTexcoordIndices = true;
             m.layout.sourceColourIndices = true;
             m.layout.sourceFaceBytes = true;
         }},
        {"int16 source triples",
         [](SceneMesh& m) {
             m.layout.sourceFaceCount = 3;
             // Same three faces and index blocks as the case before, now with 16-bit indices; a
             // loader that skipped them at 32-bit width would run too far and misread what
             // follows.
             m.layout.int16SourceIndices = true;
             m.layout.sourcePositionIndices = true;
             m.layout.sourceTexcoordIndices = true;
             m.layout.sourceColourIndices = true;
         }},
        {"source texture vertices and colours",
         [](SceneMesh& m) {
             m.layout.sourceTexcoordCount = 4;
             m.layout.sourceColourCount = 2;
         }},
        {"three-component texcoords",
         [](SceneMesh& m) {
             m.layout.threeComponentTexcoords = true;
             m.layout.sourceTexcoordCount = 3;
         }},
        {"group face floats", [](SceneMesh& m) { m.layout.groupFaceFloats = true; }},
        {"extra triples",
         [](SceneMesh& m) {
             m.layout.extraTriples = true;
             m.layout.extraTripleCount = 2;
         }},
        {"extra ints",
         [](SceneMesh& m) {
             m.layout.extraInts = true;
             m.layout.extraIntCount = 3;
         }},
        {"quads and tail",
         [](SceneMesh& m) {
             m.layout.quadCount = 2;
             m.layout.tailTripleCount = 4;
         }},
        {"no colours", [](SceneMesh& m) { m.cornerColour.clear(); }},
        {"no texcoords",
         [](SceneMesh& m) {
             // The corner indices point into the texcoords, so the two arrays are emptied
             // together.
             m.cornerTexcoord.clear();
             m.texcoords.clear();
         }},
        {"no render description",
         [](SceneMesh& m) {
             // Passing the mesh's own node is fine: emptyMesh copies it into a new mesh before the
             // assignment overwrites the old one.
             m = emptyMesh(m.node);
             m.layout.renderDescriptionAbsent = true;
             m.layout.sourceFaceCount = 2;
             m.layout.sourcePositionIndices = true;
         }},
        {"no geometry",
         [](SceneMesh& m) {
             m = emptyMesh(m.node);
             m.geometryAbsent = true;
             m.layout.extraWords = true;
             m.layout.tailTripleCount = 1;
         }},
    };
    for (const auto& c : cases) {
        // Mesh 0 has another mesh behind it and mesh 1 is the last, so a block skipped by the
        // wrong length is met both inside the mesh list and at its end.
        for (std::size_t meshIndex : {0u, 1u}) {
            Scene scene = richScene();
            // Both meshes carry everything, so each flag meets texcoords and colours.
            scene.meshes[meshIndex].cornerColour = {1, 2, 3, 4};
            // Reversed indices differ from the corner numbers at each corner, so a loader that
            // used the corner number instead of the stored index would fail the comparison.
            scene.meshes[meshIndex].cornerTexcoord = {3, 2, 1, 0};
            scene.meshes[meshIndex].texcoords = {{0.25f, -0.75f}, {1, 1}, {2, 2}, {3, 3}};
            // Runs after the colours and texcoords are filled in, because some cases clear them
            // again; in the other order those cases would test nothing.
            c.change(scene.meshes[meshIndex]);
            std::string why;
            const std::optional<Scene> loaded = roundTrip(scene, &why);
            ASSERT_TRUE(loaded) << c.name << ": " << why;
            EXPECT_EQ(*loaded, scene) << c.name << " in mesh " << meshIndex;
        }
    }
}

TEST(SceneFile, TexelsKeepOrSetTheirAlpha) {
    Scene scene;
    SceneTexture opaque = test::checkerTexture(1, 2);
    SceneTexture translucent = test::checkerTexture(2, 2);
    // The checker's texels all have alpha 0xFF. This one texel with 0x7F makes the second texture
    // need its alpha stored, while the first must come back with 0xFF throughout.
    translucent.texels[3] = 0x7F332211;
    scene.textures = {opaque, translucent};
    const std::vector<std::uint8_t> bytes = writeScene(scene);
    const std::optional<Scene> loaded = loadSceneFromBytes(bytes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->textures, scene.textures);
    // Channel bytes in file order b0, b1, b2 (then the alpha byte) land in bits 0-7, 8-15, 16-23.
    const std::uint8_t texel[] = {0x11, 0x22, 0x33, 0x7F};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(texel), std::end(texel)),
              bytes.end());
}

TEST(SceneFile, TexcoordVIsNegatedOnLoad) {
    Scene scene = richScene();
    scene.meshes[1].texcoords[1] = {0.25f, -0.75f};
    const std::vector<std::uint8_t> bytes = writeScene(scene);
    // The file holds +0.75; memory holds -0.75.
    std::uint8_t plus[4], minus[4];
    // 0.75 is exact in binary and its two signs differ in one bit, so comparing raw bytes tells
    // the stored sign without any rounding.
    const float p = 0.75f, m = -0.75f;
    std::memcpy(plus, &p, 4);
    std::memcpy(minus, &m, 4);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), plus, plus + 4), bytes.end());
    // This searches the whole file, not just the texcoords. It works because no other float in the
    // scene is -0.75; a new fixture value of -0.75 would break it.
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), minus, minus + 4), bytes.end());
    EXPECT_EQ(loadSceneFromBytes(bytes)->meshes[1].texcoords[1], (TexCoord{0.25f, -0.75f}));
}

TEST(SceneFile, CornerColoursPackTruncatedChannels) {
    // Channels are scaled by 255 and cut, not rounded: 0.5 x 255 = 127.5 gives 0x7F, and below
    // 0.999 x 255 = 254.745 gives 0xFE. The first argument lands in the lowest byte.
    EXPECT_EQ(packCornerColour(1.0f, 0.5f, 0.0f), 0x00007FFFu);
    EXPECT_EQ(packCornerColour(0.0f, 0.0f, 1.0f), 0x00FF0000u);
    EXPECT_EQ(packCornerColour(0.999f, 0.0f, 0.0f), 0x000000FEu);
    // Every channel value survives the writer's floats.
    Scene scene = richScene();
    SceneMesh& mesh = scene.meshes[0];
    mesh.cornerColour.clear();
    mesh.cornerVertex.clear();
    // The first and third channels count up while the second counts down, so all three pass
    // through 0 to 255; c = 1 gives 0x0001FE01. The writer stores (c + 0.5) / 255, and the half
    // keeps truncation on load from dropping to c - 1.
    for (Pixel c = 0; c < 256; ++c) {
        mesh.cornerColour.push_back(c | (255 - c) << 8 | c << 16);
        // Each colour needs a corner, since more colours than corners are refused. Position 0
        // exists, and the faces still find their corners 0 to 3.
        mesh.cornerVertex.push_back(0);
    }
    EXPECT_EQ(roundTrip(scene)->meshes[0].cornerColour, mesh.cornerColour);
}

TEST(SceneFile, FewerColoursThanCornersLeaveTheRestBlack) {
    Scene scene = richScene();
    SceneMesh& mesh = scene.meshes[0];
    mesh.cornerColour[2] = 0x00123456; // a triple of floats found nowhere else
    std::vector<std::uint8_t> bytes = writeScene(scene);
    // Rewrite mesh 0's colour count K from 4 to 2 and drop the two last colours (24 bytes).
    std::uint8_t colourTriple[12];
    for (int i = 0; i < 3; ++i) {
        // Must repeat the writer's arithmetic exactly, because the search below compares bytes.
        // For the lowest channel, 0x56 = 86 gives 86.5 / 255, about 0.339.
        const float f =
            (static_cast<float>((mesh.cornerColour[2] >> (8 * i)) & 0xFF) + 0.5f) / 255.0f;
        std::memcpy(colourTriple + 4 * i, &f, 4);
    }
    auto third = std::search(bytes.begin(), bytes.end(), colourTriple, colourTriple + 12);
    ASSERT_NE(third, bytes.end());
    // The match is the third colour. Going back over two colours of 12 bytes and the 4-byte count,
    // 28 bytes in all, reaches the count's low byte.
    const auto count = third - 12 * 2 - 4;
    // Guards the offset before anything is patched. The count is little-endian and small, so
    // changing this one byte from 4 to 2 changes the whole number.
    ASSERT_EQ(*count, 4);
    *count = 2;
    // Drops colours 2 and 3 so that the data matches the new count; bytes left over here would be
    // read as the next part of the mesh.
    bytes.erase(third, third + 24);
    std::string why;
    const std::optional<Scene> loaded = loadSceneFromBytes(bytes, &why);
    ASSERT_TRUE(loaded) << why;
    // The loaded array has one entry per corner, not one per stored colour: two colours from the
    // file, then two zeros.
    EXPECT_EQ(loaded->meshes[0].cornerColour,
              (std::vector<Pixel>{mesh.cornerColour[0], mesh.cornerColour[1], 0, 0}));
}

// --- the container ---------------------------------------------------------------------------

std::vector<std::uint8_t> bytesOf(std::initializer_list<const char*> parts) {
    // Copies the characters without their terminating zero. A part cannot hold a zero byte, since
    // strlen would stop there; use appendInt32 for numbers.
    std::vector<std::uint8_t> bytes;
    for (const char* part : parts) {
        bytes.insert(bytes.end(), part, part + std::strlen(part));
    }
    return bytes;
}

void appendInt32(std::vector<std::uint8_t>& bytes, std::int32_t value) {
    for (int i = 0; i < 4; ++i) {
        // Writes the low byte first: 12345 = 0x3039 becomes 39 30 00 00. The cast to unsigned
        // makes the shifts plain bit moves for negative values too, so -1 becomes four FF bytes.
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i)));
    }
}

// No chunk is required, not even MAIN. The header word must be present but its value is not kept,
// as 12345 leaves no trace in the loaded scene.
TEST(SceneFile, MagicAndHeaderAloneMakeAnEmptyScene) {
    std::vector<std::uint8_t> bytes = bytesOf({"ZCB!"});
    appendInt32(bytes, 12345);
    const std::optional<Scene> loaded = loadSceneFromBytes(bytes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, Scene{});
}

TEST(SceneFile, LiteCarriesNoPayload) {
    // Writer output already has "LITE" followed by "MESH"; here it is moved right before "CAMS".
    Scene scene;
    scene.cameras.push_back(test::forwardCamera(42));
    std::vector<std::uint8_t> bytes = writeScene(scene);
    const auto lite = findTag(bytes, "LITE");
    bytes.erase(lite, lite + 4);
    // Searched only after the erase, which moved the bytes and invalidated earlier iterators.
    const auto cams = findTag(bytes, "CAMS");
    // Two tags in a row: if the loader took any payload for the first, it would swallow the second
    // or run into "CAMS" and lose the camera.
    bytes.insert(cams, {'L', 'I', 'T', 'E', 'L', 'I', 'T', 'E'});
    const std::optional<Scene> loaded = loadSceneFromBytes(bytes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->cameras, scene.cameras);
}

TEST(SceneFile, EmptyNamesTakeOneByte) {
    Scene scene;
    scene.helpers.emplace_back();
    scene.helpers[0].id = 3;
    const std::optional<Scene> loaded = roundTrip(scene);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->helpers[0].name, "");
    EXPECT_EQ(loaded->helpers[0].id, 3);
}

TEST(SceneFile, LongestStringIs2047Bytes) {
    Scene scene;
    scene.helpers.emplace_back();
    scene.helpers[0].name = std::string(2047, 'n');
    EXPECT_TRUE(roundTrip(scene));
    // One byte over the limit. This length is not checked by the writer, which still produces a
    // file; the refusal and its text come from the loader.
    scene.helpers[0].name += 'n';
    std::string why;
    EXPECT_FALSE(roundTrip(scene, &why));
    EXPECT_NE(why.find("longer than 2047"), std::string::npos) << why;
}

// --- malformed scenes ------------------------------------------------------------------------

struct Malformed {
    // One bad input: a maker that is called only when its turn comes, and a fragment that the
    // loader's reason must contain.
    const char* name;
    std::function<std::vector<std::uint8_t>()> make;
    const char* why; // a piece of the fault text
};

// For faults the writer lets through, such as an index out of range. If the writer began to refuse
// one of them, it would return no bytes and the case would fail with a "magic" reason instead of
// its own.
std::vector<std::uint8_t> writeChanged(const std::function<void(Scene&)>& change) {
    Scene scene = richScene();
    change(scene);
    return writeScene(scene);
}

std::vector<std::uint8_t> richBytes() { return writeScene(richScene()); }

// Overwrites int32 number `field` of the MAIN chunk (0 is its leading word).
std::vector<std::uint8_t> patchMainCount(int field, std::int32_t value) {
    std::vector<std::uint8_t> bytes = richBytes();
    const auto main = findTag(bytes, "MAIN");
    // Skips the 4-byte tag, then whole 4-byte fields: field 11, the mesh count, starts 4 + 44 = 48
    // bytes after the start of the tag. Nothing else is adjusted, so the count no longer matches
    // the data behind it.
    auto at = main + 4 + 4 * field;
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
    }
    return bytes;
}

// The reason is checked along with the refusal, since a damaged file could be turned down for a
// fault other than the one the case is about.
TEST(SceneFile, MalformedScenesAreRejectedWithAReason) {
    const Malformed cases[] = {
        {"empty member", [] { return std::vector<std::uint8_t>{}; }, "magic"},
        {"bad magic",
         [] {
             auto b = richBytes();
             b[3] = '?';
             return b;
         },
         "magic"},
        {"magic without header word", [] { return bytesOf({"ZCB!"}); }, "header"},
        {"unknown tag",
         [] {
             auto b = richBytes();
             // Placed after the last chunk, where the loader expects either the end or another
             // tag.
             b.insert(b.end(), {'L', 'I', 'T', 'X'});
             return b;
         },
         "unknown chunk tag \"LITX\""},
        {"stray bytes",
         [] {
             auto b = richBytes();
             // Two bytes are too few for a four-letter tag, so they must be reported as stray and
             // not as an unknown chunk.
             b.push_back(0);
             b.push_back(0);
             return b;
         },
         "2 stray bytes"},
        {"ends inside a chunk",
         [] {
             auto b = richBytes();
             b.pop_back();
             return b;
         },
         "past the end"},
        {"ends inside a texture",
         [] {
             auto b = richBytes();
             b.resize(b.size() - 100);
             return b;
         },
         "TEXM"},
        {"chunk before MAIN",
         [] {
             // "head" merely fills the four bytes of the header word; the first real tag is then
             // "CAMS", with a camera count of 0.
             auto b = bytesOf({"ZCB!", "head", "CAMS"});
             appendInt32(b, 0);
             return b;
         },
         "before the MAIN"},
        {"negative mesh count", [] { return patchMainCount(11, -1); }, "negative mesh count"},
        {"mesh count beyond the member", [] { return patchMainCount(11, 1000000); },
         "past the end"},
        {"texture count beyond the member", [] { return patchMainCount(19, 50000); }, "texture"},
        {"face corner outside the corners",
         [] {
             // Corner 4 is the first one outside a square whose corners are 0 to 3, which tests
             // the edge of the range.
             return writeChanged([](Scene& s) { s.meshes[0].groups[0].faces[1] = Face{0, 2, 4}; });
         },
         "face corner 4 outside the 4 corners"},
        {"negative face corner",
         [] {
             return writeChanged([](Scene& s) { s.meshes[0].groups[0].faces[0] = Face{0, -1, 2}; });
         },
         "face corner -1"},
        {"corner position outside the positions",
         [] { return writeChanged([](Scene& s) { s.meshes[1].cornerVertex[3] = 4; }); },
         "corner position 4"},
        {"corner texcoord outside the texcoords",
         [] { return writeChanged([](Scene& s) { s.meshes[1].cornerTexcoord[0] = 9; }); },
         "corner texture coordinate 9"},
        {"group material outside the materials",
         [] { return writeChanged([](Scene& s) { s.meshes[0].groups[0].material = 2; }); },
         "group material 2"},
        {"more colours than corners",
         [] { return writeChanged([](Scene& s) { s.meshes[0].cornerColour.push_back(0); }); },
         "5 colours for 4 corners"},
        {"texture side not a power of two",
         [] {
             return writeChanged([](Scene& s) {
                 s.textures[0].width = 3;
                 s.textures[0].height = 8;
                 // 3 x 8 = 24 texels, so the texel count agrees with the sides and only the
                 // power-of-two rule can fail.
                 s.textures[0].texels.assign(24, 0);
             });
         },
         "3 x 8 is not a power of two"},
        {"texture of width 0 with texels",
         [] { return writeChanged([](Scene& s) { s.textures[0].width = 0; }); },
         "not a power of two"},
        {"controller with too few keys",
         [] { return writeChanged([](Scene& s) { s.controllers[0].keys.pop_back(); }); },
         "controller 0 has 2 keys for 3 frames"},
        {"controllers counted but never read",
         [] {
             Scene s;
             // One frame and one key make a valid scene, so the fault comes only from the bytes
             // cut out below.
             s.frameCount = 1;
             s.controllers.emplace_back();
             s.controllers[0].keys.emplace_back();
             auto b = writeScene(s);
             const auto ctrl = findTag(b, "CTRL");
             // Removes the whole chunk, tag included: 4 + 4 + 1 + 24 + 28 = 61 bytes, of which 28
             // are the key's seven floats. The cut must be exact, or the remains would be read as
             // a tag and fail for another reason. MAIN still counts one controller, which is left
             // without keys.
             b.erase(ctrl, ctrl + 4 + 4 + 1 + 6 * 4 + 28);
             return b;
         },
         "controller 0 has 0 keys for 1 frames"},
    };
    for (const Malformed& c : cases) {
        const std::vector<std::uint8_t> bytes = c.make();
        std::string why;
        EXPECT_FALSE(loadSceneFromBytes(bytes, &why)) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

// --- lookups ---------------------------------------------------------------------------------

TEST(SceneLookup, FindNodeSearchesCamerasThenMeshesThenHelpers) {
    Scene scene = richScene();
    // The helper now shares the camera's id and the two meshes share id 10, so the results show
    // the order between the lists and within one. Addresses are compared, because equal ids say
    // nothing about which node was found.
    scene.helpers[0].id = scene.cameras[0].node.id;
    scene.meshes[1].node.id = 10;
    EXPECT_EQ(findNode(scene, scene.cameras[0].node.id), &scene.cameras[0].node);
    EXPECT_EQ(findNode(scene, 10), &scene.meshes[0].node);
    // With an id of its own the helper can be found at last; until now the camera hid it.
    scene.helpers[0].id = 55;
    EXPECT_EQ(findNode(scene, 55), &scene.helpers[0]);
    EXPECT_EQ(findNode(scene, 12345), nullptr);
}

TEST(SceneLookup, FindTextureTakesTheFirstMatch) {
    Scene scene = richScene();
    scene.textures[1].id = scene.textures[0].id;
    EXPECT_EQ(findTexture(scene, 100), &scene.textures[0]);
    // -1 is the id richScene gives its untextured material, so looking it up must yield null and
    // not some texture.
    EXPECT_EQ(findTexture(scene, -1), nullptr);
}

// --- loading from the program archive --------------------------------------------------------

class SceneArchive : public ::testing::Test {
protected:
    void SetUp() override {
        // One file per process: ctest runs each test as its own process, side by side.
        path = std::string(ZORA6_BINARY_DIR) + "/render3d_scene_test-" + std::to_string(getpid()) +
               ".cfl";
        std::vector<std::uint8_t> bad = writeScene(richScene());
        // Only the first byte of the magic differs from the good member, which fixes the reason
        // the failure tests expect.
        bad[0] = 'X';
        // A failed assertion here skips the test body, but TearDown still runs; it copes with an
        // archive that was never opened.
        ASSERT_TRUE(
            writeArchiveFile(path, {{"good.zcb", writeScene(richScene())}, {"bad.zcb", bad}}));
        archive = openArchive(path, 0);
        ASSERT_TRUE(archive);
        setProgramArchive(archive.get());
    }
    void TearDown() override {
        // The program-wide pointer does not own the archive, so it is cleared before the fixture's
        // own pointer destroys it.
        setProgramArchive(nullptr);
        std::remove(path.c_str());
    }
    std::string path;
    std::unique_ptr<ResourceArchive> archive;
};

TEST_F(SceneArchive, LoadsAMemberThroughItsStream) {
    EXPECT_EQ(loadScene("good.zcb"), richScene());
    std::string why;
    // The absent member goes through tryLoadScene, which returns empty with a reason; loadScene
    // would end the test process.
    EXPECT_FALSE(tryLoadScene("absent.zcb", &why));
    EXPECT_NE(why.find("no such member"), std::string::npos);
}

// How the parent sees exit(-1): POSIX keeps the low 8 bits of a status, Windows all 32.
#ifdef _WIN32
constexpr int kSeenFailureStatus = kSceneFailureStatus;
#else
// With a status of -1 the parent sees 255.
constexpr int kSeenFailureStatus = kSceneFailureStatus & 0xFF;
#endif

TEST_F(SceneArchive, FailuresEndTheProcessWithOneLine) {
    // The exit happens in a child process, so the test run goes on. The pattern is matched against
    // the child's stderr, and its anchors at both ends allow this one line and nothing more.
    EXPECT_EXIT(loadScene("bad.zcb"), ::testing::ExitedWithCode(kSeenFailureStatus),
                "^zora6: bad.zcb: not a scene \\(no \"ZCB!\" magic\\)\n$");
    EXPECT_EXIT(loadScene("absent.zcb"), ::testing::ExitedWithCode(kSeenFailureStatus),
                "^zora6: absent.zcb: no such member");
}

TEST_F(SceneArchive, TheFailureHandlerRunsFirst) {
    EXPECT_EXIT(
        {
            setSceneFailureHandler([](const char* member, const char*) {
                // The handler is installed inside the child, so the parent and later tests keep
                // theirs. The anchored pattern below accepts only this line, so the usual "zora6:"
                // message must not appear beside it.
                std::fprintf(stderr, "restored, then %s\n", member);
            });
            loadScene("bad.zcb");
        },
        ::testing::ExitedWithCode(kSeenFailureStatus), "^restored, then bad.zcb\n$");
}

} // namespace
} // namespace zora6
