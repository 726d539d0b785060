// "gimmesix": one big red die and five small ivory ones are thrown in slow motion, tumble,
// bounce and settle around the big one, every one showing six; they hop once more in a wave, and
// the camera climbs until it looks down on six sixes. Under the show's title a light in the
// title's own shape comes up with it.
#include <algorithm>
#include <cmath>
#include <memory>

#include "draw2d/bitmap_font.h"
#include "font_sheet.h"
#include "scenes.h"

namespace zora6::scenegen {

namespace {

constexpr int kFrames = 551; // frames 1-550 are shown; 0 repeats frame 1's pose
constexpr int kTextureSize = 64;
constexpr float kGravity = 0.0045f; // units per frame^2: a slow-motion throw
// The small dice's edge (the big one's is 2): big enough that a pip covers about 3 x 3 px
// when they land and the camera looks down on them.
constexpr float kSmallEdge = 1.2f;

// Die faces: the outward axis of each face in the die's own frame, with the pips it shows
// (opposite faces add up to seven; six looks along +z).
struct DieFace {
    Vector3 normal, u, v; // u x v = normal: corners run counter-clockwise seen from outside
    int pips;
    float light; // fixed shading, so the tumbling cube keeps its form
};
constexpr DieFace kDieFaces[6] = {
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 6, 1.00f}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, 1, 0.55f},
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 3, 0.86f}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 4, 0.66f},
    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 2, 0.76f}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, 5, 0.93f},
};

struct DieLook {
    Pixel body, pip, rim;
};
constexpr DieLook kBigLook{0x2A1CD8, 0xF4F4F4, 0x140A50}; // red, white pips
// Ivory, navy pips: a pip cell stays dark blue in the shade table, and a block that a pip
// only partly covers mixes to a blue grey, unlike the plain greys of the shaded faces.
constexpr DieLook kSmallLook{0xF0F6F8, 0x701010, 0x3C4A5A};

// Every face is a kGrid x kGrid grid of quads between the lines kGridLines (fractions of the
// edge); a pip fills one whole cell, on lattice point (i, j) the cell (1 + 2i, 1 + 2j): pips a
// fifth of the edge across, a tenth apart and a tenth in from the edges, as large as they
// can be and still stand apart in the cells. The pips are geometry, not texture: a face seen
// edge on is a sliver of less than a pixel's area per pip cell, which the rasteriser leaves
// out, where a texture would show a row of pip texels along the edge.
constexpr int kGrid = 7;
constexpr float kGridLines[kGrid + 1] = {0.0f, 0.1f, 0.3f, 0.4f, 0.6f, 0.7f, 0.9f, 1.0f};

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

Pixel mixPixel(Pixel a, Pixel b, float t) {
    auto ch = [t](Pixel x, Pixel y, int shift) {
        const float cx = static_cast<float>((x >> shift) & 0xFF);
        const float cy = static_cast<float>((y >> shift) & 0xFF);
        return static_cast<int>(mix(cx, cy, t) + 0.5f);
    };
    return rgb(ch(a, b, 0), ch(a, b, 8), ch(a, b, 16));
}

// How far (texels) the point lies inside the face's rounded square, negative outside.
float insideRoundedSquare(float x, float y) {
    constexpr float margin = 2.0f, radius = 11.0f;
    const float lo = margin + radius, hi = kTextureSize - margin - radius;
    const float dx = std::max({lo - x, 0.0f, x - hi});
    const float dy = std::max({lo - y, 0.0f, y - hi});
    return radius - std::sqrt(dx * dx + dy * dy);
}

// One face: body colour with a soft dark rim (the die's outline), 4 x 4 samples per texel,
// then the face's fixed light. The pips are cells of the mesh (dieMesh).
SceneTexture dieTexture(const DieLook& look, const DieFace& face, std::int32_t id) {
    std::vector<Pixel> texels(kTextureSize * kTextureSize);
    for (int ty = 0; ty < kTextureSize; ++ty) {
        for (int tx = 0; tx < kTextureSize; ++tx) {
            float rimCover = 0.0f;
            for (int s = 0; s < 16; ++s) {
                const float x = static_cast<float>(tx) + (static_cast<float>(s % 4) + 0.5f) / 4.0f;
                const float y = static_cast<float>(ty) + (static_cast<float>(s / 4) + 0.5f) / 4.0f;
                if (insideRoundedSquare(x, y) < 3.0f) {
                    rimCover += 1.0f / 16.0f;
                }
            }
            // A faint sheen toward the top-left corner keeps big faces from looking flat.
            const float sheen =
                1.06f - 0.12f * (static_cast<float>(tx + ty) / (2.0f * kTextureSize));
            Pixel colour = shadeColour(look.body, sheen);
            colour = mixPixel(colour, look.rim, rimCover);
            texels[ty * kTextureSize + tx] = shadeColour(colour, face.light);
        }
    }
    return makeTexture(std::string(look.body == kBigLook.body ? "bigdie" : "die") +
                           static_cast<char>('0' + face.pips),
                       id, kTextureSize, texels);
}

bool pipCell(const DieFace& face, int i, int j) {
    const PipLayout& layout = kPipLayouts[face.pips];
    for (int p = 0; p < layout.count; ++p) {
        if (i == 1 + 2 * layout.cells[p][0] && j == 1 + 2 * layout.cells[p][1]) {
            return true;
        }
    }
    return false;
}

// A cube of edge `edge` about its centre; every face is a grid of kGrid x kGrid quads (which
// also keeps some corner inside the frame when the camera comes close): textured body cells
// and flat pip cells in the pip colour at the face's light.
DraftMesh dieMesh(float edge, const DieLook& look, std::int32_t firstMaterial) {
    DraftMesh mesh;
    const float h = edge * 0.5f;
    constexpr int cells = kGrid;
    for (int f = 0; f < 6; ++f) {
        const DieFace& face = kDieFaces[f];
        for (int j = 0; j < cells; ++j) {
            for (int i = 0; i < cells; ++i) {
                std::array<Vector3, 4> corners;
                std::array<TexCoord, 4> uvs;
                const int di[4] = {0, 1, 1, 0};
                const int dj[4] = {0, 0, 1, 1};
                for (int k = 0; k < 4; ++k) {
                    const float a = kGridLines[i + di[k]];
                    const float b = kGridLines[j + dj[k]];
                    corners[k] = face.normal * h + face.u * ((a * 2.0f - 1.0f) * h) +
                                 face.v * ((b * 2.0f - 1.0f) * h);
                    uvs[k] = {a, b};
                }
                if (pipCell(face, i, j)) {
                    addFlatQuad(mesh, corners[0], corners[1], corners[2], corners[3],
                                shadeColour(look.pip, face.light), Vector3{});
                } else {
                    addTexturedQuad(mesh, corners, uvs, firstMaterial + f);
                }
            }
        }
    }
    return mesh;
}

struct DieMotion {
    float edge;
    Vector3 restCentre;     // where it settles (centre, z = edge / 2)
    float restYaw;          // its final turn about z
    Vector3 launchVelocity; // units per frame at frame 0
    Vector3 spinAxis;
    float spinTurns; // turns still to go at frame 0
    int hopFrame;    // start of the late hop, or -1
    bool flipHop;    // the hop turns the die over once instead of spinning it
};

// Slow-motion ballistic flight with bounces, shifted so that it ends at restCentre.
std::vector<Vector3> flightPath(const DieMotion& die, int* restFrame) {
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

std::vector<Pose> dieKeys(const DieMotion& die) {
    int restFrame = 0;
    const std::vector<Vector3> path = flightPath(die, &restFrame);
    const Quaternion settled = axisAngle({0, 0, 1}, die.restYaw);
    std::vector<Pose> keys(kFrames);
    for (int t = 0; t < kFrames; ++t) {
        // The spin slows evenly to nothing at the moment of rest, where six faces up.
        const float left =
            std::max(0.0f, static_cast<float>(restFrame - t) / static_cast<float>(restFrame));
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

// The camera's azimuth (radians, about z) at animation frame t: 0.0042 a frame, easing to a
// stop over frames 250-370 (the integral of 1 - smoothStep), so that the landed dice stand
// square to the picture from then on and their sides stay out of edge-on views.
double cameraAzimuth(float t) {
    const double x = clampUnit((t - 250.0f) / 120.0f);
    const double turned = t < 250.0f ? t : 250.0 + 120.0 * (x - x * x * x + 0.5 * x * x * x * x);
    return -kPi * 0.5 - 0.45 + 0.0042 * turned;
}

// Where the small dice come to rest, in the picture's own terms at the end:
// (right, up) in scene units from the big die's spot. The frame is about 9 x 5.6 units there
// and the title takes its lower left, so the five stand two at the left, three at the right
// and none below the big one, each clear of its neighbours by a cell or more.
constexpr float kSmallRest[5][2] = {
    {-2.5f, 1.95f}, {-3.35f, -0.8f}, {2.1f, 2.25f}, {3.3f, -0.35f}, {2.2f, -2.55f}};

std::vector<DieMotion> diceMotions() {
    Rng rng{0x6D1CE5u};
    std::vector<DieMotion> dice;
    // The dice turn square to the picture at the end: their rows of pips along its rows,
    // their sides either facing the camera or exactly edge on (drawn as nothing).
    const double azimuth = cameraAzimuth(static_cast<float>(kFrames));
    const Vector3 right{static_cast<float>(-sine(azimuth)), static_cast<float>(cosine(azimuth)),
                        0.0f};
    const Vector3 up{static_cast<float>(-cosine(azimuth)), static_cast<float>(-sine(azimuth)),
                     0.0f};
    const float square = static_cast<float>(azimuth);
    dice.push_back({2.0f,
                    {0.0f, 0.0f, 1.0f},
                    square,
                    {0.055f, -0.020f, 0.070f},
                    normalise({0.6f, 1.0f, 0.3f}),
                    3.0f,
                    390,
                    true});
    for (int i = 0; i < 5; ++i) {
        const Vector3 centre = right * kSmallRest[i][0] + up * kSmallRest[i][1] +
                               Vector3{0.0f, 0.0f, kSmallEdge * 0.5f};
        const Vector3 velocity{rng.range(0.045f, 0.07f), rng.range(-0.035f, 0.0f),
                               rng.range(0.05f, 0.085f)};
        dice.push_back({kSmallEdge, centre, square, velocity, rng.direction(),
                        rng.range(2.5f, 4.0f), 300 + 14 * i, false});
    }
    return dice;
}

std::vector<CameraKey> cameraPath(const std::vector<DraftObject>& dice) {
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
        const double azimuth = cameraAzimuth(ft);
        const double elevation =
            0.22 + 0.18 * smoothStep(100.0f, 250.0f, ft) + 0.85 * smoothStep(330.0f, 520.0f, ft);
        // As the view climbs over the ring it backs off for a while, so that no die touches
        // the frame's edge from the second before the title on (frame 426); the dice have
        // landed in the ring and the view closes in again by frame 530.
        const float backOff =
            1.5f * (smoothStep(300.0f, 420.0f, ft) - smoothStep(495.0f, 530.0f, ft));
        const float distance = 15.5f - 2.0f * smoothStep(90.0f, 230.0f, ft) + backOff +
                               1.8f * smoothStep(420.0f, 550.0f, ft);
        const Vector3 offset{static_cast<float>(cosine(elevation) * cosine(azimuth)),
                             static_cast<float>(cosine(elevation) * sine(azimuth)),
                             static_cast<float>(sine(elevation))};
        // At the end the ring moves up and to the right, clear of the title in the lower left.
        const Vector3 right = normalise(cross(-offset, {0.0f, 0.0f, 1.0f}));
        const Vector3 toward = normalise({offset.x, offset.y, 0.0f});
        const float clear = smoothStep(400.0f, 530.0f, ft);
        const Vector3 aim = target - right * (0.3f * clear) + toward * (0.9f * clear);
        keys[t] = {aim + offset * distance, aim, 0.0f};
    }
    keys[0] = keys[1];
    return keys;
}

// The title's light. The show writes "gimme six!" at (9, 80), an odd column and an even row,
// added at 2k - 4800 from tick 2401 (scene frame 451) up to 180 at frame 540, over black: so
// its dots fall across cells, half a cell off both ways, and it stays a grey of at most 179.
// Under it the scene holds the same title one pixel up and left, where every dot covers whole
// cells, lit white as the title comes up (screen-fixed: posed with the camera, well behind
// the dice). The cells then show the title crisp and white, with the show's own letters a
// grey edge to its lower right.
constexpr char kTitle[] = "gimme six!";
constexpr int kTitleX = 9, kTitleY = 80;
constexpr int kTitleFirstFrame = 451;     // full from frame 540
constexpr int kGlowLevels = 18;           // the light steps every five frames
constexpr float kGlowDistance = 60.0f;    // ahead of the eye, behind every die
constexpr float kGlowHiddenBack = 120.0f; // the unlit levels wait behind the eye

// The title's picture at one level of light, kGlowWidth x kGlowHeight texels, texel (0, 0)
// on pixel (2 * kGlowColumn, 2 * kGlowRow): the cells the title covers when written on the
// grid, drawn with the show's own font, in grey `grey`; black around them.
constexpr int kGlowWidth = 128, kGlowHeight = 32, kGlowColumn = 2, kGlowRow = 36;

SceneTexture titleGlowTexture(int grey, std::int32_t id) {
    SceneTexture texture;
    texture.name = "glow" + std::to_string(id);
    texture.id = id;
    texture.width = kGlowWidth;
    texture.height = kGlowHeight;
    texture.texels.assign(static_cast<std::size_t>(kGlowWidth) * kGlowHeight, 0xFF000000u);
    const IndexedImage sheet = makeFontSheet();
    const std::optional<BitmapFont> font =
        makeBitmapFont(sheet.pixels.data(), sheet.width, sheet.height, sheet.palette.data());
    if (!font)
        return texture;
    auto frame = std::make_unique<FrameBuffer>();
    drawText(*font, *frame, kTitleX - 1, kTitleY - 1, kTitle, BlendMode::Add, 255, 16777215);
    for (int ty = 0; ty < kGlowHeight; ++ty)
        for (int tx = 0; tx < kGlowWidth; ++tx) {
            const int x = 2 * kGlowColumn + tx, y = 2 * kGlowRow + ty;
            if (x >= kFrameWidth || y >= kFrameHeight)
                continue;
            // On the grid every dot is a whole cell: a cell is lit when its first pixel is.
            const Pixel p = frame->pixels[(y & ~1) * kFrameWidth + (x & ~1)];
            if ((p & 0xFF) >= 128)
                texture.texels[static_cast<std::size_t>(ty) * kGlowWidth + tx] =
                    0xFF000000u | rgb(grey, grey, grey);
        }
    return texture;
}

// One screen-aligned quad over the texture's pixels, reaching half a pixel before them so
// that the rasteriser, which samples each pixel at its corner point, maps texel i to pixel
// 2 * kGlowColumn + i whatever the rounding.
DraftMesh titleGlowMesh(float fov, std::int32_t material) {
    DraftMesh mesh;
    const float x0 = 2.0f * kGlowColumn - 0.5f, x1 = x0 + kGlowWidth;
    const float y0 = 2.0f * kGlowRow - 0.5f, y1 = y0 + kGlowHeight;
    addTexturedQuad(
        mesh,
        {screenPoint(fov, kGlowDistance, x0, y0), screenPoint(fov, kGlowDistance, x0, y1),
         screenPoint(fov, kGlowDistance, x1, y1), screenPoint(fov, kGlowDistance, x1, y0)},
        {TexCoord{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}}, material);
    return mesh;
}

// The level of the title's light at a frame: the title's own amount, in kGlowLevels steps.
int glowLevelAt(int frame) {
    const int amount = std::clamp(2 * (frame - kTitleFirstFrame) + 2, 0, 180);
    return (amount * kGlowLevels + 90) / 180;
}

void addTitleGlow(DraftScene& scene) {
    for (int level = 1; level <= kGlowLevels; ++level) {
        // Material and texture id alike: the next free number after the dice's.
        const auto material = static_cast<std::int32_t>(scene.materialTextureIds.size());
        const int grey = (255 * level + kGlowLevels / 2) / kGlowLevels;
        scene.textures.push_back(titleGlowTexture(grey, material));
        scene.materialTextureIds.push_back(material);
        DraftObject glow;
        glow.name = "glow" + std::to_string(level);
        glow.mesh = titleGlowMesh(scene.fov, material);
        for (int f = 0; f < kFrames; ++f) {
            const CameraKey& key = scene.cameraKeys[static_cast<std::size_t>(f)];
            const Quaternion frame = cameraFrame(key);
            const float back = glowLevelAt(f) == level ? 0.0f : kGlowHiddenBack;
            glow.keys.push_back({key.eye - rotate(frame, {0.0f, 1.0f, 0.0f}) * back, frame});
        }
        glow.rest = glow.keys.front();
        scene.objects.push_back(std::move(glow));
    }
}

} // namespace

DraftScene makeGimmesixScene() {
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
        die.mesh = i == 0 ? dieMesh(motions[i].edge, kBigLook, 1)
                          : dieMesh(motions[i].edge, kSmallLook, 7);
        die.keys = dieKeys(motions[i]);
        die.rest = die.keys.front();
        scene.objects.push_back(std::move(die));
    }
    scene.cameraKeys = cameraPath(scene.objects);
    addTitleGlow(scene);
    return scene;
}

} // namespace zora6::scenegen
