/*
 * Applies one of the header's blend formulas to a pixel in place, chosen at run time.
 */
#include "draw2d/blend.h"

namespace zora6 {

bool blendInto(Pixel& target, Pixel source, BlendMode mode, int amount) {
    switch (mode) {
    case BlendMode::Copy: target = source; return true;
    case BlendMode::Add: target = blendAdd(target, source, amount); return true;
    case BlendMode::Mix: target = blendMix(target, source, amount); return true;
    case BlendMode::Darken: target = blendDarken(target, source, amount); return true;
    }
    // Reachable because a BlendMode cast from an int can hold an unlisted value.
    return false;
}

} // namespace zora6
