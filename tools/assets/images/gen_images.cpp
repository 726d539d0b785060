// zora6-gen-images OUTPUT_DIR: writes the font sheet, the title cards, the landscape maps
// and the cloud volume into OUTPUT_DIR, the same bytes on every run.
#include <cstdio>
#include <string>
#include <vector>

#include "generated_images.h"
#include "resources/archive_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zora6-gen-images OUTPUT_DIR\n");
        return 2;
    }
    std::vector<zora6::GeneratedMember> members;
    std::string why;
    if (!zora6::generateImageMembers(members, why)) {
        std::fprintf(stderr, "zora6-gen-images: %s\n", why.c_str());
        return 1;
    }
    const std::string dir = argv[1];
    for (const zora6::GeneratedMember& m : members) {
        const std::string path = dir + "/" + m.name;
        if (!zora6::writeFileBytes(path, m.bytes)) {
            std::fprintf(stderr, "zora6-gen-images: %s: cannot write the file\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
