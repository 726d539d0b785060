#include "effects/zooming_words.h"

#include "draw2d/bitmap_font.h"

#include <cmath>

namespace zora6 {

namespace {

constexpr int kNoLimit = 16777215;
constexpr int kEndTick = 3600;

const std::string_view groups[3][4] = {
    {"CPU speed", "keeps", "getting", "higher -"},
    {"the", "resolution", "stays the", "same."},
    {"", "question", "remains", ""},
};

// One stretch of ticks: the group it shows, the direction, and the tick at which each word
// arrives (moving in) or is 2000 px off to the right (moving out).
struct Window {
    int endTick; // first tick after the window
    int group;
    bool movingIn;
    int reference[4];
};

const Window windows[] = {
    {3150, 0, true, {3085, 3115, 3130, 3135}}, {3260, 0, false, {3280, 3300, 3320, 3340}},
    {3300, 1, true, {3270, 3280, 3290, 3300}}, {3410, 1, false, {3460, 3470, 3480, 3490}},
    {3470, 2, true, {0, 3455, 3465, 0}},       {kEndTick, 2, false, {0, 3585, 3595, 0}},
};

// p runs 0 to 1 over the 100 ticks that end at the reference tick, in single precision;
// the offset is trunc(p^1.5 * 2000), negated (and p mirrored) for a word moving in.
int wordOffset(int tick, int reference, bool movingIn) {
    const long long elapsed = static_cast<long long>(tick) - reference + 100;
    float p = static_cast<float>(elapsed) * 0.01f;
    if (p > 1.0f)
        p = 1.0f;
    if (p < 0.0f)
        p = 0.0f;
    if (movingIn)
        p = 1.0f - p;
    const int offset = static_cast<int>(std::pow(static_cast<double>(p), 1.5) * 2000.0);
    return movingIn ? -offset : offset;
}

} // namespace

bool zoomingWordsAt(int tick, std::array<ZoomingWord, 4>& words) {
    for (const Window& window : windows) {
        if (tick >= window.endTick)
            continue;
        for (int i = 0; i < 4; ++i)
            words[i] = {groups[window.group][i],
                        wordOffset(tick, window.reference[i], window.movingIn)};
        return true;
    }
    return false;
}

void drawZoomingWords(int tick, FrameBuffer& frame) {
    const BitmapFont* font = programFont();
    std::array<ZoomingWord, 4> words;
    if (!font || !zoomingWordsAt(tick, words))
        return;
    for (int i = 0; i < 4; ++i) {
        const int y = 12 + 17 * i;
        drawText(*font, frame, words[i].offset + 8, y + 2, words[i].text, BlendMode::Darken, 255,
                 kNoLimit);
        drawText(*font, frame, words[i].offset + 6, y, words[i].text, BlendMode::Add, 255,
                 kNoLimit);
    }
}

} // namespace zora6
