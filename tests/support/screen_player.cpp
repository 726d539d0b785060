// zora6-screen: the tests' terminal model (screen_model.h) for scripts that rebuild screens
// from what a program sent (scripts/measure-show), so that tests and scripts read terminal
// bytes one way.
//
//     zora6-screen [--size COLSxROWS] [--fresh] < records
//
// Reads records of <uint32 length, little-endian><that many bytes> from standard input and
// plays them on one screen of COLSxROWS (80x50), each on a fresh one with --fresh. After each
// record it prints one line: a digest of the picture (16 hex digits), a space, and the glyphs
// of the picture's first row. The picture is what the screen looks like: colours as console
// indices (the default foreground 7 and background 0; an xterm-256 or 24-bit colour as the
// nearest console colour, the lower index on a tie), a space as a full block in its background
// colour, a full block in its foreground colour, bold left out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "display/cell_encoder.h"
#include "display/cell_pixels.h"
#include "display/screen_model.h"

namespace {

using zora6::test::kRgb;
using zora6::test::kXterm256;

int nearestConsole(int r, int g, int b) {
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < 16; ++i) {
        const zora6::Rgb c = zora6::consoleRgb(i);
        const int d =
            (c.red - r) * (c.red - r) + (c.green - g) * (c.green - g) + (c.blue - b) * (c.blue - b);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// A model colour (screen_model.h) as a console index; `fallback` for the default.
int consoleIndex(int colour, int fallback) {
    if (colour < 0)
        return fallback;
    if (colour < 16)
        return colour;
    std::uint32_t rgb = 0;
    if (colour >= kRgb)
        rgb = static_cast<std::uint32_t>(colour - kRgb);
    else if (colour >= kXterm256)
        rgb = zora6::xterm256Rgb(colour - kXterm256);
    else
        return fallback;
    return nearestConsole(static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF),
                          static_cast<int>(rgb & 0xFF));
}

struct Look {
    std::string glyph;
    int fg, bg;
};

Look lookOf(const zora6::test::ScreenCell& cell) {
    const int fg = consoleIndex(cell.foreground, 7), bg = consoleIndex(cell.background, 0);
    if (cell.glyph == " " || cell.glyph == "\u00a0")
        return {"\u2588", bg, bg};
    if (cell.glyph == "\u2588")
        return {"\u2588", fg, fg};
    return {cell.glyph, fg, bg};
}

// FNV-1a over the picture's cells: glyph bytes, a 0, the two colours.
std::uint64_t digest(const zora6::test::Screen& screen, std::string& firstRow) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&](unsigned char byte) { h = (h ^ byte) * 0x100000001b3ull; };
    firstRow.clear();
    for (int y = 0; y < screen.rows; ++y)
        for (int x = 0; x < screen.columns; ++x) {
            const Look look = lookOf(screen.at(x, y));
            for (const char c : look.glyph)
                mix(static_cast<unsigned char>(c));
            mix(0);
            mix(static_cast<unsigned char>(look.fg));
            mix(static_cast<unsigned char>(look.bg));
            if (y == 0)
                firstRow += look.glyph;
        }
    return h;
}

// The next record into bytes: 1, or 0 at the end of the input, -1 for a record cut short.
int readRecord(std::string& bytes) {
    unsigned char length[4];
    const std::size_t got = std::fread(length, 1, 4, stdin);
    if (got == 0)
        return 0;
    if (got != 4)
        return -1;
    const std::uint32_t n =
        length[0] | length[1] << 8 | length[2] << 16 | static_cast<std::uint32_t>(length[3]) << 24;
    bytes.resize(n);
    return n == 0 || std::fread(bytes.data(), 1, n, stdin) == n ? 1 : -1;
}

} // namespace

int main(int argc, char** argv) {
    int columns = 80, rows = 50;
    bool fresh = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fresh") == 0) {
            fresh = true;
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%dx%d", &columns, &rows) == 2 && columns > 0 &&
                   rows > 0 && columns <= 1000 && rows <= 1000) {
            ++i;
        } else {
            std::fputs("usage: zora6-screen [--size COLSxROWS] [--fresh] < records\n", stderr);
            return 2;
        }
    }
    zora6::test::Player player(columns, rows);
    std::string bytes, firstRow;
    int status = 0;
    while ((status = readRecord(bytes)) == 1) {
        if (fresh)
            player = zora6::test::Player(columns, rows);
        player.feed(bytes);
        const std::uint64_t h = digest(player.s, firstRow);
        std::printf("%016llx %s\n", static_cast<unsigned long long>(h), firstRow.c_str());
    }
    if (status < 0) {
        std::fputs("zora6-screen: standard input: a record cut short\n", stderr);
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("zora6-screen: standard output: cannot write\n", stderr);
        return 1;
    }
    return 0;
}
