// What the program says at its edge in the words of the platform it runs on, and how its last
// lines stay readable there.
#pragma once

namespace zora6 {

// The --help text: the options, and what "auto" decides on this platform.
const char* usageText();

// Once the program's last lines are printed: where the console window closes with the program
// (on Windows, a console that was opened for it alone, as on a double-click), waits for a key
// with a line saying so. Elsewhere it does nothing.
void keepMessagesReadable();

} // namespace zora6
