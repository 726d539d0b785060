// zora6-gen-archive OUT FILE...: packs every FILE into the archive OUT under its base name.
// Members are stored under ZLIB; the cloud volume "foo.d" under ZLIB after a byte delta,
// which turns its smooth densities into small, well-compressing steps. The directory is
// stored under ZLIB.
#include <cstdio>
#include <string>
#include <vector>

#include "resources/archive_writer.h"

namespace {

constexpr std::uint32_t kZlibAfterDelta8 = zora6::methodDelta8 | zora6::methodZlib;

bool readFile(const std::string& path, zora6::ByteBuffer& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes.clear();
    unsigned char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zora6-gen-archive OUT FILE...\n");
        return 2;
    }
    std::vector<zora6::PackMember> members;
    for (int i = 2; i < argc; ++i) {
        zora6::PackMember m;
        m.name = baseName(argv[i]);
        if (!readFile(argv[i], m.bytes)) {
            std::fprintf(stderr, "zora6-gen-archive: %s: cannot read the file\n", argv[i]);
            return 1;
        }
        m.method = m.name == "foo.d" ? kZlibAfterDelta8 : zora6::methodZlib;
        members.push_back(std::move(m));
    }
    if (!zora6::writeArchiveFile(argv[1], members, zora6::methodZlib)) {
        std::fprintf(stderr, "zora6-gen-archive: %s: cannot pack or write the archive\n", argv[1]);
        return 1;
    }
    return 0;
}
