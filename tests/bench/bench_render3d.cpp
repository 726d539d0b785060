// The 3-D pipeline's speed: a whole scene per frame, the flat and textured fill rates against
// the scanline fills a careful engineer would write (and the flat fill against the plain
// memory fill under it), and the clipper against the textbook one, all in the same run.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_check.h"

#include "render3d/clip.h"
#include "render3d/rasteriser.h"
#include "render3d/renderer.h"
#include "render3d/scene.h"

namespace zora6 {
namespace {

FrameBuffer gFrame;

std::vector<Pixel> checkerTexels(int size) {
    std::vector<Pixel> texels(static_cast<std::size_t>(size * size));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            texels[y * size + x] = ((x ^ y) & 8) != 0 ? 0xFF20C0E0u : 0xFF402010u;
        }
    }
    return texels;
}

// A wavy 50 x 50 quad grid (5000 textured faces) in front of the camera, turning about the
// view axis over 64 animation frames.
Scene gridScene() {
    constexpr int kCells = 50;
    constexpr int kFrames = 64;
    Scene scene;
    scene.frameCount = kFrames;
    SceneCamera camera;
    camera.node.id = 1;
    camera.fov = 60.0f;
    camera.nearClip = 0.5f;
    camera.farClip = 100.0f;
    scene.cameras.push_back(camera);
    scene.materialTextureIds = {5};
    SceneTexture texture;
    texture.id = 5;
    texture.width = texture.height = 64;
    texture.texels = checkerTexels(64);
    scene.textures.push_back(texture);

    SceneMesh mesh;
    mesh.node.id = 2;
    mesh.node.position = {0.0f, -6.0f, 0.0f};
    FaceGroup group;
    for (int j = 0; j <= kCells; ++j) {
        for (int i = 0; i <= kCells; ++i) {
            const float x = (static_cast<float>(i) / kCells - 0.5f) * 4.0f;
            const float z = (static_cast<float>(j) / kCells - 0.5f) * 3.0f;
            mesh.positions.push_back({x, 0.3f * std::sin(x * 2.6f) * std::cos(z * 3.4f), z});
            mesh.texcoords.push_back(
                {static_cast<float>(i) / 10.0f, static_cast<float>(j) / 10.0f});
            const auto corner = static_cast<std::int32_t>(mesh.cornerVertex.size());
            mesh.cornerVertex.push_back(corner);
            mesh.cornerTexcoord.push_back(corner);
        }
    }
    const auto at = [](int i, int j) { return static_cast<std::int16_t>(j * (kCells + 1) + i); };
    for (int j = 0; j < kCells; ++j) {
        for (int i = 0; i < kCells; ++i) {
            group.faces.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
            group.faces.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
        }
    }
    mesh.groups.push_back(group);
    scene.meshes.push_back(mesh);

    SceneController spin;
    spin.nodeId = 2;
    for (int k = 0; k < kFrames; ++k) {
        const float half = 0.15f * std::sin(static_cast<float>(k) * 6.2831853f / kFrames);
        spin.keys.push_back({mesh.node.position, {0.0f, std::sin(half), 0.0f, std::cos(half)}});
    }
    scene.controllers.push_back(spin);
    return scene;
}

void BM_RenderScene5000TexturedFaces(benchmark::State& state) {
    Scene scene = gridScene();
    int frame = 0;
    for (auto _ : state) {
        std::memset(&gFrame, 0, sizeof gFrame);
        renderScene(frame++, gFrame, scene);
        benchmark::DoNotOptimize(gFrame.pixels[8050]);
    }
    state.counters["faces_drawn"] = collectedFaceCount();
    state.counters["pixels_covered"] = static_cast<double>(
        kFramePixels - std::count(std::begin(gFrame.pixels), std::end(gFrame.pixels), 0u));
    state.SetItemsProcessed(state.iterations()); // frames
}
BENCHMARK(BM_RenderScene5000TexturedFaces);

// The same scene flat: transform, collect and sort cost without texturing.
void BM_RenderScene5000FlatFaces(benchmark::State& state) {
    Scene scene = gridScene();
    scene.materialTextureIds = {-1};
    scene.meshes[0].cornerColour.assign(scene.meshes[0].cornerVertex.size(), 0x00808080);
    int frame = 0;
    for (auto _ : state) {
        std::memset(&gFrame, 0, sizeof gFrame);
        renderScene(frame++, gFrame, scene);
        benchmark::DoNotOptimize(gFrame.pixels[8050]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderScene5000FlatFaces);

// The worst a scene can ask of the renderer: as many faces as the face pool takes
// (kFacePoolSize), all the same, each covering a large part of the frame and clipped to its
// window; pixels_per_face says how much of the frame each covers. Their area makes the
// renderer draw them nearest first into a coverage record, so only the nearest face writes
// pixels and the others cost their walk, down to their last row the record does not have
// whole. Two shapes: the apex (its apex just inside the top edge, its base far outside below),
// whose rows below the twelfth are full, and the open rows (a wedge whose every row leaves
// pixels open within the face's bounds), where every face walks every row. The ...Plain
// runs draw without the record's quick hidden tests (each face's every row walked, each span
// through the fill's bookkeeping: the drawing before those tests); drawn farthest first (the
// ...FarthestFirst runs), every face writes every pixel it covers.
struct HugeFace {
    float x[3], y[3]; // screen corners (px), counter-clockwise with y downward
    TexCoord uv[3];   // in texture widths
};
constexpr HugeFace kApex{{80.0f, -20000.0f, 20000.0f},
                         {0.5f, 3000.0f, 3000.0f},
                         {{0.5f, 0.0f}, {-300.0f, 40.0f}, {300.0f, 40.0f}}};
constexpr HugeFace kOpenRows{{158.5f, -30000.0f, 158.5f},
                             {0.5f, 20000.0f, 20000.0f},
                             {{0.0f, 0.0f}, {-450.0f, 300.0f}, {0.0f, 300.0f}}};

Scene hugeFacesScene(const HugeFace& shape, bool textured) {
    Scene scene;
    scene.frameCount = 1;
    SceneCamera camera;
    camera.node.id = 1;
    camera.fov = 90.0f;
    camera.nearClip = 1.0f;
    camera.farClip = 1000.0f;
    scene.cameras.push_back(camera);
    scene.materialTextureIds = {textured ? 5 : -1};
    SceneTexture texture;
    texture.id = 5;
    texture.width = texture.height = 64;
    texture.texels = checkerTexels(64);
    scene.textures.push_back(texture);
    // At distance 5 a model point (x, 0, z) lands at screen x = 80 - 25.6 x, y = 50 - 16 z.
    const auto at = [](float sx, float sy) {
        return Vector3{(80.0f - sx) / 25.6f, 0.0f, (50.0f - sy) / 16.0f};
    };
    SceneMesh mesh;
    mesh.node.id = 2;
    mesh.node.position = {0.0f, -5.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        mesh.positions.push_back(at(shape.x[i], shape.y[i]));
        mesh.texcoords.push_back(shape.uv[i]);
    }
    mesh.cornerVertex = {0, 1, 2};
    mesh.cornerColour.assign(3, 0x00808080);
    mesh.cornerTexcoord = {0, 1, 2};
    FaceGroup group;
    group.material = 0;
    group.faces.assign(kFacePoolSize, Face{0, 1, 2});
    mesh.groups.push_back(group);
    scene.meshes.push_back(mesh);
    return scene;
}

void BM_RenderSceneWorstCase(benchmark::State& state, const HugeFace& shape, bool textured,
                             FillOrder order) {
    Scene scene = hugeFacesScene(shape, textured);
    setFillOrder(order);
    for (auto _ : state) {
        std::memset(&gFrame, 0, sizeof gFrame);
        renderScene(0, gFrame, scene);
        benchmark::DoNotOptimize(gFrame.pixels[8050]);
    }
    state.counters["faces_drawn"] = collectedFaceCount();
    state.counters["pixels_per_face"] = static_cast<double>(
        kFramePixels - std::count(std::begin(gFrame.pixels), std::end(gFrame.pixels), 0u));
    state.SetItemsProcessed(state.iterations()); // frames
    setFillOrder(FillOrder::ByArea);
}
BENCHMARK_CAPTURE(BM_RenderSceneWorstCase, ApexFlat, kApex, false, FillOrder::ByArea)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderSceneWorstCase, ApexFlatPlain, kApex, false,
                  FillOrder::NearestFirstPlain)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderSceneWorstCase, ApexTextured, kApex, true, FillOrder::ByArea)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderSceneWorstCase, ApexTexturedPlain, kApex, true,
                  FillOrder::NearestFirstPlain)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderSceneWorstCase, OpenRowsFlat, kOpenRows, false, FillOrder::ByArea)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderSceneWorstCase, OpenRowsFlatPlain, kOpenRows, false,
                  FillOrder::NearestFirstPlain)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderSceneWorstCase, OpenRowsTextured, kOpenRows, true, FillOrder::ByArea)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderSceneWorstCase, OpenRowsTexturedPlain, kOpenRows, true,
                  FillOrder::NearestFirstPlain)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderSceneWorstCase, ApexFlatFarthestFirst, kApex, false,
                  FillOrder::FarthestFirst)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderSceneWorstCase, ApexTexturedFarthestFirst, kApex, true,
                  FillOrder::FarthestFirst)
    ->Unit(benchmark::kMillisecond);

// Baseline: kFacePoolSize plain fills of the whole frame, the memory traffic alone.
void BM_RenderSceneWorstCaseBaselineFrameFills(benchmark::State& state) {
    for (auto _ : state) {
        for (int face = 0; face < kFacePoolSize; ++face) {
            std::fill(std::begin(gFrame.pixels), std::end(gFrame.pixels), static_cast<Pixel>(face));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderSceneWorstCaseBaselineFrameFills)->Unit(benchmark::kMillisecond);

// Two triangles covering the frame: 16000 pixels per iteration.
ScreenVertex gHalfA[3] = {{0, 0, 0, 0}, {0, 100, 0, 100}, {160, 100, 160, 100}};
ScreenVertex gHalfB[3] = {{0, 0, 0, 0}, {160, 100, 160, 100}, {160, 0, 160, 0}};

void BM_FlatFill(benchmark::State& state) {
    setTargetFrame(&gFrame);
    for (auto _ : state) {
        drawFlatTriangle(gHalfA, 0x00112233);
        drawFlatTriangle(gHalfB, 0x00445566);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFramePixels); // pixels
}
BENCHMARK(BM_FlatFill);

// The careful baselines: what an engineer would write for a triangle fill without our
// rasteriser. Corners sorted by row; a pixel (px, py) is filled when its integer point lies
// inside, the rows from ceil(top) to before ceil(bottom) and in each row the columns from
// ceil(left) to before ceil(right), as the rasterisers sample; the two sides' x found per row
// from slopes computed once per triangle; the span then filled in one go (flat) or stepped in
// 16.16 texels from the plane's gradients, also computed once (textured).
template <typename Span>
void scanTriangle(const ScreenVertex* t, Span span) {
    const ScreenVertex* a = &t[0];
    const ScreenVertex* b = &t[1];
    const ScreenVertex* c = &t[2];
    if (b->y < a->y)
        std::swap(a, b);
    if (c->y < a->y)
        std::swap(a, c);
    if (c->y < b->y)
        std::swap(b, c);
    if (c->y == a->y) {
        return;
    }
    const float longSlope = (c->x - a->x) / (c->y - a->y);
    const float upperSlope = b->y > a->y ? (b->x - a->x) / (b->y - a->y) : 0.0f;
    const float lowerSlope = c->y > b->y ? (c->x - b->x) / (c->y - b->y) : 0.0f;
    const int first = std::max(0, static_cast<int>(std::ceil(a->y)));
    const int end = std::min(kFrameHeight, static_cast<int>(std::ceil(c->y)));
    for (int y = first; y < end; ++y) {
        const float fy = static_cast<float>(y);
        const float xLong = a->x + longSlope * (fy - a->y);
        const float xShort =
            fy < b->y ? a->x + upperSlope * (fy - a->y) : b->x + lowerSlope * (fy - b->y);
        const int left = std::max(0, static_cast<int>(std::ceil(std::min(xLong, xShort))));
        const int right =
            std::min(kFrameWidth, static_cast<int>(std::ceil(std::max(xLong, xShort))));
        if (left < right) {
            span(y, left, right);
        }
    }
}

void flatTriangleBaseline(const ScreenVertex* t, Pixel colour) {
    scanTriangle(t, [&](int y, int left, int right) {
        Pixel* row = gFrame.pixels + y * kFrameWidth;
        std::fill(row + left, row + right, colour);
    });
}

void texturedTriangleBaseline(const ScreenVertex* t, const Pixel* texels, int size) {
    // u and v are planes over the screen: their change per pixel right and per row down.
    const float d = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y);
    if (d == 0.0f) {
        return;
    }
    const auto gradients = [&](float ScreenVertex::*value, float& perColumn, float& perRow) {
        const float d1 = t[1].*value - t[0].*value, d2 = t[2].*value - t[0].*value;
        perColumn = (d1 * (t[2].y - t[0].y) - d2 * (t[1].y - t[0].y)) / d;
        perRow = (d2 * (t[1].x - t[0].x) - d1 * (t[2].x - t[0].x)) / d;
    };
    float dudx, dudy, dvdx, dvdy;
    gradients(&ScreenVertex::u, dudx, dudy);
    gradients(&ScreenVertex::v, dvdx, dvdy);
    const auto stepU = static_cast<std::int32_t>(dudx * 65536.0f);
    const auto stepV = static_cast<std::int32_t>(dvdx * 65536.0f);
    const std::int32_t mask = size - 1;
    scanTriangle(t, [&](int y, int left, int right) {
        const float dx = static_cast<float>(left) - t[0].x, dy = static_cast<float>(y) - t[0].y;
        auto u = static_cast<std::int32_t>((t[0].u + dudx * dx + dudy * dy) * 65536.0f);
        auto v = static_cast<std::int32_t>((t[0].v + dvdx * dx + dvdy * dy) * 65536.0f);
        Pixel* out = gFrame.pixels + y * kFrameWidth;
        for (int x = left; x < right; ++x, u += stepU, v += stepV) {
            out[x] = texels[((v >> 16) & mask) * size + ((u >> 16) & mask)];
        }
    });
}

// Whether every pixel of the frame was written since it was set to 0xDEADBEEF.
bool frameCovered() {
    return std::find(std::begin(gFrame.pixels), std::end(gFrame.pixels), 0xDEADBEEFu) ==
           std::end(gFrame.pixels);
}

void BM_FlatFillBaselineScanline(benchmark::State& state) {
    std::fill(std::begin(gFrame.pixels), std::end(gFrame.pixels), 0xDEADBEEFu);
    for (auto _ : state) {
        flatTriangleBaseline(gHalfA, 0x00112233);
        flatTriangleBaseline(gHalfB, 0x00445566);
        benchmark::ClobberMemory();
    }
    if (!frameCovered()) {
        failCheck(state, "the baseline leaves pixels of the frame unfilled");
    }
    state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_FlatFillBaselineScanline);

// The floor: a plain fill of the same pixels, as one block.
void BM_FlatFillBaselineMemoryFill(benchmark::State& state) {
    for (auto _ : state) {
        std::fill(std::begin(gFrame.pixels), std::end(gFrame.pixels), 0x00112233);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_FlatFillBaselineMemoryFill);

void BM_TexturedFill(benchmark::State& state) {
    const std::vector<Pixel> texels = checkerTexels(64);
    setTargetFrame(&gFrame);
    for (auto _ : state) {
        drawTexturedTriangle(gHalfA, texels.data(), 64, 64);
        drawTexturedTriangle(gHalfB, texels.data(), 64, 64);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_TexturedFill);

void BM_TexturedFillBaselineScanline(benchmark::State& state) {
    const std::vector<Pixel> texels = checkerTexels(64);
    std::fill(std::begin(gFrame.pixels), std::end(gFrame.pixels), 0xDEADBEEFu);
    for (auto _ : state) {
        texturedTriangleBaseline(gHalfA, texels.data(), 64);
        texturedTriangleBaseline(gHalfB, texels.data(), 64);
        benchmark::ClobberMemory();
    }
    if (!frameCovered()) {
        failCheck(state, "the baseline leaves pixels of the frame unfilled");
    }
    state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_TexturedFillBaselineScanline);

// 1024 triangles, each crossing at least one border of the window.
std::vector<ScreenVertex> crossingTriangles() {
    std::mt19937 random(6);
    std::uniform_real_distribution<float> x(-80.0f, 240.0f), y(-50.0f, 150.0f);
    std::vector<ScreenVertex> triangles;
    while (triangles.size() < 3 * 1024) {
        ScreenVertex t[3];
        std::int32_t any = 0, all = -1;
        for (ScreenVertex& v : t) {
            v = {x(random), y(random), 0.0f, 0.0f, 0};
            v.outcode = computeOutcode(v.x, v.y);
            any |= v.outcode;
            all &= v.outcode;
        }
        if (any != 0 && all == 0) {
            triangles.insert(triangles.end(), t, t + 3);
        }
    }
    return triangles;
}

void BM_ClipPolygon(benchmark::State& state) {
    const std::vector<ScreenVertex> triangles = crossingTriangles();
    ScreenVertex buffer[kClipBufferSize];
    std::size_t next = 0;
    for (auto _ : state) {
        std::copy_n(&triangles[next], 3, buffer);
        next = (next + 3) % triangles.size();
        ScreenVertex* const* result = nullptr;
        benchmark::DoNotOptimize(clipPolygon(buffer, result));
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations()); // triangles
}
BENCHMARK(BM_ClipPolygon);

// Baseline: the textbook Sutherland-Hodgman clipper against the four edges in turn, on two
// fixed arrays (a triangle gains at most one corner per edge, so 7 is enough), no allocation.
void BM_ClipPolygonBaselineTextbook(benchmark::State& state) {
    const std::vector<ScreenVertex> triangles = crossingTriangles();
    std::size_t next = 0;
    ScreenVertex buffers[2][8];
    for (auto _ : state) {
        std::copy_n(&triangles[next], 3, buffers[0]);
        next = (next + 3) % triangles.size();
        int count = 3;
        for (int pass = 0; pass < 4 && count > 0; ++pass) {
            const ScreenVertex* in = buffers[pass % 2];
            ScreenVertex* out = buffers[(pass + 1) % 2];
            const bool clipsX = pass < 2;
            const float edge = pass == 0 ? 0.0f : pass == 1 ? 160.0f : pass == 2 ? 0.0f : 100.0f;
            const float sign = pass == 1 || pass == 3 ? -1.0f : 1.0f;
            int written = 0;
            for (int i = 0; i < count; ++i) {
                const ScreenVertex& a = in[i];
                const ScreenVertex& b = in[(i + 1) % count];
                const float da = sign * ((clipsX ? a.x : a.y) - edge);
                const float db = sign * ((clipsX ? b.x : b.y) - edge);
                if (da >= 0) {
                    out[written++] = a;
                }
                if ((da >= 0) != (db >= 0)) {
                    const float t = da / (da - db);
                    out[written++] = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y),
                                      a.u + t * (b.u - a.u), a.v + t * (b.v - a.v), 0};
                }
            }
            count = written;
        }
        benchmark::DoNotOptimize(buffers);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClipPolygonBaselineTextbook);

} // namespace
} // namespace zora6

ZORA6_BENCHMARK_MAIN();
