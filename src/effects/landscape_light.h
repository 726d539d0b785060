// The light term of the landscape's normals. It has a file of its own because that file is
// compiled without errno for the square root (src/CMakeLists.txt): the square root of a sum
// of squares is never negative, so nothing changes in the results, and the loop below can
// then be run several lanes at a time.
#pragma once

namespace zora6 {

// The light term of the unit normal (nx, ny, A) / length lit from the ground-plane direction
// (sinTheta, cosTheta), all in single precision: length = sqrt(nx * nx + ny * ny + A * A),
// then ny / length * cosTheta + nx / length * sinTheta, rounded step by step in that order.
float lightTerm(float nx, float ny, float aSquared, float cosTheta, float sinTheta);

// lights[k] = lightTerm(nx[k], ny[k], aSquared, cosTheta, sinTheta) for every k < count.
void lightTerms(const float* nx, const float* ny, int count, float aSquared, float cosTheta,
                float sinTheta, float* lights);

} // namespace zora6
