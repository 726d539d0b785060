// The music the show is timed to: opening the sound output, streaming one Ogg Vorbis file to
// it, and the position the listener hears, which is the show's only clock.
//
// The position comes from one of two interchangeable streams: the decoded file played on the
// sound output, or, when there is no output or no playable file, a monotonic system clock (the
// show then plays silent). The output is a PulseAudio stream where a PulseAudio server (or
// PipeWire's) answers and SDL_AUDIODRIVER names no other driver, SDL's audio device otherwise.
// Facts the user should know about (no device, no file, a track that ends before the show does) are
// kept as notes for the program to print once at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zora6 {

constexpr int kMixRate = 44100;           // frames per second on the device
constexpr int kDeviceBufferFrames = 1024; // asked for; about 23 ms, well under one 40 ms tick

class MusicStream {
public:
    virtual ~MusicStream() = default;
    // Starts playing (and the position running) from the current position.
    virtual void play() = 0;
    // Milliseconds of the track the listener has heard: advances smoothly, never goes back
    // except through rewind(), and keeps advancing past the end of the track (silence).
    virtual std::uint32_t positionMs() = 0;
    // Back to the track's first sample; the position is 0 again.
    virtual void rewind() = 0;
};

// Starts connecting to the sound server in the background, so that initSound finds the
// connection made (or refused) and the first frame does not wait for it. Optional.
void prepareSound();

// Opens the sound output at mixRate frames per second (stereo, 16-bit). Without a device the
// streams opened afterwards run on the system clock. Returns whether a device is open.
bool initSound(int mixRate = kMixRate);

// A stream of the Ogg Vorbis file at path, paused at 0. Never null: a file that is missing or
// not Ogg Vorbis, or no device, gives a clock stream. Only one stream may be open at a time.
std::unique_ptr<MusicStream> openMusic(const std::string& path);

// A stream on the system clock alone (what openMusic falls back to).
std::unique_ptr<MusicStream> openClockStream();

// Stops the sound and releases the device. A device stream still held afterwards plays no
// more and its position stands still; destroy it after closing (it releases its decoder).
void closeSound();

// The notes collected since the start ("zora6: <what>: <why>"), each fact once.
std::vector<std::string> soundNotes();

} // namespace zora6
