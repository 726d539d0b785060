// "woman": a low-poly figure reclining on her side, propped on one elbow with her head on her
// hand, in a red swimsuit, flat-shaded with one colour per face. She is cut into about thirty
// pieces that fly apart, down and tumbling, in the last sixth of the frames; the show plays the
// frames backwards, so the pieces rise from below into her and she is whole from frame 556 down
// (tick 3690 on), lying in the lower band of the letterbox under the closing words.
#include <algorithm>
#include <cmath>

#include "scenes.h"

namespace zora6::scenegen {

namespace {

constexpr int kFrames = 696; // frames 2-695 are shown, backwards
constexpr int kWholeFrame = 2;
constexpr int kExitFrame = 46;    // tick 4170
constexpr float kExitLift = 5.0f; // the view's rise by frame 2, units

const Vector3 kLight = normalise({-0.45f, -0.75f, 0.5f});
constexpr Pixel kSkin = 0x6070B8;          // rgb(184, 112, 96)
constexpr Pixel kSuit = 0x3A1CD2;          // rgb(210, 28, 58)
constexpr Pixel kHair = 0x143270;          // rgb(112, 50, 20)
constexpr Pixel kSky = 0x2C0A06;           // rgb(6, 10, 44)
constexpr float kBackdropDistance = 80.0f; // well behind her, inside the far clip

// One cross-section of a body part: an ellipse about `centre`, radii along the part's two
// side axes.
struct Section {
    Vector3 centre;
    float across;  // along the side axis (hint direction)
    float through; // along the other side axis
};

struct Figure {
    std::vector<DraftMesh> pieces;

    int newPiece() {
        pieces.emplace_back();
        return static_cast<int>(pieces.size()) - 1;
    }
};

Pixel litColour(Pixel colour, Vector3 normal) {
    return shadeColour(colour, lambert(normal, kLight, 0.36f, 0.82f));
}

void addLitTriangle(DraftMesh& mesh, Vector3 a, Vector3 b, Vector3 c, Pixel colour,
                    Vector3 inside) {
    Vector3 n = normalise(cross(b - a, c - a));
    if (dot(n, a - inside) < 0.0f) {
        n = -n;
    }
    addFlatTriangle(mesh, a, b, c, litColour(colour, n), inside);
}

std::vector<Vector3> ringAround(const Section& s, Vector3 tangent, Vector3 hint, int sides,
                                float phase) {
    const Vector3 t = normalise(tangent);
    Vector3 across = hint - t * dot(hint, t);
    if (length(across) < 0.3f) { // a hint along the part: any other side axis will do
        across = Vector3{1.0f, 0.0f, 0.0f} - t * t.x;
    }
    const Vector3 a1 = normalise(across);
    const Vector3 a2 = cross(t, a1);
    std::vector<Vector3> ring;
    for (int k = 0; k < sides; ++k) {
        const double angle = 2.0 * kPi * (k + phase) / sides;
        ring.push_back(s.centre + a1 * (s.across * static_cast<float>(cosine(angle))) +
                       a2 * (s.through * static_cast<float>(sine(angle))));
    }
    return ring;
}

// A lofted body part through the sections, closed by short cones at both ends. Band b (the
// skin between sections b and b + 1) goes to piece bandPiece[b]; with splitHalves the two
// halves of each band are two pieces, bandPiece[b] and bandPiece[b] + 1. colourOf gives the
// base colour of a face from its band and its outward direction.
template <typename ColourOf>
void addLoft(Figure& figure, const std::vector<Section>& sections, Vector3 hint, int sides,
             const std::vector<int>& bandPiece, bool splitHalves, float capStart, float capEnd,
             ColourOf colourOf) {
    const int n = static_cast<int>(sections.size());
    std::vector<std::vector<Vector3>> rings;
    std::vector<Vector3> tangents;
    for (int i = 0; i < n; ++i) {
        const Vector3 prev = sections[std::max(0, i - 1)].centre;
        const Vector3 next = sections[std::min(n - 1, i + 1)].centre;
        tangents.push_back(normalise(next - prev));
        rings.push_back(ringAround(sections[i], tangents[i], hint, sides, 0.5f));
    }
    auto pieceOf = [&](int band, int side) {
        const int clamped = std::clamp(band, 0, static_cast<int>(bandPiece.size()) - 1);
        return bandPiece[clamped] + (splitHalves && side >= sides / 2 ? 1 : 0);
    };
    for (int b = 0; b + 1 < n; ++b) {
        const Vector3 inside = (sections[b].centre + sections[b + 1].centre) * 0.5f;
        for (int k = 0; k < sides; ++k) {
            const int k1 = (k + 1) % sides;
            const Vector3 p0 = rings[b][k], p1 = rings[b][k1], p2 = rings[b + 1][k1],
                          p3 = rings[b + 1][k];
            const Vector3 out = normalise((p0 + p1 + p2 + p3) * 0.25f - inside);
            const Pixel colour = colourOf(b, out);
            DraftMesh& mesh = figure.pieces[pieceOf(b, k)];
            addLitTriangle(mesh, p0, p1, p2, colour, inside);
            addLitTriangle(mesh, p0, p2, p3, colour, inside);
            if (splitHalves) {
                // A half shell flying on its own shows its inside too, in shadow.
                const Vector3 outside = inside + out * 4.0f;
                const Pixel shadow = shadeColour(colour, 0.6f);
                addFlatTriangle(mesh, p0, p1, p2, shadow, outside);
                addFlatTriangle(mesh, p0, p2, p3, shadow, outside);
            }
        }
    }
    const float caps[2] = {capStart, capEnd};
    for (int end = 0; end < 2; ++end) {
        const int i = end == 0 ? 0 : n - 1;
        const Vector3 outward = tangents[i] * (end == 0 ? -1.0f : 1.0f);
        const Vector3 apex = sections[i].centre + outward * caps[end];
        const Vector3 inside = sections[i].centre - outward * 0.05f;
        for (int k = 0; k < sides; ++k) {
            const Vector3 p0 = rings[i][k], p1 = rings[i][(k + 1) % sides];
            const Pixel colour = colourOf(end == 0 ? 0 : n - 2,
                                          normalise((p0 + p1 + apex) * (1.0f / 3.0f) - inside));
            addLitTriangle(figure.pieces[pieceOf(end == 0 ? 0 : n - 2, k)], p0, p1, apex, colour,
                           inside);
        }
    }
}

auto solid(Pixel colour) {
    return [colour](int, Vector3) { return colour; };
}

// A limb from joint to joint with a taper, as sides-gon sections; one piece per segment.
void addLimb(Figure& figure, const std::vector<Vector3>& joints, const std::vector<float>& radii,
             Pixel colour, float capStart, float capEnd) {
    std::vector<Section> sections;
    std::vector<int> pieces;
    for (std::size_t i = 0; i < joints.size(); ++i) {
        sections.push_back({joints[i], radii[i], radii[i]});
    }
    for (std::size_t i = 1; i < joints.size(); ++i) {
        // Each long segment is one piece; the short ones join their neighbour.
        const float segment = length(joints[i] - joints[i - 1]);
        pieces.push_back(i == 1 || segment > 0.9f ? figure.newPiece() : pieces.back());
    }
    addLoft(figure, sections, {0.0f, 0.0f, 1.0f}, 6, pieces, false, capStart, capEnd,
            solid(colour));
}

// The pose, in units of about a quarter of a metre: she lies along +x with her head at -x,
// on her right side, facing -y (the camera), propped on her right elbow with her head in her
// hand, knees drawn forward.
Figure buildFigure() {
    Figure figure;
    const Vector3 front{0.0f, -1.0f, 0.0f};

    // Torso from the crotch to the base of the neck, rising toward the head at about 40 degrees.
    const std::vector<Section> torso = {
        {{1.30f, 0.02f, 0.52f}, 0.48f, 0.42f}, // crotch
        {{0.90f, 0.0f, 0.72f}, 0.80f, 0.56f},  // hips
        {{0.38f, 0.0f, 1.05f}, 0.64f, 0.47f},  // belly
        {{-0.08f, 0.0f, 1.38f}, 0.50f, 0.40f}, // waist
        {{-0.50f, 0.0f, 1.72f}, 0.62f, 0.46f}, // ribs
        {{-0.85f, 0.0f, 2.02f}, 0.72f, 0.50f}, // chest
        {{-1.10f, 0.0f, 2.30f}, 0.78f, 0.42f}, // shoulders
        {{-1.30f, 0.0f, 2.48f}, 0.24f, 0.23f}, // base of the neck
    };
    // The side axis of the torso: from her right side (down) to her left (up), tilted with her.
    const Vector3 side = normalise({0.62f, 0.0f, 0.78f});
    std::vector<int> torsoPieces;
    for (int band = 0; band < 7; band += 2) {
        const int first = figure.newPiece();
        figure.newPiece(); // the band's other half
        torsoPieces.push_back(first);
        torsoPieces.push_back(first);
    }
    addLoft(figure, torso, side, 8, torsoPieces, true, 0.18f, 0.0f,
            [](int band, Vector3) { return band >= 6 ? kSkin : kSuit; });

    // Breasts: short cones on the chest, pointing to the front.
    for (float s : {-0.32f, 0.32f}) {
        const Vector3 base = Vector3{-0.68f, -0.30f, 1.90f} + side * s;
        const int piece = figure.newPiece();
        addLoft(figure, {{base, 0.27f, 0.27f}, {base + front * 0.24f, 0.22f, 0.22f}}, side, 6,
                {piece}, false, 0.0f, 0.12f, solid(kSuit));
    }

    // Neck and head: the head leans over onto the hand that holds it.
    const Vector3 headCentre{-2.05f, -0.18f, 2.62f};
    addLimb(figure, {{-1.28f, 0.0f, 2.46f}, {-1.78f, -0.08f, 2.50f}}, {0.22f, 0.20f}, kSkin, 0.0f,
            0.0f);
    const Vector3 headUp = normalise({-0.35f, 0.0f, 1.0f});
    std::vector<Section> head;
    const float profile[6] = {0.22f, 0.40f, 0.47f, 0.47f, 0.40f, 0.24f};
    for (int i = 0; i < 6; ++i) {
        const float h = -0.50f + 0.20f * static_cast<float>(i);
        head.push_back({headCentre + headUp * h, profile[i] * 0.92f, profile[i]});
    }
    const int faceHalf = figure.newPiece();
    figure.newPiece();
    const Vector3 backOfHead = normalise(Vector3{0.0f, 1.0f, 0.0f} + headUp * 0.8f);
    addLoft(figure, head, Vector3{1.0f, 0.0f, 0.0f}, 8, {faceHalf}, true, 0.12f, 0.16f,
            [backOfHead](int band, Vector3 out) {
                return dot(out, backOfHead) > -0.25f || band >= 4 ? kHair : kSkin;
            });

    // Long hair falling from the back of the head over her upper shoulder onto her back.
    const std::vector<Vector3> hairPath = {headCentre + Vector3{0.10f, 0.30f, 0.25f},
                                           {-1.50f, 0.46f, 2.55f},
                                           {-0.95f, 0.46f, 2.30f},
                                           {-0.45f, 0.40f, 1.95f}};
    const float hairRadii[4] = {0.44f, 0.40f, 0.32f, 0.16f};
    std::vector<Section> hair;
    for (int i = 0; i < 4; ++i) {
        hair.push_back({hairPath[i], hairRadii[i], hairRadii[i] * 0.6f});
    }
    const int hair0 = figure.newPiece();
    const int hair1 = figure.newPiece();
    addLoft(figure, hair, side, 6, {hair0, hair1, hair1}, false, 0.0f, 0.18f, solid(kHair));

    // Right arm: from the lower shoulder straight down to the elbow on the ground, the forearm
    // up to the hand under her cheek.
    const Vector3 shoulders{-1.10f, 0.0f, 2.30f};
    const Vector3 elbow{-1.92f, -0.50f, 0.26f};
    const Vector3 wrist{-2.10f, -0.48f, 1.86f};
    addLimb(figure, {shoulders - side * 0.60f, elbow}, {0.25f, 0.19f}, kSkin, 0.1f, 0.0f);
    addLimb(figure, {elbow, wrist}, {0.19f, 0.12f}, kSkin, 0.06f, 0.0f);
    addLimb(figure, {wrist, {-2.15f, -0.42f, 2.22f}}, {0.14f, 0.10f}, kSkin, 0.0f, 0.1f);

    // Left arm: along her side, the hand resting on her hip.
    addLimb(figure, {shoulders + side * 0.64f, {0.02f, -0.45f, 2.18f}}, {0.24f, 0.18f}, kSkin, 0.1f,
            0.0f);
    addLimb(figure, {{0.02f, -0.45f, 2.18f}, {0.88f, -0.56f, 1.50f}}, {0.17f, 0.11f}, kSkin, 0.0f,
            0.14f);

    // Legs: both bent forward at the knee, the upper one reaching further.
    const Vector3 hips{0.90f, 0.0f, 0.72f};
    addLimb(
        figure,
        {hips - side * 0.42f, {2.50f, -0.90f, 0.32f}, {3.30f, 0.42f, 0.26f}, {3.72f, 0.50f, 0.20f}},
        {0.44f, 0.27f, 0.15f, 0.10f}, kSkin, 0.0f, 0.12f);
    addLimb(figure,
            {hips + side * 0.40f,
             {2.92f, -1.22f, 0.78f},
             {4.30f, -0.45f, 0.46f},
             {4.72f, -0.55f, 0.40f}},
            {0.44f, 0.27f, 0.15f, 0.10f}, kSkin, 0.0f, 0.12f);
    return figure;
}

Vector3 pieceCentre(const DraftMesh& mesh) {
    Vector3 sum{};
    for (const DraftFace& face : mesh.faces) {
        sum = sum + faceCentre(face);
    }
    return sum * (1.0f / static_cast<float>(std::max<std::size_t>(1, mesh.faces.size())));
}

// Where the whole figure's weight sits; the pieces fly away from it.
constexpr Vector3 kBodyCentre{1.05f, -0.3f, 1.35f};

struct Flight {
    Vector3 direction;
    float distance;
    float start; // when (in 0..1 of the animation) the piece lets go
    Vector3 spinAxis;
    float spinTurns;
};

std::vector<Pose> pieceKeys(Vector3 rest, const Flight& flight) {
    std::vector<Pose> keys(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        const float u = clampUnit(static_cast<float>(f - kWholeFrame) /
                                  static_cast<float>(kFrames - 1 - kWholeFrame));
        const float s = clampUnit((u - flight.start) / (1.0f - flight.start));
        // Leaves slowly, then speeds up: played backwards, the pieces brake as they arrive.
        const float travel = s * s * (1.6f - 0.6f * s);
        const Vector3 position = rest + flight.direction * (flight.distance * travel);
        const Quaternion spin = axisAngle(flight.spinAxis, 2.0 * kPi * flight.spinTurns * travel);
        keys[f] = {position, spin};
    }
    return keys;
}

// The closing words are written across the middle of the letterbox (rows 40-58), so the
// figure lies below them: the camera stands kDistance from her and looks kLift above her, which
// puts her in rows 60-80 once she is whole.
constexpr float kDistance = 21.0f;
constexpr float kLift = 3.1f;
// How steeply the pieces fall away from the body (down per unit across).
constexpr float kSink = 1.6f;

// How far the end has gone at frame f: 0 until frame kExitFrame, rising to 1 at frame 2
// (the show plays the frames backwards), slowly at first.
float exitAt(int f) {
    const float exit = clampUnit(static_cast<float>(kExitFrame - f) /
                                 static_cast<float>(kExitFrame - kWholeFrame));
    return exit * exit;
}

std::vector<CameraKey> cameraPath() {
    std::vector<CameraKey> keys(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        const float u = clampUnit(static_cast<float>(f - kWholeFrame) /
                                  static_cast<float>(kFrames - 1 - kWholeFrame));
        const float ease = smoothStep(0.0f, 1.0f, u);
        const double azimuth = -kPi * 0.5 - 0.22 + 0.55 * ease;
        const double elevation = 0.34 + 0.18 * ease;
        const float distance = kDistance + 0.8f * ease;
        // The show stops drawing her at tick 4200 (frame 2): over the frames before, from
        // tick 4170, the view lifts off her so that she sinks out of the letterbox instead of
        // vanishing at once.
        const Vector3 target =
            kBodyCentre + Vector3{0.0f, 0.0f, kLift + 0.5f * ease + kExitLift * exitAt(f)};
        const Vector3 offset{static_cast<float>(cosine(elevation) * cosine(azimuth)),
                             static_cast<float>(cosine(elevation) * sine(azimuth)),
                             static_cast<float>(sine(elevation))};
        keys[f] = {target + offset * distance, target, 0.0f};
    }
    return keys;
}

} // namespace

DraftScene makeWomanScene() {
    DraftScene scene;
    scene.frameCount = kFrames;
    scene.fov = 55.0f;
    scene.nearClip = 0.5f;
    scene.farClip = 300.0f;

    scene.cameraKeys = cameraPath();
    const Vector3 cameraEnd = scene.cameraKeys.back().eye;
    Figure figure = buildFigure();
    Rng rng{0x50DA5u};
    for (std::size_t i = 0; i < figure.pieces.size(); ++i) {
        DraftMesh& mesh = figure.pieces[i];
        if (mesh.faces.empty()) {
            continue;
        }
        const Vector3 centre = pieceCentre(mesh);
        shiftMesh(mesh, centre);
        Flight flight;
        // Outward from the body, toward the camera's final place and down, with some scatter:
        // scattered, the pieces lie below the letterbox, so that the zooming words pass over
        // an empty band; played backwards they rise into it once the words have flown off.
        Vector3 outward = (centre - kBodyCentre) * 0.3f + rng.direction() * 0.5f;
        outward.z = 0.0f;
        const Vector3 toCamera = cameraEnd - kBodyCentre;
        flight.direction =
            normalise(outward * 0.5f + normalise(Vector3{toCamera.x, toCamera.y, 0.0f}) * 0.6f +
                      Vector3{0.0f, 0.0f, -kSink});
        flight.distance = rng.range(5.0f, 7.0f);
        // Every piece is home for the last 82 % of the frames (from tick 3690 of the show,
        // which plays them backwards), so that she reads as a figure by tick 3700.
        flight.start = rng.range(0.82f, 0.9f);
        flight.spinAxis = rng.direction();
        flight.spinTurns = rng.range(0.6f, 1.8f);

        DraftObject piece;
        piece.name = "piece" + std::to_string(i);
        piece.mesh = std::move(mesh);
        piece.keys = pieceKeys(centre, flight);
        piece.rest = piece.keys.front();
        scene.objects.push_back(std::move(piece));
    }

    // A night-blue screen behind her, moving with the camera: the letterbox shows as a band of
    // sky even while her pieces lie below it and no word is in the picture (ticks 3409-3427).
    // While she sinks out at the end it drops out of the picture too (twice its height), so
    // that the band is gone when the show stops drawing the scene.
    DraftObject backdrop;
    backdrop.name = "backdrop";
    backdrop.mesh = backdropMesh(scene.fov, kBackdropDistance, kSky);
    for (int f = 0; f < kFrames; ++f) {
        const CameraKey& key = scene.cameraKeys[f];
        const Quaternion frame = cameraFrame(key);
        const float drop = exitAt(f) * kBackdropDistance * 1.3f;
        backdrop.keys.push_back({key.eye - rotate(frame, {0.0f, 0.0f, 1.0f}) * drop, frame});
    }
    backdrop.rest = backdrop.keys.front();
    scene.objects.push_back(std::move(backdrop));
    return scene;
}

} // namespace zora6::scenegen
