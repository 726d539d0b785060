// One way of playing the decoded track: SDL's audio device (any driver SDL has), or a stream
// on a PulseAudio server (where one answers: large writes, few wake-ups, and the position the
// server says is being heard). The music layer opens one and plays its one track through it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sdl/track_decoder.h"

namespace zora6 {

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Frames per second the output plays.
    virtual int rate() const = 0;
    // The output plays decoder from play() on; null lets go of it (silence, the position stops).
    // The decoder is only read under the output's own lock.
    virtual void attach(TrackDecoder* decoder) = 0;
    // Starts playing the attached track, and the position running.
    virtual void play() = 0;
    // Milliseconds of the attached track heard since its start or its last rewind. Runs on in
    // time with the clock when the output has stopped playing (its server went away).
    virtual std::uint32_t positionMs() = 0;
    // The attached decoder's rewind(), under the lock: the position counts from the frame
    // where the track's start reaches the listener.
    virtual void rewind() = 0;
    // Why the output stopped playing on its own ("the PulseAudio server went away"); empty
    // while it plays.
    virtual std::string lost() = 0;
};

} // namespace zora6
