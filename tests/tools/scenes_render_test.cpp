// The generated scenes as the show sees them: loaded from build/zora6.cfl with the engine's
// loader and drawn with the engine's renderer at the frames the schedule uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/frame.h"
#include "render3d/matrix.h"
#include "render3d/rasteriser.h"
#include "render3d/renderer.h"
#include "render3d/scene.h"
#include "resources/archive.h"

namespace zora6 {
namespace {

std::string buildPath(const std::string& relative) {
    return std::string(ZORA6_BINARY_DIR) + "/" + relative;
}

struct SceneUse {
    const char* member;
    int lastFrame;           // the largest animation frame number the schedule passes
    std::vector<int> frames; // a dozen frames across the sections that show the scene
    int leastCover;          // pixels the scene covers at least at those frames
};

// gimmesix: ticks 1951-2500 give frames 1-550 (over the landscape up to 100, the title from
// 451); tower: ticks 2501-3300 give 1-800 (credits 121-550); woman: frames 695 down to 2.
// The figure lies in the lower band of the letterbox, under the closing words (rows 60-80),
// so it covers less: a twenty-fifth of the frame instead of a tenth.
const SceneUse kUses[] = {
    {"gimmesix.zcb",
     550,
     {1, 25, 50, 75, 100, 150, 200, 300, 400, 451, 500, 550},
     kFramePixels / 10},
    {"tower.zcb", 800, {1, 30, 60, 90, 121, 200, 300, 400, 500, 550, 650, 760}, kFramePixels / 10},
    // The figure from where her pieces have risen into the letterbox (tick 3600) to where the
    // view starts to lift off her (tick 4170); before and after, she is below the letterbox.
    {"woman.zcb",
     695,
     {618, 600, 560, 480, 387, 300, 213, 140, 100, 70, 50, 46},
     kFramePixels / 30},
};

struct Coverage {
    int covered = 0;
    int left = kFrameWidth, right = -1, top = kFrameHeight, bottom = -1;
    double centreX = 0.0, centreY = 0.0; // of the covered pixels
};

Coverage measure(const FrameBuffer& frame, int x0 = 0, int y0 = 0, int x1 = kFrameWidth,
                 int y1 = kFrameHeight) {
    Coverage c;
    double sumX = 0.0, sumY = 0.0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if ((frame.pixels[y * kFrameWidth + x] & 0xFFFFFF) == 0) {
                continue;
            }
            ++c.covered;
            sumX += x;
            sumY += y;
            c.left = std::min(c.left, x);
            c.right = std::max(c.right, x);
            c.top = std::min(c.top, y);
            c.bottom = std::max(c.bottom, y);
        }
    }
    if (c.covered > 0) {
        c.centreX = sumX / c.covered;
        c.centreY = sumY / c.covered;
    }
    return c;
}

class GeneratedScenes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        archive = openArchive(buildPath("zora6.cfl"), 0);
        setProgramArchive(archive.get());
        for (const SceneUse& use : kUses) {
            scenes.push_back(archive ? tryLoadScene(use.member, &why.emplace_back())
                                     : std::nullopt);
        }
        // The figure's night-blue backdrop fills every frame; what is measured here is her.
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            if (scenes[i] && std::string(kUses[i].member) == "woman.zcb") {
                for (SceneMesh& mesh : scenes[i]->meshes) {
                    if (mesh.node.name == "backdrop") {
                        mesh.groups.clear();
                    }
                }
            }
        }
    }
    static void TearDownTestSuite() {
        setTargetFrame(nullptr);
        setProgramArchive(nullptr);
        archive.reset();
        scenes.clear();
    }
    void SetUp() override {
        ASSERT_NE(archive, nullptr) << "build/zora6.cfl is missing: build the assets target";
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            ASSERT_TRUE(scenes[i].has_value()) << kUses[i].member << ": " << why[i];
        }
        setTargetFrame(&frame);
    }

    Scene& scene(const char* member) {
        for (std::size_t i = 0; i < std::size(kUses); ++i) {
            if (std::string(kUses[i].member) == member) {
                return *scenes[i];
            }
        }
        throw std::logic_error("no such scene");
    }

    const FrameBuffer& draw(Scene& s, int animationFrame) {
        frame = {};
        renderScene(animationFrame, frame, s);
        return frame;
    }

    static inline std::unique_ptr<ResourceArchive> archive;
    static inline std::vector<std::optional<Scene>> scenes;
    static inline std::vector<std::string> why;
    static inline FrameBuffer frame;
};

// Every frame the show uses has its own keys (no wrap to key 0), every moving node has a key
// per frame, the camera among them, and the scenes stay small enough to draw fast.
TEST_F(GeneratedScenes, HoldAKeyPerFrameForEveryMovingNode) {
    for (const SceneUse& use : kUses) {
        SCOPED_TRACE(use.member);
        const Scene& s = scene(use.member);
        EXPECT_GT(s.frameCount, use.lastFrame);
        ASSERT_EQ(s.cameras.size(), 1u);
        const SceneCamera& camera = s.cameras[0];
        EXPECT_GT(camera.fov, 20.0f);
        EXPECT_LT(camera.fov, 90.0f);
        EXPECT_GT(camera.nearClip, 0.0f);
        EXPECT_GT(camera.farClip, camera.nearClip * 100.0f);

        bool cameraMoves = false;
        for (const SceneController& controller : s.controllers) {
            EXPECT_GE(static_cast<int>(controller.keys.size()), s.frameCount);
            EXPECT_NE(findNode(s, controller.nodeId), nullptr)
                << "controller of node " << controller.nodeId;
            cameraMoves = cameraMoves || controller.nodeId == camera.node.id;
        }
        EXPECT_TRUE(cameraMoves);

        std::size_t faces = 0;
        for (const SceneMesh& mesh : s.meshes) {
            for (const FaceGroup& group : mesh.groups) {
                faces += group.faces.size();
                const int material = group.material;
                ASSERT_GE(material, 0);
                ASSERT_LT(material, static_cast<int>(s.materialTextureIds.size()));
                const SceneTexture* texture = findTexture(s, s.materialTextureIds[material]);
                if (texture != nullptr) {
                    EXPECT_TRUE(mesh.hasTexcoords()) << mesh.node.name;
                    EXPECT_EQ(texture->width & (texture->width - 1), 0) << texture->name;
                    EXPECT_EQ(texture->height & (texture->height - 1), 0) << texture->name;
                }
            }
        }
        EXPECT_LE(faces, 4000u);
    }
}

// At a dozen frames of each scene's range the scene fills a fair part of the frame, and the
// middle of what it covers stays well inside the frame.
TEST_F(GeneratedScenes, CoverAFairPartOfTheFrameAndStayInView) {
    for (const SceneUse& use : kUses) {
        for (int animationFrame : use.frames) {
            SCOPED_TRACE(std::string(use.member) + " frame " + std::to_string(animationFrame));
            const Coverage c = measure(draw(scene(use.member), animationFrame));
            EXPECT_GE(c.covered, use.leastCover);
            EXPECT_LE(c.covered, kFramePixels * 9 / 10);
            EXPECT_GT(c.centreX, 24.0);
            EXPECT_LT(c.centreX, 136.0);
            EXPECT_GT(c.centreY, 15.0);
            EXPECT_LT(c.centreY, 85.0);
        }
    }
}

// The renderer's two fill orders, farthest first over the frame and nearest first into a
// coverage record, draw the same frame for every frame the show takes of each scene, over a
// frame that is not cleared (the tower is drawn over the previous frame).
TEST_F(GeneratedScenes, DrawTheSameFrameInEitherFillOrder) {
    FrameBuffer background;
    for (int i = 0; i < kFramePixels; ++i) {
        background.pixels[i] = 0x00010101u * static_cast<Pixel>(i % 251);
    }
    for (const SceneUse& use : kUses) {
        for (int animationFrame = 1; animationFrame <= use.lastFrame; ++animationFrame) {
            FrameBuffer farthestFirst = background, nearestFirst = background;
            setFillOrder(FillOrder::FarthestFirst);
            renderScene(animationFrame, farthestFirst, scene(use.member));
            setFillOrder(FillOrder::NearestFirst);
            renderScene(animationFrame, nearestFirst, scene(use.member));
            setFillOrder(FillOrder::ByArea);
            ASSERT_EQ(std::memcmp(&farthestFirst, &nearestFirst, sizeof farthestFirst), 0)
                << use.member << " frame " << animationFrame;
        }
    }
}

// No vertex of a mesh in the picture comes near the camera in any frame, so the renderer never
// drops a face for crossing the near plane and no face grows past the frame. A mesh wholly
// behind the eye is out of the picture (the tower parks its backdrop there).
TEST_F(GeneratedScenes, KeepEveryVertexWellInFrontOfTheCamera) {
    for (const SceneUse& use : kUses) {
        SCOPED_TRACE(use.member);
        Scene& s = scene(use.member);
        float nearest = 1e30f;
        int nearestFrame = -1;
        for (int animationFrame = 0; animationFrame < s.frameCount; ++animationFrame) {
            draw(s, animationFrame); // poses every node for this frame
            const CameraMatrices camera = setupCamera(s);
            for (const SceneMesh& mesh : s.meshes) {
                Matrix4 world, step;
                identityMatrix(world);
                multiplyMatrix(world, world, rotationMatrix(step, mesh.node.rotation));
                multiplyMatrix(world, world,
                               translationMatrix(step, mesh.node.position.x, mesh.node.position.y,
                                                 mesh.node.position.z));
                multiplyMatrix(world, world, camera.view);
                // The view looks along +z (the projection's w is -z).
                float meshNearest = 1e30f, meshFarthest = -1e30f;
                for (const Vector3& p : mesh.positions) {
                    Vector4 v;
                    transformPoint(v, Vector3{-p.x, p.y, p.z}, world);
                    meshNearest = std::min(meshNearest, v.z);
                    meshFarthest = std::max(meshFarthest, v.z);
                }
                if (meshFarthest > 0.0f && meshNearest < nearest) {
                    nearest = meshNearest;
                    nearestFrame = animationFrame;
                }
            }
        }
        EXPECT_GT(nearest, 4.0f * s.cameras[0].nearClip) << "at frame " << nearestFrame;
    }
}

// While the credits are written on the left half (frames 121-550) nothing of the tower reaches
// left of the frame's middle; it is drawn without clearing, so one stray frame would stay.
// It stays big: a sixth of the frame, the whole roof and gallery in view.
TEST_F(GeneratedScenes, TowerKeepsRightOfCentreUnderTheCredits) {
    Scene& tower = scene("tower.zcb");
    for (int animationFrame = 121; animationFrame <= 550; ++animationFrame) {
        const Coverage c = measure(draw(tower, animationFrame));
        ASSERT_GE(c.left, 82) << "frame " << animationFrame;
        ASSERT_GE(c.covered, kFramePixels / 6) << "frame " << animationFrame;
    }
}

// The tower is drawn without clearing and the credits and words are written over it: from the
// drums' entry (frame 101, tick 2601) to the end the scene itself must repaint every pixel, or
// old text would pile up and the flying words leave trails; before, while the frame fades in,
// it must not, so that the approach leaves its trails.
TEST_F(GeneratedScenes, TowerWipesTheFrameOnlyWhileTextIsWrittenOverIt) {
    constexpr Pixel marker = 0x00FF00FF;
    Scene& tower = scene("tower.zcb");
    for (int animationFrame = 1; animationFrame <= 800; ++animationFrame) {
        std::fill(std::begin(frame.pixels), std::end(frame.pixels), marker);
        renderScene(animationFrame, frame, tower);
        const auto left = std::count(std::begin(frame.pixels), std::end(frame.pixels), marker);
        if (animationFrame >= 101) {
            ASSERT_EQ(left, 0) << "frame " << animationFrame;
        } else {
            ASSERT_GT(left, kFramePixels / 4) << "frame " << animationFrame;
        }
    }
}

// The dice scene's meshes other than the dice: the levels of its title's light.
bool isTitleGlow(const SceneMesh& mesh) { return mesh.node.name.starts_with("glow"); }

// The dice scene with its dice alone.
Scene diceAlone(const Scene& scene) {
    Scene dice = scene;
    std::erase_if(dice.meshes, isTitleGlow);
    return dice;
}

// Every die comes to rest with its six face up before the title appears, and stays so; the
// title's corner (from (9, 80) down and right) is left to the title.
TEST_F(GeneratedScenes, GimmesixEndsWithSixesUpAndTheTitleCornerFree) {
    Scene dice = diceAlone(scene("gimmesix.zcb"));
    for (int animationFrame = 451; animationFrame <= 550; ++animationFrame) {
        draw(dice, animationFrame);
        ASSERT_EQ(dice.meshes.size(), 6u);
        for (const SceneMesh& die : dice.meshes) {
            // The six face looks along the die's own +z; row 2 of its rotation is where that
            // axis points (x mirrored does not touch it).
            Matrix4 r;
            rotationMatrix(r, die.node.rotation);
            ASSERT_GT(r.m[2][2], 0.999f) << die.node.name << " at frame " << animationFrame;
        }
        const Coverage corner = measure(frame, 9, 80, 80, kFrameHeight);
        EXPECT_LT(corner.covered, (80 - 9) * (kFrameHeight - 80) / 20)
            << "frame " << animationFrame; // 5 %
    }
}

// A die side seen edge on is a sliver; it must not show its pips as a dotted line along the
// die's edge. Each side of each die is drawn alone at every frame from the end of the last
// hop (frame 425, tick 2375) on: while the side covers less than a pixel's width on average
// (pixels drawn per pixel of its longest extent), none of its pips' pixels may show, and a
// side seen squarely shows its pips.
TEST_F(GeneratedScenes, GimmesixShowsNoPipsOnASideSeenEdgeOn) {
    Scene dice = diceAlone(scene("gimmesix.zcb"));
    int squarely = 0;
    for (int animationFrame = 425; animationFrame <= 550; ++animationFrame) {
        draw(dice, animationFrame); // poses every node
        for (std::size_t m = 0; m < dice.meshes.size(); ++m) {
            const SceneMesh& die = dice.meshes[m];
            const bool red = die.node.name == "bigdie";
            for (int axis = 0; axis < 6; ++axis) {
                // The side's faces: those whose corners all lie on its plane (+-x, +-y, +-z).
                float extent = 0.0f;
                for (const Vector3& p : die.positions) {
                    extent = std::max(extent, std::abs(p.x));
                }
                Scene side = dice;
                side.meshes = {die};
                for (FaceGroup& group : side.meshes[0].groups) {
                    std::erase_if(group.faces, [&](const Face& f) {
                        for (std::int16_t corner : f) {
                            const Vector3 p = die.positions[die.cornerVertex[corner]];
                            const float c = axis / 2 == 0 ? p.x : axis / 2 == 1 ? p.y : p.z;
                            if (std::abs(c - (axis % 2 ? -extent : extent)) > 1e-4f) {
                                return true;
                            }
                        }
                        return false;
                    });
                }
                frame = {};
                renderScene(animationFrame, frame, side);
                const Coverage c = measure(frame);
                if (c.covered == 0) {
                    continue;
                }
                int pip = 0;
                for (Pixel p : frame.pixels) {
                    const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
                    pip += red ? std::min({r, g, b}) > 150 : b > 2 * r + 20 && b > 2 * g + 20;
                }
                const int longest = std::max(c.right - c.left, c.bottom - c.top) + 1;
                if (c.covered < longest) {
                    EXPECT_EQ(pip, 0)
                        << die.node.name << " side " << axis << " at frame " << animationFrame
                        << ": " << c.covered << " px over " << longest;
                } else if (c.covered > longest * longest / 2) {
                    ++squarely;
                    EXPECT_GT(pip, 0)
                        << die.node.name << " side " << axis << " at frame " << animationFrame;
                }
            }
        }
    }
    EXPECT_GT(squarely, 0);
}

// The figure is whole up to frame 2 and fits the letterbox (rows 20-80) until the view lifts
// off her (frame 46, tick 4170); by frame 2 (tick 4199, the last she is drawn) she has sunk
// below it. At the start of her section (frame 695) the pieces are far apart, below the
// letterbox.
TEST_F(GeneratedScenes, WomanIsWholeInsideTheLetterboxAndSinksOutOfItAtTheEnd) {
    Scene& woman = scene("woman.zcb");
    int pieces = 0;
    for (const SceneController& controller : woman.controllers) {
        if (controller.nodeId == woman.cameras[0].node.id) {
            continue;
        }
        ++pieces;
        EXPECT_EQ(controller.keys[0], controller.keys[2]);
        EXPECT_EQ(controller.keys[1], controller.keys[2]);
        const Vector3 a = controller.keys[2].position, b = controller.keys[695].position;
        const float moved = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                                      (a.z - b.z) * (a.z - b.z));
        EXPECT_GT(moved, 1.5f) << "node " << controller.nodeId;
    }
    EXPECT_GE(pieces, 20);

    const Coverage whole = measure(draw(woman, 46));
    EXPECT_GE(whole.top, 20);
    EXPECT_LE(whole.bottom, 80);
    EXPECT_GE(whole.left, 1);
    EXPECT_LE(whole.right, 158);
    EXPECT_GE(whole.covered, kFramePixels / 30);
    for (const int gone : {2, 695}) {
        const Coverage c = measure(draw(woman, gone));
        EXPECT_GT(c.top, 80) << "frame " << gone;
    }
}

} // namespace
} // namespace zora6
