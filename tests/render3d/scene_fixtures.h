// Small scenes that the render3d tests build in code and write with writeScene.
#pragma once

#include <cmath>

#include "render3d/scene.h"

namespace zora6::test {

// A camera at the origin with no rotation: it looks down -y with z up on the screen, 90 degrees
// of vertical field of view, near 1, far 1000. A model point (x, 0, z) of a mesh placed at
// (0, -d, 0) lands at screen x = 80 - 128 x / d, y = 50 - 80 z / d (the model's x is mirrored).
inline SceneCamera forwardCamera(std::int32_t id = 1) {
    SceneCamera camera;
    camera.node.name = "camera";
    camera.node.id = id;
    camera.fov = 90.0f;
    camera.nearClip = 1.0f;
    camera.farClip = 1000.0f;
    return camera;
}

// A square of side 2 x size facing the camera at that distance, as two faces of one group; its
// corners are its four positions: 0 top right, 1 bottom right, 2 bottom left, 3 top left on the
// screen. The faces run counter-clockwise on the screen.
inline SceneMesh facingSquare(std::int32_t id, float distance, float size, std::int32_t material) {
    SceneMesh mesh;
    mesh.node.name = "square" + std::to_string(id);
    mesh.node.id = id;
    mesh.node.position = {0.0f, -distance, 0.0f};
    // x is mirrored by the renderer; z is up on the screen.
    mesh.positions = {
        {-size, 0.0f, size}, {-size, 0.0f, -size}, {size, 0.0f, -size}, {size, 0.0f, size}};
    mesh.cornerVertex = {0, 1, 2, 3};
    FaceGroup group;
    group.material = material;
    group.faces = {Face{0, 2, 1}, Face{0, 3, 2}};
    mesh.groups.push_back(group);
    return mesh;
}

inline SceneTexture checkerTexture(std::int32_t id, int size) {
    SceneTexture texture;
    texture.name = "checker";
    texture.id = id;
    texture.width = size;
    texture.height = size;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            texture.texels.push_back(((x + y) & 1) != 0 ? 0xFF00FF00u : 0xFF0000FFu);
        }
    }
    return texture;
}

// A scene with every kind of record: a camera, a helper, an animated mesh, a coloured mesh,
// a textured mesh, a controller, two materials and two textures (one without an image).
inline Scene richScene() {
    Scene scene;
    scene.frameCount = 3;
    scene.cameras.push_back(forwardCamera());
    SceneNode helper;
    helper.name = "helper";
    helper.id = 7;
    helper.position = {1.0f, 2.0f, 3.0f};
    helper.rotation = {0.0f, 0.5f, 0.0f, 0.8660254f};
    helper.scale = {2.0f, 2.0f, 2.0f};
    helper.secondName = "parent";
    scene.helpers.push_back(helper);

    SceneMesh coloured = facingSquare(10, 5.0f, 1.0f, 0);
    coloured.cornerColour = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00808080};
    scene.meshes.push_back(coloured);

    SceneMesh textured = facingSquare(11, 8.0f, 2.0f, 1);
    textured.cornerTexcoord = {0, 1, 2, 3};
    textured.texcoords = {{0.0f, 0.0f}, {0.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 0.0f}};
    scene.meshes.push_back(textured);

    SceneController controller;
    controller.nodeId = 10;
    for (int k = 0; k < scene.frameCount; ++k) {
        controller.keys.push_back(
            {{0.1f * static_cast<float>(k), -5.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}});
    }
    scene.controllers.push_back(controller);

    scene.materialTextureIds = {-1, 100};
    scene.textures.push_back(checkerTexture(100, 4));
    SceneTexture blank;
    blank.name = "blank";
    blank.id = 200;
    scene.textures.push_back(blank);
    return scene;
}

} // namespace zora6::test
