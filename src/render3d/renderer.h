// Draws a loaded scene in its pose at one animation frame, painter's style.
//
// Poses the animated nodes from their controllers, transforms every mesh vertex through the
// active camera, collects the faces that pass the depth and frame tests into a static pool,
// sorts them farthest first by the w of their first corner (faces of equal w in the order they
// were collected) and hands them to the flat or textured rasteriser in that order. Where the
// faces' area adds up to several frames, they are drawn in the reverse order into a coverage
// record instead, which gives the same frame with each pixel written once. No depth buffer, no
// near-plane clipping, no lighting. The frame is not cleared. Not reentrant.
#pragma once

#include <cstdint>

#include "core/frame.h"
#include "render3d/matrix.h"
#include "render3d/scene.h"

namespace zora6 {

constexpr int kFacePoolSize = 64000;

// Draws scene at animation frame `frame` (taken modulo frameCount) into frameBuffer. Writes
// the animated nodes' position and rotation. A scene without cameras draws nothing.
void renderScene(int frame, FrameBuffer& frameBuffer, Scene& scene);

struct CameraMatrices {
    Matrix4 view;
    Matrix4 projection;
};
// View and projection of cameras[activeCamera] (which must exist).
CameraMatrices setupCamera(const Scene& scene);

// Orders two face-pool indices by the w of their first corner, ascending: -1, 0 or 1.
int compareFaceDepth(std::uint32_t a, std::uint32_t b);

// The order renderScene fills the sorted faces in: chosen by their area (the default), or
// always farthest first or always nearest first into a coverage record (for the tests and
// benchmarks that compare them; the frame is the same). NearestFirstPlain draws nearest first
// without the coverage record's quick hidden tests (rasteriser.h): the plain twin.
enum class FillOrder { ByArea, FarthestFirst, NearestFirst, NearestFirstPlain };
void setFillOrder(FillOrder order);

// Faces collected by the last renderScene call, to be sorted and drawn (for tests and
// benchmarks); faces wholly inside the frame that would fill nothing (back faces, whose corners
// do not run counter-clockwise, and slivers that span no pixel row) are not among them.
int collectedFaceCount();

} // namespace zora6
