// The music file as a sound output plays it: Ogg Vorbis (mono or stereo, any rate, the links of
// a chained file while they keep the first link's format) decoded and converted to 16-bit
// stereo at the output's rate (straight from the decoder's samples when the track is that
// already), silence once the track has ended, and the fades that keep a rewind from clicking.
// Every output (SDL's device, a PulseAudio stream) reads one of these under its own lock;
// nothing here touches a device.
#pragma once

#include <SDL_audio.h>
#include <vorbis/vorbisfile.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zora6 {

constexpr int kOutputChannels = 2;
constexpr int kBytesPerFrame = kOutputChannels * 2; // 16-bit samples
// A rewind fades out the next 5 ms of the old position, then fades the start in over 5 ms, so
// that the jump in the waveform cannot click whatever the track holds there.
constexpr int kRewindFadeMs = 5;
constexpr int kMaxOutputRate = 192000;
constexpr int kMaxFadeFrames = kMaxOutputRate * kRewindFadeMs / 1000;

class TrackDecoder {
public:
    TrackDecoder() = default;
    ~TrackDecoder();
    TrackDecoder(const TrackDecoder&) = delete;
    TrackDecoder& operator=(const TrackDecoder&) = delete;

    // Opens the file at path for an output of outputRate frames per second (8000-192000).
    // False when it cannot be played, with why naming the file ("zora6.ogg: not Ogg Vorbis").
    bool open(const std::string& path, int outputRate, std::string& why);

    // The next `frames` stereo frames into out: what is left of a faded-out old position, then
    // the track (rising from silence after a rewind), then silence once the track has ended.
    void read(std::int16_t* out, int frames);

    // Starts the track again from its first sample. Returns how many frames of the old
    // position, faded out, read() gives before that first sample (at most 5 ms of them).
    int rewind();
    // The same, the frames faded out being the given ones (at most 5 ms of them are used): the
    // old position as the listener hears it next, for an output that replaces what it has
    // queued rather than playing it out.
    int rewind(const std::int16_t* next, int frames);

    // Whether the track has ended at least once (its last frame decoded).
    bool endedOnce() const { return ended; }

    // Frames of the track from its first to its last, counted at the output's rate as read()
    // gave them; -1 until read() has first given silence after the end. Any thread may ask.
    std::int64_t trackFrames() const { return endFrames.load(std::memory_order_relaxed); }

    // The file as libvorbisfile reads it, front to back only: it never looks for the file's
    // last page (a scan whose cost grows with what follows the track's end, however long),
    // and each call into the library may read at most kReadBudgetBytes, so that junk before,
    // between or after the pages costs a bounded time before it counts as the track's end.
    struct Source {
        std::FILE* file = nullptr;
        std::size_t budget = 0; // bytes the current call into the library may still read
    };
    static constexpr std::size_t kReadBudgetBytes = 1u << 20;

private:
    void decodeAtLeast(int bytes);
    int decodeInto(std::int16_t* out, int frames);
    bool sameFormat(int link);
    void endOfTrack();
    void fadeIn(std::int16_t* frames, int count);
    int restart(int keptFrames);
    bool openStream(std::string& why);

    OggVorbis_File file{}; // not copyable: libvorbisfile keeps pointers into it
    Source source;
    std::string name;
    bool opened = false;
    bool playable = false;                // opened, and of a format the output can play
    SDL_AudioStream* converter = nullptr; // null where the track is the output's format
    int channels = 0;
    int rate = 0;
    int fadeFrames = 1;
    bool decoderEnded = false;
    bool ended = false;
    std::array<std::int16_t, kMaxFadeFrames * kOutputChannels> tail{}; // the faded-out old frames
    int tailFrames = 0;           // of them, kept at the last rewind
    int tailRead = 0;             // of them, read since
    int fadeInFrames = 0;         // frames of the fade-in after the last rewind (0: none)
    int fadeInDone = 0;           // of them, read since
    std::int64_t givenFrames = 0; // frames of the track read() gave since the last rewind
    std::atomic<std::int64_t> endFrames{-1};
};

// The file's name without its folders, as the notes name it.
std::string trackName(const std::string& path);

} // namespace zora6
