// The choice of how an update is written: row order or grouped by colour pair, whichever is
// shorter.
#pragma once

#include <string>

#include "core/frame.h"
#include "display/cell_encoder.h"

namespace zora6::encoder {

// The cells that changed since shown (which then holds cells), as an update of their own:
// nothing at all (out empty) when no cell changed. Below 80 x 50 the picture is drawn from
// frame where there is one.
void writeChanges(const FrameBuffer* frame, const CellBuffer& cells, const TerminalFormat& format,
                  const PictureLayout& layout, ShownScreen& shown, std::string& out);

} // namespace zora6::encoder
