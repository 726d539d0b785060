#include "platform/music.h"

#include <SDL.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/quiet_stderr.h"
#include "platform/time.h"

namespace zora6 {

namespace {

constexpr int kOutputChannels = 2;
constexpr int kBytesPerFrame = kOutputChannels * 2; // 16-bit samples
constexpr int kDecodeChunkBytes = 4096;
constexpr int kMaxDecodeErrors = 8; // damaged pages in a row before the track counts as ended
// A rewind fades out the next 5 ms of the old position, then fades the start in over 5 ms, so
// that the jump in the waveform cannot click whatever the track holds there.
constexpr int kRewindFadeMs = 5;
constexpr int kMaxFadeFrames = 192000 * kRewindFadeMs / 1000; // enough at any device rate

class VorbisStream;
bool openVorbisFile(const std::string& path, const std::string& name, OggVorbis_File& file);

// The one sound output of the program. `active` is the stream the device callback plays; it is
// only changed with the device locked, and the callback runs with the device locked.
struct SoundOutput {
    SDL_AudioDeviceID device = 0;
    int mixRate = kMixRate;
    int bufferFrames = 0;
    VorbisStream* active = nullptr;
    std::vector<std::string> notes;
};

SoundOutput sound;

// Quitting SDL's audio after a device failed to open waits for the driver's own threads, and
// ALSA's device watcher looks for the request only every 100 ms. The show does not wait for
// that: the quit runs on a thread of its own, joined before SDL's audio is touched again (and
// at exit).
struct BackgroundQuit {
    std::thread thread;
    ~BackgroundQuit() { finish(); }
    void finish() {
        if (thread.joinable())
            thread.join();
    }
};
BackgroundQuit quitting;

void quitAudioInBackground() {
    quitting.finish();
    quitting.thread = std::thread([] { SDL_QuitSubSystem(SDL_INIT_AUDIO); });
}

void addNote(const std::string& note) {
    if (std::find(sound.notes.begin(), sound.notes.end(), note) == sound.notes.end())
        sound.notes.push_back(note);
}

std::uint32_t framesToMs(std::uint64_t frames, int rate) {
    return static_cast<std::uint32_t>(frames * 1000u / static_cast<std::uint64_t>(rate));
}

// The fallback: the position is the time since play() on the monotonic clock.
class ClockStream final : public MusicStream {
public:
    void play() override {
        if (!playing) {
            startMicros = monotonicMicros() - static_cast<std::uint64_t>(heldMs) * 1000u;
            playing = true;
        }
    }
    std::uint32_t positionMs() override {
        if (playing)
            heldMs = static_cast<std::uint32_t>((monotonicMicros() - startMicros) / 1000u);
        return heldMs;
    }
    void rewind() override {
        heldMs = 0;
        startMicros = monotonicMicros();
    }

private:
    bool playing = false;
    std::uint64_t startMicros = 0;
    std::uint32_t heldMs = 0;
};

// The decoded file played on the device. The device callback decodes into a converter (any
// rate, mono or stereo in; the device's 16-bit stereo at the mix rate out) and counts the
// frames it hands over; the position is that count less the device's buffer, carried forward
// on the monotonic clock between callbacks.
class VorbisStream final : public MusicStream {
public:
    explicit VorbisStream(std::string trackName) : name(std::move(trackName)) {}

    ~VorbisStream() override {
        detach();
        if (converter)
            SDL_FreeAudioStream(converter);
        if (opened)
            ov_clear(&file);
    }

    // Opens the file and the converter to the device's format, then becomes the stream the
    // device plays. False, with a note saying why, when the file cannot be played.
    bool open(const std::string& path) {
        opened = openVorbisFile(path, name, file);
        if (!opened)
            return false;
        const vorbis_info* info = ov_info(&file, -1);
        channels = info->channels;
        rate = static_cast<int>(info->rate);
        converter = SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(channels), rate,
                                       AUDIO_S16SYS, kOutputChannels, sound.mixRate);
        if (!converter) {
            addNote(std::string("zora6: audio conversion: ") + SDL_GetError() + ": playing silent");
            return false;
        }
        SDL_LockAudioDevice(sound.device);
        sound.active = this;
        SDL_UnlockAudioDevice(sound.device);
        return true;
    }

    void play() override {
        if (sound.device != 0 && sound.active == this)
            SDL_PauseAudioDevice(sound.device, 0);
    }

    std::uint32_t positionMs() override {
        lock();
        std::uint64_t heard = 0;
        if (anchored) {
            const std::uint64_t elapsed = monotonicMicros() - anchorMicros;
            heard = anchorFrames + elapsed * static_cast<std::uint64_t>(sound.mixRate) / 1000000u;
            heard = std::min(heard, handedFrames);
        }
        const std::uint32_t ms = std::max(framesToMs(heard, sound.mixRate), lastMs);
        lastMs = ms;
        unlock();
        return ms;
    }

    // Starts the track again: the next few ms of the old position, faded out, go to the device
    // first, then the start of the track, faded in. The position counts from that start.
    void rewind() override {
        lock();
        const int fade = fadeFrames();
        decodeAtLeast(fade * kBytesPerFrame);
        const int got = std::max(0, SDL_AudioStreamGet(converter, tail.data(), fade * kBytesPerFrame));
        tailFrames = got / kBytesPerFrame;
        tailHanded = 0;
        for (int i = 0; i < tailFrames; ++i)
            scaleFrame(&tail[static_cast<std::size_t>(i) * kOutputChannels], tailFrames - i, tailFrames);
        ov_pcm_seek(&file, 0);
        SDL_AudioStreamClear(converter);
        decoderEnded = false;
        fadeInDone = 0;
        fadeInFrames = fade;
        handedFrames = 0;
        anchored = false;
        lastMs = 0;
        unlock();
    }

    // Device callback (device locked): fills out with what is left of a faded-out old
    // position, then the next bytes of the track, then silence once the track has ended.
    void fill(Uint8* out, int len) {
        const int frames = len / kBytesPerFrame;
        const int fromTail = std::min(frames, tailFrames - tailHanded);
        if (fromTail > 0) {
            std::memcpy(out, &tail[static_cast<std::size_t>(tailHanded) * kOutputChannels],
                        static_cast<std::size_t>(fromTail) * kBytesPerFrame);
            tailHanded += fromTail;
        }
        const int offset = std::max(fromTail, 0) * kBytesPerFrame;
        const int wanted = len - offset;
        decodeAtLeast(wanted);
        int written = SDL_AudioStreamGet(converter, out + offset, wanted);
        written = std::max(written, 0);
        std::memset(out + offset + written, 0, static_cast<std::size_t>(wanted - written));
        fadeIn(reinterpret_cast<std::int16_t*>(out + offset), written / kBytesPerFrame);
        handedFrames += static_cast<std::uint64_t>(frames);
        // The faded-out old frames are heard before the track's start: not part of the position.
        const std::uint64_t buffered = static_cast<std::uint64_t>(sound.bufferFrames + tailHanded);
        anchorFrames = handedFrames > buffered ? handedFrames - buffered : 0;
        anchorMicros = monotonicMicros();
        anchored = true;
    }

    // Lets go of the device: the callback plays silence from now on, the position stops.
    void detach() {
        if (sound.active != this)
            return;
        lock();
        sound.active = nullptr;
        unlock();
        if (endedOnce)
            addNote("zora6: " + name + ": the track ends before the show does: the rest plays silent");
    }

private:
    void lock() {
        if (sound.device != 0)
            SDL_LockAudioDevice(sound.device);
    }
    void unlock() {
        if (sound.device != 0)
            SDL_UnlockAudioDevice(sound.device);
    }

    // Decodes until the converter holds bytes ready for the device, or the track has ended.
    void decodeAtLeast(int bytes) {
        int errors = 0;
        while (!decoderEnded && SDL_AudioStreamAvailable(converter) < bytes) {
            char chunk[kDecodeChunkBytes];
            int link = 0;
            const long got = ov_read(&file, chunk, sizeof chunk, 0, 2, 1, &link);
            if (got > 0 && sameFormat(link)) {
                SDL_AudioStreamPut(converter, chunk, static_cast<int>(got));
                errors = 0;
            } else if (got == OV_HOLE && ++errors < kMaxDecodeErrors) {
                continue;
            } else {
                endOfTrack();
            }
        }
    }

    int fadeFrames() const { return std::clamp(sound.mixRate * kRewindFadeMs / 1000, 1, kMaxFadeFrames); }

    // One stereo frame times step / steps (a linear ramp), rounded toward zero.
    static void scaleFrame(std::int16_t* frame, int step, int steps) {
        for (int c = 0; c < kOutputChannels; ++c)
            frame[c] = static_cast<std::int16_t>(frame[c] * step / steps);
    }

    // The first frames after a rewind rise from silence: frame k of the fade times k / fade.
    void fadeIn(std::int16_t* frames, int count) {
        for (int i = 0; i < count && fadeInDone < fadeInFrames; ++i, ++fadeInDone)
            scaleFrame(frames + static_cast<std::size_t>(i) * kOutputChannels, fadeInDone, fadeInFrames);
    }

    // A chained file whose next link changes the format is played up to that link only.
    bool sameFormat(int link) {
        const vorbis_info* info = ov_info(&file, link);
        return info && info->channels == channels && info->rate == rate;
    }

    void endOfTrack() {
        decoderEnded = true;
        endedOnce = true;
        SDL_AudioStreamFlush(converter);
    }

    std::string name;
    OggVorbis_File file{}; // not copyable: libvorbisfile keeps pointers into it
    bool opened = false;
    SDL_AudioStream* converter = nullptr;
    int channels = 0;
    int rate = 0;
    bool decoderEnded = false;
    bool endedOnce = false;
    std::uint64_t handedFrames = 0; // frames given to the device since the start or the rewind
    std::uint64_t anchorFrames = 0; // frames heard at anchorMicros
    std::uint64_t anchorMicros = 0;
    bool anchored = false;          // a callback has run since the start or the rewind
    std::uint32_t lastMs = 0;       // the last position reported, so it never goes back
    std::array<std::int16_t, kMaxFadeFrames * kOutputChannels> tail{}; // the faded-out old frames
    int tailFrames = 0;             // of them, kept at the last rewind
    int tailHanded = 0;             // of them, given to the device since
    int fadeInFrames = 0;           // frames of the fade-in after the last rewind (0: none)
    int fadeInDone = 0;             // of them, given to the device since
};

void SDLCALL deviceCallback(void*, Uint8* out, int len) {
    if (sound.active)
        sound.active->fill(out, len);
    else
        std::memset(out, 0, static_cast<std::size_t>(len));
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* vorbisOpenError(int code) {
    switch (code) {
    case OV_ENOTVORBIS: return "not Ogg Vorbis";
    case OV_EVERSION: return "unsupported Vorbis version";
    case OV_EBADHEADER: return "damaged Vorbis header";
    case OV_EREAD: return "read error";
    default: return "not a playable Ogg Vorbis file";
    }
}

// Opens path with libvorbisfile; on failure says why in a note and returns false.
bool openVorbisFile(const std::string& path, const std::string& name, OggVorbis_File& file) {
    FILE* handle = std::fopen(path.c_str(), "rb");
    if (!handle) {
        addNote("zora6: " + name + ": " + std::strerror(errno) + ": playing silent");
        return false;
    }
    const int result = ov_open_callbacks(handle, &file, nullptr, 0, OV_CALLBACKS_DEFAULT);
    if (result != 0) {
        std::fclose(handle); // a failed open leaves the file to us
        addNote("zora6: " + name + ": " + vorbisOpenError(result) + ": playing silent");
        return false;
    }
    const vorbis_info* info = ov_info(&file, -1);
    if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0) {
        ov_clear(&file);
        addNote("zora6: " + name + ": only mono and stereo tracks play: playing silent");
        return false;
    }
    return true;
}

} // namespace

bool initSound(int mixRate) {
    if (sound.device != 0)
        return true;
    quitting.finish();
    // The terminal layer owns SIGINT and SIGTERM; SDL must not turn them into events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        addNote(std::string("zora6: no audio device: ") + SDL_GetError() + ": playing silent");
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = mixRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kOutputChannels;
    wanted.samples = kDeviceBufferFrames;
    wanted.callback = deviceCallback;
    SDL_AudioSpec obtained{};
    sound.device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (sound.device == 0) {
        addNote(std::string("zora6: no audio device: ") + SDL_GetError() + ": playing silent");
        quitAudioInBackground();
        return false;
    }
    sound.mixRate = mixRate;
    sound.bufferFrames = obtained.samples;
    return true;
}

std::unique_ptr<MusicStream> openMusic(const std::string& path) {
    const std::string name = baseName(path);
    if (sound.device == 0 || sound.active != nullptr) {
        // Still say when the file itself would not have played.
        OggVorbis_File file{};
        if (openVorbisFile(path, name, file))
            ov_clear(&file);
        return openClockStream();
    }
    auto stream = std::make_unique<VorbisStream>(name);
    if (!stream->open(path))
        return openClockStream();
    return stream;
}

std::unique_ptr<MusicStream> openClockStream() { return std::make_unique<ClockStream>(); }

void closeSound() {
    quitting.finish();
    if (sound.device == 0)
        return;
    if (sound.active)
        sound.active->detach();
    SDL_CloseAudioDevice(sound.device);
    sound.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::vector<std::string> soundNotes() { return sound.notes; }

} // namespace zora6
