// Row order: the picture written a row at a time, left to right, with a colour sequence only
// where foreground or background change. A whole frame writes every cell; an update writes a
// row's changed cells and, per gap of unchanged cells between them, whichever is shorter of a
// cursor skip and a rewrite of the gap.
#pragma once

#include <string>

#include "core/frame.h"
#include "display/cell_encoder.h"
#include "display/encoder/change_detection.h"
#include "display/encoder/sequence_writer.h"

namespace zora6::encoder {

// The whole picture as a frame of its own (opening and closing included), below 80 x 50 drawn
// from frame where there is one; with shown, the cells (and frame) and the terminal cells they
// show are kept in it.
void writeWholeFrame(const FrameBuffer* frame, const CellBuffer& cells,
                     const TerminalFormat& format, const PictureLayout& layout, std::string& out,
                     bool clearScreen, ShownScreen* shown);

// The changed cells of the first `rows` picture rows (changed: one RowChanges per row; looks:
// the terminal cells shown after the update), appended to out.
void appendRowOrder(std::string& out, CellWriter& writer, const RowChanges* changed,
                    const TerminalCell* looks, const PictureLayout& layout, int rows);

} // namespace zora6::encoder
