// Ogg Vorbis encoding of a stereo track into memory. The stream serial number is fixed and
// the comments carry no time stamp, so the same samples always give the same bytes.
#pragma once

#include <vector>

namespace zora6 {

constexpr int kOggSerial = 0x5a6f7236; // "Zor6"

// Encodes interleaved stereo frames at rate with variable bit rate quality (-0.1..1.0).
// Returns false when the encoder refuses the settings.
bool encodeOggVorbis(const std::vector<float>& stereo, int rate, float quality,
                     std::vector<unsigned char>& out);

// Decodes an Ogg Vorbis stream held in memory and gives its largest absolute sample
// (1.0 = full scale): lossy coding lets decoded peaks stand above the encoded ones.
// Returns false when the bytes do not decode.
bool decodedPeak(const std::vector<unsigned char>& ogg, double& peak);

} // namespace zora6
