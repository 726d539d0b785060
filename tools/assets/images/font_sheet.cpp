#include "font_sheet.h"

#include <algorithm>
#include <cstring>

namespace zora6 {

namespace {

// One glyph drawn on the cells' grid: each mark is a dot of 2 x 2 px, the block one cell of
// the 80 x 50 screen covers, so a stroke lands on whole cells instead of smearing across
// two. Rows 0-6 stand on the baseline (capitals and ascenders 7 dots, small letters 5),
// row 7 holds the descenders, one dot deep so that a glyph is no taller than the line step
// (16 px) and the zooming words' rows, 17 px apart, never touch; every row of a glyph is as
// wide as its first.
struct DotGlyph {
    char code;
    const char* rows[kDotRows];
};

constexpr DotGlyph kDotGlyphs[] = {
    {'!', {"##", "##", "##", "##", "##", "..", "##"}},
    {'"', {"#.#", "#.#", "...", "...", "...", "...", "..."}},
    {'#', {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}},
    {'$', {"..#..", ".####", "#.#..", ".###.", "..#.#", "####.", "..#.."}},
    {'%', {"##..#", "##..#", "...#.", "..#..", ".#...", "#..##", "#..##"}},
    {'&', {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}},
    {'\'', {"##", ".#", "#.", "..", "..", "..", ".."}},
    {'(', {".#", "#.", "#.", "#.", "#.", "#.", ".#"}},
    {')', {"#.", ".#", ".#", ".#", ".#", ".#", "#."}},
    {'*', {".....", "#.#.#", ".###.", "#####", ".###.", "#.#.#", "....."}},
    {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
    {',', {"..", "..", "..", "..", "..", "##", "##", "#."}},
    {'-', {"....", "....", "....", "####", "....", "....", "...."}},
    {'.', {"..", "..", "..", "..", "..", "##", "##"}},
    {'/', {"....#", "...#.", "...#.", "..#..", ".#...", ".#...", "#...."}},
    {'0', {".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."}},
    {'1', {"..#..", ".##..", "#.#..", "..#..", "..#..", "..#..", "#####"}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {".###.", "#...#", "....#", "..##.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {':', {"..", "##", "##", "..", "..", "##", "##"}},
    {';', {"..", "##", "##", "..", "..", "##", "##", "#."}},
    {'<', {"...#", "..#.", ".#..", "#...", ".#..", "..#.", "...#"}},
    {'=', {".....", ".....", "#####", ".....", "#####", ".....", "....."}},
    {'>', {"....", "#...", ".#..", "..#.", ".#..", "#...", "...."}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {'@', {".###.", "#...#", "#.###", "#.#.#", "#.###", "#....", ".####"}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".###.", "#...#", "#....", ".###.", "....#", "#...#", ".###."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'[', {"###", "#..", "#..", "#..", "#..", "#..", "###"}},
    {'\\', {"#....", ".#...", ".#...", "..#..", "...#.", "...#.", "....#"}},
    {']', {"###", "..#", "..#", "..#", "..#", "..#", "###"}},
    {'^', {"..#..", ".#.#.", "#...#", ".....", ".....", ".....", "....."}},
    {'_', {".....", ".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
    {'`', {"#.", ".#", "..", "..", "..", "..", ".."}},
    {'a', {".....", ".....", ".####", "#...#", "#...#", "#..##", ".##.#"}},
    {'b', {"#....", "#....", "####.", "#...#", "#...#", "#...#", "####."}},
    {'c', {"....", "....", ".###", "#...", "#...", "#...", ".###"}},
    {'d', {"....#", "....#", ".####", "#...#", "#...#", "#...#", ".####"}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
    {'f', {"..##", ".#..", "####", ".#..", ".#..", ".#..", ".#.."}},
    {'g', {".....", ".....", ".####", "#...#", "#...#", "#...#", ".####", ".###."}},
    {'h', {"#....", "#....", "####.", "#...#", "#...#", "#...#", "#...#"}},
    {'i', {".#.", "...", "##.", ".#.", ".#.", ".#.", ".##"}},
    {'j', {"...#", "....", "..##", "...#", "...#", "...#", "#..#", ".##."}},
    {'k', {"#...", "#...", "#..#", "#.#.", "##..", "#.#.", "#..#"}},
    {'l', {"##.", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
    {'m', {".......", ".......", "###.##.", "#..#..#", "#..#..#", "#..#..#", "#..#..#"}},
    {'n', {".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#"}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {'p', {".....", ".....", "####.", "#...#", "#...#", "#...#", "####.", "#...."}},
    {'q', {".....", ".....", ".####", "#...#", "#...#", "#...#", ".####", "....#"}},
    {'r', {"....", "....", "#.##", "##..", "#...", "#...", "#..."}},
    {'s', {".....", ".....", ".####", "#....", ".###.", "....#", "####."}},
    {'t', {".#..", ".#..", "####", ".#..", ".#..", ".#..", "..##"}},
    {'u', {".....", ".....", "#...#", "#...#", "#...#", "#...#", ".####"}},
    {'v', {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'w', {".......", ".......", "#..#..#", "#..#..#", "#..#..#", "#..#..#", ".##.##."}},
    {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"}},
    {'y', {".....", ".....", "#...#", "#...#", "#...#", ".####", "....#", ".###."}},
    {'z', {".....", ".....", "#####", "...#.", "..#..", ".#...", "#####"}},
    {'{', {"..#", ".#.", ".#.", "#..", ".#.", ".#.", "..#"}},
    {'|', {"#", "#", "#", "#", "#", "#", "#"}},
    {'}', {"#..", ".#.", ".#.", "..#", ".#.", ".#.", "#.."}},
    {'~', {".....", ".....", ".#..#", "#.#.#", "#..#.", ".....", "....."}},
};

// Glyphs laid out for texts that start on an odd column. A glyph is placed by its first lit
// column and moves the pen by its lit width plus one, so a faint pixel (grey 1: nothing when
// added, nothing when darkening) before the ink puts the ink one column right of the pen
// ("lead"), and one after the ink, or none, makes the advance even or odd. On every line
// below the ink of each glyph then starts on an even column, that is on whole cells; every
// other glyph keeps its ink at the pen and an even advance:
//   "> signed <" (x = 7):  '>' leads and advances odd, so " signed <" starts even;
//   "    DVD!" (x = 39):   'D' leads, odd; 'V' plain, odd; 'D' leads again; '!' starts even;
//   "Zora VI" (x = 6):     'V' (odd advance) leaves the pen odd, so 'I' leads;
//   "zora" (x = 7):        'z' leads, odd (it stands off in "prize", which still reads);
//   "?" (x = 75):          '?' leads;
//   "glowreel", " (winner)", "follows:": the pen comes to 'w' on an odd column in all three,
//                          so 'w' leads and advances odd: "wreel", "winner)" and "ws:" stand
//                          on whole cells.
// The letters before the 'w' cannot: a text's first glyph has its ink at the same offset from
// the pen wherever it starts a line, and g, (, f and . also start lines at even columns; and
// every other glyph is held by the lines that already stand on whole cells (taking all the
// texts' letters as equations mod 2 in each glyph's lead and advance, 'w' is the one glyph
// left free). So "gimme six!", ".example", ".org", "glo", "follo", "(" and the "ze" of "prize"
// stay half a cell off across.
// '>' is a small one, five dots high: tall, on the grid, it read as a 7. The round brackets
// are two dots wide: three wide, the '(' half a cell off before "winner" read as a c.
struct GridShift {
    char code;
    bool lead;
    bool oddAdvance;
};

constexpr GridShift kGridShifts[] = {
    {'>', true, true}, {'D', true, true},  {'V', false, true}, {'I', true, false},
    {'z', true, true}, {'?', true, false}, {'w', true, true},
};

GridShift gridShiftOf(char code) {
    for (const GridShift& shift : kGridShifts)
        if (shift.code == code)
            return shift;
    return {code, false, false};
}

} // namespace

IndexedImage makeFontSheet() {
    IndexedImage sheet;
    sheet.width = kSheetCellSize;
    sheet.height = kSheetCellSize * kSheetGlyphCount;
    sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * sheet.height, 0);
    sheet.palette = greyPalette();
    for (const DotGlyph& glyph : kDotGlyphs) {
        const int g = glyph.code - kFirstSheetGlyph;
        const int dots = static_cast<int>(std::strlen(glyph.rows[0]));
        const GridShift shift = gridShiftOf(glyph.code);
        const int left = shift.lead ? 1 : 0; // first ink column
        // The advance is the lit width plus one column. The ink ends at column left + 2 dots
        // - 1; with a faint pixel lit kGapDots after it the advance is left + 2 x (dots +
        // kGapDots) px, with none one less. The cell's last column stays free.
        const int inkEnd = left + 2 * dots - 1;
        const int faint = inkEnd + 2 * kGapDots - 1;
        const bool faintAfter = shift.oddAdvance == shift.lead;
        if (faint > kSheetCellSize - 2)
            return {};
        const std::size_t top = static_cast<std::size_t>(g) * kSheetCellSize;
        if (faintAfter)
            sheet.pixels[(top + kDotTop + 8) * kSheetCellSize + faint] = 1;
        if (shift.lead)
            sheet.pixels[(top + kDotTop + 8) * kSheetCellSize] = 1;
        for (int r = 0; r < kDotRows && glyph.rows[r]; ++r)
            for (int d = 0; d < dots && glyph.rows[r][d]; ++d) {
                if (glyph.rows[r][d] != '#')
                    continue;
                for (int py = 0; py < 2; ++py)
                    for (int px = 0; px < 2; ++px)
                        sheet.pixels[(top + kDotTop + 2 * r + py) * kSheetCellSize + left + 2 * d +
                                     px] = 255;
            }
    }
    return sheet;
}

} // namespace zora6
