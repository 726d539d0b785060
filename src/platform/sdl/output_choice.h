// Which sound output the show plays through: a stream on a PulseAudio server where one answers
// (in builds with PulseAudio, unless SDL_AUDIODRIVER names another driver), SDL's device
// otherwise. With neither, the music layer plays on the clock.
#pragma once

#include <memory>
#include <string>

#include "platform/sdl/sound_output.h"

namespace zora6 {

// Starts choosing and opening the output at kMixRate on a thread of its own, so that neither
// the server's answer nor SDL's search for a device (a few ms each, half a second for a server
// that hangs) comes before the first frame. The threads it starts inherit a mask that leaves
// the terminal's signals to the main thread.
void startChoosingOutput();

// The output at mixRate: the one startChoosingOutput opened when it has that rate (when it
// found none, none: what was tried is not tried again), else one chosen and opened now. Null
// when there is none, with why.
std::unique_ptr<SoundOutput> chooseOutput(int mixRate, std::string& why);

// Lets go of what startChoosingOutput opened, once it has finished.
void stopChoosingOutput();

} // namespace zora6
