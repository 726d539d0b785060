#include "generate.h"

#include "composition.h"
#include "master.h"
#include "ogg_writer.h"
#include "render.h"

namespace zora6 {

namespace {

constexpr double kTargetLufs = -14.0;                  // the usual norm of played-back music
constexpr double kCeiling = 0.7079457843841379;        // -3 dBFS, before encoding
constexpr double kDecodedCeiling = 0.8912509381337456; // -1 dBFS, as decoded
constexpr float kQuality = 0.4f;
constexpr int kMasterRounds = 2;

} // namespace

bool generateTrack(const std::string& soundFont, std::vector<unsigned char>& bytes,
                   std::string& error) {
    const Score score = composeTrack();
    std::vector<float> track;
    if (!renderScore(score, soundFont, track, error))
        return false;
    // Lossy coding adds up to a dB or two on sharp peaks. When the decoded track comes too
    // close to full scale, the limiter's ceiling is lowered by the excess and the track
    // mastered and encoded once more.
    double ceiling = kCeiling;
    for (int round = 0; round < kMasterRounds; ++round) {
        std::vector<float> mastered = track;
        masterTrack(mastered, kSampleRate, kTargetLufs, ceiling);
        bytes.clear();
        if (!encodeOggVorbis(mastered, kSampleRate, kQuality, bytes)) {
            error = "the Vorbis encoder refused 44100 Hz stereo";
            return false;
        }
        double peak = 0.0;
        if (!decodedPeak(bytes, peak)) {
            error = "the encoded track does not decode";
            return false;
        }
        if (peak <= kDecodedCeiling)
            break;
        ceiling *= kDecodedCeiling / peak;
    }
    return true;
}

} // namespace zora6
