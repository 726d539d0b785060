// The 3-D pipeline's speed: a whole scene per frame, the flat and textured fill rates against
// simple baselines measured in the same run, and the clipper.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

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
            mesh.texcoords.push_back({static_cast<float>(i) / 10.0f, static_cast<float>(j) / 10.0f});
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

// Baseline: a plain fill of the same pixels.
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

// Baseline: a naive textured fill that tests every pixel of the bounding box against the three
// edges and interpolates u, v in floating point per pixel.
void naiveTexturedTriangle(const ScreenVertex* t, const Pixel* texels, int size) {
    const auto edge = [](const ScreenVertex& a, const ScreenVertex& b, float x, float y) {
        return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    };
    const float area = edge(t[0], t[1], t[2].x, t[2].y);
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            const float px = static_cast<float>(x), py = static_cast<float>(y);
            const float w0 = edge(t[1], t[2], px, py) / area;
            const float w1 = edge(t[2], t[0], px, py) / area;
            const float w2 = 1.0f - w0 - w1;
            if (w0 < 0 || w1 < 0 || w2 < 0) {
                continue;
            }
            const int u = static_cast<int>(w0 * t[0].u + w1 * t[1].u + w2 * t[2].u) & (size - 1);
            const int v = static_cast<int>(w0 * t[0].v + w1 * t[1].v + w2 * t[2].v) & (size - 1);
            gFrame.pixels[y * kFrameWidth + x] = texels[v * size + u];
        }
    }
}

void BM_TexturedFillBaselineNaive(benchmark::State& state) {
    const std::vector<Pixel> texels = checkerTexels(64);
    for (auto _ : state) {
        naiveTexturedTriangle(gHalfA, texels.data(), 64);
        naiveTexturedTriangle(gHalfB, texels.data(), 64);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_TexturedFillBaselineNaive);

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

// Baseline: the textbook clipper on growing vectors, one allocation-backed list per pass.
void BM_ClipPolygonBaselineVectors(benchmark::State& state) {
    const std::vector<ScreenVertex> triangles = crossingTriangles();
    std::size_t next = 0;
    for (auto _ : state) {
        std::vector<ScreenVertex> polygon(&triangles[next], &triangles[next] + 3);
        next = (next + 3) % triangles.size();
        for (int pass = 0; pass < 4; ++pass) {
            const bool clipsX = pass < 2;
            const float edge = pass == 0 ? 0.0f : pass == 1 ? 160.0f : pass == 2 ? 0.0f : 100.0f;
            const float sign = pass == 1 || pass == 3 ? -1.0f : 1.0f;
            std::vector<ScreenVertex> out;
            for (std::size_t i = 0; i < polygon.size(); ++i) {
                const ScreenVertex& a = polygon[i];
                const ScreenVertex& b = polygon[(i + 1) % polygon.size()];
                const float da = sign * ((clipsX ? a.x : a.y) - edge);
                const float db = sign * ((clipsX ? b.x : b.y) - edge);
                if (da >= 0) {
                    out.push_back(a);
                }
                if ((da >= 0) != (db >= 0)) {
                    const float t = da / (da - db);
                    out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.u + t * (b.u - a.u),
                                   a.v + t * (b.v - a.v), 0});
                }
            }
            polygon.swap(out);
        }
        benchmark::DoNotOptimize(polygon.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClipPolygonBaselineVectors);

} // namespace
} // namespace zora6

BENCHMARK_MAIN();
