// Every text of the show, read back from the cells at the moment it stands complete, as a
// viewer would read it: zora6-frames writes the cells (80 x 50, and the half blocks of an
// 80 x 24 terminal for the large texts), each cell is seen as the mix of its two colours, the
// text's place is enlarged and softened as the eye blurs the shade patterns from a distance,
// and tesseract (Debian's tesseract-ocr with its English model) reads it.
#include "images_fixture.h"

#include "display/screen_model.h"

#include "core/frame.h"
#include "draw2d/bitmap_font.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zora6::testing {
namespace {

namespace fs = std::filesystem;

bool haveTesseract() {
    return std::system("command -v tesseract >/dev/null 2>&1 && "
                       "tesseract --list-langs 2>/dev/null | grep -qx eng") == 0;
}

std::string runAndRead(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A grey picture, 0-255 per pixel, row-major.
struct Grey {
    int width = 0, height = 0;
    std::vector<float> v;
    float& at(int x, int y) { return v[static_cast<std::size_t>(y) * width + x]; }
    float at(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x]; }
};

// Colours of a grid of samples (cells, or half-block samples), RGB 0-255.
struct Samples {
    int columns = 0, rows = 0;
    std::vector<std::array<float, 3>> rgb;
};

// The cells image (8 x 8 px a cell) seen from a distance: each cell the mean of its block.
std::optional<Samples> cellsSeen(const fs::path& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    png_image_free(&image);
    if (!read || width != kCellColumns * 8 || height != kCellRows * 8)
        return std::nullopt;
    Samples s{kCellColumns, kCellRows, std::vector<std::array<float, 3>>(kCellCount, {0, 0, 0})};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                s.rgb[(y / 8) * kCellColumns + x / 8][c] +=
                    rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] / 64.0f;
    return s;
}

// An 80 x 24 terminal's screen in half blocks (true colour): each terminal cell gives two
// samples, its foreground where its half block is inked, its background elsewhere.
std::optional<Samples> halfBlocksSeen(const fs::path& ansi) {
    const test::Screen screen = test::playBytes(readText(ansi), 80, 24);
    Samples s{80, 48, std::vector<std::array<float, 3>>(80 * 48, {0, 0, 0})};
    const auto rgbOf = [](int code) -> std::array<float, 3> {
        if (code >= 0 && code < 16) {
            const PaletteEntry& e = ConsolePalette[code];
            const auto eight = [](int level) {
                return static_cast<float>((level * 255 + 31) / 63);
            };
            return {eight(e.red), eight(e.green), eight(e.blue)};
        }
        if (code >= 0 && (code & test::kRgb))
            return {static_cast<float>((code >> 16) & 255), static_cast<float>((code >> 8) & 255),
                    static_cast<float>(code & 255)};
        return {0, 0, 0};
    };
    for (int row = 0; row < 24; ++row)
        for (int column = 0; column < 80; ++column) {
            const test::ScreenCell& cell = screen.at(column, row);
            if (cell.glyph != "\u2580" && cell.glyph != "\u2584" && cell.glyph != " ")
                return std::nullopt;
            const bool upperInk = cell.glyph == "\u2580", lowerInk = cell.glyph == "\u2584";
            s.rgb[(2 * row) * 80 + column] = rgbOf(upperInk ? cell.foreground : cell.background);
            s.rgb[(2 * row + 1) * 80 + column] =
                rgbOf(lowerInk ? cell.foreground : cell.background);
        }
    return s;
}

// How the text's ink stands out: white letters over a coloured ground by their whiteness
// (the weakest channel), coloured lettering on a dark card by its brightness.
enum class Ink { White, Bright };

// The box [x0, x1) x [y0, y1) of samples, enlarged `scale` times with bilinear steps and
// softened by a Gaussian of a third of a sample: the blocks merge into strokes as they do
// for an eye at a viewing distance. Then stretched to the full range and inverted (dark
// letters on light paper, with a margin), as the recogniser expects.
Grey viewerPicture(const Samples& s, int x0, int y0, int x1, int y1, Ink ink, int scale) {
    x0 = std::clamp(x0, 0, s.columns);
    x1 = std::clamp(x1, x0 + 1, s.columns);
    y0 = std::clamp(y0, 0, s.rows);
    y1 = std::clamp(y1, y0 + 1, s.rows);
    const int w = x1 - x0, h = y1 - y0;
    Grey small{w, h, std::vector<float>(static_cast<std::size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto& c = s.rgb[(y0 + y) * s.columns + x0 + x];
            small.at(x, y) = ink == Ink::White ? std::min({c[0], c[1], c[2]})
                                               : 0.30f * c[0] + 0.59f * c[1] + 0.11f * c[2];
        }
    const int margin = 2 * scale;
    Grey big{w * scale + 2 * margin, h * scale + 2 * margin, {}};
    big.v.assign(static_cast<std::size_t>(big.width) * big.height, 0.0f);
    for (int y = 0; y < h * scale; ++y)
        for (int x = 0; x < w * scale; ++x) {
            const float fx = std::clamp((x + 0.5f) / scale - 0.5f, 0.0f, w - 1.0f);
            const float fy = std::clamp((y + 0.5f) / scale - 0.5f, 0.0f, h - 1.0f);
            const int ix = std::min(static_cast<int>(fx), w - 1),
                      iy = std::min(static_cast<int>(fy), h - 1);
            const int jx = std::min(ix + 1, w - 1), jy = std::min(iy + 1, h - 1);
            const float ax = fx - ix, ay = fy - iy;
            big.at(margin + x, margin + y) =
                (small.at(ix, iy) * (1 - ax) + small.at(jx, iy) * ax) * (1 - ay) +
                (small.at(ix, jy) * (1 - ax) + small.at(jx, jy) * ax) * ay;
        }
    // Separable Gaussian, sigma = scale / 3.
    const float sigma = scale / 3.0f;
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> kernel;
    float sum = 0;
    for (int d = -radius; d <= radius; ++d) {
        kernel.push_back(std::exp(-d * d / (2 * sigma * sigma)));
        sum += kernel.back();
    }
    for (float& k : kernel)
        k /= sum;
    for (int pass = 0; pass < 2; ++pass) {
        Grey out = big;
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width; ++x) {
                float acc = 0;
                for (int d = -radius; d <= radius; ++d) {
                    const int sx = pass == 0 ? std::clamp(x + d, 0, big.width - 1) : x;
                    const int sy = pass == 1 ? std::clamp(y + d, 0, big.height - 1) : y;
                    acc += kernel[d + radius] * big.at(sx, sy);
                }
                out.at(x, y) = acc;
            }
        big = std::move(out);
    }
    // The letters are the brightest part of their box, whatever their amount: paper up to the
    // box's median, full ink from its brightest 3 %.
    std::vector<float> sorted = big.v;
    std::sort(sorted.begin(), sorted.end());
    const float low = sorted[sorted.size() / 2];
    const float high = std::max(low + 1.0f, sorted[sorted.size() * 97 / 100]);
    for (float& p : big.v)
        p = 255.0f - 255.0f * std::clamp((p - low) / (high - low), 0.0f, 1.0f);
    return big;
}

bool writePgm(const fs::path& path, const Grey& g) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << g.width << " " << g.height << "\n255\n";
    for (const float p : g.v)
        out.put(static_cast<char>(std::clamp(static_cast<int>(p + 0.5f), 0, 255)));
    return static_cast<bool>(out);
}

// The words of a text: what stands between spaces and line breaks, without the marks before
// and after it ("(top" and "3)" are "top" and "3"; "11.11.2003" stays whole). A mark standing
// alone (a dash, an arrow, a speck of the ground read as a comma) is no word.
std::string wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::string word, all;
    const auto letter = [](unsigned char c) { return std::isalnum(c) != 0; };
    while (in >> word) {
        std::size_t first = 0, end = word.size();
        while (first < end && !letter(word[first]))
            ++first;
        while (end > first && !letter(word[end - 1]))
            --end;
        if (first == end)
            continue;
        if (!all.empty())
            all += ' ';
        all.append(word, first, end - first);
    }
    return all;
}

// The words tesseract reads in a picture of one line of text (page segmentation 7), or of one
// word (8).
std::string recognise(const fs::path& picture, int mode = 7) {
    return wordsOf(runAndRead("OMP_THREAD_LIMIT=1 tesseract '" + picture.string() +
                              "' - -l eng --psm " + std::to_string(mode) + " 2>/dev/null"));
}

struct Reading {
    int tick;
    int x, y;         // the text's place, px; the box is measured from its ink
    const char* text; // as drawn; a card's word when x < 0 (its lettering's box is read)
    bool large;       // read at 80 x 24 as well
    int lineStep = 0; // px from line to line when the schedule places each line itself
};

// Each text at the first tick it stands complete (the last of its letters revealed, its last
// word arrived, "good" at full amount), "gimme six!" at its brightest before the fade; the
// cards at full brightness.
constexpr Reading kReadings[] = {
    {170, -1, 0, "BRYN", true},     // beside the gem, cells 31-69
    {201, -1, 0, "MOORFEST", true}, // above the sun, cell rows 11-25
    {251, -1, 0, "Bryn ry", true},
    {306, -1, 0, "and", true},
    {326, -1, 0, "Moorfest", true},
    {356, -1, 0, "present", true},
    {500, -1, 0, "Zora VI", true},
    {671, 6, 19, "Zora VI", true},
    {958, 4, 6, "start date\n11.11.2003\n\ndeadline\n12.12.2003", false},
    {1179, 42, 17, "prize\n info", false},
    {1179, 17, 49, "follows:", false},
    {1261, 7, 7, "> signed <\nglowreel\n    DVD!\n\n (winner)", false},
    {1361, 2, 7, "free entry to\n Moorfest\n    2004!\n\n   (top 3)", false},
    {1466, 14, 7, "infamous\n  ZORA\ndiplomas!\n\n  (top 3)", false},
    {1690, 2, 7, "..and more.\n\nFor full\nup to date\ninfo, visit:", false},
    {1822, 7, 17, "zora\n.example\n.org", false},
    {2490, 9, 80, "gimme six!", true},
    {2756, 12, 7, "demo\ncredits:", false},
    {2756, 12, 47, "code by\n  Orin", false},
    {2922, 12, 47, "music by\n  Kestrel", false},
    {3135, 6, 12, "CPU speed\nkeeps\ngetting\nhigher -", false, 17},
    {3300, 6, 12, "the\nresolution\nstays the\nsame.", false, 17},
    {3465, 6, 29, "question\nremains", false, 17},
    {3552, 60, 40, "can", true},
    {3642, 60, 40, "you", true},
    {3732, 50, 40, "make", true},
    {3822, 10, 40, "text mode", true},
    {3917, 50, 40, "look", true},
    {4051, 50, 40, "good", true},
};

// The cells one line of a text covers with its ink and shadow when drawn at (x, y), as
// [x0, x1) x [y0, y1), with a margin of two cells across and one below (the line above
// reaches down into the row of its capitals).
void lineBox(const BitmapFont& font, int x, int y, const std::string& line, int& x0, int& y0,
             int& x1, int& y1) {
    FrameBuffer frame{};
    for (int d = 0; d <= 2; d += 2)
        drawText(font, frame, x + d, y + d, line, BlendMode::Add, 255, 16777215);
    x0 = kFrameWidth, y0 = kFrameHeight, x1 = -1, y1 = -1;
    for (int py = 0; py < kFrameHeight; ++py)
        for (int px = 0; px < kFrameWidth; ++px)
            if ((frame.pixels[py * kFrameWidth + px] & 0xFFFFFF) > 0x101010) {
                x0 = std::min(x0, px), x1 = std::max(x1, px);
                y0 = std::min(y0, py), y1 = std::max(y1, py);
            }
    x0 = x0 / 2 - 2, y0 = y0 / 2, x1 = x1 / 2 + 3, y1 = y1 / 2 + 2;
}

// What is read in one place: a line of a text (in its cells' box) or a card's lettering.
struct Place {
    std::string words;
    int x0, y0, x1, y1;
};

// A text's lines as a viewer reads them, one at a time, each in its own box; a card's
// lettering in the band (rows 20-79 px), beside the Bryn logo's gem and above the Moorfest
// logo's sun.
std::vector<Place> placesOf(const BitmapFont& font, const Reading& r) {
    if (r.x < 0) {
        if (r.tick <= 200)
            return {{r.text, 30, 14, 71, 38}};
        if (r.tick <= 240)
            return {{r.text, 0, 10, kCellColumns, 26}};
        return {{r.text, 0, 10, kCellColumns, 40}};
    }
    std::vector<Place> places;
    // The schedule's line breaks advance 70 % of the font's cell, truncated.
    const int step =
        r.lineStep > 0 ? r.lineStep : static_cast<int>(font.cellSize * 0.699999988079071);
    std::istringstream lines(r.text);
    std::string line;
    for (int i = 0; std::getline(lines, line); ++i) {
        if (wordsOf(line).empty())
            continue;
        Place p{line, 0, 0, 0, 0};
        lineBox(font, r.x, r.y + step * i, line, p.x0, p.y0, p.x1, p.y1);
        places.push_back(p);
    }
    return places;
}

using ShowWords = GeneratedArchiveTest;

int wordCount(const std::string& words) {
    std::istringstream in(words);
    return static_cast<int>(std::distance(std::istream_iterator<std::string>(in), {}));
}

// Every line of every text reads right, word for word, in the 80 x 50 cells, and the large
// texts in an 80 x 24 terminal's half blocks too; the texts that start on an odd column
// included ("glowreel", "(winner)", "follows:" and "gimme six!" stand half a cell off the
// grid, every stroke two half-lit cells, and must still read).
TEST_F(ShowWords, EveryTextReadsRightFromTheCells) {
    if (!haveTesseract())
        GTEST_SKIP()
            << "tesseract with its English model is not installed (scripts/install-deps test)";
    const std::optional<BitmapFont> font = loadBitmapFont("fona_copperplate.pcx");
    ASSERT_TRUE(font.has_value());
    const fs::path dir = fs::temp_directory_path() / ("zora6-words-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int read = 0, wrong = 0;
    for (const Reading& r : kReadings) {
        char tick[8];
        std::snprintf(tick, sizeof tick, "%04d", r.tick);
        const fs::path png = dir / (std::string("cells-") + tick + ".png");
        if (!fs::exists(png)) {
            const std::string command =
                std::string(ZORA6_BINARY_DIR) + "/zora6-frames --data " + ZORA6_BINARY_DIR +
                " --ticks " + std::to_string(r.tick) +
                " --cells-png --ansi --size 80x24 --colour true --glyphs halves --out " +
                dir.string() + " >/dev/null";
            const int status = std::system(command.c_str());
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        }
        const std::optional<Samples> cells = cellsSeen(png);
        ASSERT_TRUE(cells.has_value()) << png;
        std::optional<Samples> half;
        if (r.large) {
            half = halfBlocksSeen(dir / (std::string("cells-") + tick + ".ansi"));
            ASSERT_TRUE(half.has_value()) << "tick " << r.tick << ": not a half-block screen";
        }
        const Ink ink = r.x < 0 || (r.tick > 2400 && r.tick < 2500) ? Ink::Bright : Ink::White;
        for (const Place& p : placesOf(*font, r)) {
            const std::string want = wordsOf(p.words);
            const std::string name = std::string(tick) + "-" + std::to_string(read++) + ".pgm";
            ASSERT_TRUE(writePgm(dir / ("seen-" + name),
                                 viewerPicture(*cells, p.x0, p.y0, p.x1, p.y1, ink, 8)));
            const std::string got = recognise(dir / ("seen-" + name));
            EXPECT_EQ(got, want) << "80x50 cells at tick " << r.tick;
            wrong += got != want;
            if (!half)
                continue;
            // 50 cell rows shown in 48 sample rows.
            ASSERT_TRUE(
                writePgm(dir / ("seen24-" + name), viewerPicture(*half, p.x0, p.y0 * 48 / 50, p.x1,
                                                                 (p.y1 * 48 + 49) / 50, ink, 8)));
            std::string gotHalf = recognise(dir / ("seen24-" + name));
            // A lone word that line mode misses (the card "and", drawn from the frame with its
            // glow and stars) is read again as one word.
            if (gotHalf != want && wordCount(want) == 1)
                gotHalf = recognise(dir / ("seen24-" + name), 8);
            EXPECT_EQ(gotHalf, want) << "80x24 half blocks at tick " << r.tick;
            wrong += gotHalf != want;
        }
    }
    if (wrong == 0 || std::getenv("ZORA6_KEEP_WORDS") == nullptr)
        fs::remove_all(dir);
    else
        std::printf("the pictures read are in %s\n", dir.c_str());
}

} // namespace
} // namespace zora6::testing
