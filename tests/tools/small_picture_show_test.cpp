// The show's own frames on an 80 x 24 terminal: the bytes drawn as a terminal draws them (8 x 16
// pixel cells) come closer to the frame than the half blocks of the cells' looks did, at ticks
// of texts, the landscape and the scenes, in true colour and 256 colours.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/frame.h"
#include "demo/headless_host.h"
#include "demo/main_loop.h"
#include "demo/schedule.h"
#include "display/cell_encoder.h"
#include "display/colour_converter.h"
#include "support/terminal_picture.h"

namespace zora6::testing {
namespace {

struct ShowTick {
    int tick;
    const char* what;
};

// Texts over the landscape, the landscape alone, and scenes.
constexpr ShowTick kTicks[] = {{700, "landscape"},
                               {980, "start date / deadline"},
                               {1290, "signed glowreel DVD"},
                               {2300, "scene"},
                               {3100, "scene"},
                               {4100, "scene"}};

struct TickPicture {
    int tick;
    std::unique_ptr<FrameBuffer> frame;
    CellBuffer cells;
};

const std::vector<TickPicture>& showTicks() {
    static const std::vector<TickPicture>* all = [] {
        auto* v = new std::vector<TickPicture>;
        HeadlessHost host(ZORA6_BINARY_DIR);
        std::string why;
        if (!checkShowData(host, why))
            return v;
        ShadeConverter converter;
        const ShowFrames show = startShow(host, converter);
        LoopState loop;
        for (const ShowTick& t : kTicks) {
            while (loop.tickCount < t.tick) {
                advanceTicks(loop, 1);
                composeFrame(loop.tickCount, loop.section, *show.current, *show.saved);
            }
            TickPicture p{t.tick, std::make_unique<FrameBuffer>(*show.current), {}};
            converter.convert2x2(show.current->pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                                 kFrameWidth, 0, 0, p.cells.cells);
            v->push_back(std::move(p));
        }
        return v;
    }();
    return *all;
}

TEST(SmallPictureOfTheShow, IsCloserToTheFrameThanTheCellsHalfBlocks) {
    const std::vector<TickPicture>& ticks = showTicks();
    ASSERT_EQ(ticks.size(), std::size(kTicks)) << "the show's data is not in the build tree";
    for (const ColourMode colour : {ColourMode::TrueColour, ColourMode::Colour256})
        for (const Shapes shapes : {Shapes::Quadrants, Shapes::Sextants}) {
            double ssimSumNow = 0, ssimSumThen = 0;
            for (std::size_t k = 0; k < ticks.size(); ++k) {
                const TickPicture& t = ticks[k];
                TerminalFormat format;
                format.columns = 80;
                format.rows = 24;
                format.colour = colour;
                format.shapes = shapes;
                std::string ours, before;
                encodeFrame(*t.frame, t.cells, format, ours);
                encodeFrame(t.cells, format, before);
                const RgbImage frame = frameImage(*t.frame);
                const RgbImage now = pictureAsFrame(ours, 80, 24),
                               then = pictureAsFrame(before, 80, 24);
                const double ssimNow = luminanceSsim(now, frame),
                             ssimThen = luminanceSsim(then, frame);
                const double errorNow = meanColourError(now, frame),
                             errorThen = meanColourError(then, frame);
                const std::string what =
                    std::string(kTicks[k].what) + " tick " + std::to_string(t.tick) +
                    (colour == ColourMode::TrueColour ? " true colour" : " 256") +
                    (shapes == Shapes::Sextants ? " sextants" : " quadrants");
                // A scene of fine detail in more than two colours a cell (tick 4100) may come
                // out a little less alike in structure than the cells' half blocks, never more.
                EXPECT_GT(ssimNow, ssimThen - 0.02) << what;
                EXPECT_LT(errorNow, errorThen) << what;
                ssimSumNow += ssimNow;
                ssimSumThen += ssimThen;
                // Floors under the figures measured when this was written (SSIM 0.63-0.96,
                // error 6-54; 256 colours the lower), so that a picture that falls apart shows.
                EXPECT_GT(ssimNow, 0.55) << what;
                EXPECT_LT(errorNow, 65) << what;
                // At most 1.5 x the bytes of the half blocks before.
                EXPECT_LT(ours.size(), before.size() * 3 / 2) << what;
            }
            EXPECT_GT(ssimSumNow, ssimSumThen + 0.05 * static_cast<double>(ticks.size()))
                << "mean SSIM over the ticks, shapes " << static_cast<int>(shapes);
        }
}

} // namespace
} // namespace zora6::testing
