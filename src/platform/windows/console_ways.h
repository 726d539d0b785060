// The two ways the Windows console layer draws, and what its tests may set before the console
// is opened. Sequences: the console takes virtual-terminal sequences (Windows 10 and later,
// Windows Terminal), and a frame is the terminal encoder's bytes, as on a POSIX terminal.
// Cells: any other console; a frame is written as character records in the console's 16
// colours, with the console's colour table set to the converter's palette for the show.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zora6::windows {

enum class ConsoleWay { Found, Sequences, Cells };

// Found (the default): sequences where the console shows that it interprets them, else cells.
void chooseConsoleWay(ConsoleWay way);

// The way the open console is drawn (Found when it is not open).
ConsoleWay consoleWay();

// Frames in sequences are appended to sink (as UTF-8) instead of being written, so that a
// test can take the bytes a console which interprets them would get; null writes them again.
void captureSequences(std::string* sink);

// The colour tables given to the console (SetConsoleScreenBufferInfoEx), 16 COLORREF values
// each, appended to sink in the order given: Wine's consoles take the call but keep their own
// table, so there a test can see only what was asked. Null stops the record.
using ColourTable = std::array<std::uint32_t, 16>;
void recordColourTables(std::vector<ColourTable>* sink);

} // namespace zora6::windows
