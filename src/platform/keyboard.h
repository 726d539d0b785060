// The key test of the main loop: is a key press waiting on the terminal's input?
#pragma once

namespace zora6 {

// True when input is waiting on fd (any key: one byte is enough). Never blocks and reads
// nothing, so the key stays waiting; the terminal's restore discards it. False for fd < 0.
bool keyWaiting(int fd);

} // namespace zora6
