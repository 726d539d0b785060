// The page's terminal: the cells drawn on the page's canvas exactly as the PNG capture draws
// them (display/cell_pixels), straight into the RGBA the canvas takes and only when they
// changed; the page's keys and clicks as the key that ends the show. The page keeps its own
// title: the console's names the console's keys.
#include "platform/terminal.h"

#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "display/cell_pixels.h"

namespace zora6 {

namespace {

bool pageTerminalOpen = false;
bool pageKeyPending = false;
std::uint8_t canvasRgba[kCellImageRgbaBytes]; // what the canvas shows, as ImageData holds it
CellBuffer drawnCells{};                      // the cells canvasRgba holds
bool drawnAny = false;                        // whether canvasRgba holds anything yet

// The canvas with id zora6-screen, if the page (not node) has one.
// clang-format off
EM_JS(int, pageHasScreen, (), {
    return typeof document !== 'undefined' && document.getElementById('zora6-screen') ? 1 : 0;
});
// clang-format on

// Puts width x height RGBA pixels at rgba on the canvas, its size set to match first. The
// ImageData is a view of the program's memory, made again only when that memory grows (its
// buffer is then a new one): the pixels are copied once, by the canvas. The context is a
// low-latency one (desynchronized): each frame is one whole putImageData, so nothing half
// drawn can show, and headless Chromium spent some 2 % of a core less on the show with it.
// clang-format off
EM_JS(void, pageDrawScreen, (const std::uint8_t* rgba, int width, int height), {
    const canvas = document.getElementById('zora6-screen');
    if (!canvas)
        return;
    if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
    }
    let view = Module.zora6ScreenView;
    if (!view || view.data.buffer !== HEAPU8.buffer || view.at !== rgba) {
        const pixels = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4);
        view = Module.zora6ScreenView = {
            data: pixels, at: rgba, image: new ImageData(pixels, width, height),
            context: canvas.getContext('2d', { alpha: false, desynchronized: true }) };
    }
    view.context.putImageData(view.image, 0, 0);
});
// clang-format on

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

bool terminalPaletteChanged(PaletteEntry (&)[16]) { return false; }

// The page's window is the browser's; full screen is the page's `f` key.
void maximiseTerminal() {}

std::string terminalNote() { return ""; }

// Cells the canvas already shows are not drawn again (the show holds many frames still).
void presentTerminal(const CellBuffer& cells, const FrameBuffer*) {
    if (drawnAny && std::memcmp(&drawnCells, &cells, sizeof cells) == 0)
        return;
    renderCellRgba(cells, canvasRgba);
    drawnCells = cells;
    drawnAny = true;
    pageDrawScreen(canvasRgba, kCellImageWidth, kCellImageHeight);
}

void setTerminalTitle(const char*) {}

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
