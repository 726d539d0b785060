#include "render3d/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render3d/clip.h"
#include "render3d/rasteriser.h"

namespace zora6 {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kAspect = 1.6f;
constexpr float kScreenScale = 80.0f; // both axes
constexpr float kScreenCentreX = 80.0f;
constexpr float kScreenCentreY = 50.0f;
// A face is kept when one of its corners lies strictly inside this rectangle (screen px).
constexpr float kFrameTestRight = 159.0f;
constexpr float kFrameTestBottom = 99.0f;

// One collected face, 44 bytes: its corners as indices into the frame's projected vertices
// (the first one's clip w is its depth key), its texture as an index into the frame's span
// textures (0: none, the face draws flat), its flat colour (flat faces only) and its corners'
// u and v in texels (textured faces only). The corners' positions are read from the vertices
// when the face is drawn, so a frame writes and reads a third of what whole corners would take.
struct FaceRecord {
    std::uint32_t vertices[3];
    std::uint32_t texture;
    Pixel colour;
    float u[3], v[3];
};

// Flags of a projected vertex, beside the outcode bits of clip.h (1-8): the two face tests
// taken on it.
constexpr std::int32_t kOutcodeBits = kOutsideTop | kOutsideBottom | kOutsideLeft | kOutsideRight;
constexpr std::int32_t kInsideFrameTest = 16; // strictly inside the frame test rectangle
constexpr std::int32_t kNearEnough = 32;      // -z beyond the camera's near clip

// A mesh vertex after projection, 24 bytes: its screen position (px) and its 16.16 form, its
// outcode and face test flags and its clip w, all worked out once per vertex instead of once per
// face corner (a closed mesh has about six face corners per vertex).
struct ProjectedVertex {
    float x, y;
    Fixed fixedX, fixedY;
    std::int32_t flags; // outcode | kInsideFrameTest | kNearEnough
    float w;
};
// What a face corner that names no vertex (an index out of range) reads: no flags, so it fails
// the depth test and its face is dropped.
constexpr ProjectedVertex kNoVertex{0.0f, 0.0f, 0, 0, 0, 0.0f};

// The face pool, shared by every scene and refilled by each call; the draw order (indices into
// the pool), the projected vertices of every mesh of the frame, one after another, and the
// textures the frame's face groups use (entry 0 none). The vectors only grow, so frames after
// the first allocate nothing.
// The pool's storage starts unwritten: every record is filled in whole before it is read, so
// the 2.8 MB stay untouched zero pages until faces use them, instead of being written over
// at program start (5 ms, most of it page faults, in every run).
union FacePoolStorage {
    constexpr FacePoolStorage() {}
    FaceRecord records[kFacePoolSize];
};
FacePoolStorage gFacePoolStorage;
FaceRecord (&gFacePool)[kFacePoolSize] = gFacePoolStorage.records;
int gFaceCount = 0;
// A face's place in the draw order: its depth key's bits and its index in the pool; the sort's
// second buffer.
struct DepthOrder {
    std::uint32_t bits; // depthBits(key), what the radix passes read
    std::uint32_t index;
};
DepthOrder gDepthOrder[kFacePoolSize];
DepthOrder gSortBuffer[kFacePoolSize];
const DepthOrder* gDrawOrder = gDepthOrder; // the sorted entries: gDepthOrder or gSortBuffer
std::vector<ProjectedVertex> gVertices;
std::size_t gVertexCount = 0; // the vertices of the frame so far (the array never shrinks)
std::vector<SpanTexture> gTextures;
std::size_t gTextureCount = 0; // the textures of the frame so far, entry 0 included
// Whether every depth key collected in this frame is finite (the radix sort needs numbers).
bool gFiniteKeys = true;
// The pixels the faces drawn so far in this frame have written (2400 bytes), when they are
// drawn nearest first.
Coverage gCoverage;
// The screen area of the faces collected (px, each face's clamped to the frame's): about the
// pixels a farthest-first pass writes.
float gPaintedArea = 0.0f;
// Above this painted area (four frames' worth) most of a farthest-first pass's writes would be
// painted over, so the faces are drawn nearest first into the coverage record instead, which
// bounds a frame's fill to one write per pixel. Below it the plain pass is cheaper: the show's
// scenes paint 1100-33000 px a frame (the dice about 4000, the tower up to 33000), mostly in
// spans of a few pixels, where the coverage bookkeeping costs more than the overdraw it saves.
constexpr float kNearestFirstArea = 4.0f * kFramePixels;
FillOrder gFillOrder = FillOrder::ByArea;

float faceDepthKey(std::uint32_t index) { return gVertices[gFacePool[index].vertices[0]].w; }

// As compareFaceDepth, on the two keys.
int compareDepthKeys(float a, float b) {
    const float d = b - a;
    if (d > 0.0f) {
        return -1;
    }
    if (d == 0.0f) {
        return 0;
    }
    return 1;
}

// Copies key k of every controller into the node it moves. Controllers whose node is missing,
// or whose keys end before k, are skipped.
void poseNodes(Scene& scene, int frame) {
    if (scene.frameCount <= 0) {
        return;
    }
    int k = frame % scene.frameCount;
    if (k < 0) {
        k += scene.frameCount;
    }
    for (const SceneController& controller : scene.controllers) {
        SceneNode* node = findNode(scene, controller.nodeId);
        if (node == nullptr || static_cast<std::size_t>(k) >= controller.keys.size()) {
            continue;
        }
        node->position = controller.keys[k].position;
        node->rotation = controller.keys[k].rotation;
    }
}

// Object matrix of a mesh: its rotation, then its translation, then view and projection.
Matrix4 objectMatrix(const SceneNode& node, const Matrix4& viewProjection) {
    Matrix4 world, step;
    identityMatrix(world);
    multiplyMatrix(world, world, rotationMatrix(step, node.rotation));
    multiplyMatrix(world, world,
                   translationMatrix(step, node.position.x, node.position.y, node.position.z));
    multiplyMatrix(world, world, viewProjection);
    return world;
}

bool insideFrameTest(const Vector4& v) {
    return v.x > 0.0f && v.x < kFrameTestRight && v.y > 0.0f && v.y < kFrameTestBottom;
}

#if defined(__GNUC__)
// Four floats in one register: a row of the object matrix. A point's clip coordinates are the
// rows scaled by x, y, z and summed lane by lane in transformPoint's order, so each lane is
// what transformPoint gives, bit for bit, for a quarter of the instructions.
typedef float Lanes __attribute__((vector_size(16)));

// The point's clip coordinates, and x / w and y / w.
void clipAndDivide(const Vector3& p, const Lanes rows[4], Vector4& clip, float& x, float& y) {
    const Lanes o = p.x * rows[0] + p.y * rows[1] + p.z * rows[2] + rows[3];
    const Lanes divided = o / Lanes{o[3], o[3], o[3], o[3]};
    clip = {o[0], o[1], o[2], o[3]};
    x = divided[0];
    y = divided[1];
}
#endif

// Projects every position of the mesh to screen x, y (px) after the frame's vertices so far,
// keeping clip w and the face tests. The model's x is mirrored before the transform. Returns
// where the mesh's vertices start.
std::size_t transformVertices(const SceneMesh& mesh, const Matrix4& world, float nearClip) {
    const std::size_t first = gVertexCount;
    gVertexCount += mesh.positions.size();
    if (gVertices.size() < gVertexCount) {
        gVertices.resize(gVertexCount);
    }
#if defined(__GNUC__)
    Lanes rows[4];
    for (int r = 0; r < 4; ++r) {
        rows[r] = Lanes{world.m[r][0], world.m[r][1], world.m[r][2], world.m[r][3]};
    }
#endif
    ProjectedVertex* out = gVertices.data() + first;
    for (const Vector3& p : mesh.positions) {
        Vector4 o;
        float x, y;
#if defined(__GNUC__)
        clipAndDivide(Vector3{-p.x, p.y, p.z}, rows, o, x, y);
#else
        transformPoint(o, Vector3{-p.x, p.y, p.z}, world);
        x = o.x / o.w;
        y = o.y / o.w;
#endif
        o.x = kScreenCentreX - x * kScreenScale;
        o.y = y * kScreenScale + kScreenCentreY;
        out->x = o.x;
        out->y = o.y;
        out->fixedX = toFixed(o.x);
        out->fixedY = toFixed(o.y);
        out->flags = computeOutcode(o.x, o.y) | (insideFrameTest(o) ? kInsideFrameTest : 0) |
                     (-o.z > nearClip ? kNearEnough : 0);
        out->w = o.w;
        ++out;
    }
    return first;
}

// A texture the span loop can address: sides of at least 1 and width x height texels.
bool usableImage(const SceneTexture& texture) {
    return texture.hasImage() && texture.width >= 1 && texture.height >= 1 &&
           static_cast<std::uint64_t>(texture.width) * static_cast<std::uint64_t>(texture.height) <=
               texture.texels.size();
}

// The texture a group's material names, or null when it has none or the texture has no
// usable image (then the group draws flat).
const SceneTexture* groupTexture(const Scene& scene, const FaceGroup& group) {
    if (group.material < 0 ||
        static_cast<std::size_t>(group.material) >= scene.materialTextureIds.size()) {
        return nullptr;
    }
    const SceneTexture* texture = findTexture(scene, scene.materialTextureIds[group.material]);
    return texture != nullptr && usableImage(*texture) ? texture : nullptr;
}

// The mesh's corner table and its projected vertices, with their sizes at hand (the face loop
// reads them for every corner).
struct CornerLookup {
    const std::int32_t* cornerVertex;
    std::size_t cornerCount;
    const ProjectedVertex* vertices;
    std::size_t vertexCount;

    // The projected vertex of a face corner, or kNoVertex when the corner or its vertex index
    // is out of range.
    const ProjectedVertex& operator()(std::int16_t corner) const {
        if (static_cast<std::size_t>(corner) >= cornerCount) { // a negative corner wraps round
            return kNoVertex;
        }
        const auto vertex = static_cast<std::uint32_t>(cornerVertex[corner]);
        return vertex < vertexCount ? vertices[vertex] : kNoVertex;
    }
};

// The mesh's texture coordinates by corner, with their sizes at hand.
struct TexcoordLookup {
    const std::int32_t* cornerTexcoord;
    std::size_t cornerCount;
    const TexCoord* texcoords;
    std::size_t texcoordCount;

    // The texture coordinate of a corner (in range), or (0, 0) when it has none.
    TexCoord operator()(std::int16_t corner) const {
        if (static_cast<std::size_t>(corner) >= cornerCount) {
            return {};
        }
        const auto index = static_cast<std::uint32_t>(cornerTexcoord[corner]);
        return index < texcoordCount ? texcoords[index] : TexCoord{};
    }
};

// The colour of a face: that of its first corner, or black for a mesh without colours.
Pixel faceColour(const SceneMesh& mesh, const Face& face) {
    const auto corner = static_cast<std::size_t>(face[0]);
    return corner < mesh.cornerColour.size() ? mesh.cornerColour[corner] : 0;
}

// The screen area of a triangle (px), at most the frame's.
float clampedArea(const ProjectedVertex& a, const ProjectedVertex& b, const ProjectedVertex& c) {
    const float twiceArea = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    return std::min(0.5f * std::abs(twiceArea), static_cast<float>(kFramePixels));
}

// The key's bits as an unsigned number in the keys' order: negative keys reversed below the
// positive ones, and -0 taken as +0 (they compare equal).
std::uint32_t depthBits(float key) {
    std::uint32_t bits;
    const float canonical = key + 0.0f;
    std::memcpy(&bits, &canonical, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Whether a fill of the face writes no pixel for sure: what fillsNoPixel of rasteriser.h
// says of its corners. Inside the window the 16.16 coordinates are below 2^24, so twice the
// area is exact as two products of differences.
bool surelyFillsNoPixel(const ProjectedVertex& a, const ProjectedVertex& b,
                        const ProjectedVertex& c) {
    if (((a.flags | b.flags | c.flags) & kOutcodeBits) != 0) {
        return false;
    }
    const std::int64_t twiceArea = std::int64_t{b.fixedX - a.fixedX} * (c.fixedY - a.fixedY) -
                                   std::int64_t{c.fixedX - a.fixedX} * (b.fixedY - a.fixedY);
    return twiceArea >= 0;
}

// Whether a face wholly inside the window spans no pixel row: the rasterisers' walk fills the
// rows from ceil(top) to before ceil(bottom), none when the two are equal. (One that crosses
// the border is left to the clipper.) About one face in ten of the dice scene is such a sliver.
bool spansNoRow(const ProjectedVertex& a, const ProjectedVertex& b, const ProjectedVertex& c) {
    if (((a.flags | b.flags | c.flags) & kOutcodeBits) != 0) {
        return false;
    }
    const Fixed top = std::min({a.fixedY, b.fixedY, c.fixedY});
    const Fixed bottom = std::max({a.fixedY, b.fixedY, c.fixedY});
    return fixedCeil(top) == fixedCeil(bottom);
}

// Whether the face passes the depth test (every corner's -z beyond the near clip) and the frame
// test (one corner strictly inside the frame) and has a depth key (a NaN w cannot be ordered).
bool passesFaceTests(const ProjectedVertex& a, const ProjectedVertex& b, const ProjectedVertex& c) {
    return (a.flags & b.flags & c.flags & kNearEnough) != 0 &&
           ((a.flags | b.flags | c.flags) & kInsideFrameTest) != 0 && !std::isnan(a.w);
}

// The group's texture as an entry of the frame's texture table (0 when it draws flat).
std::uint32_t addGroupTexture(const SceneTexture* texture) {
    if (texture == nullptr) {
        return 0;
    }
    if (gTextures.size() <= gTextureCount) {
        gTextures.resize(gTextureCount + 1);
    }
    gTextures[gTextureCount] =
        makeSpanTexture(texture->texels.data(), texture->width, texture->height);
    return static_cast<std::uint32_t>(gTextureCount++);
}

// Adds the faces of one mesh (its projected vertices from `first` on) that pass the face tests,
// with their entries of the draw order (depth key, index) in collection order. A face the
// rasterisers would fill nothing of for sure (a back face wholly inside the frame, or one that
// spans no pixel row) is left out of the sort and the drawing; the faces drawn, and their
// order, stay. A full pool takes no more faces.
// The count, the painted area and the keys' test are kept in locals while the loop runs: the
// compiler would otherwise reload and store them around every record written (they could
// alias its fields).
void collectFaces(const Scene& scene, const SceneMesh& mesh, std::size_t first) {
    const ProjectedVertex* vertices = gVertices.data();
    const CornerLookup vertexOf{mesh.cornerVertex.data(), mesh.cornerVertex.size(),
                                vertices + first, mesh.positions.size()};
    const TexcoordLookup texcoordOf{mesh.cornerTexcoord.data(), mesh.cornerTexcoord.size(),
                                    mesh.texcoords.data(), mesh.texcoords.size()};
    int count = gFaceCount;
    float paintedArea = gPaintedArea;
    bool finiteKeys = gFiniteKeys;
    for (const FaceGroup& group : mesh.groups) {
        const SceneTexture* texture = groupTexture(scene, group);
        const std::uint32_t textureIndex = addGroupTexture(texture);
        const float width = texture != nullptr ? static_cast<float>(texture->width) : 0.0f;
        const float height = texture != nullptr ? static_cast<float>(texture->height) : 0.0f;
        for (const Face& face : group.faces) {
            if (count >= kFacePoolSize) {
                break;
            }
            const ProjectedVertex& a = vertexOf(face[0]);
            const ProjectedVertex& b = vertexOf(face[1]);
            const ProjectedVertex& c = vertexOf(face[2]);
            if (!passesFaceTests(a, b, c) || surelyFillsNoPixel(a, b, c)) {
                continue;
            }
            // The painted area counts the slivers (it picks the fill order, as it always has).
            paintedArea += clampedArea(a, b, c);
            if (spansNoRow(a, b, c)) {
                continue;
            }
            FaceRecord& record = gFacePool[count];
            record.vertices[0] = static_cast<std::uint32_t>(&a - vertices);
            record.vertices[1] = static_cast<std::uint32_t>(&b - vertices);
            record.vertices[2] = static_cast<std::uint32_t>(&c - vertices);
            record.texture = textureIndex;
            finiteKeys = finiteKeys && std::isfinite(a.w);
            gDepthOrder[count] = {depthBits(a.w), static_cast<std::uint32_t>(count)};
            ++count;
            if (texture == nullptr) {
                record.colour = faceColour(mesh, face);
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                const TexCoord t = texcoordOf(face[i]);
                record.u[i] = width * t.u;
                record.v[i] = height * t.v;
            }
        }
    }
    gFaceCount = count;
    gPaintedArea = paintedArea;
    gFiniteKeys = finiteKeys;
}

// Puts count entries in ascending key order, equal keys in ascending index (the order the faces
// were collected in), so every standard library paints the same frame: what std::sort by
// compareDepthKeys with the index as tie-break gives for keys that are numbers. A stable radix
// sort, one byte of the key per pass (entries start in index order), for the thousands of
// faces a scene has; a pass whose byte is the same in every key would keep the order, so it is
// skipped (the top byte of a scene's depths mostly is). Keys that are not all numbers (one is
// an infinity: `numbers` is false) take that std::sort. Returns where the sorted entries are:
// order or buffer, whichever the last pass wrote.
const DepthOrder* sortByDepth(DepthOrder* order, DepthOrder* buffer, int count, bool numbers) {
    if (!numbers) {
        std::sort(order, order + count, [](const DepthOrder& a, const DepthOrder& b) {
            const int c = compareDepthKeys(faceDepthKey(a.index), faceDepthKey(b.index));
            return c < 0 || (c == 0 && a.index < b.index);
        });
        return order;
    }
    if (count < 2) {
        return order;
    }
    constexpr int kPasses = 4;
    int counts[kPasses][256] = {};
    for (int i = 0; i < count; ++i) {
        for (int pass = 0; pass < kPasses; ++pass)
            ++counts[pass][(order[i].bits >> (8 * pass)) & 0xFF];
    }
    DepthOrder* from = order;
    DepthOrder* to = buffer;
    for (int pass = 0; pass < kPasses; ++pass) {
        const int shift = 8 * pass;
        if (counts[pass][(from[0].bits >> shift) & 0xFF] == count) {
            continue;
        }
        int start[256];
        int sum = 0;
        for (int b = 0; b < 256; ++b) {
            start[b] = sum;
            sum += counts[pass][b];
        }
        for (int i = 0; i < count; ++i)
            to[start[(from[i].bits >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    return from;
}

// The face's corners as the rasterisers take them, from its projected vertices (u and v 0).
void faceCorners(const FaceRecord& face, TriangleCorner corners[3]) {
    for (int i = 0; i < 3; ++i) {
        const ProjectedVertex& p = gVertices[face.vertices[i]];
        corners[i] = {p.x, p.y, 0.0f, 0.0f, p.fixedX, p.fixedY, p.flags & kOutcodeBits};
    }
}

void drawFace(const FaceRecord& face, Coverage* coverage) {
    TriangleCorner corners[3];
    faceCorners(face, corners);
    if (face.texture == 0) {
        drawFlatFace(corners, face.colour, coverage);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        corners[i].u = face.u[i];
        corners[i].v = face.v[i];
    }
    drawTexturedFace(corners, gTextures[face.texture], coverage);
}

// How many faces ahead of the one drawn the draw loops fetch a record: the sorted order visits
// the pool at random, and a record's first read otherwise waits on memory.
constexpr int kFetchAhead = 4;

void fetchRecord(int order) {
#if defined(__GNUC__)
    if (order >= 0 && order < gFaceCount) {
        // A record may span two 64-byte lines.
        const char* record = reinterpret_cast<const char*>(&gFacePool[gDrawOrder[order].index]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + sizeof(FaceRecord) - 1);
    }
#else
    (void)order;
#endif
}

// Draws the sorted faces farthest first (the order's start first), each over the ones before.
void drawFarthestFirst() {
    for (int i = 0; i < gFaceCount; ++i) {
        fetchRecord(i + kFetchAhead);
        drawFace(gFacePool[gDrawOrder[i].index], nullptr);
    }
}

// Draws the sorted faces nearest first (the order's end first), each into the pixels the nearer
// ones left: the frame drawFarthestFirst gives, every pixel written once. Faces are opaque
// (flat colours and texels copied unchanged), so nothing a nearer face covers can show through.
void drawNearestFirst(bool quickHiddenTests) {
    clearCoverage(gCoverage, quickHiddenTests);
    for (int i = gFaceCount - 1; i >= 0; --i) {
        fetchRecord(i - kFetchAhead);
        drawFace(gFacePool[gDrawOrder[i].index], &gCoverage);
    }
}

} // namespace

CameraMatrices setupCamera(const Scene& scene) {
    const SceneCamera& camera = scene.cameras[scene.activeCamera];
    CameraMatrices result;
    Matrix4& view = result.view;
    Matrix4 rotation;
    transposeMatrix(view, rotationMatrix(rotation, camera.node.rotation));
    // The view's y axis is the camera's z axis, its z axis the camera's y axis negated.
    Vector4 column1, column2;
    getColumn(1, view, column1);
    getColumn(2, view, column2);
    setColumn(1, view, column2);
    setColumn(2, view, Vector4{-column1.x, -column1.y, -column1.z, column1.w});
    const Vector3& p = camera.node.position;
    for (int j = 0; j < 3; ++j) {
        view.m[3][j] = -(p.x * view.m[0][j] + p.y * view.m[1][j] + p.z * view.m[2][j]);
    }
    perspectiveMatrix(result.projection, camera.fov * kDegreesToRadians, kAspect, camera.nearClip,
                      -camera.farClip);
    return result;
}

int compareFaceDepth(std::uint32_t a, std::uint32_t b) {
    return compareDepthKeys(faceDepthKey(a), faceDepthKey(b));
}

int collectedFaceCount() { return gFaceCount; }

void setFillOrder(FillOrder order) { gFillOrder = order; }

void renderScene(int frame, FrameBuffer& frameBuffer, Scene& scene) {
    poseNodes(scene, frame);
    gFaceCount = 0;
    gPaintedArea = 0.0f;
    gFiniteKeys = true;
    gVertexCount = 0;
    gTextureCount = 1;
    if (scene.activeCamera < 0 ||
        static_cast<std::size_t>(scene.activeCamera) >= scene.cameras.size()) {
        return;
    }
    const CameraMatrices camera = setupCamera(scene);
    Matrix4 viewProjection;
    multiplyMatrix(viewProjection, camera.view, camera.projection);
    const float nearClip = scene.cameras[scene.activeCamera].nearClip;
    for (const SceneMesh& mesh : scene.meshes) {
        const std::size_t first =
            transformVertices(mesh, objectMatrix(mesh.node, viewProjection), nearClip);
        collectFaces(scene, mesh, first);
    }
    gDrawOrder = sortByDepth(gDepthOrder, gSortBuffer, gFaceCount, gFiniteKeys);

    FrameBuffer* previousTarget = targetFrame();
    setTargetFrame(&frameBuffer);
    const bool nearestFirst = gFillOrder == FillOrder::ByArea
                                  ? gPaintedArea > kNearestFirstArea
                                  : gFillOrder != FillOrder::FarthestFirst;
    if (nearestFirst) {
        drawNearestFirst(gFillOrder != FillOrder::NearestFirstPlain);
    } else {
        drawFarthestFirst();
    }
    setTargetFrame(previousTarget);
}

} // namespace zora6
