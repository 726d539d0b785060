// Rendering a score to interleaved stereo float frames: FluidSynth plays the MIDI events with
// a General MIDI sound font, then our own noise sweeps are mixed in. The synth runs on one
// thread with fixed settings, so the same score gives the same samples on every run.
#pragma once

#include <string>
#include <vector>

#include "score.h"

namespace zora6 {

// Fills out with score.length stereo frames (left, right, ...; 1.0 = full scale). Returns
// false with a reason in error when the synth cannot be made or the sound font not loaded.
bool renderScore(const Score& score, const std::string& soundFont, std::vector<float>& out,
                 std::string& error);

// Adds one sweep into interleaved stereo frames (both channels alike), clipped to the buffer.
void mixNoiseSweep(const NoiseSweep& sweep, std::vector<float>& stereo);

} // namespace zora6
