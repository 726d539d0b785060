// Loads the input as a scene; a scene that loads is rendered at two frames and must write back
// to bytes that load to the same scene.
#include <cstdint>
#include <cstdlib>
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
    static FrameBuffer frame;
    renderScene(0, frame, *scene);
    renderScene(7, frame, *scene);
    return 0;
}
