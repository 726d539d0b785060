// zora6-gen-music <output.ogg>: composes the show's soundtrack, renders it with FluidSynth
// and the General MIDI sound font, masters it and writes it as Ogg Vorbis. The same build
// writes the same bytes every time.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "composition.h"
#include "master.h"
#include "ogg_writer.h"
#include "render.h"

namespace {

constexpr double kTargetRms = 0.18836490894898002; // -14.5 dBFS
constexpr double kCeiling = 0.7079457843841379;    // -3 dBFS, before encoding
constexpr double kDecodedCeiling = 0.8912509381337456; // -1 dBFS, as decoded
constexpr float kQuality = 0.4f;
constexpr int kMasterRounds = 2;

int fail(const std::string& what, const std::string& why)
{
    std::fprintf(stderr, "zora6-gen-music: %s: %s\n", what.c_str(), why.c_str());
    return 1;
}

// The output is opened before the long work starts, so a bad path fails at once; on any
// later failure the partly written file is removed.
struct Output {
    std::string path;
    std::FILE* file = nullptr;
    bool keep = false;
    ~Output()
    {
        if (file)
            std::fclose(file);
        if (!keep && file)
            std::remove(path.c_str());
    }
};

bool writeAll(Output& output, const std::vector<unsigned char>& bytes)
{
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), output.file) == bytes.size();
    const bool closed = std::fclose(output.file) == 0;
    output.keep = written && closed;
    if (!output.keep)
        std::remove(output.path.c_str());
    output.file = nullptr;
    return output.keep;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return fail("usage", "zora6-gen-music <output.ogg>");
    Output output{argv[1]};
    output.file = std::fopen(output.path.c_str(), "wb");
    if (!output.file)
        return fail(output.path, std::strerror(errno));

    const zora6::Score score = zora6::composeTrack();
    std::vector<float> track;
    std::string error;
    if (!zora6::renderScore(score, ZORA6_SOUND_FONT, track, error))
        return fail("render", error);
    // Lossy coding adds up to a dB or two on sharp peaks. When the decoded track comes too
    // close to full scale, the limiter's ceiling is lowered by the excess and the track
    // mastered and encoded once more.
    std::vector<unsigned char> bytes;
    double ceiling = kCeiling;
    for (int round = 0; round < kMasterRounds; ++round) {
        std::vector<float> mastered = track;
        zora6::masterTrack(mastered, kTargetRms, ceiling);
        bytes.clear();
        if (!zora6::encodeOggVorbis(mastered, zora6::kSampleRate, kQuality, bytes))
            return fail("encode", "the Vorbis encoder refused 44100 Hz stereo");
        double peak = 0.0;
        if (!zora6::decodedPeak(bytes, peak))
            return fail("encode", "the encoded track does not decode");
        if (peak <= kDecodedCeiling)
            break;
        ceiling *= kDecodedCeiling / peak;
    }
    if (!writeAll(output, bytes))
        return fail(output.path, "cannot write the file");
    return 0;
}
