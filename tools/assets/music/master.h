// The last stage before encoding: bring the whole track to one average loudness and keep
// every sample under a ceiling with a look-ahead peak limiter.
#pragma once

#include <vector>

namespace zora6 {

struct Levels {
    double rms = 0.0;  // over all samples of both channels, 1.0 = full scale
    double peak = 0.0; // largest absolute sample
};

Levels measureLevels(const std::vector<float>& stereo);

// Removes any DC offset, then scales interleaved stereo frames so that, after limiting, their RMS is close to targetRms
// and no sample exceeds ceiling (both linear, 1.0 = full scale).
void masterTrack(std::vector<float>& stereo, double targetRms, double ceiling);

} // namespace zora6
