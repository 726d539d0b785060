#include "platform/music.h"

#include <algorithm>
#include <cstdint>

#include "platform/sdl/output_choice.h"
#include "platform/sdl/sdl_output.h"
#include "platform/sdl/sound_output.h"
#include "platform/sdl/track_decoder.h"
#include "platform/time.h"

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

void addNote(const std::string& note) {
    if (std::find(sound.notes.begin(), sound.notes.end(), note) == sound.notes.end())
        sound.notes.push_back(note);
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
        notePastTheEnd(positionMs());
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
        notePastTheEnd(lastMs);
        if (heardPastTheEnd)
            addNote("zora6: " + name +
                    ": the track ends before the show does: the rest plays silent");
    }

private:
    // The listener heard silence after the track's last frame, before the show started again
    // or ended: the decoder's read-ahead reaching the end counts only once it is heard.
    void notePastTheEnd(std::uint32_t heardMs) {
        const std::int64_t frames = decoder.trackFrames();
        if (frames >= 0 && heardMs > frames * 1000 / sound.output->rate())
            heardPastTheEnd = true;
    }

    TrackDecoder decoder;
    std::string name;
    std::uint32_t lastMs = 0; // the last position reported, so it never goes back
    bool heardPastTheEnd = false;
};

} // namespace

void prepareSound() {
    if (!sound.output)
        startChoosingOutput();
}

bool initSound(int mixRate) {
    if (sound.output)
        return true;
    std::string why;
    sound.output = chooseOutput(mixRate, why);
    if (!sound.output && !why.empty())
        addNote("zora6: " + why + ": playing silent");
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
    stopChoosingOutput();
    finishSdlQuit();
    if (!sound.output)
        return;
    if (sound.active)
        sound.active->detach();
    sound.output.reset();
}

std::vector<std::string> soundNotes() { return sound.notes; }

} // namespace zora6
