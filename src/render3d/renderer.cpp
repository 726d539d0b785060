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

// One collected face: its corners as the rasterisers take them (u and v in texels for a
// textured face), the clip w of its first corner (its depth key), its texture as the span loop
// addresses it (no texels: the face draws flat) and its flat colour.
struct FaceRecord {
    SpanTexture texture; // first: the draw loop reads it before the corners
    Pixel colour;
    float depth;
    TriangleCorner corners[3];
};

// A mesh vertex after projection: its screen position as a triangle corner (x, y in px, their
// 16.16 form and outcode), its clip w and the two face tests on it, all worked out once per
// vertex instead of once per face corner (a closed mesh has about six face corners per vertex).
struct ProjectedVertex {
    TriangleCorner corner;
    float w;
    bool insideFrameTest; // strictly inside the frame test rectangle
    bool nearEnough;      // -z beyond the camera's near clip
};

// The face pool, shared by every scene and refilled by each call; the draw order (indices into
// the pool) and the projected vertices of the mesh at hand. The vertex array only grows, so
// frames after the first allocate nothing.
// The pool's storage starts unwritten: every record is filled in whole before it is read, so
// the 7.7 MB stay untouched zero pages until faces use them, instead of being written over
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
std::vector<ProjectedVertex> gTransformed;
std::size_t gTransformedCount = 0; // the vertices of the mesh at hand (the array never shrinks)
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

float faceDepthKey(std::uint32_t index) { return gFacePool[index].depth; }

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

// Projects every position of the mesh to screen x, y (px) keeping clip z and w. The model's x
// is mirrored before the transform.
void transformVertices(const SceneMesh& mesh, const Matrix4& world, float nearClip) {
    gTransformedCount = mesh.positions.size();
    if (gTransformed.size() < gTransformedCount) {
        gTransformed.resize(gTransformedCount);
    }
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
        const Vector3& p = mesh.positions[i];
        Vector4 o;
        transformPoint(o, Vector3{-p.x, p.y, p.z}, world);
        o.x = kScreenCentreX - (o.x / o.w) * kScreenScale;
        o.y = (o.y / o.w) * kScreenScale + kScreenCentreY;
        // What makeTriangleCorner gives, written field by field in place: a record returned
        // on the stack and copied stalls the copy on the stores it reads (store forwarding).
        ProjectedVertex& out = gTransformed[i];
        out.corner.x = o.x;
        out.corner.y = o.y;
        out.corner.u = 0.0f;
        out.corner.v = 0.0f;
        out.corner.fixedX = toFixed(o.x);
        out.corner.fixedY = toFixed(o.y);
        out.corner.outcode = computeOutcode(o.x, o.y);
        out.w = o.w;
        out.insideFrameTest = insideFrameTest(o);
        out.nearEnough = -o.z > nearClip;
    }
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

// The mesh's corner table and the projected vertices, with their sizes at hand (the face loop
// reads them for every corner).
struct CornerLookup {
    const std::int32_t* cornerVertex;
    std::size_t cornerCount;
    const ProjectedVertex* vertices;
    std::size_t vertexCount;

    // The projected vertex of a face corner, or null when the corner or its vertex index is
    // out of range.
    const ProjectedVertex* operator()(std::int16_t corner) const {
        if (corner < 0 || static_cast<std::size_t>(corner) >= cornerCount) {
            return nullptr;
        }
        const auto vertex = static_cast<std::uint32_t>(cornerVertex[corner]);
        return vertex < vertexCount ? vertices + vertex : nullptr;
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
float clampedArea(const TriangleCorner& a, const TriangleCorner& b, const TriangleCorner& c) {
    const float twiceArea = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    return std::min(0.5f * std::abs(twiceArea), static_cast<float>(kFramePixels));
}

// Adds the faces of one mesh that pass the depth test (every corner's -z beyond nearClip) and
// the frame test (one corner strictly inside the frame). A face the rasterisers would fill
// nothing of for sure (a back face wholly inside the frame) is left out of the sort and the
// drawing; the faces drawn, and their order, stay. A full pool takes no more faces.
// The count and the painted area are kept in locals while the loop runs: the compiler would
// otherwise reload and store them around every record written (they could alias its fields).
void collectFaces(const Scene& scene, const SceneMesh& mesh) {
    const CornerLookup vertexOf{mesh.cornerVertex.data(), mesh.cornerVertex.size(),
                                gTransformed.data(), gTransformedCount};
    const TexcoordLookup texcoordOf{mesh.cornerTexcoord.data(), mesh.cornerTexcoord.size(),
                                    mesh.texcoords.data(), mesh.texcoords.size()};
    int count = gFaceCount;
    float paintedArea = gPaintedArea;
    for (const FaceGroup& group : mesh.groups) {
        const SceneTexture* texture = groupTexture(scene, group);
        const SpanTexture span =
            texture != nullptr
                ? makeSpanTexture(texture->texels.data(), texture->width, texture->height)
                : SpanTexture{};
        const float width = texture != nullptr ? static_cast<float>(texture->width) : 0.0f;
        const float height = texture != nullptr ? static_cast<float>(texture->height) : 0.0f;
        for (const Face& face : group.faces) {
            if (count >= kFacePoolSize) {
                break;
            }
            const ProjectedVertex* a = vertexOf(face[0]);
            const ProjectedVertex* b = vertexOf(face[1]);
            const ProjectedVertex* c = vertexOf(face[2]);
            if (a == nullptr || b == nullptr || c == nullptr) {
                continue;
            }
            // A face without a depth key cannot be ordered; it is dropped.
            // The winding first: it turns away the most (the back half of every closed mesh).
            if (fillsNoPixel(a->corner, b->corner, c->corner) ||
                !(a->nearEnough && b->nearEnough && c->nearEnough) ||
                !(a->insideFrameTest || b->insideFrameTest || c->insideFrameTest) ||
                std::isnan(a->w)) {
                continue;
            }
            FaceRecord& record = gFacePool[count++];
            record.corners[0] = a->corner;
            record.corners[1] = b->corner;
            record.corners[2] = c->corner;
            record.depth = a->w;
            record.texture = span;
            record.colour = faceColour(mesh, face);
            paintedArea += clampedArea(a->corner, b->corner, c->corner);
            if (texture != nullptr) {
                for (int i = 0; i < 3; ++i) {
                    const TexCoord t = texcoordOf(face[i]);
                    record.corners[i].u = width * t.u;
                    record.corners[i].v = height * t.v;
                }
            }
        }
    }
    gFaceCount = count;
    gPaintedArea = paintedArea;
}

// The key's bits as an unsigned number in the keys' order: negative keys reversed below the
// positive ones, and -0 taken as +0 (they compare equal).
std::uint32_t depthBits(float key) {
    std::uint32_t bits;
    const float canonical = key + 0.0f;
    std::memcpy(&bits, &canonical, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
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

void drawFace(const FaceRecord& face, Coverage* coverage) {
    if (face.texture.texels == nullptr) {
        drawFlatFace(face.corners, face.colour, coverage);
    } else {
        drawTexturedFace(face.corners, face.texture, coverage);
    }
}

// How many faces ahead of the one drawn the draw loops fetch a record: the sorted order visits
// the pool at random, and a record's first read otherwise waits on memory.
constexpr int kFetchAhead = 4;

void fetchRecord(int order) {
#if defined(__GNUC__)
    if (order >= 0 && order < gFaceCount) {
        // A record spans two 64-byte lines.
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
void drawNearestFirst() {
    clearCoverage(gCoverage);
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
    perspectiveMatrix(result.projection, camera.fov * kDegreesToRadians, kAspect,
                      camera.nearClip, -camera.farClip);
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
    if (scene.activeCamera < 0 ||
        static_cast<std::size_t>(scene.activeCamera) >= scene.cameras.size()) {
        return;
    }
    const CameraMatrices camera = setupCamera(scene);
    Matrix4 viewProjection;
    multiplyMatrix(viewProjection, camera.view, camera.projection);
    const float nearClip = scene.cameras[scene.activeCamera].nearClip;
    for (const SceneMesh& mesh : scene.meshes) {
        transformVertices(mesh, objectMatrix(mesh.node, viewProjection), nearClip);
        collectFaces(scene, mesh);
    }

    bool numbers = true;
    for (int i = 0; i < gFaceCount; ++i) {
        const float key = faceDepthKey(static_cast<std::uint32_t>(i));
        numbers = numbers && std::isfinite(key);
        gDepthOrder[i] = {depthBits(key), static_cast<std::uint32_t>(i)};
    }
    gDrawOrder = sortByDepth(gDepthOrder, gSortBuffer, gFaceCount, numbers);

    FrameBuffer* previousTarget = targetFrame();
    setTargetFrame(&frameBuffer);
    const bool nearestFirst = gFillOrder == FillOrder::ByArea ? gPaintedArea > kNearestFirstArea
                                                              : gFillOrder == FillOrder::NearestFirst;
    if (nearestFirst) {
        drawNearestFirst();
    } else {
        drawFarthestFirst();
    }
    setTargetFrame(previousTarget);
}

} // namespace zora6
