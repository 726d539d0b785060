// The key test of the main loop: is a key press waiting on the terminal's input?
#pragma once

namespace zora6 {

// True when input is waiting on fd (any key: one byte is enough). Never blocks and reads
// nothing, so the key stays waiting; the terminal's restore discards it. False for fd < 0.
bool keyWaiting(int fd);

// Blocks until input is waiting on fd or about timeoutMs milliseconds have passed, whichever
// comes first, and says whether a key is waiting (as keyWaiting). Reads nothing. A signal (a
// resize, say) may end the wait early; timeoutMs <= 0 does not block. For fd < 0 it sleeps
// the whole timeout and returns false.
bool waitForKey(int fd, int timeoutMs);

} // namespace zora6
