// The whole soundtrack from score to Ogg Vorbis bytes: compose, render, master, encode.
#pragma once

#include <string>
#include <vector>

namespace zora6 {

// Fills bytes with the encoded track. Returns false with a reason in error when the synth,
// the sound font or the encoder fails.
bool generateTrack(const std::string& soundFont, std::vector<unsigned char>& bytes,
                   std::string& error);

} // namespace zora6
