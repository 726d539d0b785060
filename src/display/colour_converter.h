// Colour-to-character conversion: every 6-bit-per-channel colour becomes one console cell, a
// shade character in one of the 16 console colours over another, chosen once per colour into a
// lookup table; converting a frame is then averaging pixel blocks and copying table entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/frame.h"

namespace zora6 {

// One console colour on the 6-bit scale 0-63.
struct PaletteEntry {
    std::int32_t red, green, blue;
};

// The 16 console colours by attribute index (bit 0 blue, bit 1 green, bit 2 red, bit 3
// intensity): the dark colours at level 32, the intense ones at 63. Entry 8 (intensity alone)
// is 9999 in every channel, so it is never the nearest colour nor part of a winning mixture.
constexpr PaletteEntry ConsolePalette[16] = {
    {0, 0, 0},   {0, 0, 32},   {0, 32, 0},         {0, 32, 32},  {32, 0, 0}, {32, 0, 32},
    {32, 32, 0}, {32, 32, 32}, {9999, 9999, 9999}, {0, 0, 63},   {0, 63, 0}, {0, 63, 63},
    {63, 0, 0},  {63, 0, 63},  {63, 63, 0},        {63, 63, 63},
};

// Shade characters of code page 437.
constexpr std::uint8_t kLightShade = 176;
constexpr std::uint8_t kMediumShade = 177;
constexpr std::uint8_t kDarkShade = 178;
constexpr std::uint8_t kFullBlock = 219;

// One entry per 6-bit colour, index red6 * 4096 + green6 * 64 + blue6; each entry is a cell
// (character + 256 * attribute) ready to be stored into a CellBuffer.
constexpr int kShadeTableEntries = 64 * 64 * 64;

// A rectangle of source pixels; right and bottom are exclusive.
struct SourceRect {
    std::int32_t left, top, right, bottom;
};

class ColourConverter {
public:
    // The cell for a 6-bit colour (each channel 0-63): low 16 bits character + 256 * attribute.
    // Must be pure: buildTable may call it from several threads at once.
    virtual std::int32_t calcCell(std::int32_t red, std::int32_t green,
                                  std::int32_t blue) const = 0;
    // (Re)builds the lookup table, filling every entry through calcCell.
    virtual void buildTable() = 0;
    // Convert the rectangle of pixels (rows pitch pixels apart) into cells of an 80-column
    // buffer starting at (cellColumn, cellRow): one cell per 1x1, 2x2 or 4x4 pixel block.
    // Require a built table; rectangle and destination must lie inside their buffers.
    virtual void convert1x1(const Pixel* pixels, const SourceRect& rect, std::int32_t pitch,
                            std::int32_t cellColumn, std::int32_t cellRow, Cell* cells) const = 0;
    virtual void convert2x2(const Pixel* pixels, const SourceRect& rect, std::int32_t pitch,
                            std::int32_t cellColumn, std::int32_t cellRow, Cell* cells) const = 0;
    virtual void convert4x4(const Pixel* pixels, const SourceRect& rect, std::int32_t pitch,
                            std::int32_t cellColumn, std::int32_t cellRow, Cell* cells) const = 0;
    virtual ~ColourConverter() = default;
};

// Memory for the shade table, read every frame at scattered places: ordinary memory, unless
// the program hands over the platform's (platform/memory.h, large pages where there are).
// Both functions or neither.
struct TableMemory {
    void* (*allocate)(std::size_t bytes) = nullptr; // null: ordinary memory
    void (*release)(void* memory) = nullptr;        // gives back what allocate gave
};

// Picks, for each colour, the nearest of the 16 pure colours and of their quarter, half and
// three-quarter mixtures shown by the light, medium and dark shade characters.
class ShadeConverter : public ColourConverter {
public:
    explicit ShadeConverter(TableMemory memory = {});
    ShadeConverter(ShadeConverter&&) noexcept;
    ShadeConverter& operator=(ShadeConverter&&) noexcept;
    ~ShadeConverter() override;

    // Chooses among the colours a terminal really shows (6-bit scale, console order) instead
    // of ConsolePalette, from the next buildTable on. Every entry is a colour it shows, so
    // colour 8 takes part like the others.
    void setPalette(const PaletteEntry (&palette)[16]);

    std::int32_t calcCell(std::int32_t red, std::int32_t green, std::int32_t blue) const override;
    void buildTable() override;
    void convert1x1(const Pixel* pixels, const SourceRect& rect, std::int32_t pitch,
                    std::int32_t cellColumn, std::int32_t cellRow, Cell* cells) const override;
    void convert2x2(const Pixel* pixels, const SourceRect& rect, std::int32_t pitch,
                    std::int32_t cellColumn, std::int32_t cellRow, Cell* cells) const override;
    void convert4x4(const Pixel* pixels, const SourceRect& rect, std::int32_t pitch,
                    std::int32_t cellColumn, std::int32_t cellRow, Cell* cells) const override;

    // The kShadeTableEntries entries, or null before the first buildTable.
    const std::uint16_t* table() const { return shadeTable.get(); }

private:
    struct ReleaseTable {
        TableMemory memory;
        void operator()(std::uint16_t* table) const;
    };
    TableMemory tableMemory;
    std::unique_ptr<std::uint16_t, ReleaseTable> shadeTable;
    // The pure colours and mixtures of a palette set by setPalette; null: ConsolePalette's.
    struct Colours;
    std::unique_ptr<Colours> colours;
};

// Table index of a pixel: red6 * 4096 + green6 * 64 + blue6 (the top byte is ignored).
constexpr std::uint32_t shadeTableIndex(Pixel p) {
    return ((p & 0xFF) >> 2) * 4096 + (((p >> 8) & 0xFF) >> 2) * 64 + (((p >> 16) & 0xFF) >> 2);
}

} // namespace zora6
