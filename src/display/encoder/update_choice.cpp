#include "display/encoder/update_choice.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "display/encoder/change_detection.h"
#include "display/encoder/pair_groups.h"
#include "display/encoder/row_order.h"
#include "display/encoder/sequence_writer.h"

namespace zora6::encoder {

namespace {

// Frames that change fewer cells are written in row order without a count of the grouped
// writing: it could save them a few bytes at most (grouping pays where many cells change in
// few pairs), and the count would cost every light frame, most of the show's, its time.
constexpr int kGroupingFrom = 64;

} // namespace

// The shorter way, the first of them where both take the same: grouped as soon as it is
// shorter than the least row order can take, else row order is written out to tell. (Or the
// way shown.writing asks for; grouped needs no more than kMaxGroups pairs.)
void writeChanges(const FrameBuffer* frame, const CellBuffer& cells, const TerminalFormat& format,
                  const PictureLayout& layout, ShownScreen& shown, std::string& out) {
    appendFrameStart(out, format, false);
    const std::size_t start = out.size();
    ChangeGroups& groups = *shown.groups;
    const int rows = std::min(layout.rows, kCellRows);
    const int changedCells =
        !layout.halfBlocks ? wholeCellChanges(cells, format, shown, groups.changed)
        : frame ? smallPictureChanges(*frame, cells, format, layout, shown, rows, groups.changed)
                : halfBlockChanges(cells, format, layout, shown, rows, groups.changed);
    if (changedCells == 0) {
        out.clear(); // nothing changed: nothing is sent
        return;
    }
    const TerminalCell* looks = shown.terminal;
    using Writing = ShownScreen::Writing;
    const bool grouped = (shown.writing == Writing::Grouped ||
                          (shown.writing == Writing::Shorter && changedCells >= kGroupingFrom)) &&
                         groupChanges(groups, looks, format, layout, rows);
    std::size_t groupedBytes = 0;
    if (grouped) {
        appendGrouped(out, groups, looks, format, layout);
        groupedBytes = out.size() - start;
        if (shown.writing == Writing::Grouped || groupedBytes < groups.rowOrderAtLeast) {
            clearGroups(groups);
            appendFrameEnd(out, format);
            return;
        }
        out.resize(start);
    }
    CellWriter writer(format.colour, format.charset);
    appendRowOrder(out, writer, groups.changed, looks, layout, rows);
    if (grouped && groupedBytes < out.size() - start) {
        out.resize(start);
        appendGrouped(out, groups, looks, format, layout);
    }
    clearGroups(groups);
    appendFrameEnd(out, format);
}

} // namespace zora6::encoder
