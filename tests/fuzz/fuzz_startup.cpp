// The start-up with mutated data: the input is an archive and a track (its first four bytes,
// little-endian, give the archive's length; the track is what follows the archive). The
// archive goes through the data check and, where it passes, the start of the show and its
// first frames; the track through the decoder the sound outputs read, over a rewind.
#include "fuzz_file.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "demo/schedule.h"
#include "display/colour_converter.h"
#include "platform/sdl/track_decoder.h"

namespace {

using namespace zora6;

// The data from the two files; nothing shown, nothing played.
class FuzzHost final : public StartupHost {
public:
    FuzzHost(std::string archivePath, std::string trackPath)
        : archive(std::move(archivePath)), track(std::move(trackPath)) {}
    std::string dataPath(const char* name) override {
        return std::string(name) == "zora6.cfl" ? archive : track;
    }
    void setTitle(const char*) override {}
    void presentCells() override {}
    void initSound() override {}
    void startMusic(const std::string&) override {}

private:
    std::string archive, track;
};

// The table depends on no data: built on the first input only, not on every one.
class TableOnce final : public ShadeConverter {
public:
    void buildTable() override {
        if (!built)
            ShadeConverter::buildTable();
        built = true;
    }

private:
    bool built = false;
};

void playTrack(const std::string& path) {
    TrackDecoder decoder;
    std::string why;
    if (!decoder.open(path, 44100, why))
        return;
    std::vector<std::int16_t> frames(4096 * 2);
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 4; ++k)
            decoder.read(frames.data(), 4096);
        decoder.rewind();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const std::size_t archiveLength = std::min<std::size_t>(readLe32(data), size - 4);
    const std::string archive = fuzzing::fileWithBytes(data + 4, archiveLength, 0);
    const std::string track =
        fuzzing::fileWithBytes(data + 4 + archiveLength, size - 4 - archiveLength, 1);
    FuzzHost host(archive, track);
    std::string why;
    if (checkShowData(host, why)) {
        static TableOnce converter;
        const ShowFrames show = startShow(host, converter);
        for (int tick = 1; tick <= 3; ++tick)
            composeFrame(tick, 0, *show.current, *show.saved);
    }
    playTrack(track);
    return 0;
}
