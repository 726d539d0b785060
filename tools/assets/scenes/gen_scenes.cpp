// zora6-gen-scenes OUTDIR: writes tower.zcb, gimmesix.zcb and woman.zcb into OUTDIR.
#include <cstdio>
#include <exception>
#include <string>

#include "render3d/scene_writer.h"
#include "resources/archive_writer.h"
#include "scenes.h"

// Each scene is built, checked and written before the next is begun, so a failure ends the run
// with the files of earlier scenes already in OUTDIR. Returns 2 for a wrong argument count, 1 when
// a scene fails and 0 when all are written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zora6-gen-scenes OUTDIR\n");
        return 2;
    }
    const std::string outDir = argv[1];
    for (const auto& member : zora6::scenegen::kSceneMembers) {
        const std::string path = outDir + "/" + member.name;
        try {
            const zora6::Scene scene = zora6::scenegen::toScene(member.make());
            std::string why;
            // Checked before writeScene, so a scene that does not fit leaves no file from this
            // run.
            if (!zora6::sceneFitsFormat(scene, why)) {
                std::fprintf(stderr, "zora6-gen-scenes: %s: %s\n", member.name, why.c_str());
                return 1;
            }
            if (!zora6::writeFileBytes(path, zora6::writeScene(scene))) {
                std::fprintf(stderr, "zora6-gen-scenes: %s: cannot write the file\n", path.c_str());
                return 1;
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "zora6-gen-scenes: %s: %s\n", member.name, error.what());
            return 1;
        }
    }
    return 0;
}
