// The page's music: the browser plays the Ogg Vorbis file in the page's <audio> element (id
// zora6-music), and the element's position is the show's clock. The element's currentTime
// moves in steps (16-23 ms in Chromium), so between steps the position is carried on the
// page's monotonic clock, never more than kMaxCarryMs past the last step and never backwards;
// and only once the element has moved since it was started or rewound, since an element that
// says it plays may hold its position while its output starts (seen: 1.8 s in headless Chromium).
// A page without the element, a file the browser cannot play and a play() the browser refuses
// all leave the show on the page's clock alone, silent, with a note.
#include "platform/music.h"

#include <emscripten.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zora6 {

namespace {

// How far the position may run ahead of the element's last reading while it plays: a little
// more than one of its steps. A stall (the network, a busy tab) stops the show within this much.
constexpr double kMaxCarryMs = 30.0;

enum PageAudioState {
    kAudioMissing = 0, // no element on the page (or no page: node)
    kAudioPlaying = 1, // playing and advancing
    kAudioWaiting = 2, // paused, or waiting for data
    kAudioEnded = 3,   // played to the end of the file
    kAudioFailed = 4,  // the file did not load or decode, or play() was refused
};

EM_JS(int, pageAudioState, (), {
    if (typeof document === 'undefined')
        return 0;
    const audio = document.getElementById('zora6-music');
    if (!audio)
        return 0;
    if (audio.error || audio.dataset.refused)
        return 4;
    if (audio.ended)
        return 3;
    return !audio.paused && audio.readyState >= 3 ? 1 : 2;
});

// Points the element at path (relative to the page) unless it already plays that file.
EM_JS(void, pageAudioOpen, (const char* path), {
    const audio = document.getElementById('zora6-music');
    const url = new URL(UTF8ToString(path), document.baseURI).href;
    if (audio.src !== url)
        audio.src = url;
    delete audio.dataset.refused;
    audio.currentTime = 0;
});

// play() answers with a promise; a refusal (no gesture, no decoder) marks the element.
EM_JS(void, pageAudioPlay, (), {
    const audio = document.getElementById('zora6-music');
    if (!audio)
        return;
    const started = audio.play();
    if (started)
        started.catch((error) => {
            audio.dataset.refused = error && error.name ? error.name : 'refused';
            console.warn('zora6: music: the browser did not play it: ' + audio.dataset.refused);
        });
});

EM_JS(void, pageAudioRewind, (), {
    const audio = document.getElementById('zora6-music');
    if (!audio)
        return;
    audio.currentTime = 0;
});

EM_JS(void, pageAudioPause, (), {
    const audio = typeof document !== 'undefined' && document.getElementById('zora6-music');
    if (audio)
        audio.pause();
});

EM_JS(double, pageAudioSeconds, (), {
    const audio = document.getElementById('zora6-music');
    return audio ? audio.currentTime : 0;
});

std::vector<std::string> notes;
bool soundOpen = false;

void addNote(const std::string& note) {
    if (std::find(notes.begin(), notes.end(), note) == notes.end())
        notes.push_back(note);
}

double pageNowMs() { return emscripten_get_now(); }

// The position on the page's clock alone, from play() on.
class ClockStream final : public MusicStream {
public:
    void play() override {
        if (!running) {
            startedAt = pageNowMs() - heldMs;
            running = true;
        }
    }
    std::uint32_t positionMs() override {
        const double ms = running ? pageNowMs() - startedAt : heldMs;
        return static_cast<std::uint32_t>(std::max(0.0, ms));
    }
    void rewind() override {
        heldMs = 0;
        startedAt = pageNowMs();
    }

private:
    bool running = false;
    double startedAt = 0;
    double heldMs = 0;
};

// The element's position, carried between its steps, and the page's clock once the element
// can play no more (failed, or ended before the show did: the rest is silence).
class PageAudioStream final : public MusicStream {
public:
    explicit PageAudioStream(std::string file) : path(std::move(file)) {}

    void play() override {
        pageAudioPlay();
        playing = true;
    }

    std::uint32_t positionMs() override {
        const double now = pageNowMs();
        const int state = pageAudioState();
        double estimate = shownMs;
        if (state == kAudioFailed || state == kAudioEnded || state == kAudioMissing) {
            if (!onClock) {
                onClock = true;
                clockFromMs = shownMs;
                clockAtMs = now;
                if (state != kAudioEnded)
                    addNote("zora6: " + path + ": the page could not play it; the show played silent");
            }
            estimate = playing ? clockFromMs + (now - clockAtMs) : clockFromMs;
        } else {
            const double reading = pageAudioSeconds() * 1000.0;
            if (reading != lastReadingMs) {
                moved = true;
                lastReadingMs = reading;
                readingAtMs = now;
            }
            const double carried =
                moved && state == kAudioPlaying ? std::min(now - readingAtMs, kMaxCarryMs) : 0.0;
            estimate = lastReadingMs + carried;
        }
        shownMs = std::max(shownMs, estimate);
        return static_cast<std::uint32_t>(shownMs);
    }

    void rewind() override {
        pageAudioRewind();
        // An element that played to its end stopped there; back at 0 it plays again.
        if (playing)
            pageAudioPlay();
        onClock = pageAudioState() == kAudioFailed || pageAudioState() == kAudioMissing;
        clockFromMs = 0;
        clockAtMs = pageNowMs();
        shownMs = 0;
        moved = false;
        lastReadingMs = 0;
        readingAtMs = clockAtMs;
    }

private:
    std::string path;
    bool playing = false;
    bool onClock = false;  // the element can play no more: the page's clock carries on
    double clockFromMs = 0, clockAtMs = 0;
    bool moved = false;    // the element's position has changed since it was started at 0
    double lastReadingMs = 0, readingAtMs = 0;
    double shownMs = 0;    // the last position handed out: never goes back
};

} // namespace

void prepareSound() {}

bool initSound(int) {
    soundOpen = pageAudioState() != kAudioMissing;
    if (!soundOpen)
        addNote("zora6: sound: the page has no audio element; the show played silent");
    return soundOpen;
}

std::unique_ptr<MusicStream> openMusic(const std::string& path) {
    if (!soundOpen)
        return openClockStream();
    pageAudioOpen(path.c_str());
    return std::make_unique<PageAudioStream>(path);
}

std::unique_ptr<MusicStream> openClockStream() { return std::make_unique<ClockStream>(); }

void closeSound() {
    if (soundOpen)
        pageAudioPause();
    soundOpen = false;
}

std::vector<std::string> soundNotes() { return notes; }

} // namespace zora6
