/*
 * Turns scenes drafted in code into the engine's Scene records, and supplies the maths, random
 * draws, mesh pieces and colours that the drafts are built from. Generators append faces to a
 * DraftMesh and poses to a DraftScene, then toScene takes the camera first and each object after
 * it. meshOf converts one object, splitting its faces into shared positions, separate corners and
 * one face group per material. The mirror in x is applied to node poses there, while mesh corners
 * pass through untouched. The functions share no state, and an Rng carries its own.
 */
#include "scene_draft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>

namespace zora6::scenegen {

// --- maths ----------------------------------------------------------------------------------

namespace {

// Odd Taylor series of sin on [-pi/2, pi/2]; the x^17 term is below 1e-13 there.
double sineSeries(double x) {
    const double x2 = x * x;
    double term = x;
    double sum = x;
    for (int n = 1; n <= 8; ++n) {
        // Each term is made from the one before, so no power or factorial is worked out alone: n =
        // 1 gives -x^3/6, and n = 2 multiplies that by -x^2/20 to give x^5/120.
        term *= -x2 / static_cast<double>((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

} // namespace

// Takes off the nearest whole number of turns, then folds the rest into the range sineSeries is
// accurate on. The number of turns must fit a 64-bit integer.
double sine(double radians) {
    const double twoPi = 2.0 * kPi;
    double turns = radians / twoPi;
    // The cast cuts toward zero, so each sign is rounded on its own side. For 3*pi/2, turns is
    // 0.75, 0.75 + 0.5 cuts to 1, and x becomes -pi/2.
    double whole = turns >= 0.0 ? static_cast<double>(static_cast<std::int64_t>(turns + 0.5))
                                : -static_cast<double>(static_cast<std::int64_t>(-turns + 0.5));
    double x = radians - whole * twoPi; // -pi..pi
    // sin(pi - x) equals sin(x), so 2*pi/3 becomes pi/3 with the same sine; the negative side
    // folds about -pi/2 in the same way.
    if (x > kPi / 2.0) {
        x = kPi - x;
    } else if (x < -kPi / 2.0) {
        x = -kPi - x;
    }
    return sineSeries(x);
}

double cosine(double radians) { return sine(radians + kPi / 2.0); }

float clampUnit(float value) { return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value); }

float smoothStep(float edge0, float edge1, float x) {
    const float t = clampUnit((x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

float mix(float a, float b, float t) { return a + (b - a) * t; }

Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 operator-(Vector3 a) { return {-a.x, -a.y, -a.z}; }
Vector3 operator*(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vector3 operator*(float s, Vector3 a) { return a * s; }
float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(Vector3 a) { return std::sqrt(dot(a, a)); }
Vector3 normalise(Vector3 a) {
    const float len = length(a);
    return len > 0.0f ? a * (1.0f / len) : Vector3{0.0f, 0.0f, 1.0f};
}
Vector3 lerp(Vector3 a, Vector3 b, float t) { return a + (b - a) * t; }

Quaternion axisAngle(Vector3 axis, double angle) {
    const float s = static_cast<float>(sine(angle * 0.5));
    // The axis may have any length, because an unscaled one would give a quaternion that is not of
    // unit length; a zero axis turns into z.
    const Vector3 n = normalise(axis);
    return {n.x * s, n.y * s, n.z * s, static_cast<float>(cosine(angle * 0.5))};
}

// Hamilton product b * a: rotating by the result rotates by a, then by b.
Quaternion compose(const Quaternion& a, const Quaternion& b) {
    return {
        b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y,
        b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x,
        b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w,
        b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z,
    };
}

// Expands q * v * conjugate(q) into two cross products. This holds for a unit quaternion only; any
// other length would distort the vector as well as turn it.
Vector3 rotate(const Quaternion& q, Vector3 v) {
    const Vector3 u{q.x, q.y, q.z};
    const Vector3 t = cross(u, v) * 2.0f;
    return v + t * q.w + cross(u, t);
}

Quaternion normaliseQ(const Quaternion& q) {
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len <= 0.0f) {
        return {};
    }
    return {q.x / len, q.y / len, q.z / len, q.w / len};
}

// --- randomness -----------------------------------------------------------------------------

std::uint64_t Rng::next() {
    // The state moves by a fixed step on each call, so a value depends only on the seed and the
    // number of draws before it. Adding or removing one draw changes everything drawn later from
    // the same generator.
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 24 bits, which a float holds exactly, and divides by 2^24. The largest result is 1
// - 2^-24, so rounding cannot produce 1.
float Rng::unit() { return static_cast<float>(next() >> 40) / 16777216.0f; }

float Rng::range(float lo, float hi) { return lo + (hi - lo) * unit(); }

Vector3 Rng::direction() {
    for (;;) {
        // Braced initialisers run left to right, which fixes the draws to x, then y, then z.
        // Passed as function arguments, their order would be up to the compiler.
        const Vector3 v{range(-1.0f, 1.0f), range(-1.0f, 1.0f), range(-1.0f, 1.0f)};
        const float len2 = dot(v, v);
        // Points outside the unit ball are drawn again, since normalising them would favour the
        // cube's corners; very short ones are too coarse to give a good direction. The number of
        // draws per call therefore varies.
        if (len2 > 0.01f && len2 <= 1.0f) {
            return normalise(v);
        }
    }
}

// --- meshes ---------------------------------------------------------------------------------

Vector3 screenPoint(float fov, float distance, float sx, float sy) {
    // The cotangent of half the field of view scales the picture, so fov must lie above 0. Screen
    // position (80, 50) maps to (0, distance, 0), and y is subtracted from 50 because sy grows
    // downward.
    const double half = fov * 0.5 * kPi / 180.0;
    const float c = static_cast<float>(cosine(half) / sine(half));
    // Aspect 1.6, 80 px per unit of projected x and of projected y.
    return Vector3{(sx - 80.0f) / (80.0f * 1.6f * c) * distance, distance,
                   (50.0f - sy) / (80.0f * c) * distance};
}

DraftMesh backdropMesh(float fov, float distance, Pixel colour) {
    DraftMesh mesh;
    auto at = [fov, distance](float sx, float sy) { return screenPoint(fov, distance, sx, sy); };
    // A point one unit beyond the plane serves as the inside, which makes addFlatTriangle turn the
    // faces toward the eye.
    const Vector3 behind{0.0f, distance + 1.0f, 0.0f};
    constexpr int columns = 4, rows = 3;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            // The grid overshoots the picture by 20 px on each side. Its first cell spans -20..30
            // by -20..26.7, so its middle is near (5, 3.3), still in view.
            const float x0 = -20.0f + 200.0f * i / columns,
                        x1 = -20.0f + 200.0f * (i + 1) / columns;
            const float y0 = -20.0f + 140.0f * j / rows, y1 = -20.0f + 140.0f * (j + 1) / rows;
            // A fan about the cell's middle, which lies inside the frame, so that no
            // triangle has all its corners outside it (such a face would be dropped).
            const Vector3 middle = at(0.5f * (x0 + x1), 0.5f * (y0 + y1));
            const Vector3 corners[4] = {at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1)};
            for (int k = 0; k < 4; ++k) {
                addFlatTriangle(mesh, middle, corners[k], corners[(k + 1) % 4], colour, behind);
            }
        }
    }
    return mesh;
}

Vector3 faceCentre(const DraftFace& face) {
    return (face.corners[0].position + face.corners[1].position + face.corners[2].position) *
           (1.0f / 3.0f);
}

void addFlatTriangle(DraftMesh& mesh, Vector3 a, Vector3 b, Vector3 c, Pixel colour,
                     Vector3 inside) {
    const Vector3 n = cross(b - a, c - a);
    // With a = (0,0,0), b = (1,0,0) and c = (0,1,0) the normal is +z; an inside point at (0,0,1)
    // gives -1, so b and c swap. A point in the triangle's own plane gives 0 and leaves the order
    // alone.
    if (dot(n, a - inside) < 0.0f) {
        std::swap(b, c);
    }
    DraftFace face;
    face.corners = {DraftCorner{a, {}, colour}, DraftCorner{b, {}, colour},
                    DraftCorner{c, {}, colour}};
    face.material = 0;
    mesh.faces.push_back(face);
}

void addFlatQuad(DraftMesh& mesh, Vector3 a, Vector3 b, Vector3 c, Vector3 d, Pixel colour,
                 Vector3 inside) {
    addFlatTriangle(mesh, a, b, c, colour, inside);
    addFlatTriangle(mesh, a, c, d, colour, inside);
}

// Unlike the flat helpers this has no inside point to check against, so the caller's corner order
// alone decides which side is visible. Both halves keep that order.
void addTexturedQuad(DraftMesh& mesh, const std::array<Vector3, 4>& corners,
                     const std::array<TexCoord, 4>& uvs, std::int32_t material) {
    const int split[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& tri : split) {
        DraftFace face;
        for (int i = 0; i < 3; ++i) {
            face.corners[i] = DraftCorner{corners[tri[i]], uvs[tri[i]], 0xFFFFFF};
        }
        face.material = material;
        mesh.faces.push_back(face);
    }
}

// The origin comes by value, so a corner of this same mesh can be passed without changing partway
// through the loop.
void shiftMesh(DraftMesh& mesh, Vector3 origin) {
    for (DraftFace& face : mesh.faces) {
        for (DraftCorner& corner : face.corners) {
            corner.position = corner.position - origin;
        }
    }
}

// --- light ----------------------------------------------------------------------------------

Pixel rgb(int red, int green, int blue) {
    // Clamping happens while the value is still signed, as a negative number cast first would wrap
    // to a huge one. Red takes the lowest byte: rgb(300, -5, 16) gives 0x1000FF.
    auto channel = [](int v) { return static_cast<Pixel>(std::clamp(v, 0, 255)); };
    return channel(red) | (channel(green) << 8) | (channel(blue) << 16);
}

Pixel shadeColour(Pixel colour, float level) {
    auto scaled = [level](Pixel channel) {
        // Adding 0.5 rounds to nearest. A channel of 200 at level 1.5 becomes 300, which rgb then
        // cuts to 255.
        return static_cast<int>(static_cast<float>(channel) * level + 0.5f);
    };
    return rgb(scaled(colour & 0xFF), scaled((colour >> 8) & 0xFF), scaled((colour >> 16) & 0xFF));
}

float lambert(Vector3 normal, Vector3 light, float ambient, float diffuse) {
    return ambient + diffuse * std::max(0.0f, dot(normal, light));
}

// --- textures -------------------------------------------------------------------------------

SceneTexture makeTexture(std::string name, std::int32_t id, int size,
                         const std::vector<Pixel>& texels) {
    SceneTexture texture;
    texture.name = std::move(name);
    texture.id = id;
    texture.width = size;
    texture.height = size;
    texture.texels.reserve(texels.size());
    for (Pixel p : texels) {
        texture.texels.push_back((p & 0xFFFFFF) | 0xFF000000u); // opaque: no alpha bytes written
    }
    return texture;
}

// --- scenes ---------------------------------------------------------------------------------

namespace {

Vector3 mirrored(Vector3 p) { return {-p.x, p.y, p.z}; }

// A mirror in x keeps turns about x but reverses those about y and z: a quarter turn about z, (0,
// 0, 0.707, 0.707), becomes (0, 0, -0.707, 0.707).
Quaternion mirrored(const Quaternion& q) { return {q.x, -q.y, -q.z, q.w}; }

NodeKey mirroredKey(const Pose& pose) { return {mirrored(pose.position), mirrored(pose.rotation)}; }

// Quaternion of a rotation matrix in the renderer's row-vector layout (m[0][1] = xy + wz ...).
Quaternion quaternionOfRows(const float m[3][3]) {
    // The rows must be perpendicular unit vectors forming a right-handed set. Each branch divides
    // by a component known to be large: the trace is 4w^2 - 1, so a positive one means |w| > 0.5.
    // A half turn about z has trace -1 and w = 0, and goes to the last branch, where s = 4 and z =
    // 1.
    const float trace = m[0][0] + m[1][1] + m[2][2];
    Quaternion q;
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f; // 4w
        q = {(m[1][2] - m[2][1]) / s, (m[2][0] - m[0][2]) / s, (m[0][1] - m[1][0]) / s, 0.25f * s};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2.0f; // 4x
        q = {0.25f * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] - m[2][1]) / s};
    } else if (m[1][1] > m[2][2]) {
        const float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2.0f; // 4y
        q = {(m[0][1] + m[1][0]) / s, 0.25f * s, (m[1][2] + m[2][1]) / s, (m[2][0] - m[0][2]) / s};
    } else {
        const float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2.0f; // 4z
        q = {(m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25f * s, (m[0][1] - m[1][0]) / s};
    }
    return normaliseQ(q);
}

// Key of a float triple for sharing equal positions between corners.
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> bitsOf(Vector3 v) {
    // Comparing bits merges only identical values, so 0.0 and -0.0 stay separate, and it gives the
    // map a strict order for whatever the floats hold.
    std::uint32_t x, y, z;
    std::memcpy(&x, &v.x, 4);
    std::memcpy(&y, &v.y, 4);
    std::memcpy(&z, &v.z, 4);
    return {x, y, z};
}

SceneMesh meshOf(const DraftObject& object, std::int32_t id) {
    SceneMesh mesh;
    mesh.node.name = object.name;
    mesh.node.id = id;
    const Pose& pose = object.keys.empty() ? object.rest : object.keys.front();
    mesh.node.position = mirrored(pose.position);
    mesh.node.rotation = mirrored(pose.rotation);

    // Corner numbers are stored as 16-bit signed values below, so this check has to come before
    // the casts. 10922 faces make 32766 corners and pass; 10923 make 32769 and throw.
    if (object.mesh.faces.size() * 3 > 32767) {
        throw std::runtime_error(object.name + ": too many corners for one mesh");
    }
    bool textured = false;
    std::map<std::int32_t, std::size_t> groupOfMaterial;
    for (const DraftFace& face : object.mesh.faces) {
        // One textured face makes the whole mesh textured, so that cornerTexcoord has either an
        // entry for each corner or none.
        textured = textured || face.material != 0;
        groupOfMaterial.emplace(face.material, 0);
    }
    for (auto& [material, index] : groupOfMaterial) {
        // The map runs in ascending order, so groups follow material numbers and not face order:
        // materials 9, 0, 3 become groups 0, 1, 2 for 0, 3, 9. The zeros stored above are replaced
        // here.
        index = mesh.groups.size();
        mesh.groups.push_back(FaceGroup{material, {}});
    }

    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::int32_t> positionIndex;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> texcoordIndex;
    for (const DraftFace& face : object.mesh.faces) {
        Face corners{};
        for (int i = 0; i < 3; ++i) {
            const DraftCorner& corner = face.corners[i];
            // The current size is the index a new position would get; emplace ignores it when the
            // position is known, and pos then points at the earlier index.
            auto [pos, addedPos] = positionIndex.emplace(
                bitsOf(corner.position), static_cast<std::int32_t>(mesh.positions.size()));
            if (addedPos) {
                mesh.positions.push_back(corner.position);
            }
            // Faces refer to corners, not positions. Corners are not merged, so two faces can
            // share a point yet differ in colour or texture coordinates there.
            corners[i] = static_cast<std::int16_t>(mesh.cornerVertex.size());
            mesh.cornerVertex.push_back(pos->second);
            mesh.cornerColour.push_back(corner.colour & 0xFFFFFF);
            if (textured) {
                const auto [uBits, vBits, unused] = bitsOf({corner.uv.u, corner.uv.v, 0.0f});
                auto [uv, addedUv] = texcoordIndex.emplace(
                    std::pair{uBits, vBits}, static_cast<std::int32_t>(mesh.texcoords.size()));
                if (addedUv) {
                    mesh.texcoords.push_back(corner.uv);
                }
                mesh.cornerTexcoord.push_back(uv->second);
            }
        }
        mesh.groups[groupOfMaterial[face.material]].faces.push_back(corners);
    }
    return mesh;
}

} // namespace

namespace {

struct LookAxes {
    Vector3 right, forward, up;
};

LookAxes lookAxes(const CameraKey& key) {
    const Vector3 forward = normalise(key.target - key.eye);
    Vector3 right = cross(forward, Vector3{0.0f, 0.0f, 1.0f});
    // Looking straight up or down leaves no usable cross product with z, so x stands in. A forward
    // of (0, 0, 1) then gives an up of (0, -1, 0).
    right = length(right) > 1e-4f ? normalise(right) : Vector3{1.0f, 0.0f, 0.0f};
    Vector3 up = cross(right, forward);
    // Roll comes after up has been derived, and turns both axes by the same rotation, so they stay
    // perpendicular to each other and to forward.
    if (key.roll != 0.0f) {
        const Quaternion roll = axisAngle(forward, key.roll);
        up = rotate(roll, up);
        right = rotate(roll, right);
    }
    return {right, forward, up};
}

} // namespace

Quaternion cameraRotation(const CameraKey& key) {
    const LookAxes axes = lookAxes(key);
    // The renderer's camera: rows are its right, its -forward (it looks along -y) and its up,
    // all in mirrored space, where the right of a proper rotation is up x forward.
    const Vector3 f = mirrored(axes.forward);
    const Vector3 u = mirrored(axes.up);
    // Mirroring reverses cross products, so this equals the mirrored right axis. Negating forward
    // in the rows makes the set right-handed again, as quaternionOfRows requires. Looking along
    // +y, the rows are (-1,0,0), (0,-1,0), (0,0,1): a half turn about z.
    const Vector3 r = cross(u, f);
    const float rows[3][3] = {{r.x, r.y, r.z}, {-f.x, -f.y, -f.z}, {u.x, u.y, u.z}};
    return quaternionOfRows(rows);
}

Quaternion cameraFrame(const CameraKey& key) {
    const LookAxes a = lookAxes(key);
    // These axes already form a right-handed set, so no sign changes; looking along +y gives the
    // identity. The result is still in design space, and toScene mirrors it along with the
    // object's other poses.
    const float rows[3][3] = {{a.right.x, a.right.y, a.right.z},
                              {a.forward.x, a.forward.y, a.forward.z},
                              {a.up.x, a.up.y, a.up.z}};
    return quaternionOfRows(rows);
}

// The draft needs at least one camera key, because the first supplies the starting pose. An
// exception from meshOf passes through to the caller.
Scene toScene(const DraftScene& draft) {
    Scene scene;
    scene.frameCount = draft.frameCount;
    scene.activeCamera = 0;

    SceneCamera camera;
    camera.node.name = "camera";
    camera.node.id = kCameraNodeId;
    camera.node.position = mirrored(draft.cameraKeys.front().eye);
    camera.node.rotation = cameraRotation(draft.cameraKeys.front());
    camera.fov = draft.fov;
    camera.nearClip = draft.nearClip;
    camera.farClip = draft.farClip;
    scene.cameras.push_back(camera);

    SceneNode target;
    target.name = "camera.target";
    target.id = kCameraNodeId + 1;
    // The target is written once, from the first key; later aim changes reach the scene only
    // through the rotations in the camera track.
    target.position = mirrored(draft.cameraKeys.front().target);
    scene.helpers.push_back(target);

    SceneController cameraTrack;
    cameraTrack.nodeId = kCameraNodeId;
    for (const CameraKey& key : draft.cameraKeys) {
        cameraTrack.keys.push_back({mirrored(key.eye), cameraRotation(key)});
    }
    scene.controllers.push_back(std::move(cameraTrack));

    for (std::size_t i = 0; i < draft.objects.size(); ++i) {
        const DraftObject& object = draft.objects[i];
        // The id follows the object's place in the draft, and ties the mesh to its track below, so
        // reordering objects renumbers both.
        const auto id = kFirstObjectNodeId + static_cast<std::int32_t>(i);
        scene.meshes.push_back(meshOf(object, id));
        // An object without keys gets no controller and keeps the rest pose that meshOf put in its
        // node.
        if (!object.keys.empty()) {
            SceneController track;
            track.nodeId = id;
            for (const Pose& pose : object.keys) {
                track.keys.push_back(mirroredKey(pose));
            }
            scene.controllers.push_back(std::move(track));
        }
    }
    scene.textures = draft.textures;
    scene.materialTextureIds = draft.materialTextureIds;
    return scene;
}

} // namespace zora6::scenegen
