#include "platform/keyboard.h"

namespace zora6 {

// A page has no descriptors to poll: its keys and clicks reach the show through the page's
// terminal (terminalKeyWaiting in terminal.cpp), so no descriptor ever has a key waiting.
bool keyWaiting(int) { return false; }

// Nor may a page block its only thread: the wait returns at once (the page runs the loop from
// animation frames, which do the waiting).
bool waitForKey(int, int) { return false; }

} // namespace zora6
