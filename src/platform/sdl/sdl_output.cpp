#include "platform/sdl/sdl_output.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/music.h"
#include "platform/quiet_stderr.h"
#include "platform/time.h"

namespace zora6 {

namespace {

std::uint32_t framesToMs(std::uint64_t frames, int rate) {
    return static_cast<std::uint32_t>(frames * 1000u / static_cast<std::uint64_t>(rate));
}

// SDL's last error as a clause inside a note: without the full stop some drivers end it with.
std::string sdlError() {
    std::string why = SDL_GetError();
    while (!why.empty() && (why.back() == '.' || why.back() == ' '))
        why.pop_back();
    return why.empty() ? "no reason given" : why;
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
            const std::uint64_t at = std::min(
                anchorFrames + elapsed * static_cast<std::uint64_t>(mix) / 1000000u, handedFrames);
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

} // namespace

std::unique_ptr<SoundOutput> openSdlOutput(int mixRate, std::string& why) {
    quitting.finish();
    // The terminal layer owns SIGINT and SIGTERM; SDL must not turn them into events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        why = "no audio device: " + sdlError();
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
        why = "no audio device: " + sdlError();
        quitAudioInBackground();
        return nullptr;
    }
    output->opened(device, obtained.samples);
    return output;
}

void finishSdlQuit() { quitting.finish(); }

} // namespace zora6
