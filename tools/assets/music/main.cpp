// zora6-gen-music <output.ogg>: composes the show's soundtrack, renders it with FluidSynth
// and the General MIDI sound font, masters it and writes it as Ogg Vorbis. The same build
// writes the same bytes every time.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "generate.h"

namespace {

int fail(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "zora6-gen-music: %s: %s\n", what.c_str(), why.c_str());
    return 1;
}

// The output is opened before the long work starts, so a bad path fails at once; on any
// later failure the partly written file is removed.
struct Output {
    std::string path;
    std::FILE* file = nullptr;
    ~Output() {
        if (file) {
            std::fclose(file);
            std::remove(path.c_str());
        }
    }
};

bool writeAll(Output& output, const std::vector<unsigned char>& bytes) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), output.file) == bytes.size();
    const bool closed = std::fclose(output.file) == 0;
    output.file = nullptr;
    if (!(written && closed))
        std::remove(output.path.c_str());
    return written && closed;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return fail("usage", "zora6-gen-music <output.ogg>");
    Output output{argv[1]};
    output.file = std::fopen(output.path.c_str(), "wb");
    if (!output.file)
        return fail(output.path, std::strerror(errno));

    std::vector<unsigned char> bytes;
    std::string error;
    if (!zora6::generateTrack(ZORA6_SOUND_FONT, bytes, error))
        return fail("zora6.ogg", error);
    if (!writeAll(output, bytes))
        return fail(output.path, "cannot write the file");
    return 0;
}
