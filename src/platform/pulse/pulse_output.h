// The sound output on a PulseAudio server (or PipeWire's, which speaks the same protocol),
// through libpulse: one stream, written in large pieces from a thread of libpulse's own, its
// position taken from the server's timing of what is being heard.
#pragma once

#include <memory>

#include "platform/sdl/sound_output.h"

namespace zora6 {

// Starts connecting to the server in the background; does nothing when a connection is made
// or being made. The connection never waits for a server to be started.
void connectPulse();

// An output on the server the connection reached, at mixRate frames per second, 16-bit
// stereo; it takes the connection over. Null when no server answered (refused, or no answer
// within half a second), and the connection is given up.
std::unique_ptr<SoundOutput> openPulseOutput(int mixRate);

} // namespace zora6
