// SDL's audio device as the sound output (any driver SDL has).
#pragma once

#include <memory>
#include <string>

#include "platform/sdl/sound_output.h"

namespace zora6 {

// SDL's default device at mixRate frames per second, 16-bit stereo; null when there is none,
// with why ("no audio device: " and SDL's reason).
std::unique_ptr<SoundOutput> openSdlOutput(int mixRate, std::string& why);

// Waits for SDL's audio to have quit after a device that failed to open (it quits on a thread
// of its own, so that the show does not wait for the driver's threads).
void finishSdlQuit();

} // namespace zora6
