// The last stage before encoding: bring the whole track to one integrated loudness (the
// K-weighted, gated measure of EBU R128 that players normalise to) and keep every sample
// under a ceiling with a look-ahead peak limiter.
#pragma once

#include <vector>

namespace zora6 {

struct Levels {
    double rms = 0.0;  // over all samples of both channels, 1.0 = full scale
    double peak = 0.0; // largest absolute sample
};

Levels measureLevels(const std::vector<float>& stereo);

// Integrated loudness of interleaved stereo frames at sampleRate, in LUFS: K-weighted mean
// square over 400 ms blocks every 100 ms, blocks below -70 LUFS and then those more than
// 10 LU under the mean of the rest left out. -70 for a track with no block above that.
double integratedLoudness(const std::vector<float>& stereo, int sampleRate);

// Removes any DC offset, then scales interleaved stereo frames so that, after limiting, their
// integrated loudness is close to targetLufs and no sample exceeds ceiling (linear, 1.0 = full
// scale).
void masterTrack(std::vector<float>& stereo, int sampleRate, double targetLufs, double ceiling);

} // namespace zora6
