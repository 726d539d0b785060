// "tower": a tall sixteen-sided tower of sandstone blocks with a spiral of lit windows, a
// corbelled gallery and a pointed roof, on black. The show draws it without clearing the
// frame, so the camera's approach leaves trails: it swings the tower in from the left, then
// rises to its top and circles it with the gallery and roof held right of centre (the
// credits use the left half), and finally rises over the roof.
#include <algorithm>
#include <cmath>

#include "scenes.h"

namespace zora6::scenegen {

namespace {

constexpr int kFrames = 801; // frames 1-800 are shown; 0 repeats frame 1's pose
constexpr int kTextureSize = 64;
constexpr int kSides = 16;
constexpr int kShaftRows = 24;
constexpr float kShaftBottom = 1.6f, kShaftTop = 34.0f;
constexpr float kShaftRadiusBottom = 2.8f, kShaftRadiusTop = 2.8f;
constexpr int kShadeLevels = 8;

// The sun, fixed in the world: the lit side turns across the screen as the camera circles.
const Vector3 kLight = normalise({0.62f, -0.45f, 0.55f});

int shadeLevel(Vector3 normal) {
    const float light = lambert(normal, kLight, 0.18f, 0.95f); // 0.18..1.13
    const int level = static_cast<int>((light - 0.18f) / 0.95f * (kShadeLevels - 1) + 0.5f);
    return std::clamp(level, 0, kShadeLevels - 1);
}

float levelLight(int level) {
    return 0.40f + 0.75f * static_cast<float>(level) / (kShadeLevels - 1);
}

// Large ashlar blocks: two courses of 32 texels, blocks 32 wide, every other course shifted
// by half a block; 2-texel mortar joints; each block its own slightly varied tint.
Pixel stoneTexel(int x, int y, std::uint32_t seed) {
    const int course = y / 32;
    const int shifted = x + (course % 2) * 16;
    const int block = (shifted / 32) % 2;
    const bool mortar = (y % 32) < 2 || (shifted % 32) < 2;
    Rng blockRng{seed * 977u + static_cast<std::uint64_t>(course * 2 + block)};
    const float tint = blockRng.range(0.86f, 1.08f);
    Rng grain{seed * 131071u + static_cast<std::uint64_t>(y * 64 + x)};
    const float noise = grain.range(-0.05f, 0.05f);
    if (mortar) {
        return shadeColour(rgb(80, 59, 32), 1.0f + noise);
    }
    // Blocks darken a little toward their lower edge: a hint of relief. The sandstone is low in
    // blue (every stone tone of the tower is): in 16 colours its lit and shaded faces fall to
    // olive, dark red and yellow mixtures, where a paler stone with more blue became grey and
    // magenta speckle.
    const float relief = 1.0f - 0.10f * static_cast<float>(y % 32) / 32.0f;
    return shadeColour(rgb(176, 128, 60), tint * relief + noise);
}

// A tall arched window glowing warm yellow, in a darker frame, on the block texture.
Pixel windowTexel(int x, int y) {
    const float cx = 31.5f;
    const float dx = std::abs(static_cast<float>(x) - cx);
    const float up = static_cast<float>(y); // rows run upward on the wall
    const float archCentre = 40.0f;
    auto inside = [&](float halfWidth, float bottom, float archRadius) {
        if (up < bottom || dx > halfWidth) {
            return false;
        }
        if (up <= archCentre) {
            return true;
        }
        const float dy = up - archCentre;
        return dx * dx + dy * dy <= archRadius * archRadius;
    };
    if (inside(17.0f, 6.0f, 17.0f)) {
        const float glow = 1.0f - 0.35f * std::abs(up - 30.0f) / 30.0f;
        const bool mullion = dx < 1.5f || std::abs(up - 30.0f) < 1.5f;
        return mullion ? rgb(70, 40, 20) : shadeColour(rgb(255, 214, 110), glow);
    }
    if (inside(21.0f, 2.0f, 21.0f)) {
        return rgb(100, 69, 32);
    }
    return Pixel{0};
}

std::vector<Pixel> textureTexels(bool window, float light, std::uint32_t seed) {
    std::vector<Pixel> texels(kTextureSize * kTextureSize);
    for (int y = 0; y < kTextureSize; ++y) {
        for (int x = 0; x < kTextureSize; ++x) {
            Pixel texel = stoneTexel(x, y, seed);
            float level = light;
            if (window) {
                const Pixel w = windowTexel(x, y);
                if (w != 0) {
                    texel = w;
                    // The lit glass shines whatever side the sun is on.
                    level = w == rgb(100, 69, 32) ? light : std::max(0.85f, light);
                }
            }
            texels[y * kTextureSize + x] = shadeColour(texel, level);
        }
    }
    return texels;
}

// Materials: 1..8 stone by light level, 9..16 window by light level.
std::int32_t stoneMaterial(int level) { return 1 + level; }
std::int32_t windowMaterial(int level) { return 1 + kShadeLevels + level; }

Vector3 ringPoint(int side, float radius, float z) {
    const double angle = 2.0 * kPi * side / kSides;
    return {radius * static_cast<float>(cosine(angle)), radius * static_cast<float>(sine(angle)),
            z};
}

float shaftRadius(float z) {
    return mix(kShaftRadiusBottom, kShaftRadiusTop,
               (z - kShaftBottom) / (kShaftTop - kShaftBottom));
}

// A textured band of the wall between heights z0 and z1; each quad shows half the texture
// across and half of it up, so blocks stay large on screen.
void addWallRow(DraftMesh& mesh, float z0, float r0, float z1, float r1, int row, bool windows) {
    for (int s = 0; s < kSides; ++s) {
        const std::array<Vector3, 4> corners = {ringPoint(s, r0, z0), ringPoint(s + 1, r0, z0),
                                                ringPoint(s + 1, r1, z1), ringPoint(s, r1, z1)};
        const Vector3 normal = normalise(cross(corners[1] - corners[0], corners[3] - corners[0]));
        const int level = shadeLevel(normal);
        // Windows two rows tall climb the tower in a spiral, as a staircase inside would.
        const int windowRow = row - row % 2;
        const bool window = windows && (s - windowRow * 3 + 64) % kSides < 1;
        if (window) {
            const float v0 = 0.5f * static_cast<float>(row % 2);
            addTexturedQuad(mesh, corners,
                            {TexCoord{0, v0}, {1, v0}, {1, v0 + 0.5f}, {0, v0 + 0.5f}},
                            windowMaterial(level));
        } else {
            const float u0 = 0.5f * static_cast<float>(s % 2),
                        v0 = 0.5f * static_cast<float>(row % 2);
            addTexturedQuad(
                mesh, corners,
                {TexCoord{u0, v0}, {u0 + 0.5f, v0}, {u0 + 0.5f, v0 + 0.5f}, {u0, v0 + 0.5f}},
                stoneMaterial(level));
        }
    }
}

// A flat ring (or disc when r1 is 0) at height z facing up or down.
void addRing(DraftMesh& mesh, float z, float r0, float r1, bool up, Pixel colour) {
    const Vector3 inside{0.0f, 0.0f, up ? z - 1.0f : z + 1.0f};
    for (int s = 0; s < kSides; ++s) {
        const Vector3 n{0.0f, 0.0f, up ? 1.0f : -1.0f};
        const Pixel c = shadeColour(colour, levelLight(shadeLevel(n)));
        if (r1 <= 0.0f) {
            addFlatTriangle(mesh, ringPoint(s, r0, z), ringPoint(s + 1, r0, z), {0.0f, 0.0f, z}, c,
                            inside);
        } else {
            addFlatQuad(mesh, ringPoint(s, r0, z), ringPoint(s + 1, r0, z), ringPoint(s + 1, r1, z),
                        ringPoint(s, r1, z), c, inside);
        }
    }
}

// Flat-coloured frustum side between two rings, lit per face.
void addFlatBand(DraftMesh& mesh, float z0, float r0, float z1, float r1, Pixel colour) {
    for (int s = 0; s < kSides; ++s) {
        const Vector3 a = ringPoint(s, r0, z0), b = ringPoint(s + 1, r0, z0);
        const Vector3 c = ringPoint(s + 1, r1, z1), d = ringPoint(s, r1, z1);
        const Vector3 inside{0.0f, 0.0f, 0.5f * (z0 + z1)};
        const Vector3 mid = (a + b + c + d) * 0.25f;
        const Vector3 normal = normalise(Vector3{mid.x, mid.y, 0.0f} * 1.0f +
                                         Vector3{0.0f, 0.0f, (r0 - r1) / std::max(0.01f, z1 - z0)});
        addFlatQuad(mesh, a, b, c, d, shadeColour(colour, levelLight(shadeLevel(normal))), inside);
    }
}

// A box standing on the gallery (one merlon), lit per face.
void addMerlon(DraftMesh& mesh, int side, float z0, float z1) {
    const float rIn = 3.15f, rOut = 3.7f;
    const Vector3 corners[8] = {ringPoint(side, rIn, z0),      ringPoint(side, rOut, z0),
                                ringPoint(side + 1, rOut, z0), ringPoint(side + 1, rIn, z0),
                                ringPoint(side, rIn, z1),      ringPoint(side, rOut, z1),
                                ringPoint(side + 1, rOut, z1), ringPoint(side + 1, rIn, z1)};
    const Vector3 inside = (corners[0] + corners[6]) * 0.5f;
    const int quads[5][4] = {{4, 5, 6, 7}, {1, 2, 6, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (const auto& q : quads) {
        const Vector3 centre =
            (corners[q[0]] + corners[q[1]] + corners[q[2]] + corners[q[3]]) * 0.25f;
        const Pixel colour =
            shadeColour(rgb(179, 133, 63), levelLight(shadeLevel(normalise(centre - inside))));
        addFlatQuad(mesh, corners[q[0]], corners[q[1]], corners[q[2]], corners[q[3]], colour,
                    inside);
    }
}

DraftMesh towerMesh() {
    DraftMesh mesh;
    // Plinth: a wider, darker drum with its top step.
    addWallRow(mesh, 0.0f, 3.9f, kShaftBottom - 0.3f, 3.9f, 1, false);
    addRing(mesh, kShaftBottom - 0.3f, 3.9f, kShaftRadiusBottom, true, rgb(150, 112, 56));
    addFlatBand(mesh, kShaftBottom - 0.3f, kShaftRadiusBottom, kShaftBottom, kShaftRadiusBottom,
                rgb(150, 112, 56));
    // Shaft.
    for (int row = 0; row < kShaftRows; ++row) {
        const float z0 = mix(kShaftBottom, kShaftTop, static_cast<float>(row) / kShaftRows);
        const float z1 = mix(kShaftBottom, kShaftTop, static_cast<float>(row + 1) / kShaftRows);
        addWallRow(mesh, z0, shaftRadius(z0), z1, shaftRadius(z1), row, row > 0);
    }
    // Gallery: corbelled out, a parapet wall with merlons, then the roof.
    const float g0 = kShaftTop, g1 = kShaftTop + 0.9f, g2 = g1 + 1.2f;
    addFlatBand(mesh, g0, kShaftRadiusTop, g1, 3.7f, rgb(143, 102, 49));
    addWallRow(mesh, g1, 3.7f, g2, 3.7f, 0, false);
    addRing(mesh, g2, 3.7f, 3.15f, true, rgb(167, 124, 61));
    for (int s = 0; s < kSides; s += 2) {
        addMerlon(mesh, s, g2, g2 + 0.8f);
    }
    // Roof: a tiled cone in four bands, then a golden spire.
    const float roofBase = g2 - 0.2f, roofTop = roofBase + 8.5f;
    const Pixel tiles[4] = {rgb(150, 40, 30), rgb(170, 50, 34), rgb(150, 40, 30), rgb(176, 58, 38)};
    for (int band = 0; band < 4; ++band) {
        const float t0 = static_cast<float>(band) / 4.0f, t1 = static_cast<float>(band + 1) / 4.0f;
        addFlatBand(mesh, mix(roofBase, roofTop, t0), mix(3.25f, 0.35f, t0),
                    mix(roofBase, roofTop, t1), mix(3.25f, 0.35f, t1), tiles[band]);
    }
    addFlatBand(mesh, roofTop, 0.35f, roofTop + 0.4f, 0.35f, rgb(230, 190, 60));
    for (int s = 0; s < kSides; ++s) {
        const Vector3 a = ringPoint(s, 0.35f, roofTop + 0.4f),
                      b = ringPoint(s + 1, 0.35f, roofTop + 0.4f);
        const Vector3 apex{0.0f, 0.0f, roofTop + 3.0f};
        const Vector3 normal = normalise(cross(b - a, apex - a));
        addFlatTriangle(mesh, a, b, apex,
                        shadeColour(rgb(240, 200, 70), levelLight(shadeLevel(normal))),
                        {0.0f, 0.0f, roofTop});
    }
    return mesh;
}

constexpr float kBackdropDistance = 90.0f; // along the view, well behind the tower
// The backdrop starts to wipe on the drums' entry (104.0 s, tick 2601), so that the trails of
// the approach vanish on the beat, and wipes to the end: the zooming words fly over the
// tower and must leave no trail of letters behind them.
constexpr int kBackdropFirstFrame = 101;
constexpr int kBackdropLastFrame = 800;

// The camera's plan, frame by frame: angle round the tower, height of the eye, distance from
// the axis, the aim's turn to the left of the tower (which puts the tower right of centre)
// and the height it looks at.
// How far the aim turns left of the tower (radians; positive puts the tower right of centre).
// While the frame is still faded every tick the view whips the tower out to the left and back,
// so that it smears; from the credits on it holds the tower right of centre.
float aimTurnAt(float t) {
    constexpr float rightOfCentre = 0.22f; // clear of the credits' longest line
    if (t < 60.0f) {
        return mix(-0.10f, 0.05f, smoothStep(0.0f, 60.0f, t));
    }
    if (t < 85.0f) {
        return mix(0.05f, -0.24f, smoothStep(60.0f, 85.0f, t));
    }
    return mix(-0.24f, rightOfCentre, smoothStep(85.0f, 118.0f, t));
}

CameraKey cameraAt(int frame) {
    const float t = static_cast<float>(frame);
    // Approach (frames 1-118): from far and low, circling fast.
    const float swing = smoothStep(0.0f, 118.0f, t);
    // Fly-over (from frame 560): up past the gallery, closer, looking down on the roof.
    const float over = smoothStep(560.0f, 760.0f, t);

    const double angle =
        -1.2 + 0.0105 * t - 1.6 * (1.0 - swing) * (1.0 - swing) + 1.2 * over * over;
    // The approach rises to the top of the tower: from the credits on, the gallery and the
    // roof stand in the upper half of the picture over the shaft, so that it reads as a tower
    // from their first tick, and its outline keeps still while they are shown.
    const float climb = smoothStep(118.0f, 560.0f, t);
    float eyeHeight = mix(4.0f, 29.0f, swing) + 3.0f * climb + 21.0f * over;
    float distance = mix(44.0f, 32.0f, swing) - 10.0f * over;
    // From the drums' entry the aim rises over the gallery, which keeps the spire's tip
    // inside the picture's top edge.
    const float tipRoom = 3.0f * smoothStep(100.0f, 118.0f, t);
    float aimHeight = mix(eyeHeight + mix(7.0f, 3.0f, swing) + tipRoom, 39.0f, over);
    const float aimTurn = aimTurnAt(t) * (1.0f - over);

    const Vector3 axisPoint{0.0f, 0.0f, aimHeight};
    const Vector3 eye{distance * static_cast<float>(cosine(angle)),
                      distance * static_cast<float>(sine(angle)), eyeHeight};
    const Quaternion turn = axisAngle({0.0f, 0.0f, 1.0f}, aimTurn);
    const Vector3 target = eye + rotate(turn, axisPoint - eye);
    return {eye, target, 0.0f};
}

} // namespace

DraftScene makeTowerScene() {
    DraftScene scene;
    scene.frameCount = kFrames;
    scene.fov = 60.0f;
    scene.nearClip = 0.5f;
    scene.farClip = 400.0f;

    std::int32_t id = 1;
    for (bool window : {false, true}) {
        for (int level = 0; level < kShadeLevels; ++level) {
            const std::string name =
                std::string(window ? "window" : "stone") + std::to_string(level);
            scene.textures.push_back(makeTexture(
                name, id, kTextureSize, textureTexels(window, levelLight(level), 0x70E5u)));
            scene.materialTextureIds.push_back(id);
            ++id;
        }
    }

    DraftObject tower;
    tower.name = "tower";
    tower.mesh = towerMesh();
    scene.objects.push_back(std::move(tower));

    for (int frame = 0; frame < kFrames; ++frame) {
        scene.cameraKeys.push_back(cameraAt(frame == 0 ? 1 : frame));
    }

    // The frame is never cleared under this scene and the credits and words are written over
    // it, so from the drums' entry to the end a black backdrop travels behind the tower and
    // wipes every frame; before, it waits behind the eye, out of the picture, and the
    // approach leaves its trails.
    DraftObject backdrop;
    backdrop.name = "backdrop";
    backdrop.mesh = backdropMesh(scene.fov, kBackdropDistance, Pixel{0});
    for (int frame = 0; frame < kFrames; ++frame) {
        const CameraKey& key = scene.cameraKeys[frame];
        const bool wiping = frame >= kBackdropFirstFrame && frame <= kBackdropLastFrame;
        const Vector3 behind = normalise(key.target - key.eye) * (-2.0f * kBackdropDistance);
        backdrop.keys.push_back({wiping ? key.eye : key.eye + behind, cameraFrame(key)});
    }
    backdrop.rest = backdrop.keys.front();
    scene.objects.push_back(std::move(backdrop));
    return scene;
}

} // namespace zora6::scenegen
