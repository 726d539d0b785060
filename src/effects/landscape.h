// A lit, cloud-shadowed heightfield seen from above. The ground colour comes from a 256 x 256
// texture, the shading from a 256 x 256 height field, the cloud shadows from 64 layers of
// 128 x 128 densities through which time moves one layer per 8 ticks.
#pragma once

#include "core/frame.h"

#include <array>
#include <string>

namespace zora6 {

// What one tick's frame is drawn with.
struct LandscapeParams {
    int threshold;  // A: cloud density threshold and the normal's vertical part, 32-160
    int offsetX;    // sx: map column of frame column 0, 0-96
    int offsetY;    // sy: map row of frame row 0, 28-128
    float sinTheta; // the light direction in the ground plane
    float cosTheta;
    float thresholdSquared; // A * A
    int layer;              // L: current cloud layer, 0-63
    int layerWeight;        // f: weight of the next layer, 0-7
};

LandscapeParams landscapeParams(int tick);

// The darkness 7-248 of a map point whose height differences are nx = h[left] - h[right] and
// ny = h[up] - h[down]: trunc(acos(d) * 256 / 3.14), d the light term of the unit normal
// (nx, ny, A) / length, all in single precision except the arc cosine.
int landscapeDarkness(int nx, int ny, const LandscapeParams& params);

// The same darkness from a table of the steps of the arc cosine instead of the function (what
// drawLandscape uses); equal to landscapeDarkness for every input.
int landscapeDarknessByTable(int nx, int ny, const LandscapeParams& params);

// The members, in loading order: cloud volume, texture (index image and palette), height field.
const std::array<const char*, 3>& landscapeMembers();

// Reads the four buffers from the program archive, or takes what checkLandscapeMembers read
// from the same archive. False, with nothing kept, when a member is missing or malformed, an
// image is smaller than 256 x 256 or the volume shorter than 1048576 bytes.
bool loadLandscape();

// Whether all members are present and big enough; when not, why names the member and reason.
// What it read is kept for the next load from the same program archive (the first draw), so
// that checking the data at start-up and drawing it decode the members once.
bool checkLandscapeMembers(std::string& why);

// Forgets the loaded data, and any kept by a check, so that the next draw loads it again from
// the program archive.
void resetLandscape();

// Overwrites the whole frame with the landscape at the tick, loading the data on the first
// call. Without data (a load that failed) the frame is cleared to black.
void drawLandscape(int tick, FrameBuffer& frame);

// The same picture computed pixel by pixel without reusing shading between pixels: the plain
// form of drawLandscape, kept to check it against.
void drawLandscapeDirect(int tick, FrameBuffer& frame);

} // namespace zora6
