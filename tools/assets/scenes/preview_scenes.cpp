// zora6-preview-scenes OUTDIR [SCENE FRAME...]: generates the scenes, packs them into an
// archive in OUTDIR, loads them back with the engine's loader and renders frames with the
// engine's renderer. For every scene it writes a contact sheet of the frames (OUTDIR/<scene>.png,
// 2x) and the same frames as console cells (OUTDIR/<scene>_cells.png), and prints each frame's
// coverage and bounding box. Without frame numbers a dozen frames spread over the show's range.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/frame.h"
#include "display/colour_converter.h"
#include "render3d/rasteriser.h"
#include "render3d/renderer.h"
#include "render3d/scene_writer.h"
#include "resources/archive.h"
#include "resources/archive_writer.h"
#include "scenes.h"

namespace {

using namespace zora6;

// Three single bytes in the order red, green, blue: writePng hands rows of these straight to
// libpng as 8-bit RGB, so adding or reordering a field would garble the picture.
struct Rgb {
    std::uint8_t r, g, b;
};

// Row by row from the top, pixel (x, y) at y * width + x; pixels must hold width * height entries
// before anything is pasted or written.
struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
};

// Returns false when the file cannot be opened, when libpng reports an error or when closing
// fails; the close counts because buffered data may reach the disk only then.
bool writePng(const std::string& path, const Image& image) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with a non-zero value, so this must come before
    // the calls that write; the branch then releases both structs and the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, reinterpret_cast<png_const_bytep>(&image.pixels[y * image.width]));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// Pattern of the shade characters on a 4 x 4 block: how many of 16 dots show the foreground.
bool shadeDot(std::uint8_t character, int x, int y) {
    // Each threshold 0-15 occurs once, spread so that any density looks even: a light shade lights
    // thresholds 0-3, which puts one dot in each 2 x 2 quarter of the block.
    const int order[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const int lit = character == kLightShade    ? 4
                    : character == kMediumShade ? 8
                    : character == kDarkShade   ? 12
                                                : 16;
    return order[y][x] < lit;
}

Rgb consoleColour(int index) {
    // Index 8 borrows entry 7; every other index uses its own entry.
    const PaletteEntry& e = ConsolePalette[index == 8 ? 7 : index];
    // Palette components run 0-63 and are stretched to 0-255: 63 gives 255, 21 gives 85.
    auto c = [](int v) { return static_cast<std::uint8_t>(v * 255 / 63); };
    return {c(e.red), c(e.green), c(e.blue)};
}

void pasteFrame(Image& sheet, int slot, const FrameBuffer& frame) {
    // Four slots to a row with a 4-pixel gap after each: slot 5 is column 1, row 1, so its corner
    // is at (324, 204).
    const int ox = (slot % 4) * 320 + (slot % 4) * 4, oy = (slot / 4) * 200 + (slot / 4) * 4;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            // Halving both coordinates repeats each frame pixel as a 2 x 2 block.
            const Pixel p = frame.pixels[(y / 2) * kFrameWidth + x / 2];
            // A Pixel keeps red in its low byte, then green, then blue.
            sheet.pixels[(oy + y) * sheet.width + ox + x] = {
                static_cast<std::uint8_t>(p & 0xFF), static_cast<std::uint8_t>((p >> 8) & 0xFF),
                static_cast<std::uint8_t>((p >> 16) & 0xFF)};
        }
    }
}

void pasteCells(Image& sheet, int slot, const CellBuffer& cells) {
    // Same slot layout as pasteFrame. A cell stands for 2 x 2 frame pixels, which the other sheet
    // draws at double size, so 4 x 4 dots per cell keep the two sheets in register.
    const int ox = (slot % 4) * 320 + (slot % 4) * 4, oy = (slot / 4) * 200 + (slot / 4) * 4;
    for (int row = 0; row < kCellRows; ++row) {
        for (int column = 0; column < kCellColumns; ++column) {
            const Cell cell = cells.cells[row * kCellColumns + column];
            const std::uint8_t attribute = cellAttribute(cell);
            // The attribute's low four bits select the foreground, the high four the background.
            const Rgb fg = consoleColour(attribute & 15), bg = consoleColour(attribute >> 4);
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    sheet.pixels[(oy + row * 4 + y) * sheet.width + ox + column * 4 + x] =
                        shadeDot(cellCharacter(cell), x, y) ? fg : bg;
                }
            }
        }
    }
}

// How much of a frame a scene covers: its lit pixels and their bounding box.
struct FrameCoverage {
    // The box starts inside out so that the first lit pixel sets all four sides; a frame with none
    // keeps left = kFrameWidth and right = -1.
    int covered = 0;
    int left = kFrameWidth, right = -1, top = kFrameHeight, bottom = -1;
};

FrameCoverage measure(const FrameBuffer& frame) {
    FrameCoverage c;
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            // The top byte is masked off, so a black pixel counts as uncovered whatever that byte
            // holds.
            if ((frame.pixels[y * kFrameWidth + x] & 0xFFFFFF) != 0) {
                ++c.covered;
                c.left = std::min(c.left, x);
                c.right = std::max(c.right, x);
                c.top = std::min(c.top, y);
                c.bottom = std::max(c.bottom, y);
            }
        }
    }
    return c;
}

// Twelve frames per scene, exactly filling the 4 x 3 sheet; a name that matches neither test gets
// the last list, which runs backwards.
std::vector<int> defaultFrames(const std::string& name) {
    if (name == "tower.zcb") {
        return {1, 30, 60, 90, 121, 200, 300, 400, 500, 560, 650, 760};
    }
    if (name == "gimmesix.zcb") {
        return {1, 40, 80, 100, 130, 170, 230, 310, 390, 451, 500, 550};
    }
    return {695, 650, 618, 560, 480, 387, 300, 213, 140, 70, 20, 2};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zora6-preview-scenes OUTDIR [SCENE FRAME...]\n");
        return 2;
    }
    const std::string outDir = argv[1];
    std::vector<PackMember> members;
    // All scenes are generated and packed even when the arguments select just one.
    for (const auto& member : scenegen::kSceneMembers) {
        members.push_back({member.name, writeScene(scenegen::toScene(member.make())), 1});
    }
    const std::string archivePath = outDir + "/preview.cfl";
    if (!writeArchiveFile(archivePath, members)) {
        std::fprintf(stderr, "zora6-preview-scenes: %s: cannot write\n", archivePath.c_str());
        return 1;
    }
    std::unique_ptr<ResourceArchive> archive = openArchive(archivePath, 0);
    // tryLoadScene below is given only a member name, so the archive has to be set before the
    // loop; the unique_ptr keeps ownership until main returns.
    setProgramArchive(archive.get());

    ShadeConverter converter;
    // The table is built once, ahead of the first convert2x2.
    converter.buildTable();
    static FrameBuffer frame;
    static CellBuffer cells;
    setTargetFrame(&frame);

    std::string only;
    std::vector<int> chosen;
    // A scene given without frame numbers leaves chosen empty and so gets its default frames.
    if (argc >= 3) {
        only = argv[2];
        for (int i = 3; i < argc; ++i) {
            chosen.push_back(std::atoi(argv[i]));
        }
    }
    for (const auto& member : scenegen::kSceneMembers) {
        // The argument must equal the whole member name, such as gimmesix.zcb.
        if (!only.empty() && only != member.name) {
            continue;
        }
        std::string why;
        std::optional<Scene> scene = tryLoadScene(member.name, &why);
        if (!scene) {
            std::fprintf(stderr, "zora6-preview-scenes: %s: %s\n", member.name, why.c_str());
            return 1;
        }
        const std::vector<int> frames = chosen.empty() ? defaultFrames(member.name) : chosen;
        Image sheet{4 * 324, 3 * 204, {}};
        // This grey stays visible in the gaps and in slots that receive no frame.
        sheet.pixels.assign(sheet.width * sheet.height, Rgb{40, 40, 40});
        Image cellSheet = sheet;
        // Frames past the twelfth are ignored: slot 12 would start a fourth row, below the sheet's
        // end.
        for (std::size_t i = 0; i < frames.size() && i < 12; ++i) {
            // Blanked for each frame so that pixels of the previous one cannot enter the coverage
            // count.
            frame = {};
            renderScene(frames[i], frame, *scene);
            const FrameCoverage c = measure(frame);
            std::printf("%s frame %4d: %5.1f %% covered, x %3d..%3d, y %3d..%3d, %d faces\n",
                        member.name, frames[i], 100.0 * c.covered / kFramePixels, c.left, c.right,
                        c.top, c.bottom, collectedFaceCount());
            converter.convert2x2(frame.pixels, {0, 0, kFrameWidth, kFrameHeight}, kFrameWidth, 0, 0,
                                 cells.cells);
            pasteFrame(sheet, static_cast<int>(i), frame);
            pasteCells(cellSheet, static_cast<int>(i), cells);
        }
        // Cuts the name at its first dot: tower.zcb gives OUTDIR/tower.
        const std::string base =
            outDir + "/" + std::string(member.name).substr(0, std::string(member.name).find('.'));
        writePng(base + ".png", sheet);
        writePng(base + "_cells.png", cellSheet);
    }
    return 0;
}
