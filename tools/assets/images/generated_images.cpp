/*
 * Builds the archive members in memory. Each picture is painted as an IndexedImage, encoded as PCX
 * and appended to the caller's list under its file name, while the cloud volume goes in as plain
 * bytes without a PCX wrapper. The stages run in order and stop at the first font or card that
 * fails, so after a false return the list may already hold earlier members.
 */
#include "generated_images.h"

#include "font_sheet.h"
#include "landscape_maps.h"
#include "resources/pcx.h"
#include "title_cards.h"

namespace zora6 {

namespace {

GeneratedMember pcxMember(const char* name, const IndexedImage& image) {
    return {name, encodePcx(image.pixels.data(), image.width, image.height, image.palette.data())};
}

} // namespace

bool generateImageMembers(std::vector<GeneratedMember>& members, std::string& why) {
    IndexedImage sheet = makeFontSheet();
    if (sheet.width == 0) {
        why = "a glyph of the font sheet does not fit its cell";
        return false;
    }
    members.push_back(pcxMember("fona_copperplate.pcx", sheet));

    const CardFonts fonts{ZORA6_CARD_GEOMETRIC, ZORA6_CARD_SERIF, ZORA6_CARD_SERIF_ITALIC,
                          ZORA6_CARD_NARROW, ZORA6_CARD_DISPLAY};
    const struct {
        const char* name;
        TitleCard card;
    } cards[] = {
        {"brynlogo.pcx", TitleCard::brynLogo}, {"mfstlogo.pcx", TitleCard::moorfestLogo},
        {"brynry.pcx", TitleCard::brynRy},     {"and.pcx", TitleCard::andWord},
        {"moorfest.pcx", TitleCard::moorfest}, {"present.pcx", TitleCard::present},
        {"zoravi.pcx", TitleCard::zoraVi},
    };
    for (const auto& c : cards) {
        IndexedImage image = makeTitleCard(c.card, fonts);
        // The size doubles as the success check, so a card that was not painted never reaches the
        // PCX encoder.
        if (image.width != kCardWidth || image.height != kCardHeight) {
            why = std::string("cannot paint ") + c.name + ": a card face would not open";
            return false;
        }
        members.push_back(pcxMember(c.name, image));
    }

    // Both maps come from one terrain, which keeps ground colours and heights aligned.
    const Terrain terrain = makeTerrain();
    members.push_back(pcxMember("hmaptexture.pcx", makeGroundTexture(terrain)));
    members.push_back(pcxMember("hmapheightfield.pcx", makeHeightField(terrain)));
    members.push_back({"foo.d", makeCloudVolume()});
    return true;
}

} // namespace zora6
