// Loads the input as a scene; a scene that loads must write back to bytes that load to the same
// scene, and is rendered at two frames in each fill order: farthest first, nearest first into a
// coverage record, and nearest first without the record's quick hidden tests, which must all
// give the same frame. (As the show draws them, scenes this small seldom paint enough to be
// drawn nearest first, so the orders are asked for.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "render3d/renderer.h"
#include "render3d/scene.h"
#include "render3d/scene_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zora6;
    std::optional<Scene> scene = loadSceneFromBytes(std::span<const std::uint8_t>(data, size));
    if (!scene)
        return 0;
    const std::vector<std::uint8_t> written = writeScene(*scene);
    const std::optional<Scene> reloaded = loadSceneFromBytes(written);
    if (!reloaded || writeScene(*reloaded) != written)
        __builtin_trap();
    static FrameBuffer frames[3];
    constexpr FillOrder kOrders[3] = {FillOrder::FarthestFirst, FillOrder::NearestFirst,
                                      FillOrder::NearestFirstPlain};
    for (const int animationFrame : {0, 7}) {
        for (int i = 0; i < 3; ++i) {
            // A background that is not the faces' colours, so that a pixel left unwritten shows.
            for (int p = 0; p < kFramePixels; ++p)
                frames[i].pixels[p] = 0x5A000000u ^ static_cast<Pixel>(p * 2654435761u);
            setFillOrder(kOrders[i]);
            renderScene(animationFrame, frames[i], *scene);
        }
        setFillOrder(FillOrder::ByArea);
        if (std::memcmp(&frames[0], &frames[1], sizeof frames[0]) != 0 ||
            std::memcmp(&frames[0], &frames[2], sizeof frames[0]) != 0)
            __builtin_trap();
    }
    return 0;
}
