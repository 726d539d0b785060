// The picture of a terminal smaller than the cells, drawn from the frame: the shape chooser
// against a brute-force oracle, updates against whole frames as a terminal shows them, the
// glyphs against what they draw, the reported palette, and the 1:1 cells untouched by frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/frame.h"
#include "display/cell_encoder.h"
#include "display/encoder/small_picture.h"
#include "display/encoder/terminal_codes.h"
#include "support/terminal_picture.h"

namespace zora6 {
namespace {

using encoder::Colour8;
using encoder::ShapeFit;

// The least squared error any split of the samples into two parts can have, each part in its
// exact (unrounded) mean: every mask tried.
double oracleError(const Colour8* p, int n) {
    double best = 1e300;
    for (unsigned mask = 0; mask < 1u << n; ++mask) {
        double sum[2][3] = {}, count[2] = {};
        for (int i = 0; i < n; ++i) {
            const int side = mask >> i & 1;
            sum[side][0] += p[i].red;
            sum[side][1] += p[i].green;
            sum[side][2] += p[i].blue;
            ++count[side];
        }
        double error = 0;
        for (int i = 0; i < n; ++i) {
            const int side = mask >> i & 1;
            const double c[3] = {p[i].red - sum[side][0] / count[side],
                                 p[i].green - sum[side][1] / count[side],
                                 p[i].blue - sum[side][2] / count[side]};
            error += c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
        }
        best = std::min(best, error);
    }
    return best;
}

int fitError(const Colour8* p, int n, const ShapeFit& fit) {
    int error = 0;
    for (int i = 0; i < n; ++i) {
        const Colour8& c = fit.mask >> i & 1 ? fit.foreground : fit.background;
        const int dr = p[i].red - c.red, dg = p[i].green - c.green, db = p[i].blue - c.blue;
        error += dr * dr + dg * dg + db * db;
    }
    return error;
}

TEST(ShapeChooser, FindsTheBestSplitOfRandomBlocksAsEveryMaskTriedDoes) {
    std::mt19937 random(35);
    for (const int n : {2, 4, 6}) {
        for (int trial = 0; trial < 4000; ++trial) {
            Colour8 p[6];
            // Random colours, two colours with a little noise, and blocks with repeats.
            const int kind = trial % 3;
            std::uniform_int_distribution<int> any(0, 255), noise(-6, 6), pick(0, 1);
            const Colour8 a{any(random), any(random), any(random)},
                b{any(random), any(random), any(random)};
            for (int i = 0; i < n; ++i) {
                if (kind == 0) {
                    p[i] = {any(random), any(random), any(random)};
                } else {
                    const Colour8& base = pick(random) ? a : b;
                    const int d = kind == 1 ? noise(random) : 0;
                    p[i] = {std::clamp(base.red + d, 0, 255), std::clamp(base.green - d, 0, 255),
                            std::clamp(base.blue + d, 0, 255)};
                }
            }
            const ShapeFit fit = encoder::fitShape(p, n);
            const double best = oracleError(p, n);
            ASSERT_EQ(fit.error, fitError(p, n, fit));
            // Rounding each part's mean to whole levels adds at most 3 x 0.5^2 a sample.
            ASSERT_LE(fit.error, best + 0.75 * n + 1e-9) << "n " << n << " trial " << trial;
            ASSERT_TRUE(fit.mask == 0 || (fit.mask & 1) != 0)
                << "the first sample is the foreground's";
            ASSERT_LT(fit.mask, 1u << n);
        }
    }
}

// A row's samples (cell after cell, n each) as the row choosers read them.
encoder::RowSamples byChannel(const std::vector<Colour8>& samples, int n) {
    encoder::RowSamples row{};
    for (std::size_t j = 0; j < samples.size(); ++j) {
        const int cell = static_cast<int>(j) / n, i = static_cast<int>(j) % n;
        row.of[0][i][cell] = static_cast<std::int16_t>(samples[j].red);
        row.of[1][i][cell] = static_cast<std::int16_t>(samples[j].green);
        row.of[2][i][cell] = static_cast<std::int16_t>(samples[j].blue);
    }
    return row;
}

bool same(const Colour8& a, const Colour8& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// The sums the palette modes code from: of the cell, the best split's foreground and the
// runner-up's.
bool sameSums(const encoder::FitSums& a, const encoder::FitSums& b) {
    return same(a.total, b.total) && same(a.inside, b.inside) &&
           same(a.secondInside, b.secondInside);
}

// The chooser of a whole row at once (the encoder's) gives what the plain one gives.
TEST(ShapeChooser, ARowAtOnceChoosesAsOneCellAtATime) {
    std::mt19937 random(36);
    std::uniform_int_distribution<int> any(0, 255), pick(0, 3);
    for (const int n : {2, 4, 6}) {
        for (int trial = 0; trial < 50; ++trial) {
            const int cells = 1 + trial % kCellColumns;
            std::vector<Colour8> samples(static_cast<std::size_t>(cells * n));
            const Colour8 few[4] = {{0, 0, 0}, {255, 255, 255}, {200, 30, 40}, {10, 120, 90}};
            for (Colour8& p : samples) // random colours, or a few shared ones (flat cells, ties)
                p = trial % 2 ? Colour8{any(random), any(random), any(random)} : few[pick(random)];
            std::vector<ShapeFit> fits(static_cast<std::size_t>(cells));
            encoder::fitShapes(byChannel(samples, n), n, cells, fits.data(), true);
            for (int c = 0; c < cells; ++c) {
                const ShapeFit one = encoder::fitShape(samples.data() + c * n, n);
                const ShapeFit& row = fits[static_cast<std::size_t>(c)];
                ASSERT_EQ(row.mask, one.mask) << "n " << n << " cell " << c;
                ASSERT_EQ(row.second, one.second) << "n " << n << " cell " << c;
                ASSERT_EQ(row.foreground.red, one.foreground.red);
                ASSERT_EQ(row.background.blue, one.background.blue);
                ASSERT_TRUE(sameSums(row.sums, one.sums)) << "n " << n << " cell " << c;
            }
        }
    }
}

// The least squared error of the quadrant set's shapes for a 2 x 8 grid, each part in its exact
// mean: every shape's cover tried, the one colour too.
double blockOracleError(const Colour8* p) {
    double best = 1e300;
    for (int shape = 0; shape < encoder::kBlockShapeCount; ++shape) {
        const unsigned cover = encoder::kBlockShapes[shape].cover;
        double sum[2][3] = {}, count[2] = {};
        for (int i = 0; i < encoder::kBlockGrid; ++i) {
            const int side = cover >> i & 1;
            sum[side][0] += p[i].red;
            sum[side][1] += p[i].green;
            sum[side][2] += p[i].blue;
            ++count[side];
        }
        double error = 0;
        for (int i = 0; i < encoder::kBlockGrid; ++i) {
            const int side = cover >> i & 1;
            const double c[3] = {p[i].red - sum[side][0] / count[side],
                                 p[i].green - sum[side][1] / count[side],
                                 p[i].blue - sum[side][2] / count[side]};
            error += c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
        }
        best = std::min(best, error);
    }
    return best;
}

int blockFitError(const Colour8* p, const encoder::BlockFit& fit) {
    const unsigned cover = encoder::kBlockShapes[fit.shape].cover;
    int error = 0;
    for (int i = 0; i < encoder::kBlockGrid; ++i) {
        const Colour8& c = cover >> i & 1 ? fit.foreground : fit.background;
        const int dr = p[i].red - c.red, dg = p[i].green - c.green, db = p[i].blue - c.blue;
        error += dr * dr + dg * dg + db * db;
    }
    return error;
}

// Random 2 x 8 grids: random colours, two colours split along a random shape's cover or at a
// random row with a little noise (the edges the eighths are for), and blocks of few colours.
std::vector<Colour8> randomGrids(std::mt19937& random, int cells) {
    std::uniform_int_distribution<int> any(0, 255), noise(-6, 6), shape(0, 13), row(0, 8),
        pick(0, 3), kind(0, 3);
    std::vector<Colour8> grids(static_cast<std::size_t>(cells * encoder::kBlockGrid));
    for (int c = 0; c < cells; ++c) {
        const Colour8 a{any(random), any(random), any(random)},
            b{any(random), any(random), any(random)};
        const Colour8 few[4] = {{0, 0, 0}, {255, 255, 255}, a, b};
        const int k = kind(random);
        const unsigned cover = encoder::kBlockShapes[shape(random)].cover;
        const int edge = row(random);
        for (int i = 0; i < encoder::kBlockGrid; ++i) {
            Colour8& p = grids[static_cast<std::size_t>(c * encoder::kBlockGrid + i)];
            if (k == 0) {
                p = {any(random), any(random), any(random)};
            } else if (k == 3) {
                p = few[pick(random)];
            } else {
                const bool inside = k == 1 ? (cover >> i & 1) != 0 : i / 2 >= edge;
                const Colour8& base = inside ? a : b;
                const int d = noise(random);
                p = {std::clamp(base.red + d, 0, 255), std::clamp(base.green - d, 0, 255),
                     std::clamp(base.blue + d, 0, 255)};
            }
        }
    }
    return grids;
}

TEST(BlockChooser, FindsTheBestShapeOfRandomGridsAsEveryCoverTriedDoes) {
    std::mt19937 random(37);
    const std::vector<Colour8> grids = randomGrids(random, 8000);
    for (int c = 0; c < 8000; ++c) {
        const Colour8* p = grids.data() + c * encoder::kBlockGrid;
        const encoder::BlockFit fit = encoder::fitBlock(p);
        ASSERT_GE(fit.shape, 0);
        ASSERT_LE(fit.shape, encoder::kBlockCandidates);
        // Rounding each part's mean to whole levels adds at most 3 x 0.5^2 a sample.
        ASSERT_LE(blockFitError(p, fit), blockOracleError(p) + 0.75 * encoder::kBlockGrid + 1e-9)
            << "grid " << c << " shape " << fit.shape;
    }
    // A cell split exactly at an eighth is drawn with that eighth, in its two colours.
    Colour8 grid[encoder::kBlockGrid];
    for (int i = 0; i < encoder::kBlockGrid; ++i)
        grid[i] = i / 2 >= 5 ? Colour8{250, 240, 230} : Colour8{10, 20, 30};
    const encoder::BlockFit fit = encoder::fitBlock(grid);
    EXPECT_EQ(encoder::shapeGlyphCodePoint(encoder::kBlockShapes[fit.shape].glyph), 0x2583u); // 3/8
    EXPECT_EQ(fit.foreground.red, 250);
    EXPECT_EQ(fit.background.blue, 30);
}

TEST(BlockChooser, ARowAtOnceChoosesAsOneCellAtATime) {
    std::mt19937 random(38);
    for (int trial = 0; trial < 60; ++trial) {
        const int cells = 1 + (trial * 7) % kCellColumns;
        const std::vector<Colour8> grids = randomGrids(random, cells);
        std::vector<encoder::BlockFit> fits(static_cast<std::size_t>(cells));
        encoder::fitBlocks(byChannel(grids, encoder::kBlockGrid), cells, fits.data(), true);
        for (int c = 0; c < cells; ++c) {
            const encoder::BlockFit one =
                encoder::fitBlock(grids.data() + c * encoder::kBlockGrid);
            const encoder::BlockFit& row = fits[static_cast<std::size_t>(c)];
            ASSERT_EQ(row.shape, one.shape) << "trial " << trial << " cell " << c;
            ASSERT_EQ(row.second, one.second) << "trial " << trial << " cell " << c;
            ASSERT_EQ(row.foreground.red, one.foreground.red);
            ASSERT_EQ(row.foreground.green, one.foreground.green);
            ASSERT_EQ(row.background.blue, one.background.blue);
            ASSERT_TRUE(sameSums(row.sums, one.sums)) << "trial " << trial << " cell " << c;
        }
    }
}

// The palette modes' choice among candidates against each candidate coded both ways round:
// the least shown error (luminance weighted, as the chooser's), one colour and the 8 colours'
// full block among them. Given every split of the set, as here, it is the best coded split.
TEST(CodedChooser, TakesTheLeastShownErrorOfTheCandidatesCodedBothWaysRound) {
    const auto luma = [](double r, double g, double b) { return 77 * r + 150 * g + 29 * b; };
    const auto error = [&](const Colour8& p, std::uint32_t q) {
        const double dr = p.red - double(q >> 16), dg = p.green - double(q >> 8 & 255),
                     db = p.blue - double(q & 255), dy = luma(dr, dg, db);
        return 65536 * (dr * dr + dg * dg + db * db) + 3 * dy * dy;
    };
    TerminalFormat format;
    format.ownPalette = true; // a palette of its own, as a terminal may answer
    std::mt19937 random(39);
    for (int i = 0; i < 16; ++i)
        format.palette[i] = random() & 0xFFFFFF;
    // The colour a code shows, and the nearest code (the first of equals).
    const auto shownOf = [&](std::uint32_t code) {
        return format.colour == ColourMode::Colour256 ? xterm256Rgb(static_cast<int>(code))
                                                      : format.palette[code & 15];
    };
    const auto nearest = [&](bool background, const Colour8& c) {
        if (format.colour == ColourMode::Colour256)
            return static_cast<std::uint32_t>(nearestXterm256(c.red, c.green, c.blue));
        std::uint32_t best = 0;
        int bestDistance = INT32_MAX;
        for (int i = 0; i < (background ? 8 : 16); ++i) {
            const std::uint32_t q = format.palette[i];
            const int dr = c.red - int(q >> 16), dg = c.green - int(q >> 8 & 255),
                      db = c.blue - int(q & 255), d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                best = static_cast<std::uint32_t>(i);
                bestDistance = d;
            }
        }
        return best;
    };
    for (const ColourMode mode : {ColourMode::Colour256, ColourMode::Colour8}) {
        format.colour = mode;
        for (const int n : {encoder::kBlockGrid, 6}) {
            std::vector<encoder::SplitCandidate> candidates = {{0, 0u, false}};
            if (n == encoder::kBlockGrid) {
                for (int shape = 1; shape <= encoder::kBlockCandidates; ++shape)
                    candidates.push_back({shape, encoder::kBlockShapes[shape].cover,
                                          encoder::kBlockShapes[shape].flipped >= 0});
            } else {
                for (unsigned mask = 1; mask < (1u << n) - 1; mask += 2)
                    candidates.push_back({static_cast<int>(mask), mask, true});
            }
            const std::vector<Colour8> cells = randomGrids(random, 300);
            for (int c = 0; c < 300; ++c) {
                const Colour8* p = cells.data() + c * encoder::kBlockGrid; // first n of a grid
                // Each candidate's error coded one way round or the other (flipped: the cover
                // in the background; one colour flipped: a full block in the foreground).
                const auto codedError = [&](const encoder::SplitCandidate& candidate,
                                            bool flipped) {
                    int sum[2][3] = {}, size[2] = {};
                    for (int i = 0; i < n; ++i) {
                        const int side = candidate.cover >> i & 1;
                        sum[side][0] += p[i].red;
                        sum[side][1] += p[i].green;
                        sum[side][2] += p[i].blue;
                        ++size[side];
                    }
                    double e = 0;
                    for (int i = 0; i < n; ++i) {
                        const int side = candidate.cover >> i & 1;
                        const Colour8 mean{(sum[side][0] + size[side] / 2) / size[side],
                                           (sum[side][1] + size[side] / 2) / size[side],
                                           (sum[side][2] + size[side] / 2) / size[side]};
                        e += error(p[i], shownOf(nearest((side == 1) == flipped, mean)));
                    }
                    return e;
                };
                double best = 1e300;
                for (const encoder::SplitCandidate& candidate : candidates) {
                    best = std::min(best, codedError(candidate, false));
                    if (mode == ColourMode::Colour8 && (candidate.cover == 0 || candidate.canFlip))
                        best = std::min(best, codedError(candidate, true));
                }
                const encoder::CodedSplit split =
                    encoder::codeBest(format, p, n, candidates.data(),
                                      static_cast<int>(candidates.size()));
                // The codes it gives show that least error.
                const auto chosen = std::find_if(
                    candidates.begin(), candidates.end(),
                    [&](const encoder::SplitCandidate& k) { return k.shape == split.shape; });
                ASSERT_NE(chosen, candidates.end());
                double shown = 0;
                for (int i = 0; i < n; ++i) {
                    const bool foreground = ((chosen->cover >> i & 1) != 0) != split.flipped;
                    shown += error(p[i], shownOf(foreground ? split.foreground : split.background));
                }
                ASSERT_EQ(shown, best) << (mode == ColourMode::Colour8 ? "8" : "256")
                                       << " colours, n " << n << ", cell " << c << ", shape "
                                       << split.shape << (split.flipped ? " flipped" : "");
            }
        }
    }
}

// The row loop's coder (from the sums, codes by tables and branch-free scans) against the
// plain one on the same cells: 256 colours, 16 and 8 in the usual palette and a reported one,
// the quadrant set's grids, sextants and halves, one to three candidates as the row gives.
TEST(CodedChooser, FromTheSumsChoosesAsFromTheSamples) {
    std::mt19937 random(40);
    TerminalFormat own;
    own.ownPalette = true;
    for (int i = 0; i < 16; ++i)
        own.palette[i] = random() & 0xFFFFFF;
    std::vector<TerminalFormat> formats;
    for (const ColourMode mode :
         {ColourMode::Colour256, ColourMode::Palette16, ColourMode::Colour8}) {
        for (const bool reported : {false, true}) {
            TerminalFormat f = reported ? own : TerminalFormat{};
            f.colour = mode;
            formats.push_back(f);
        }
    }
    formats.back().charset = Charset::Ascii; // 8 colours without the full block
    const std::vector<Colour8> grids = randomGrids(random, 3000);
    std::uniform_int_distribution<int> pick(0, 1 << 20);
    for (const TerminalFormat& format : formats) {
        for (const int n : {encoder::kBlockGrid, 6, 2}) {
            for (int c = 0; c < 3000; ++c) {
                const Colour8* p = grids.data() + c * encoder::kBlockGrid;
                // Candidates as the row makes them: a split or two, then one colour.
                std::vector<encoder::SplitCandidate> plain;
                std::vector<encoder::SummedCandidate> summed;
                const int splits = pick(random) % 3;
                for (int k = 0; k < splits; ++k) {
                    int shape;
                    unsigned cover;
                    bool canFlip = true;
                    if (n == encoder::kBlockGrid) {
                        shape = 1 + pick(random) % encoder::kBlockCandidates;
                        cover = encoder::kBlockShapes[shape].cover;
                        canFlip = encoder::kBlockShapes[shape].flipped >= 0;
                    } else {
                        cover = 1u | (static_cast<unsigned>(pick(random)) << 1 & ((1u << n) - 2));
                        if (cover == (1u << n) - 1)
                            cover = 1;
                        shape = static_cast<int>(cover);
                    }
                    Colour8 inside{};
                    int size = 0;
                    for (int i = 0; i < n; ++i)
                        if (cover >> i & 1) {
                            inside = {inside.red + p[i].red, inside.green + p[i].green,
                                      inside.blue + p[i].blue};
                            ++size;
                        }
                    plain.push_back({shape, cover, canFlip});
                    summed.push_back({shape, size, inside, canFlip});
                }
                if (splits < 2 || c % 2 == 0) {
                    plain.push_back({0, 0u, false});
                    summed.push_back({0, 0, {}, false});
                }
                Colour8 total{};
                for (int i = 0; i < n; ++i)
                    total = {total.red + p[i].red, total.green + p[i].green,
                             total.blue + p[i].blue};
                const encoder::CodedSplit want =
                    encoder::codeBest(format, p, n, plain.data(), static_cast<int>(plain.size()));
                const encoder::CodedSplit got = encoder::codeBestOfSums(
                    format, total, n, summed.data(), static_cast<int>(summed.size()));
                ASSERT_TRUE(got.shape == want.shape && got.flipped == want.flipped &&
                            got.foreground == want.foreground &&
                            got.background == want.background && got.error == want.error)
                    << "mode " << static_cast<int>(format.colour) << " own " << format.ownPalette
                    << " n " << n << " cell " << c << ": shape " << got.shape << " / " << want.shape
                    << ", codes " << got.foreground << "," << got.background << " / "
                    << want.foreground << "," << want.background;
            }
        }
    }
}

// The 256 colours' code by tables is the nearest entry for every 8-bit colour (one colour,
// one sample: its code is the colour's).
TEST(CodedChooser, TablesCodeEveryColourAsTheNearestOf256) {
    TerminalFormat format;
    format.colour = ColourMode::Colour256;
    const encoder::SummedCandidate one{0, 0, {}, false};
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const Colour8 c{r, g, b};
                const encoder::CodedSplit got = encoder::codeBestOfSums(format, c, 1, &one, 1);
                ASSERT_EQ(got.background, static_cast<std::uint32_t>(nearestXterm256(r, g, b)))
                    << r << "," << g << "," << b;
            }
}

// 16 and 8 colours' codes (by the entries each box of levels leaves) are the nearest entry of
// the 16, or of the first 8 for a background, the lower of equals: the console palette and a
// reported one, colours every 3 levels.
TEST(CodedChooser, BoxesCodeColoursAsTheNearestEntry) {
    std::mt19937 random(41);
    TerminalFormat own;
    own.ownPalette = true;
    for (int i = 0; i < 16; ++i) // a few repeated, for ties
        own.palette[i] = i % 5 == 4 ? own.palette[i - 3] : random() & 0xFFFFFF;
    const encoder::SummedCandidate one{0, 0, {}, false};
    for (const bool reported : {false, true}) {
        for (const ColourMode mode : {ColourMode::Palette16, ColourMode::Colour8}) {
            TerminalFormat format = reported ? own : TerminalFormat{};
            format.colour = mode;
            const int count = mode == ColourMode::Colour8 ? 8 : 16;
            std::uint32_t shown[16];
            for (int i = 0; i < 16; ++i) // (the console's colour 8 is its usual dark grey)
                shown[i] = reported ? own.palette[i] : encoder::consolePacked(i);
            for (int r = 0; r < 256; r += 3)
                for (int g = 1; g < 256; g += 3)
                    for (int b = 2; b < 256; b += 3) {
                        int best = 0, bestDistance = INT32_MAX;
                        for (int i = 0; i < count; ++i) {
                            const int dr = r - int(shown[i] >> 16),
                                      dg = g - int(shown[i] >> 8 & 255),
                                      db = b - int(shown[i] & 255);
                            const int d = dr * dr + dg * dg + db * db;
                            if (d < bestDistance) {
                                best = i;
                                bestDistance = d;
                            }
                        }
                        const encoder::CodedSplit got =
                            encoder::codeBestOfSums(format, Colour8{r, g, b}, 1, &one, 1);
                        ASSERT_EQ(got.background, static_cast<std::uint32_t>(best))
                            << count << " colours, reported " << reported << ": " << r << "," << g
                            << "," << b;
                    }
        }
    }
}

TEST(ShapeChooser, OneColourIsNoSplit) {
    const Colour8 p[6] = {{9, 8, 7}, {9, 8, 7}, {9, 8, 7}, {9, 8, 7}, {9, 8, 7}, {9, 8, 7}};
    const ShapeFit fit = encoder::fitShape(p, 6);
    EXPECT_EQ(fit.mask, 0u);
    EXPECT_EQ(fit.error, 0);
    EXPECT_EQ(fit.background.red, 9);
}

// Every shape's code point, drawn by the test renderer, inks exactly its mask's sub-cells.
TEST(SmallPictureGlyphs, EachShapeDrawsItsMask) {
    struct Case {
        Shapes shapes;
        int columns, rows;
    };
    for (const Case c : {Case{Shapes::Halves, 1, 2}, Case{Shapes::Quadrants, 2, 2},
                         Case{Shapes::Sextants, 2, 3}}) {
        const int n = c.columns * c.rows;
        for (unsigned mask = 0; mask < 1u << n; ++mask) {
            if (c.shapes == Shapes::Halves && mask == 3)
                continue; // never sent: one colour is a space
            const char32_t glyph = shapeCodePoint(c.shapes, mask);
            // The centre pixel of each sub-cell of a 8 x 16 cell (sextant rows 5, 6, 5).
            for (int i = 0; i < n; ++i) {
                const int x = c.columns == 1 ? 4 : (i % 2) * 4 + 2;
                const int row = i / c.columns;
                const int y = c.rows == 2 ? row * 8 + 4 : row == 0 ? 2 : row == 1 ? 8 : 13;
                EXPECT_EQ(testing::glyphInk(glyph, x, y, 8, 16), (mask >> i & 1) ? 1.0 : 0.0)
                    << "mask " << mask << " sub-cell " << i << " glyph " << std::hex
                    << static_cast<std::uint32_t>(glyph);
            }
        }
    }
    // The quadrant set's shapes over its 2 x 8 grid (sub-cell centres at x 2 and 6, y 1, 3, ...
    // 15), and drawn the other way round where a glyph does so.
    for (int shape = 1; shape < encoder::kBlockShapeCount; ++shape) {
        const encoder::BlockShape& b = encoder::kBlockShapes[shape];
        for (int i = 0; i < encoder::kBlockGrid; ++i) {
            const int x = (i % 2) * 4 + 2, y = (i / 2) * 2 + 1;
            const double ink = (b.cover >> i & 1) ? 1.0 : 0.0;
            EXPECT_EQ(testing::glyphInk(encoder::shapeGlyphCodePoint(b.glyph), x, y, 8, 16), ink)
                << "shape " << shape << " sub-cell " << i;
            if (b.flipped >= 0) {
                EXPECT_EQ(testing::glyphInk(encoder::shapeGlyphCodePoint(b.flipped), x, y, 8, 16),
                          1.0 - ink)
                    << "shape " << shape << " the other way round, sub-cell " << i;
            }
        }
    }
    EXPECT_EQ(shapeCodePoint(Shapes::Sextants, 1), 0x1FB00u);
    EXPECT_EQ(shapeCodePoint(Shapes::Sextants, 62), 0x1FB3Bu);
    EXPECT_EQ(shapeCodePoint(Shapes::Sextants, 21), 0x258Cu);
}

// A frame of moving things: a gradient that drifts, a bright square that walks, noise in a
// band, black elsewhere.
void movingFrame(int k, FrameBuffer& frame) {
    std::mt19937 random(static_cast<unsigned>(k / 3));
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            Pixel p = 0;
            if (y < 30)
                p = static_cast<Pixel>(((x + k) & 255) | ((y * 8) & 255) << 8 | 128u << 16);
            else if (y >= 60 && y < 70)
                p = random() & 0xFFFFFF;
            if (x >= 10 + 3 * k && x < 30 + 3 * k && y >= 35 && y < 55)
                p = 0xF0E0D0;
            frame.pixels[y * kFrameWidth + x] = p;
        }
}

// The screen a terminal shows after bytes, as (glyph, colours) per cell.
testing::TerminalScreen played(const std::string& bytes, int columns, int rows,
                               testing::TerminalScreen* onto = nullptr) {
    testing::TerminalScreen screen = onto ? *onto : testing::TerminalScreen(columns, rows);
    testing::TerminalPlayer player(screen);
    player.play(bytes);
    return screen;
}

bool sameScreen(const testing::TerminalScreen& a, const testing::TerminalScreen& b,
                std::string& where) {
    for (int r = 0; r < a.rows; ++r)
        for (int c = 0; c < a.columns; ++c) {
            const testing::ScreenCell &x = a.at(c, r), &y = b.at(c, r);
            // A space's foreground is not seen.
            const bool same = x.glyph == y.glyph && x.background == y.background &&
                              (x.glyph == U' ' || x.foreground == y.foreground);
            if (!same) {
                where = "row " + std::to_string(r) + " column " + std::to_string(c);
                return false;
            }
        }
    return true;
}

TEST(SmallPictureUpdates, LeaveTheScreenTheWholeFrameShows) {
    struct Case {
        int columns, rows;
        ColourMode colour;
        Shapes shapes;
        Charset charset;
    };
    const Case cases[] = {
        {80, 24, ColourMode::TrueColour, Shapes::Quadrants, Charset::Utf8},
        {80, 24, ColourMode::TrueColour, Shapes::Sextants, Charset::Utf8},
        {80, 24, ColourMode::Colour256, Shapes::Sextants, Charset::Utf8},
        {40, 12, ColourMode::Palette16, Shapes::Quadrants, Charset::Utf8},
        {100, 30, ColourMode::Colour8, Shapes::Halves, Charset::Utf8},
        {80, 24, ColourMode::TrueColour, Shapes::Quadrants, Charset::Ascii},
    };
    for (const Case& c : cases) {
        TerminalFormat format;
        format.columns = c.columns;
        format.rows = c.rows;
        format.colour = c.colour;
        format.shapes = c.shapes;
        format.charset = c.charset;
        auto shown = std::make_unique<ShownScreen>();
        auto frame = std::make_unique<FrameBuffer>();
        const CellBuffer cells{};
        std::string update, whole;
        testing::TerminalScreen screen(c.columns, c.rows);
        for (int k = 0; k < 12; ++k) {
            movingFrame(k, *frame);
            encodeFrameUpdate(frame.get(), cells, format, *shown, update);
            screen = played(update, c.columns, c.rows, &screen);
            // The same frame again: still, so the cells drawn in near colours (true colour and
            // 256 colours) are now sent exact.
            encodeFrameUpdate(frame.get(), cells, format, *shown, update);
            screen = played(update, c.columns, c.rows, &screen);
            encodeFrame(*frame, cells, format, whole);
            const testing::TerminalScreen fresh = played(whole, c.columns, c.rows);
            std::string where;
            ASSERT_TRUE(sameScreen(screen, fresh, where))
                << c.columns << "x" << c.rows << " shapes " << static_cast<int>(c.shapes)
                << " frame " << k << ": " << where;
            if (k > 0 && k % 4 == 0) { // a frame that changes nothing sends nothing
                encodeFrameUpdate(frame.get(), cells, format, *shown, update);
                EXPECT_TRUE(update.empty());
            }
        }
    }
}

TEST(SmallPicture, FromCellsAloneAfterAFrameRepaintsWhatDiffers) {
    TerminalFormat format;
    format.columns = 80;
    format.rows = 24;
    format.colour = ColourMode::TrueColour;
    format.shapes = Shapes::Quadrants;
    auto shown = std::make_unique<ShownScreen>();
    auto frame = std::make_unique<FrameBuffer>();
    movingFrame(3, *frame);
    CellBuffer cells{};
    std::string update, whole;
    encodeFrameUpdate(frame.get(), cells, format, *shown, update);
    testing::TerminalScreen screen = played(update, 80, 24);
    // The loading texts have no frame: the picture is then the cells' (all black here).
    encodeFrameUpdate(cells, format, *shown, update);
    screen = played(update, 80, 24, &screen);
    encodeFrame(cells, format, whole);
    std::string where;
    EXPECT_TRUE(sameScreen(screen, played(whole, 80, 24), where)) << where;
}

TEST(SmallPicture, TheCellsShownOneToOneIgnoreTheFrame) {
    auto frame = std::make_unique<FrameBuffer>();
    movingFrame(5, *frame);
    CellBuffer cells{};
    for (int i = 0; i < kCellCount; ++i)
        cells.cells[i] =
            makeCell(static_cast<std::uint8_t>(176 + i % 4), static_cast<std::uint8_t>(i * 7));
    for (const auto& size : {std::pair{80, 50}, std::pair{100, 60}}) {
        TerminalFormat format;
        format.columns = size.first;
        format.rows = size.second;
        format.colour = ColourMode::TrueColour;
        format.shapes = Shapes::Sextants;
        std::string withFrame, without;
        encodeFrame(*frame, cells, format, withFrame);
        encodeFrame(cells, format, without);
        EXPECT_EQ(withFrame, without);
    }
}

// In 16 colours the colours come from the palette the terminal reported: a frame made of that
// palette's colours in blocks of whole cells is shown exactly.
TEST(SmallPicture, SixteenColoursChooseFromTheReportedPalette) {
    const std::uint32_t solarized[16] = {0x073642, 0x268BD2, 0x859900, 0x2AA198, 0xDC322F, 0xD33682,
                                         0xB58900, 0xEEE8D5, 0x002B36, 0x839496, 0x586E75, 0x93A1A1,
                                         0xCB4B16, 0x6C71C4, 0x657B83, 0xFDF6E3}; // console order
    TerminalFormat format;
    format.columns = 80;
    format.rows = 25; // 2 x 4 pixels a cell
    format.colour = ColourMode::Palette16;
    format.shapes = Shapes::Quadrants;
    format.ownPalette = true;
    std::copy(std::begin(solarized), std::end(solarized), format.palette);
    auto frame = std::make_unique<FrameBuffer>();
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            const std::uint32_t rgb = solarized[(x / 2 + y / 4) % 16];
            frame->pixels[y * kFrameWidth + x] =
                (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
        }
    std::string bytes;
    encodeFrame(*frame, CellBuffer{}, format, bytes);
    testing::TerminalScreen screen(80, 25);
    for (int i = 0; i < 16; ++i) // the terminal's numbering
        screen.palette[i] = solarized[(i & 8) | (i & 1) << 2 | (i & 2) | (i & 4) >> 2];
    testing::TerminalPlayer player(screen);
    player.play(bytes);
    const testing::RgbImage shown = testing::resampleArea(
        testing::renderScreen(screen, screen.left, screen.top, screen.right, screen.bottom, 8, 16),
        160, 100);
    EXPECT_LT(testing::meanColourError(shown, testing::frameImage(*frame)), 0.5);
}

} // namespace
} // namespace zora6
