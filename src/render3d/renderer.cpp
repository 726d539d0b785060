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

// One collected face: its corners after projection (screen x, screen y, clip z, clip w), its
// texture coordinates as the mesh stores them, its texture (or null) and its flat colour.
struct FaceRecord {
    Vector4 vertices[3];
    TexCoord texcoords[3];
    const SceneTexture* texture;
    Pixel colour;
};

// The face pool, shared by every scene and refilled by each call; the draw order (indices into
// the pool) and the transformed vertices of the mesh at hand. The vertex array only grows, so
// frames after the first allocate nothing.
FaceRecord gFacePool[kFacePoolSize];
int gFaceCount = 0;
// A face's place in the draw order: its depth key and its index in the pool; the sort's
// second buffer.
struct DepthOrder {
    float key;
    std::uint32_t bits; // depthBits(key), what the radix passes read
    std::uint32_t index;
};
DepthOrder gDrawOrder[kFacePoolSize];
DepthOrder gSortBuffer[kFacePoolSize];
std::vector<Vector4> gTransformed;

float faceDepthKey(std::uint32_t index) { return gFacePool[index].vertices[0].w; }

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

// Projects every position of the mesh to screen x, y (px) keeping clip z and w. The model's x
// is mirrored before the transform.
void transformVertices(const SceneMesh& mesh, const Matrix4& world) {
    gTransformed.resize(mesh.positions.size());
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
        const Vector3& p = mesh.positions[i];
        Vector4& o = gTransformed[i];
        transformPoint(o, Vector3{-p.x, p.y, p.z}, world);
        o.x = kScreenCentreX - (o.x / o.w) * kScreenScale;
        o.y = (o.y / o.w) * kScreenScale + kScreenCentreY;
    }
}

bool insideFrameTest(const Vector4& v) {
    return v.x > 0.0f && v.x < kFrameTestRight && v.y > 0.0f && v.y < kFrameTestBottom;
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

bool cornersInRange(const SceneMesh& mesh, const Face& face) {
    for (std::int16_t corner : face) {
        if (corner < 0 || corner >= mesh.cornerCount()) {
            return false;
        }
        const std::int32_t vertex = mesh.cornerVertex[corner];
        if (vertex < 0 || static_cast<std::size_t>(vertex) >= gTransformed.size()) {
            return false;
        }
    }
    return true;
}

TexCoord cornerTexcoord(const SceneMesh& mesh, std::int16_t corner) {
    if (!mesh.hasTexcoords() || static_cast<std::size_t>(corner) >= mesh.cornerTexcoord.size()) {
        return {};
    }
    const std::int32_t index = mesh.cornerTexcoord[corner];
    if (index < 0 || static_cast<std::size_t>(index) >= mesh.texcoords.size()) {
        return {};
    }
    return mesh.texcoords[index];
}

// Whether the rasterisers would fill nothing of the face: wholly inside the frame (so never
// clipped) and turning clockwise by more than converting its corners to 16.16 can change (its
// twice signed area, exact in double from the float corners, above 0.05 square pixels; the
// conversion moves each corner by less than 1/65536 pixel, the area by less than 0.03). Such a
// back face is left out of the sort and the drawing; the faces drawn, and their order, stay.
bool fillsNothing(const Vector4* corners) {
    double twiceArea = 0.0;
    for (int i = 0; i < 3; ++i) {
        const Vector4& a = corners[i];
        const Vector4& b = corners[(i + 1) % 3];
        if (computeOutcode(a.x, a.y) != 0) {
            return false;
        }
        twiceArea += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    return twiceArea > 0.05;
}

// Adds the faces of one mesh that pass the depth test (every corner's -z beyond nearClip) and
// the frame test (one corner strictly inside the frame). A full pool takes no more faces.
void collectFaces(const Scene& scene, const SceneMesh& mesh, float nearClip) {
    for (const FaceGroup& group : mesh.groups) {
        const SceneTexture* texture = groupTexture(scene, group);
        for (const Face& face : group.faces) {
            if (gFaceCount >= kFacePoolSize) {
                return;
            }
            if (!cornersInRange(mesh, face)) {
                continue;
            }
            FaceRecord& record = gFacePool[gFaceCount];
            bool nearEnough = true;
            bool inFrame = false;
            for (int i = 0; i < 3; ++i) {
                record.vertices[i] = gTransformed[mesh.cornerVertex[face[i]]];
                nearEnough = nearEnough && -record.vertices[i].z > nearClip;
                inFrame = inFrame || insideFrameTest(record.vertices[i]);
            }
            // A face without a depth key cannot be ordered; it is dropped.
            if (!nearEnough || !inFrame || std::isnan(record.vertices[0].w) ||
                fillsNothing(record.vertices)) {
                continue;
            }
            record.texture = texture;
            record.colour = mesh.hasColours() ? mesh.cornerColour[face[0]] : 0;
            for (int i = 0; i < 3; ++i) {
                record.texcoords[i] = cornerTexcoord(mesh, face[i]);
            }
            ++gFaceCount;
        }
    }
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
// faces a scene has; any other key (an infinity) takes that std::sort.
void sortByDepth(DepthOrder* order, DepthOrder* buffer, int count) {
    bool numbers = true;
    for (int i = 0; i < count; ++i)
        numbers = numbers && std::isfinite(order[i].key);
    if (!numbers) {
        std::sort(order, order + count, [](const DepthOrder& a, const DepthOrder& b) {
            const int c = compareDepthKeys(a.key, b.key);
            return c < 0 || (c == 0 && a.index < b.index);
        });
        return;
    }
    DepthOrder* from = order;
    DepthOrder* to = buffer;
    for (int shift = 0; shift < 32; shift += 8) {
        int start[257] = {};
        for (int i = 0; i < count; ++i)
            ++start[((from[i].bits >> shift) & 0xFF) + 1];
        for (int b = 0; b < 256; ++b)
            start[b + 1] += start[b];
        for (int i = 0; i < count; ++i)
            to[start[(from[i].bits >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    // Four passes: the sorted entries are back in `order`.
}

void drawFace(const FaceRecord& record) {
    ScreenVertex corners[3];
    for (int i = 0; i < 3; ++i) {
        corners[i].x = record.vertices[i].x;
        corners[i].y = record.vertices[i].y;
    }
    if (record.texture == nullptr) {
        drawFlatTriangle(corners, record.colour);
        return;
    }
    const SceneTexture& texture = *record.texture;
    for (int i = 0; i < 3; ++i) {
        corners[i].u = static_cast<float>(texture.width) * record.texcoords[i].u;
        corners[i].v = static_cast<float>(texture.height) * record.texcoords[i].v;
    }
    drawTexturedTriangle(corners, texture.texels.data(), texture.width, texture.height);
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

void renderScene(int frame, FrameBuffer& frameBuffer, Scene& scene) {
    poseNodes(scene, frame);
    gFaceCount = 0;
    if (scene.activeCamera < 0 ||
        static_cast<std::size_t>(scene.activeCamera) >= scene.cameras.size()) {
        return;
    }
    const CameraMatrices camera = setupCamera(scene);
    Matrix4 viewProjection;
    multiplyMatrix(viewProjection, camera.view, camera.projection);
    const float nearClip = scene.cameras[scene.activeCamera].nearClip;
    for (const SceneMesh& mesh : scene.meshes) {
        transformVertices(mesh, objectMatrix(mesh.node, viewProjection));
        collectFaces(scene, mesh, nearClip);
    }

    for (int i = 0; i < gFaceCount; ++i) {
        const float key = faceDepthKey(static_cast<std::uint32_t>(i));
        gDrawOrder[i] = {key, depthBits(key), static_cast<std::uint32_t>(i)};
    }
    sortByDepth(gDrawOrder, gSortBuffer, gFaceCount);

    FrameBuffer* previousTarget = targetFrame();
    setTargetFrame(&frameBuffer);
    for (int i = 0; i < gFaceCount; ++i) {
        drawFace(gFacePool[gDrawOrder[i].index]);
    }
    setTargetFrame(previousTarget);
}

} // namespace zora6
