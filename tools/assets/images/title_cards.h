// The seven 160 x 60 title cards of the opening: two logos with emblems and the five cards
// of the sentence "Bryn ry and Moorfest present Zora VI".
#pragma once

#include <string>

#include "indexed_image.h"

namespace zora6 {

constexpr int kCardWidth = 160;
constexpr int kCardHeight = 60;

// The faces the cards are set in (paths of packaged fonts).
struct CardFonts {
    std::string geometric;   // a geometric sans, demi weight
    std::string serif;       // a bold book serif
    std::string serifItalic; // its bold italic
    std::string narrow;      // a condensed bold sans
    std::string display;     // a heavy face for the closing title
};

enum class TitleCard { brynLogo, moorfestLogo, brynRy, andWord, moorfest, present, zoraVi };

// The card painted in true colour and reduced to 256 colours; empty when a font is missing.
IndexedImage makeTitleCard(TitleCard card, const CardFonts& fonts);

} // namespace zora6
