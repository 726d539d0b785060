// What a terminal shows for some bytes, and what that looks like: a small terminal model (the
// cursor moves, colours and characters the encoder and chafa send) and a renderer of the glyphs
// such pictures are made of (block elements, quadrants, sextants, box drawing, shades) into
// pixels of a fixed cell size. Used by the tests that compare the picture with the frame and by
// the small-picture measuring tool.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/frame.h"
#include "display/cell_encoder.h"
#include "display/cell_pixels.h"

namespace zora6::testing {

struct ScreenCell {
    char32_t glyph = U' ';
    std::uint32_t foreground = 0xAAAAAA, background = 0; // 0xRRGGBB as shown
    bool written = false;
};

struct TerminalScreen {
    int columns = 0, rows = 0;
    std::vector<ScreenCell> cells;
    // The written cells' bounding box: the picture's place.
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
    // The 16 colours in the terminal's numbering (0 black, 1 red, ...), 0xRRGGBB.
    std::uint32_t palette[16];

    TerminalScreen(int c, int r) : columns(c), rows(r), cells(static_cast<std::size_t>(c * r)) {
        for (int i = 0; i < 16; ++i) {
            // The terminal's colour i is console colour i with red and blue exchanged.
            const int console = (i & 8) | (i & 1) << 2 | (i & 2) | (i & 4) >> 2;
            const Rgb rgb = consoleRgb(console);
            palette[i] = static_cast<std::uint32_t>(rgb.red << 16 | rgb.green << 8 | rgb.blue);
        }
    }
    ScreenCell& at(int column, int row) {
        return cells[static_cast<std::size_t>(row * columns + column)];
    }
    const ScreenCell& at(int column, int row) const {
        return cells[static_cast<std::size_t>(row * columns + column)];
    }
};

// Plays bytes onto the screen: CSI H / row;col H, C, J (2 only), m (0, 1, 7, 22, 27, 30-37,
// 39, 40-47, 49, 90-97, 100-107, 38/48;5;n, 38/48;2;r;g;b), private modes ignored, CR, LF
// (as CR LF), UTF-8 text; no wrap at the line's end.
struct TerminalPlayer {
    TerminalScreen& screen;
    int column = 0, row = 0;
    int fgIndex = -1, bgIndex = -1;            // palette index, or -1 for rgb / default
    std::uint32_t fgRgb = 0xAAAAAA, bgRgb = 0; // when the index is -1
    bool bold = false, inverse = false;
    bool anyWritten = false;

    explicit TerminalPlayer(TerminalScreen& s) : screen(s) {}

    std::uint32_t indexed(int n) const {
        if (n < 16)
            return screen.palette[n];
        return xterm256Rgb(n);
    }
    std::uint32_t foreground() const {
        if (fgIndex < 0)
            return fgRgb;
        return indexed(bold && fgIndex < 8 ? fgIndex + 8 : fgIndex);
    }
    std::uint32_t background() const { return bgIndex < 0 ? bgRgb : indexed(bgIndex); }

    void put(char32_t c) {
        if (column < screen.columns && row < screen.rows && column >= 0 && row >= 0) {
            ScreenCell& cell = screen.at(column, row);
            cell.glyph = c;
            cell.foreground = inverse ? background() : foreground();
            cell.background = inverse ? foreground() : background();
            cell.written = true;
            if (!anyWritten) {
                screen.left = column;
                screen.top = row;
                screen.right = column + 1;
                screen.bottom = row + 1;
                anyWritten = true;
            }
            screen.left = std::min(screen.left, column);
            screen.top = std::min(screen.top, row);
            screen.right = std::max(screen.right, column + 1);
            screen.bottom = std::max(screen.bottom, row + 1);
        }
        if (column < screen.columns)
            ++column;
    }

    void sgr(const std::vector<int>& p) {
        if (p.empty()) {
            sgr({0});
            return;
        }
        for (std::size_t i = 0; i < p.size(); ++i) {
            const int n = p[i];
            if (n == 0) {
                fgIndex = bgIndex = -1;
                fgRgb = 0xAAAAAA;
                bgRgb = 0;
                bold = inverse = false;
            } else if (n == 1) {
                bold = true;
            } else if (n == 22) {
                bold = false;
            } else if (n == 7) {
                inverse = true;
            } else if (n == 27) {
                inverse = false;
            } else if (n >= 30 && n <= 37) {
                fgIndex = n - 30;
            } else if (n >= 90 && n <= 97) {
                fgIndex = n - 90 + 8;
            } else if (n >= 40 && n <= 47) {
                bgIndex = n - 40;
            } else if (n >= 100 && n <= 107) {
                bgIndex = n - 100 + 8;
            } else if (n == 39) {
                fgIndex = -1;
                fgRgb = 0xAAAAAA;
            } else if (n == 49) {
                bgIndex = -1;
                bgRgb = 0;
            } else if ((n == 38 || n == 48) && i + 2 < p.size() && p[i + 1] == 5) {
                (n == 38 ? fgIndex : bgIndex) = p[i + 2] & 255;
                i += 2;
            } else if ((n == 38 || n == 48) && i + 4 < p.size() && p[i + 1] == 2) {
                const std::uint32_t rgb = static_cast<std::uint32_t>(
                    (p[i + 2] & 255) << 16 | (p[i + 3] & 255) << 8 | (p[i + 4] & 255));
                if (n == 38) {
                    fgIndex = -1;
                    fgRgb = rgb;
                } else {
                    bgIndex = -1;
                    bgRgb = rgb;
                }
                i += 4;
            }
        }
    }

    void play(const std::string& bytes) {
        const std::size_t n = bytes.size();
        for (std::size_t i = 0; i < n;) {
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B && i + 1 < n && bytes[i + 1] == '[') {
                std::size_t j = i + 2;
                const bool privateMode = j < n && bytes[j] == '?';
                if (privateMode)
                    ++j;
                std::vector<int> params;
                int value = 0;
                bool have = false;
                while (j < n && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
                    if (bytes[j] == ';') {
                        params.push_back(have ? value : 0);
                        value = 0;
                        have = false;
                    } else {
                        value = value * 10 + (bytes[j] - '0');
                        have = true;
                    }
                    ++j;
                }
                if (have)
                    params.push_back(value);
                if (j >= n)
                    return;
                const char final = bytes[j];
                i = j + 1;
                if (privateMode)
                    continue;
                const int first = params.empty() ? 0 : params[0];
                switch (final) {
                case 'H':
                    row = std::max(1, first) - 1;
                    column = std::max(1, params.size() > 1 ? params[1] : 1) - 1;
                    break;
                case 'C': column = std::min(screen.columns, column + std::max(1, first)); break;
                case 'J':
                    if (first == 2)
                        for (ScreenCell& c : screen.cells)
                            c = ScreenCell{U' ', foreground(), background(), false};
                    break;
                case 'm': sgr(params); break;
                default: break;
                }
                continue;
            }
            if (b == '\r') {
                column = 0;
                ++i;
                continue;
            }
            if (b == '\n') {
                column = 0;
                ++row;
                ++i;
                continue;
            }
            if (b < 0x20) {
                ++i;
                continue;
            }
            char32_t c = b;
            int extra = 0;
            if (b >= 0xF0) {
                c = b & 0x07;
                extra = 3;
            } else if (b >= 0xE0) {
                c = b & 0x0F;
                extra = 2;
            } else if (b >= 0xC0) {
                c = b & 0x1F;
                extra = 1;
            }
            if (i + static_cast<std::size_t>(extra) >= n + (extra == 0 ? 1 : 0) && extra > 0)
                return;
            for (int k = 1; k <= extra; ++k)
                c = c << 6 |
                    (static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]) & 0x3F);
            i += static_cast<std::size_t>(extra) + 1;
            put(c);
        }
    }
};

// --- how glyphs look ----------------------------------------------------------------------

// The arms of the box-drawing characters U+2500-257F: up, right, down, left, each 0 none, 1
// light, 2 heavy (double lines count as heavy, arcs as light corners); dashes: the number of
// dashes of the dashed lines (0 solid).
struct BoxArms {
    int up, right, down, left, dashes;
};

inline BoxArms boxArms(char32_t c) {
    // URDL per code point from U+2500, as in the characters' names.
    static const char* const kArms[128] = {
        "0101", "0202", "1010", "2020", "0101", "0202", "1010", "2020", // 2500
        "0101", "0202", "1010", "2020", "0110", "0210", "0120", "0220", // 2508
        "0011", "0012", "0021", "0022", "1100", "1200", "2100", "2200", // 2510
        "1001", "1002", "2001", "2002", "1110", "1210", "2110", "1120", // 2518
        "2120", "2210", "1220", "2220", "1011", "1012", "2011", "1021", // 2520
        "2021", "2012", "1022", "2022", "0111", "0112", "0211", "0212", // 2528
        "0121", "0122", "0221", "0222", "1101", "1102", "1201", "1202", // 2530
        "2101", "2102", "2201", "2202", "1111", "1112", "1211", "1212", // 2538
        "2111", "1121", "2121", "2112", "2211", "1122", "1221", "2212", // 2540
        "1222", "2122", "2221", "2222", "0101", "0202", "1010", "2020", // 2548
        "0202", "2020", "0220", "0220", "0220", "0022", "0022", "0022", // 2550
        "2200", "2200", "2200", "2002", "2002", "2002", "2220", "2220", // 2558
        "2220", "2022", "2022", "2022", "0222", "0222", "0222", "2202", // 2560
        "2202", "2202", "2222", "2222", "2222", "0110", "0011", "1001", // 2568
        "1100", "0000", "0000", "0000", "0001", "1000", "0100", "0010", // 2570
        "0002", "2000", "0200", "0020", "0201", "1020", "0102", "2010", // 2578
    };
    BoxArms a{};
    if (c < 0x2500 || c > 0x257F)
        return a;
    const char* s = kArms[c - 0x2500];
    a.up = s[0] - '0';
    a.right = s[1] - '0';
    a.down = s[2] - '0';
    a.left = s[3] - '0';
    switch (c) {
    case 0x2504:
    case 0x2505:
    case 0x2506:
    case 0x2507: a.dashes = 3; break;
    case 0x2508:
    case 0x2509:
    case 0x250A:
    case 0x250B: a.dashes = 4; break;
    case 0x254C:
    case 0x254D:
    case 0x254E:
    case 0x254F: a.dashes = 2; break;
    default: break;
    }
    return a;
}

// Whether pixel (x, y) of a w x h cell is the foreground's, or the share of it for the shades
// (0-1). Glyphs this renderer does not know count half (and are counted as unknown).
inline double glyphInk(char32_t c, int x, int y, int w, int h, bool* unknown = nullptr) {
    const auto in = [](bool b) { return b ? 1.0 : 0.0; };
    if (c == U' ' || c == 0xA0)
        return 0;
    if (c == 0x2588)
        return 1;
    if (c == 0x2580)
        return in(2 * y < h);
    if (c >= 0x2581 && c <= 0x2587) // lower eighths
        return in(8 * (h - y) <= static_cast<int>(c - 0x2580) * h);
    if (c >= 0x2589 && c <= 0x258F) // left eighths, 7/8 down to 1/8
        return in(8 * x < static_cast<int>(0x2590 - c) * w);
    if (c == 0x2590)
        return in(2 * x >= w);
    if (c == 0x2594)
        return in(8 * y < h);
    if (c == 0x2595)
        return in(8 * x >= 7 * w);
    if (c >= 0x2591 && c <= 0x2593)
        return 0.25 * static_cast<int>(c - 0x2590);
    const int q = (2 * x >= w ? 1 : 0) + (2 * y >= h ? 2 : 0);
    static const std::uint8_t kQuadrantMasks[10] = {4, 8, 1, 13, 9, 7, 11, 2, 6, 14}; // 2596-259F
    if (c >= 0x2596 && c <= 0x259F)
        return in((kQuadrantMasks[c - 0x2596] >> q & 1) != 0);
    if (c >= 0x1FB00 && c <= 0x1FB3B) {
        unsigned mask = static_cast<unsigned>(c - 0x1FB00) + 1;
        if (mask >= 21)
            ++mask;
        if (mask >= 42)
            ++mask;
        // The rows of a sextant split the height into rounded thirds (16: 5, 6, 5).
        const int row = y < (h + 1) / 3 ? 0 : y < h - (h + 1) / 3 ? 1 : 2;
        return in((mask >> (row * 2 + (2 * x >= w ? 1 : 0)) & 1) != 0);
    }
    if (c >= 0x2571 && c <= 0x2573) {
        const double u = (x + 0.5) / w, v = (y + 0.5) / h;
        const double thickness = 1.0 / w;
        const bool rising = std::fabs((1 - u) - v) < thickness,
                   falling = std::fabs(u - v) < thickness;
        return in((c != 0x2572 && rising) || (c != 0x2571 && falling));
    }
    if (c >= 0x2500 && c <= 0x257F) {
        const BoxArms a = boxArms(c);
        const int cx = w / 2, cy = h / 2;
        const auto across = [&](int weight, int at, int v) { // v within the line's thickness
            return weight == 1 ? v == at : weight == 2 ? (v == at || v == at - 1) : false;
        };
        bool on = false;
        if (y <= cy && across(a.up, cx, x))
            on = true;
        if (y >= cy && across(a.down, cx, x))
            on = true;
        if (x >= cx && across(a.right, cy, y))
            on = true;
        if (x <= cx && across(a.left, cy, y))
            on = true;
        if (on && a.dashes > 0) { // a gap at the end of each dash
            const bool horizontal = a.left || a.right;
            const int along = horizontal ? x : y, length = horizontal ? w : h;
            const int segment = std::max(2, length / a.dashes);
            on = along % segment < segment - 1;
        }
        return in(on);
    }
    if (unknown)
        *unknown = true;
    return 0.5;
}

// An image of 8-bit RGB.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// The screen's cells [left, right) x [top, bottom) drawn with cells of cellWidth x cellHeight
// pixels; unknownGlyphs counts the cells whose glyph was drawn as half ink.
inline RgbImage renderScreen(const TerminalScreen& screen, int left, int top, int right, int bottom,
                             int cellWidth, int cellHeight, int* unknownGlyphs = nullptr) {
    RgbImage image;
    image.width = (right - left) * cellWidth;
    image.height = (bottom - top) * cellHeight;
    image.rgb.assign(static_cast<std::size_t>(image.width) * image.height * 3, 0);
    int unknown = 0;
    for (int r = top; r < bottom; ++r)
        for (int c = left; c < right; ++c) {
            const ScreenCell& cell = screen.at(c, r);
            bool strange = false;
            for (int y = 0; y < cellHeight; ++y)
                for (int x = 0; x < cellWidth; ++x) {
                    const double ink = glyphInk(cell.glyph, x, y, cellWidth, cellHeight, &strange);
                    std::uint8_t* p =
                        &image.rgb[(static_cast<std::size_t>((r - top) * cellHeight + y) *
                                        image.width +
                                    (c - left) * cellWidth + x) *
                                   3];
                    for (int k = 0; k < 3; ++k) {
                        const int shift = 16 - 8 * k;
                        const double f = cell.foreground >> shift & 0xFF,
                                     b = cell.background >> shift & 0xFF;
                        p[k] = static_cast<std::uint8_t>(std::lround(ink * f + (1 - ink) * b));
                    }
                }
            unknown += strange;
        }
    if (unknownGlyphs)
        *unknownGlyphs = unknown;
    return image;
}

// The image scaled to width x height, each new pixel the area-weighted mean of the old ones
// under it.
inline RgbImage resampleArea(const RgbImage& from, int width, int height) {
    RgbImage to;
    to.width = width;
    to.height = height;
    to.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    const double sx = static_cast<double>(from.width) / width,
                 sy = static_cast<double>(from.height) / height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
            double sum[3] = {0, 0, 0}, area = 0;
            for (int v = static_cast<int>(y0);
                 v < std::min(from.height, static_cast<int>(std::ceil(y1))); ++v) {
                const double wy = std::min<double>(v + 1, y1) - std::max<double>(v, y0);
                for (int u = static_cast<int>(x0);
                     u < std::min(from.width, static_cast<int>(std::ceil(x1))); ++u) {
                    const double wx = std::min<double>(u + 1, x1) - std::max<double>(u, x0);
                    const std::uint8_t* p =
                        &from.rgb[(static_cast<std::size_t>(v) * from.width + u) * 3];
                    for (int k = 0; k < 3; ++k)
                        sum[k] += wx * wy * p[k];
                    area += wx * wy;
                }
            }
            for (int k = 0; k < 3; ++k)
                to.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + k] =
                    static_cast<std::uint8_t>(std::lround(area > 0 ? sum[k] / area : 0));
        }
    return to;
}

inline RgbImage frameImage(const FrameBuffer& frame) {
    RgbImage image;
    image.width = kFrameWidth;
    image.height = kFrameHeight;
    image.rgb.resize(static_cast<std::size_t>(kFramePixels) * 3);
    for (int i = 0; i < kFramePixels; ++i) {
        image.rgb[static_cast<std::size_t>(i) * 3] =
            static_cast<std::uint8_t>(frame.pixels[i] & 0xFF);
        image.rgb[static_cast<std::size_t>(i) * 3 + 1] =
            static_cast<std::uint8_t>(frame.pixels[i] >> 8 & 0xFF);
        image.rgb[static_cast<std::size_t>(i) * 3 + 2] =
            static_cast<std::uint8_t>(frame.pixels[i] >> 16 & 0xFF);
    }
    return image;
}

// Mean Euclidean distance of 8-bit RGB pixels of two images of one size.
inline double meanColourError(const RgbImage& a, const RgbImage& b) {
    double total = 0;
    const std::size_t n = static_cast<std::size_t>(a.width) * a.height;
    for (std::size_t i = 0; i < n; ++i) {
        double d = 0;
        for (int k = 0; k < 3; ++k) {
            const double e = static_cast<double>(a.rgb[i * 3 + k]) - b.rgb[i * 3 + k];
            d += e * e;
        }
        total += std::sqrt(d);
    }
    return n ? total / static_cast<double>(n) : 0;
}

// SSIM of the luminance (BT.601 weights) of two images of one size: the usual 11 x 11 Gaussian
// window (sigma 1.5), constants (0.01 * 255)^2 and (0.03 * 255)^2, the mean over every window
// inside the image.
inline double luminanceSsim(const RgbImage& a, const RgbImage& b) {
    const int w = a.width, h = a.height;
    const auto luma = [&](const RgbImage& im) {
        std::vector<double> y(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = 0.299 * im.rgb[i * 3] + 0.587 * im.rgb[i * 3 + 1] + 0.114 * im.rgb[i * 3 + 2];
        return y;
    };
    const std::vector<double> ya = luma(a), yb = luma(b);
    double kernel[11], norm = 0;
    for (int i = 0; i < 11; ++i) {
        kernel[i] = std::exp(-((i - 5) * (i - 5)) / (2 * 1.5 * 1.5));
        norm += kernel[i];
    }
    for (double& k : kernel)
        k /= norm;
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    int windows = 0;
    for (int y = 0; y + 11 <= h; ++y)
        for (int x = 0; x + 11 <= w; ++x) {
            double ma = 0, mb = 0, saa = 0, sbb = 0, sab = 0;
            for (int v = 0; v < 11; ++v)
                for (int u = 0; u < 11; ++u) {
                    const double k = kernel[v] * kernel[u];
                    const double pa = ya[static_cast<std::size_t>((y + v) * w + x + u)];
                    const double pb = yb[static_cast<std::size_t>((y + v) * w + x + u)];
                    ma += k * pa;
                    mb += k * pb;
                    saa += k * pa * pa;
                    sbb += k * pb * pb;
                    sab += k * pa * pb;
                }
            const double va = saa - ma * ma, vb = sbb - mb * mb, cov = sab - ma * mb;
            total +=
                ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    return windows ? total / windows : 1;
}

// What a terminal of columns x rows shows for bytes, its picture (the written cells' box)
// drawn in cells of 8 x 16 pixels and scaled to the frame's 160 x 100.
inline RgbImage pictureAsFrame(const std::string& bytes, int columns, int rows,
                               int* unknownGlyphs = nullptr, RgbImage* drawn = nullptr) {
    TerminalScreen screen(columns, rows);
    TerminalPlayer player(screen);
    player.play(bytes);
    const RgbImage image = renderScreen(screen, screen.left, screen.top, screen.right,
                                        screen.bottom, 8, 16, unknownGlyphs);
    if (drawn)
        *drawn = image;
    return resampleArea(image, kFrameWidth, kFrameHeight);
}

} // namespace zora6::testing
