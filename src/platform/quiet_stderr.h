// Standard error sent nowhere for a while. The libraries under the sound layer (alsa-lib
// above all) print their own complaints on stderr while a device is looked for; on the
// console they would land in the picture.
#pragma once

namespace zora6 {

// From construction to destruction, what is written to standard error is dropped.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved = -1; // the descriptor standard error had, to put back
};

} // namespace zora6
