// Building blocks of the scene generators: small vector and quaternion maths, a seeded PRNG,
// meshes drafted face by face, textures, and the step that turns a drafted scene into the
// engine's Scene records (scene.h) for writeScene.
//
// Drafts live in a right-handed design space with z up, and the camera sees it the way an
// ordinary camera would: a face is visible when its corners run counter-clockwise seen from
// outside. The renderer negates every vertex x before the node transform and its camera looks
// along its own -y with z up (its view is a mirror image of a right-handed world). toScene
// folds that mirror into the node poses, so mesh positions are written as drafted:
//   node position (x, y, z)        -> (-x, y, z)
//   node rotation (x, y, z, w)     -> (x, -y, -z, w)      (the rotation conjugated by the mirror)
//   camera                         -> rows right, -forward, up of the mirrored look-at frame
//
// Only +, -, *, / and sqrt are used (sines and cosines come from a fixed series), so a scene's
// bytes do not depend on the C library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/frame.h"
#include "render3d/scene.h"

namespace zora6::scenegen {

// --- maths ----------------------------------------------------------------------------------

constexpr double kPi = 3.14159265358979323846;

double sine(double radians);
double cosine(double radians);
float clampUnit(float value); // to 0..1
float smoothStep(float edge0, float edge1, float x);
float mix(float a, float b, float t);

Vector3 operator+(Vector3 a, Vector3 b);
Vector3 operator-(Vector3 a, Vector3 b);
Vector3 operator-(Vector3 a);
Vector3 operator*(Vector3 a, float s);
Vector3 operator*(float s, Vector3 a);
float dot(Vector3 a, Vector3 b);
Vector3 cross(Vector3 a, Vector3 b);
float length(Vector3 a);
Vector3 normalise(Vector3 a); // (0, 0, 1) for a zero vector
Vector3 lerp(Vector3 a, Vector3 b, float t);

// Rotation by angle (radians, right-handed) about a unit axis.
Quaternion axisAngle(Vector3 axis, double angle);
// The rotation that applies b after a.
Quaternion compose(const Quaternion& a, const Quaternion& b);
Vector3 rotate(const Quaternion& q, Vector3 v);
Quaternion normaliseQ(const Quaternion& q);

// --- randomness -----------------------------------------------------------------------------

// splitmix64; one state word per generator, seeded with a fixed number per scene.
struct Rng {
    std::uint64_t state = 0;
    std::uint64_t next();
    float unit(); // uniform in [0, 1)
    float range(float lo, float hi);
    Vector3 direction(); // uniform on the unit sphere
};

// --- meshes ---------------------------------------------------------------------------------

struct DraftCorner {
    Vector3 position;
    TexCoord uv;      // texel units divided by the texture size (in-memory v, see scene.h)
    Pixel colour = 0; // the face's colour when this corner comes first
};

struct DraftFace {
    std::array<DraftCorner, 3> corners;
    std::int32_t material = 0; // 0 is the flat material: faces filled with corner 0's colour
};

struct DraftMesh {
    std::vector<DraftFace> faces;
};

// Flat triangle; the corners are reordered when needed so that the face looks away from
// `inside` (a point within the solid).
void addFlatTriangle(DraftMesh& mesh, Vector3 a, Vector3 b, Vector3 c, Pixel colour,
                     Vector3 inside);
// Flat quad a-b-c-d (a loop around its edge), oriented the same way, split along a-c.
void addFlatQuad(DraftMesh& mesh, Vector3 a, Vector3 b, Vector3 c, Vector3 d, Pixel colour,
                 Vector3 inside);

// A textured quad a-b-c-d in counter-clockwise order as seen from outside, with the texture
// coordinates of its corners; material picks the texture.
void addTexturedQuad(DraftMesh& mesh, const std::array<Vector3, 4>& corners,
                     const std::array<TexCoord, 4>& uvs, std::int32_t material);

Vector3 faceCentre(const DraftFace& face);

// The point of a node posed at the eye with cameraFrame (own x right, y forward, z up) that
// the renderer shows at screen position (sx, sy) px, `distance` ahead, for a camera with
// horizontal field of view fov (degrees).
Vector3 screenPoint(float fov, float distance, float sx, float sy);

// A flat screen of one colour across the whole view of such a camera, `distance` ahead of a
// node posed at its eye: it paints every pixel of the frame behind what is nearer.
DraftMesh backdropMesh(float fov, float distance, Pixel colour);

// Moves every corner by -origin (a piece's own pivot becomes its origin).
void shiftMesh(DraftMesh& mesh, Vector3 origin);

// --- light ----------------------------------------------------------------------------------

// Scales the colour channels by `level` (0..1.5, clamped per channel).
Pixel shadeColour(Pixel colour, float level);
Pixel rgb(int red, int green, int blue);
// ambient + diffuse * max(0, n . light), light a unit vector toward the light.
float lambert(Vector3 normal, Vector3 light, float ambient, float diffuse);

// --- textures -------------------------------------------------------------------------------

SceneTexture makeTexture(std::string name, std::int32_t id, int size,
                         const std::vector<Pixel>& texels);

// --- scenes ---------------------------------------------------------------------------------

// A pose in design space.
struct Pose {
    Vector3 position;
    Quaternion rotation;
};

struct CameraKey {
    Vector3 eye;
    Vector3 target;
    float roll = 0.0f; // radians, about the viewing direction
};

struct DraftObject {
    std::string name;
    DraftMesh mesh;         // in the node's own frame
    Pose rest;              // the pose when there are no keys
    std::vector<Pose> keys; // one per animation frame, or empty for a still object
};

struct DraftScene {
    std::int32_t frameCount = 0;
    float fov = 60.0f;
    float nearClip = 0.5f;
    float farClip = 500.0f;
    std::vector<CameraKey> cameraKeys; // one per animation frame
    std::vector<DraftObject> objects;
    std::vector<SceneTexture> textures;
    // Material i uses the texture whose id is materialTextureIds[i]; material 0 is flat
    // (its id names no texture).
    std::vector<std::int32_t> materialTextureIds{0};
};

// Node ids: the camera is 1, object i is 100 + i.
constexpr std::int32_t kCameraNodeId = 1;
constexpr std::int32_t kFirstObjectNodeId = 100;

// The camera's rotation for the renderer (mirrored space) from a design-space look-at.
Quaternion cameraRotation(const CameraKey& key);

// A design-space rotation that turns an object's own x, y and z into the camera's right,
// viewing direction and up: an object posed with it at the eye moves with the camera.
Quaternion cameraFrame(const CameraKey& key);

Scene toScene(const DraftScene& draft);

} // namespace zora6::scenegen
