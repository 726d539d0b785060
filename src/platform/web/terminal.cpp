// The page's terminal: the cells drawn on the page's canvas exactly as the PNG capture draws
// them (display/cell_pixels), the title as the document's, and the page's keys and clicks as
// the key that ends the show.
#include "platform/terminal.h"

#include <emscripten.h>

#include <cstdint>
#include <string>

#include "display/cell_encoder.h"
#include "display/cell_pixels.h"

namespace zora6 {

namespace {

constexpr int kCanvasBytes = kCellImageWidth * kCellImageHeight * 4; // RGBA, as ImageData holds it

bool pageTerminalOpen = false;
bool pageKeyPending = false;
std::uint8_t cellRgb[kCellImageBytes];
std::uint8_t canvasRgba[kCanvasBytes];

// The canvas with id zora6-screen, if the page (not node) has one.
EM_JS(int, pageHasScreen, (), {
    return typeof document !== 'undefined' && document.getElementById('zora6-screen') ? 1 : 0;
});

// Puts width x height RGBA pixels at rgba on the canvas, its size set to match first.
EM_JS(void, pageDrawScreen, (const std::uint8_t* rgba, int width, int height), {
    const canvas = document.getElementById('zora6-screen');
    if (!canvas)
        return;
    if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
    }
    const pixels = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4);
    canvas.getContext('2d').putImageData(new ImageData(pixels, width, height), 0, 0);
});

EM_JS(void, pageSetTitle, (const char* utf8), {
    if (typeof document !== 'undefined')
        document.title = UTF8ToString(utf8);
});

void expandToRgba(const std::uint8_t* rgb, std::uint8_t* rgba) {
    for (int i = 0; i < kCellImageWidth * kCellImageHeight; ++i, rgb += 3, rgba += 4) {
        rgba[0] = rgb[0];
        rgba[1] = rgb[1];
        rgba[2] = rgb[2];
        rgba[3] = 255;
    }
}

} // namespace

bool terminalAvailable() { return pageHasScreen() != 0; }

std::string terminalProblem() { return terminalAvailable() ? "" : "the page has no screen"; }

// The page draws the cells itself: colours, characters and its size need no choosing.
bool openTerminal(const TerminalOptions&) {
    if (!terminalAvailable())
        return false;
    pageTerminalOpen = true;
    pageKeyPending = false;
    return true;
}

bool terminalWindowFoundByTitle() { return false; }

bool terminalPalette(PaletteEntry (&)[16]) { return false; }

// The page's window is the browser's; full screen is the page's `f` key.
void maximiseTerminal() {}

std::string terminalNote() { return ""; }

void presentTerminal(const CellBuffer& cells) {
    renderCellPixels(cells, cellRgb);
    expandToRgba(cellRgb, canvasRgba);
    pageDrawScreen(canvasRgba, kCellImageWidth, kCellImageHeight);
}

void setTerminalTitle(const char* text) {
    if (!text)
        return;
    std::string title;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p >= 32 && *p != 127)
            title += glyphUtf8(*p);
    pageSetTitle(title.c_str());
}

// Nothing of the page's changes while the show runs; a key still waiting is dropped, as the
// terminal drops unread input.
void restoreTerminal() {
    pageTerminalOpen = false;
    pageKeyPending = false;
}

int terminalInputFd() { return -1; }

bool terminalKeyWaiting() { return pageTerminalOpen && pageKeyPending; }

// The page never blocks (the browser would freeze it): the key is tested and the wait is left
// to the page's animation frames.
bool terminalWaitForKey(int) { return terminalKeyWaiting(); }

// The page's canvas cannot fail the way a terminal's descriptor can.
std::string terminalFailure() { return {}; }

} // namespace zora6

// The page reports a key press or a click here while the show runs.
extern "C" EMSCRIPTEN_KEEPALIVE void zora6_page_key() { zora6::pageKeyPending = true; }
