#include "platform/keyboard.h"

namespace zora6 {

// A page has no descriptors to poll: its keys and clicks reach the show through the page's
// terminal (terminalKeyWaiting in terminal.cpp), so no descriptor ever has a key waiting.
bool keyWaiting(int) { return false; }

} // namespace zora6
