/*
 * Turns pairs of height differences into light terms, singly or over arrays, with one formula
 * serving both.
 */
#include "effects/landscape_light.h"

#include <cmath>

namespace zora6 {

float lightTerm(float nx, float ny, float aSquared, float cosTheta, float sinTheta) {
    // An aSquared above 0 keeps flat ground (nx = ny = 0) from dividing by zero; its light is 0.
    const float length = std::sqrt(nx * nx + ny * ny + aSquared);
    const float normalX = nx / length;
    const float normalY = ny / length;
    return normalY * cosTheta + normalX * sinTheta;
}

void lightTerms(const float* nx, const float* ny, int count, float aSquared, float cosTheta,
                float sinTheta, float* lights) {
    for (int k = 0; k < count; ++k)
        lights[k] = lightTerm(nx[k], ny[k], aSquared, cosTheta, sinTheta);
}

} // namespace zora6
