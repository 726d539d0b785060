#include "render3d/renderer.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "render3d/rasteriser.h"
#include "scene_fixtures.h"

namespace zora6 {
namespace {

using test::facingSquare;
using test::forwardCamera;

constexpr Pixel kClear = 0x00505050;
constexpr Pixel kRed = 0x000000FF;
constexpr Pixel kGreen = 0x0000FF00;

struct Box {
    int left, top, right, bottom; // inclusive pixel bounds; left > right when empty
    friend bool operator==(const Box&, const Box&) = default;
};

Box boundsOf(const FrameBuffer& frame, Pixel colour) {
    Box box{kFrameWidth, kFrameHeight, -1, -1};
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            if (frame.pixels[y * kFrameWidth + x] == colour) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
                       std::max(box.bottom, y)};
            }
        }
    }
    return box;
}

int countOf(const FrameBuffer& frame, Pixel colour) {
    return static_cast<int>(std::count(std::begin(frame.pixels), std::end(frame.pixels), colour));
}

SceneMesh colouredSquare(std::int32_t id, float distance, float size, Pixel colour) {
    SceneMesh mesh = facingSquare(id, distance, size, 0);
    mesh.cornerColour.assign(4, colour);
    return mesh;
}

Scene cameraScene() {
    Scene scene;
    scene.frameCount = 1;
    scene.cameras.push_back(forwardCamera());
    scene.materialTextureIds = {-1};
    return scene;
}

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override { std::fill(std::begin(frame.pixels), std::end(frame.pixels), kClear); }
    FrameBuffer frame;
};

// Near square: half sizes 128 x 1.1 / 5 = 28.16 and 80 x 1.1 / 5 = 17.6 px around (80, 50).
constexpr Box kNearBox{52, 33, 108, 67};
// Far square: 128 x 4.1 / 10 = 52.48 and 80 x 4.1 / 10 = 32.8 px.
constexpr Box kFarBox{28, 18, 132, 82};

TEST_F(RendererTest, FacesLandWhereTheCameraSeesThemAndTheNearestIsPaintedLast) {
    for (bool nearFirst : {false, true}) {
        SetUp();
        Scene scene = cameraScene();
        scene.meshes.push_back(colouredSquare(10, 10.0f, 4.1f, kGreen));
        scene.meshes.push_back(colouredSquare(11, 5.0f, 1.1f, kRed));
        if (nearFirst) {
            std::swap(scene.meshes[0], scene.meshes[1]);
        }
        renderScene(0, frame, scene);
        EXPECT_EQ(collectedFaceCount(), 4);
        EXPECT_EQ(boundsOf(frame, kRed), kNearBox) << nearFirst;
        EXPECT_EQ(countOf(frame, kRed), 57 * 35);
        EXPECT_EQ(boundsOf(frame, kGreen), kFarBox) << nearFirst;
        EXPECT_EQ(countOf(frame, kGreen), 105 * 65 - 57 * 35);
        EXPECT_EQ(countOf(frame, kClear), kFramePixels - 105 * 65); // nothing cleared
    }
}

// Faces at the same depth are drawn in the order they were collected, so the last mesh of a
// stack of equal squares covers the others, however many faces the sort has to order (past 16
// elements a library sort no longer keeps equal keys in place by itself).
TEST_F(RendererTest, FacesAtEqualDepthAreDrawnInCollectionOrder) {
    for (int squares : {2, 8, 40}) {
        SetUp();
        Scene scene = cameraScene();
        for (int i = 0; i < squares; ++i) {
            scene.meshes.push_back(colouredSquare(10 + i, 5.0f, 1.1f, 0x00010000u * (i + 1)));
        }
        renderScene(0, frame, scene);
        EXPECT_EQ(collectedFaceCount(), 2 * squares);
        EXPECT_EQ(countOf(frame, 0x00010000u * squares), 57 * 35) << squares << " squares";
    }
}

TEST_F(RendererTest, ControllersPoseNodesByFrameModuloFrameCount) {
    Scene scene = cameraScene();
    scene.frameCount = 4;
    scene.meshes.push_back(colouredSquare(11, 5.0f, 1.1f, kRed));
    SceneController controller;
    controller.nodeId = 11;
    for (int k = 0; k < 4; ++k) {
        // Key k moves the square k units toward world -x: 25.6 px per unit to the left at d = 5.
        controller.keys.push_back({{-static_cast<float>(k), -5.0f, 0.0f}, {}});
    }
    scene.controllers.push_back(controller);
    SceneController stray; // moves a node that does not exist: skipped
    stray.nodeId = 999;
    stray.keys.assign(4, NodeKey{});
    scene.controllers.push_back(stray);

    renderScene(4 + 1, frame, scene);
    EXPECT_EQ(scene.meshes[0].node.position, (Vector3{-1.0f, -5.0f, 0.0f}));
    FrameBuffer poseOne = frame;
    SetUp();
    renderScene(1, frame, scene);
    EXPECT_EQ(std::memcmp(&poseOne, &frame, sizeof frame), 0);
    const Box box = boundsOf(frame, kRed);
    EXPECT_EQ(box.left, kNearBox.left - 25);   // ceil(51.84 - 25.6)
    EXPECT_EQ(box.right, kNearBox.right - 26); // ceil(108.16 - 25.6) - 1
}

// One face with a corner at each model point, the mesh at the origin.
SceneMesh triangleMesh(Vector3 a, Vector3 b, Vector3 c) {
    SceneMesh mesh;
    mesh.node.id = 20;
    mesh.positions = {a, b, c};
    mesh.cornerVertex = {0, 1, 2};
    mesh.cornerColour.assign(3, kRed);
    mesh.groups.push_back({0, {Face{0, 1, 2}}});
    return mesh;
}

TEST_F(RendererTest, FacesFailingTheDepthOrFrameTestAreDropped) {
    const struct {
        const char* name;
        SceneMesh mesh;
        int faces;
    } cases[] = {
        {"in front of the camera", triangleMesh({0, -5, 1}, {1, -5, -1}, {-1, -5, -1}), 1},
        {"one corner behind the camera", triangleMesh({0, -5, 1}, {1, -5, -1}, {-1, 1, 0}), 0},
        {"behind the camera", colouredSquare(10, -5.0f, 1.0f, kRed), 0},
        {"covering the frame with every corner outside it", colouredSquare(10, 2.0f, 20.0f, kRed),
         0},
        // Screen x = 80 - 128 x / 5: x = 0.625 puts a corner at 64, x = -5 / 1.6 at 208.
        {"one corner inside", triangleMesh({0.625f, -5, 0}, {-3.125f, -5, -2}, {-3.125f, -5, 2}),
         1},
        {"one corner on x = 159, none inside",
         triangleMesh({-79.0f * 5 / 128, -5, 0}, {-3.125f, -5, -2}, {-3.125f, -5, 2}), 0},
    };
    for (const auto& c : cases) {
        SetUp();
        Scene scene = cameraScene();
        scene.meshes.push_back(c.mesh);
        renderScene(0, frame, scene);
        EXPECT_EQ(collectedFaceCount(), c.faces) << c.name;
        if (c.faces == 0) {
            EXPECT_EQ(countOf(frame, kClear), kFramePixels) << c.name;
        }
    }
}

// A face wholly inside the frame that spans no pixel row fills nothing, so it is not collected;
// one a little taller is, and fills its rows. Screen y = 50 + 16 z px at this depth, so z from
// 0.01 to 0.05 lies between rows 50 and 51 (0.16 to 0.8 px from row 50).
TEST_F(RendererTest, FacesBetweenTwoPixelRowsAreNotCollected) {
    const struct {
        const char* name;
        SceneMesh mesh;
        int faces;
    } cases[] = {
        {"between two rows",
         triangleMesh({0.625f, -5, 0.03f}, {-3.125f, -5, 0.01f}, {-3.125f, -5, 0.05f}), 0},
        {"over two rows",
         triangleMesh({0.625f, -5, 0.03f}, {-3.125f, -5, -0.05f}, {-3.125f, -5, 0.1f}), 1},
    };
    for (const auto& c : cases) {
        SetUp();
        Scene scene = cameraScene();
        scene.meshes.push_back(c.mesh);
        renderScene(0, frame, scene);
        EXPECT_EQ(collectedFaceCount(), c.faces) << c.name;
        EXPECT_EQ(countOf(frame, kClear) == kFramePixels, c.faces == 0) << c.name;
    }
}

TEST_F(RendererTest, AFaceTakesTheColourOfItsFirstCornerOrBlack) {
    Scene scene = cameraScene();
    SceneMesh mesh = colouredSquare(10, 5.0f, 1.1f, kGreen);
    mesh.cornerColour[0] = kRed; // corner 0 starts both faces
    scene.meshes.push_back(mesh);
    renderScene(0, frame, scene);
    EXPECT_EQ(countOf(frame, kRed), 57 * 35);

    SetUp();
    scene.meshes[0].cornerColour.clear();
    renderScene(0, frame, scene);
    EXPECT_EQ(countOf(frame, 0), 57 * 35);
}

TEST_F(RendererTest, TexturedFacesMapTheirTextureAndImagelessTexturesDrawFlat) {
    Scene scene = cameraScene();
    scene.materialTextureIds = {100, 200};
    scene.textures.push_back(test::checkerTexture(100, 4));
    SceneTexture blank;
    blank.id = 200;
    scene.textures.push_back(blank);
    SceneMesh mesh = colouredSquare(10, 5.0f, 1.1f, kRed);
    mesh.cornerTexcoord = {0, 1, 2, 3};
    mesh.texcoords = {{1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}};
    scene.meshes.push_back(mesh);

    renderScene(0, frame, scene);
    const int texelPixels = countOf(frame, 0xFF00FF00u) + countOf(frame, 0xFF0000FFu);
    EXPECT_EQ(texelPixels, 57 * 35);
    EXPECT_GT(countOf(frame, 0xFF00FF00u), 57 * 35 / 4);
    EXPECT_GT(countOf(frame, 0xFF0000FFu), 57 * 35 / 4);

    SetUp();
    scene.meshes[0].groups[0].material = 1; // the texture without an image
    renderScene(0, frame, scene);
    EXPECT_EQ(countOf(frame, kRed), 57 * 35);

    // A scene built in code can give a texture fewer texels than its sides say (the loader
    // refuses such a file): it is used as no image, never read past its texels.
    SetUp();
    SceneTexture shortOfTexels = test::checkerTexture(300, 4);
    shortOfTexels.width = shortOfTexels.height = 64;
    scene.textures.push_back(shortOfTexels);
    scene.materialTextureIds.push_back(300);
    scene.meshes[0].groups[0].material = 2;
    renderScene(0, frame, scene);
    EXPECT_EQ(countOf(frame, kRed), 57 * 35);
}

TEST_F(RendererTest, ASceneWithoutCamerasDrawsNothing) {
    Scene scene = cameraScene();
    scene.cameras.clear();
    scene.meshes.push_back(colouredSquare(10, 5.0f, 1.1f, kRed));
    renderScene(0, frame, scene);
    EXPECT_EQ(countOf(frame, kClear), kFramePixels);
}

TEST_F(RendererTest, RenderingLeavesTheRasteriserTargetAsItWas) {
    FrameBuffer other;
    setTargetFrame(&other);
    Scene scene = cameraScene();
    scene.meshes.push_back(colouredSquare(10, 5.0f, 1.1f, kRed));
    renderScene(0, frame, scene);
    EXPECT_EQ(targetFrame(), &other);
    EXPECT_EQ(countOf(frame, kRed), 57 * 35);
    setTargetFrame(nullptr);
}

TEST(SetupCamera, ViewSwapsAxesAndProjectionUsesTheNegatedFar) {
    Scene scene;
    SceneCamera camera = forwardCamera();
    camera.node.position = {1.0f, 2.0f, 3.0f};
    scene.cameras.push_back(camera);
    const CameraMatrices m = setupCamera(scene);
    // View y is world z, view z is world -y, translated by the camera's position.
    Vector4 p;
    transformPoint(p, Vector3{1.0f, 7.0f, 3.0f}, m.view);
    EXPECT_EQ(p, (Vector4{0.0f, 0.0f, -5.0f, 1.0f}));
    EXPECT_FLOAT_EQ(m.projection.m[2][2], -1000.0f / 1001.0f);
    EXPECT_EQ(m.projection.m[2][3], -1.0f);
}

} // namespace
} // namespace zora6
