// "gimmesix": one big red die and five small ivory ones are thrown in slow motion, tumble,
// bounce and settle in a ring, every one showing six; they hop once more in a wave, and the
// camera climbs until it looks down on six sixes.
#include <algorithm>
#include <cmath>

#include "scenes.h"

namespace zora6::scenegen {

namespace {

constexpr int kFrames = 551; // frames 1-550 are shown; 0 repeats frame 1's pose
constexpr int kTextureSize = 64;
constexpr float kGravity = 0.0045f; // units per frame^2: a slow-motion throw

// Die faces: the outward axis of each face in the die's own frame, with the pips it shows
// (opposite faces add up to seven; six looks along +z).
struct DieFace {
    Vector3 normal, u, v; // u x v = normal: corners run counter-clockwise seen from outside
    int pips;
    float light;          // fixed shading, so the tumbling cube keeps its form
};
constexpr DieFace kDieFaces[6] = {
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 6, 1.00f},
    {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, 1, 0.55f},
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 3, 0.86f},
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 4, 0.66f},
    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 2, 0.76f},
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, 5, 0.93f},
};

struct DieLook {
    Pixel body, pip, rim;
};
constexpr DieLook kBigLook{0x2A1CD8, 0xF4F4F4, 0x140A50};   // red, white pips
constexpr DieLook kSmallLook{0xDCECF2, 0x28140E, 0x3C4A5A}; // ivory, near-black pips

// Pip centres on a 3 x 3 lattice (0, 1, 2 in each direction) for 1-6 pips.
struct PipLayout {
    int count;
    int cells[6][2];
};
constexpr PipLayout kPipLayouts[7] = {
    {0, {}},
    {1, {{1, 1}}},
    {2, {{0, 0}, {2, 2}}},
    {3, {{0, 0}, {1, 1}, {2, 2}}},
    {4, {{0, 0}, {2, 0}, {0, 2}, {2, 2}}},
    {5, {{0, 0}, {2, 0}, {1, 1}, {0, 2}, {2, 2}}},
    {6, {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}, {2, 2}}},
};

Pixel mixPixel(Pixel a, Pixel b, float t)
{
    auto ch = [t](Pixel x, Pixel y, int shift) {
        const float cx = static_cast<float>((x >> shift) & 0xFF);
        const float cy = static_cast<float>((y >> shift) & 0xFF);
        return static_cast<int>(mix(cx, cy, t) + 0.5f);
    };
    return rgb(ch(a, b, 0), ch(a, b, 8), ch(a, b, 16));
}

// How far (texels) the point lies inside the face's rounded square, negative outside.
float insideRoundedSquare(float x, float y)
{
    constexpr float margin = 2.0f, radius = 11.0f;
    const float lo = margin + radius, hi = kTextureSize - margin - radius;
    const float dx = std::max({lo - x, 0.0f, x - hi});
    const float dy = std::max({lo - y, 0.0f, y - hi});
    return radius - std::sqrt(dx * dx + dy * dy);
}

// One face: body colour with a soft dark rim (the die's outline) and round pips, 4 x 4
// samples per texel, then the face's fixed light.
SceneTexture dieTexture(const DieLook& look, const DieFace& face, std::int32_t id)
{
    std::vector<Pixel> texels(kTextureSize * kTextureSize);
    const PipLayout& layout = kPipLayouts[face.pips];
    for (int ty = 0; ty < kTextureSize; ++ty) {
        for (int tx = 0; tx < kTextureSize; ++tx) {
            float rimCover = 0.0f, pipCover = 0.0f;
            for (int s = 0; s < 16; ++s) {
                const float x = static_cast<float>(tx) + (static_cast<float>(s % 4) + 0.5f) / 4.0f;
                const float y = static_cast<float>(ty) + (static_cast<float>(s / 4) + 0.5f) / 4.0f;
                const float inside = insideRoundedSquare(x, y);
                if (inside < 3.0f) {
                    rimCover += 1.0f / 16.0f;
                    continue;
                }
                for (int p = 0; p < layout.count; ++p) {
                    const float px = 16.0f + 16.0f * static_cast<float>(layout.cells[p][0]);
                    const float py = 16.0f + 16.0f * static_cast<float>(layout.cells[p][1]);
                    const float dx = x - px, dy = y - py;
                    if (dx * dx + dy * dy < 6.2f * 6.2f) {
                        pipCover += 1.0f / 16.0f;
                        break;
                    }
                }
            }
            // A faint sheen toward the top-left corner keeps big faces from looking flat.
            const float sheen = 1.06f - 0.12f * (static_cast<float>(tx + ty) / (2.0f * kTextureSize));
            Pixel colour = shadeColour(look.body, sheen);
            colour = mixPixel(colour, look.pip, pipCover);
            colour = mixPixel(colour, look.rim, rimCover);
            texels[ty * kTextureSize + tx] = shadeColour(colour, face.light);
        }
    }
    return makeTexture(std::string(look.body == kBigLook.body ? "bigdie" : "die") +
                           static_cast<char>('0' + face.pips),
                       id, kTextureSize, texels);
}

// A cube of edge `edge` about its centre; every face is a grid of cells x cells quads so that
// some corner stays inside the frame when the camera comes close.
DraftMesh dieMesh(float edge, std::int32_t firstMaterial, int cells)
{
    DraftMesh mesh;
    const float h = edge * 0.5f;
    for (int f = 0; f < 6; ++f) {
        const DieFace& face = kDieFaces[f];
        for (int j = 0; j < cells; ++j) {
            for (int i = 0; i < cells; ++i) {
                std::array<Vector3, 4> corners;
                std::array<TexCoord, 4> uvs;
                const int di[4] = {0, 1, 1, 0};
                const int dj[4] = {0, 0, 1, 1};
                for (int k = 0; k < 4; ++k) {
                    const float a = static_cast<float>(i + di[k]) / static_cast<float>(cells);
                    const float b = static_cast<float>(j + dj[k]) / static_cast<float>(cells);
                    corners[k] = face.normal * h + face.u * ((a * 2.0f - 1.0f) * h) +
                                 face.v * ((b * 2.0f - 1.0f) * h);
                    uvs[k] = {a, b};
                }
                addTexturedQuad(mesh, corners, uvs, firstMaterial + f);
            }
        }
    }
    return mesh;
}

struct DieMotion {
    float edge;
    Vector3 restCentre;       // where it settles (centre, z = edge / 2)
    float restYaw;            // its final turn about z
    Vector3 launchVelocity;   // units per frame at frame 0
    Vector3 spinAxis;
    float spinTurns;          // turns still to go at frame 0
    int hopFrame;             // start of the late hop, or -1
    bool flipHop;             // the hop turns the die over once instead of spinning it
};

// Slow-motion ballistic flight with bounces, shifted so that it ends at restCentre.
std::vector<Vector3> flightPath(const DieMotion& die, int* restFrame)
{
    const float ground = die.edge * 0.5f;
    std::vector<Vector3> path(kFrames);
    Vector3 p{0.0f, 0.0f, ground + 6.0f};
    Vector3 v = die.launchVelocity;
    bool resting = false;
    *restFrame = kFrames - 1;
    for (int t = 0; t < kFrames; ++t) {
        path[t] = p;
        if (resting) {
            v = v * 0.86f;
        } else {
            v.z -= kGravity;
        }
        p = p + v;
        if (!resting && p.z < ground) {
            p.z = ground + (ground - p.z) * 0.42f;
            v.z = -v.z * 0.42f;
            v.x *= 0.62f;
            v.y *= 0.62f;
            if (v.z < 0.018f) {
                resting = true;
                p.z = ground;
                v.z = 0.0f;
                *restFrame = t + 1;
            }
        }
    }
    const Vector3 shift = die.restCentre - path.back();
    for (Vector3& q : path) {
        q = q + Vector3{shift.x, shift.y, 0.0f};
    }
    return path;
}

std::vector<Pose> dieKeys(const DieMotion& die)
{
    int restFrame = 0;
    const std::vector<Vector3> path = flightPath(die, &restFrame);
    const Quaternion settled = axisAngle({0, 0, 1}, die.restYaw);
    std::vector<Pose> keys(kFrames);
    for (int t = 0; t < kFrames; ++t) {
        // The spin slows evenly to nothing at the moment of rest, where six faces up.
        const float left = std::max(0.0f, static_cast<float>(restFrame - t) / static_cast<float>(restFrame));
        const double spinAngle = 2.0 * kPi * die.spinTurns * left * left;
        Quaternion q = compose(axisAngle(die.spinAxis, spinAngle), settled);
        Vector3 p = path[t];
        if (die.hopFrame >= 0 && t >= die.hopFrame && t < die.hopFrame + 34) {
            const float s = static_cast<float>(t - die.hopFrame) / 34.0f;
            p.z += (die.flipHop ? 2.2f : 1.3f) * static_cast<float>(sine(kPi * s));
            const double turn = 2.0 * kPi * smoothStep(0.0f, 1.0f, s);
            q = die.flipHop ? compose(axisAngle({1, 0, 0}, turn), settled)
                            : compose(settled, axisAngle({0, 0, 1}, turn));
        }
        keys[t] = {p, normaliseQ(q)};
    }
    keys[0] = keys[1];
    return keys;
}

std::vector<DieMotion> diceMotions()
{
    Rng rng{0x6D1CE5u};
    std::vector<DieMotion> dice;
    dice.push_back({2.0f, {0.0f, 0.0f, 1.0f}, 0.35f, {0.055f, -0.020f, 0.070f},
                    normalise({0.6f, 1.0f, 0.3f}), 3.0f, 390, true});
    for (int i = 0; i < 5; ++i) {
        const double angle = kPi * 0.5 + 2.0 * kPi * i / 5.0 + rng.range(-0.12f, 0.12f);
        const float radius = 3.0f + rng.range(-0.15f, 0.15f);
        const Vector3 centre{radius * static_cast<float>(cosine(angle)),
                             radius * static_cast<float>(sine(angle)), 0.5f};
        const Vector3 velocity{rng.range(0.045f, 0.07f), rng.range(-0.035f, 0.0f),
                               rng.range(0.05f, 0.085f)};
        dice.push_back({1.0f, centre, rng.range(-0.5f, 0.5f), velocity, rng.direction(),
                        rng.range(2.5f, 4.0f), 300 + 14 * i, false});
    }
    return dice;
}

std::vector<CameraKey> cameraPath(const std::vector<DraftObject>& dice)
{
    std::vector<CameraKey> keys(kFrames);
    for (int t = 0; t < kFrames; ++t) {
        const float ft = static_cast<float>(t);
        Vector3 centroid{};
        for (const DraftObject& die : dice) {
            centroid = centroid + die.keys[t].position;
        }
        centroid = centroid * (1.0f / static_cast<float>(dice.size()));
        const Vector3 groundCentre{0.0f, 0.0f, 0.7f};
        const Vector3 target = lerp(centroid, groundCentre, smoothStep(60.0f, 210.0f, ft));
        // Front view while they fly, then a slow climbing orbit to a view from above.
        const double azimuth = -kPi * 0.5 - 0.45 + 0.0042 * ft;
        const double elevation = 0.22 + 0.18 * smoothStep(100.0f, 250.0f, ft) +
                                 0.62 * smoothStep(330.0f, 520.0f, ft);
        const float distance = 15.5f - 2.0f * smoothStep(90.0f, 230.0f, ft) -
                               -1.3f * smoothStep(420.0f, 550.0f, ft);
        const Vector3 offset{static_cast<float>(cosine(elevation) * cosine(azimuth)),
                             static_cast<float>(cosine(elevation) * sine(azimuth)),
                             static_cast<float>(sine(elevation))};
        // At the end the ring moves up and to the right, clear of the title in the lower left.
        const Vector3 right = normalise(cross(-offset, {0.0f, 0.0f, 1.0f}));
        const Vector3 toward = normalise({offset.x, offset.y, 0.0f});
        const float clear = smoothStep(400.0f, 530.0f, ft);
        const Vector3 aim = target - right * (0.45f * clear) + toward * (0.9f * clear);
        keys[t] = {aim + offset * distance, aim, 0.0f};
    }
    keys[0] = keys[1];
    return keys;
}

} // namespace

DraftScene makeGimmesixScene()
{
    DraftScene scene;
    scene.frameCount = kFrames;
    scene.fov = 50.0f;
    scene.nearClip = 0.5f;
    scene.farClip = 200.0f;

    // Materials 1-6 are the big die's faces, 7-12 the small dice's.
    std::int32_t id = 1;
    for (const DieLook* look : {&kBigLook, &kSmallLook}) {
        for (const DieFace& face : kDieFaces) {
            scene.textures.push_back(dieTexture(*look, face, id));
            scene.materialTextureIds.push_back(id);
            ++id;
        }
    }

    const std::vector<DieMotion> motions = diceMotions();
    for (std::size_t i = 0; i < motions.size(); ++i) {
        DraftObject die;
        die.name = i == 0 ? "bigdie" : "die" + std::to_string(i);
        die.mesh = dieMesh(motions[i].edge, i == 0 ? 1 : 7, i == 0 ? 4 : 3);
        die.keys = dieKeys(motions[i]);
        die.rest = die.keys.front();
        scene.objects.push_back(std::move(die));
    }
    scene.cameraKeys = cameraPath(scene.objects);
    return scene;
}

} // namespace zora6::scenegen
