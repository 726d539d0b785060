#include "platform/sdl/output_choice.h"

#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/music.h"
#include "platform/sdl/sdl_output.h"
#ifdef ZORA6_PULSE
#include "platform/posix/show_signals.h"
#include "platform/pulse/pulse_output.h"
#endif

namespace zora6 {

namespace {

#ifdef ZORA6_PULSE
// Whether SDL_AUDIODRIVER asks for a driver other than PulseAudio's, which SDL then opens.
bool sdlDriverChosen() {
    const char* driver = SDL_getenv("SDL_AUDIODRIVER");
    return driver && *driver && std::strcmp(driver, "pulseaudio") != 0 &&
           std::strcmp(driver, "pipewire") != 0;
}
#endif

// The output where a PulseAudio server answers, SDL's device otherwise; null with why.
std::unique_ptr<SoundOutput> openOutput(int mixRate, std::string& why) {
#ifdef ZORA6_PULSE
    if (!sdlDriverChosen())
        if (auto pulse = openPulseOutput(mixRate))
            return pulse;
#endif
    return openSdlOutput(mixRate, why);
}

// The output opened on a thread of its own from the start of the program, so that neither the
// server's answer nor SDL's search for a device when none answers (a few ms each, half a second
// for a server that hangs; under Wine the start of its audio and COM services) comes before
// the first frame. The threads it starts (libpulse's, SDL's audio thread) inherit its signal
// mask: the terminal's signals stay with the main thread.
struct Opening {
    std::thread thread;
    std::unique_ptr<SoundOutput> output;
    std::string why; // when output is null
    bool tried = false;
};
Opening opening;

void startOpening() {
    const auto start = [] {
        opening.thread = std::thread([] { opening.output = openOutput(kMixRate, opening.why); });
    };
#ifdef ZORA6_PULSE
    posix::startWithoutTerminalSignals(start);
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

void startChoosingOutput() {
    if (!opening.tried)
        startOpening();
}

std::unique_ptr<SoundOutput> chooseOutput(int mixRate, std::string& why) {
    if (opening.tried) {
        opening.tried = false;
        std::unique_ptr<SoundOutput> output = finishOpening();
        if (!output) {
            why = opening.why; // what was tried is not tried again
            return nullptr;
        }
        if (output->rate() == mixRate)
            return output;
    }
    return openOutput(mixRate, why);
}

void stopChoosingOutput() {
    if (opening.tried) {
        opening.tried = false;
        finishOpening().reset();
    }
}

} // namespace zora6
