#include "platform/music.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/quiet_stderr.h"
#include "platform/sdl/sound_output.h"
#include "platform/sdl/track_decoder.h"
#include "platform/time.h"
#ifdef ZORA6_PULSE
#include "platform/pulse/pulse_output.h"
#endif

namespace zora6 {

namespace {

class DeviceStream;

// The one sound output of the program and the one stream playing through it.
struct Sound {
    std::unique_ptr<SoundOutput> output;
    DeviceStream* active = nullptr;
    std::vector<std::string> notes;
};

Sound sound;

// SDL's last error as a clause inside a note: without the full stop some drivers end it with.
std::string sdlError() {
    std::string why = SDL_GetError();
    while (!why.empty() && (why.back() == '.' || why.back() == ' '))
        why.pop_back();
    return why.empty() ? "no reason given" : why;
}

void addNote(const std::string& note) {
    if (std::find(sound.notes.begin(), sound.notes.end(), note) == sound.notes.end())
        sound.notes.push_back(note);
}

std::uint32_t framesToMs(std::uint64_t frames, int rate) {
    return static_cast<std::uint32_t>(frames * 1000u / static_cast<std::uint64_t>(rate));
}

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

// SDL's audio device. Its callback reads the decoder and counts the frames it hands over; what
// is heard is that count less the device's buffer, carried forward on the monotonic clock
// between callbacks.
class SdlOutput final : public SoundOutput {
public:
    SdlOutput(SDL_AudioDeviceID opened, int mixRate, int buffer)
        : device(opened), mix(mixRate), bufferFrames(buffer) {}

    ~SdlOutput() override {
        if (device == 0)
            return;
        SDL_CloseAudioDevice(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // The device the output plays on, opened (paused) with this output as its callback's.
    void opened(SDL_AudioDeviceID id, int buffer) {
        device = id;
        bufferFrames = buffer;
    }

    int rate() const override { return mix; }

    void attach(TrackDecoder* next) override {
        SDL_LockAudioDevice(device);
        decoder = next;
        SDL_UnlockAudioDevice(device);
    }

    void play() override { SDL_PauseAudioDevice(device, 0); }

    std::uint32_t positionMs() override {
        SDL_LockAudioDevice(device);
        std::uint64_t heard = 0;
        if (anchored) {
            const std::uint64_t elapsed = monotonicMicros() - anchorMicros;
            const std::uint64_t at = std::min(anchorFrames + elapsed * static_cast<std::uint64_t>(mix) / 1000000u,
                                              handedFrames);
            heard = at > restartFrame ? at - restartFrame : 0;
        }
        SDL_UnlockAudioDevice(device);
        return framesToMs(heard, mix);
    }

    void rewind() override {
        SDL_LockAudioDevice(device);
        if (decoder)
            restartFrame = handedFrames + static_cast<std::uint64_t>(decoder->rewind());
        SDL_UnlockAudioDevice(device);
    }

    std::string lost() override { return {}; }

    // Device callback (device locked).
    void fill(Uint8* out, int len) {
        const int frames = len / kBytesPerFrame;
        if (decoder) {
            decoder->read(reinterpret_cast<std::int16_t*>(out), frames);
        } else {
            // Nothing of the track went out: it starts with a later callback.
            std::memset(out, 0, static_cast<std::size_t>(len));
            restartFrame = handedFrames + static_cast<std::uint64_t>(frames);
        }
        handedFrames += static_cast<std::uint64_t>(frames);
        const std::uint64_t buffered = static_cast<std::uint64_t>(bufferFrames);
        anchorFrames = handedFrames > buffered ? handedFrames - buffered : 0;
        anchorMicros = monotonicMicros();
        anchored = true;
    }

private:
    SDL_AudioDeviceID device;
    int mix;
    int bufferFrames;
    TrackDecoder* decoder = nullptr;
    std::uint64_t handedFrames = 0; // frames given to the device since it opened
    std::uint64_t restartFrame = 0; // of them, where the track's first frame (or restart) is
    std::uint64_t anchorFrames = 0; // frames heard at anchorMicros
    std::uint64_t anchorMicros = 0;
    bool anchored = false; // a callback has run
};

void SDLCALL deviceCallback(void* output, Uint8* out, int len) {
    static_cast<SdlOutput*>(output)->fill(out, len);
}

// SDL's default device, or null with a note saying why.
std::unique_ptr<SoundOutput> openSdlOutput(int mixRate) {
    quitting.finish();
    // The terminal layer owns SIGINT and SIGTERM; SDL must not turn them into events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        addNote("zora6: no audio device: " + sdlError() + ": playing silent");
        return nullptr;
    }
    // The callback's pointer is the output, made before the device so that the first callback
    // finds it whole.
    auto output = std::make_unique<SdlOutput>(0, mixRate, kDeviceBufferFrames);
    SDL_AudioSpec wanted{};
    wanted.freq = mixRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kOutputChannels;
    wanted.samples = kDeviceBufferFrames;
    wanted.callback = deviceCallback;
    wanted.userdata = output.get();
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        addNote("zora6: no audio device: " + sdlError() + ": playing silent");
        quitAudioInBackground();
        return nullptr;
    }
    output->opened(device, obtained.samples);
    return output;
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

// The decoded file played through the sound output.
class DeviceStream final : public MusicStream {
public:
    ~DeviceStream() override { detach(); }

    // Opens the file for the output and becomes the stream it plays. False, with a note saying
    // why, when the file cannot be played.
    bool open(const std::string& path) {
        std::string why;
        if (!decoder.open(path, sound.output->rate(), why)) {
            addNote("zora6: " + why + ": playing silent");
            return false;
        }
        name = trackName(path);
        sound.output->attach(&decoder);
        sound.active = this;
        return true;
    }

    void play() override {
        if (sound.active == this)
            sound.output->play();
    }

    std::uint32_t positionMs() override {
        if (sound.active == this)
            lastMs = std::max(sound.output->positionMs(), lastMs);
        return lastMs;
    }

    void rewind() override {
        if (sound.active != this)
            return;
        sound.output->rewind();
        lastMs = 0;
    }

    // Lets go of the output: it plays silence from now on, the position stands still.
    void detach() {
        if (sound.active != this)
            return;
        positionMs();
        sound.output->attach(nullptr);
        sound.active = nullptr;
        if (const std::string why = sound.output->lost(); !why.empty())
            addNote("zora6: sound: " + why + ": the rest played silent");
        if (decoder.endedOnce())
            addNote("zora6: " + name + ": the track ends before the show does: the rest plays silent");
    }

private:
    TrackDecoder decoder;
    std::string name;
    std::uint32_t lastMs = 0; // the last position reported, so it never goes back
};

#ifdef ZORA6_PULSE
// Whether SDL_AUDIODRIVER asks for a driver other than PulseAudio's, which SDL then opens.
bool sdlDriverChosen() {
    const char* driver = SDL_getenv("SDL_AUDIODRIVER");
    return driver && *driver && std::strcmp(driver, "pulseaudio") != 0 && std::strcmp(driver, "pipewire") != 0;
}
#endif

// The output where a PulseAudio server answers, SDL's device otherwise; null with a note.
std::unique_ptr<SoundOutput> openOutput(int mixRate) {
#ifdef ZORA6_PULSE
    if (!sdlDriverChosen())
        if (auto pulse = openPulseOutput(mixRate))
            return pulse;
#endif
    return openSdlOutput(mixRate);
}

// The output opened on a thread of its own from the start of the program, so that neither the
// server's answer nor SDL's search for a device when none answers (a few ms each, half a second
// for a server that hangs; under Wine the start of its audio and COM services) comes before
// the first frame. The threads it starts (libpulse's, SDL's audio thread) inherit its signal
// mask: the terminal's signals stay with the main thread.
struct Opening {
    std::thread thread;
    std::unique_ptr<SoundOutput> output;
    bool tried = false;
};
Opening opening;

void startOpening() {
    const auto start = [] { opening.thread = std::thread([] { opening.output = openOutput(kMixRate); }); };
#ifdef ZORA6_PULSE
    startWithoutTerminalSignals(start);
#else
    start(); // a Windows console's control events come on a thread of their own anyway
#endif
    opening.tried = true;
}

// The output the opening thread made (null when it found none), once it has finished.
std::unique_ptr<SoundOutput> finishOpening() {
    if (opening.thread.joinable())
        opening.thread.join();
    return std::move(opening.output);
}

} // namespace

void prepareSound() {
    if (!sound.output && !opening.tried)
        startOpening();
}

bool initSound(int mixRate) {
    if (sound.output)
        return true;
    if (opening.tried) {
        opening.tried = false;
        sound.output = finishOpening();
        if (!sound.output)
            return false; // what was tried is said in the notes
        if (sound.output->rate() == mixRate)
            return true;
        sound.output.reset();
    }
    sound.output = openOutput(mixRate);
    return sound.output != nullptr;
}

std::unique_ptr<MusicStream> openMusic(const std::string& path) {
    if (!sound.output || sound.active != nullptr) {
        // Still say when the file itself would not have played.
        TrackDecoder file;
        std::string why;
        if (!file.open(path, kMixRate, why))
            addNote("zora6: " + why + ": playing silent");
        return openClockStream();
    }
    auto stream = std::make_unique<DeviceStream>();
    if (!stream->open(path))
        return openClockStream();
    return stream;
}

std::unique_ptr<MusicStream> openClockStream() { return std::make_unique<ClockStream>(); }

void closeSound() {
    if (opening.tried) {
        opening.tried = false;
        finishOpening().reset();
    }
    quitting.finish();
    if (!sound.output)
        return;
    if (sound.active)
        sound.active->detach();
    sound.output.reset();
}

std::vector<std::string> soundNotes() { return sound.notes; }

} // namespace zora6
