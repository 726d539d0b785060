// The page's music: the browser plays the Ogg Vorbis file in the page's <audio> element (id
// zora6-music), and the element's position is the show's clock. The element's currentTime
// moves in steps (16-23 ms in Chromium, 40 ms in Firefox, now and then much longer while its
// output starts), so the position runs on the page's monotonic clock while the element says it
// plays, and each reading pulls it towards the reading: it never goes back, never waits for a
// step, and follows the readings' mean. A stall (the network, a
// seek) shows as the element no longer playing and stops the show at once; the position also
// never runs more than kMaxLeadMs past the last reading.
// At the start, tick 1 is shown at once and stands until the element's position first moves:
// before that the listener hears nothing (through PulseAudio that took 1.2 s).
// A page without the element, a file the browser cannot play and a play() the browser refuses
// all leave the show on the page's clock alone, silent, with a note that says why.
#include "platform/music.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zora6 {

namespace {

// How far the position may run past the element's last reading while the element says it
// plays: well above its steps and the pauses of its readings at the start, and short enough
// that an element which plays on without moving stops the show within a second.
constexpr double kMaxLeadMs = 1000.0;
// A reading further than this from the position moves it there at once; nearer ones pull it
// by kPull of the difference.
constexpr double kJumpMs = 80.0;
constexpr double kPull = 0.125;
// The position handed out from the start until the element first moves: tick 1's.
constexpr double kFirstTickMs = 1.0;

enum PageAudioState {
    kAudioMissing = 0, // no element on the page (or no page: node)
    kAudioPlaying = 1, // playing and advancing
    kAudioWaiting = 2, // paused, or waiting for data
    kAudioEnded = 3,   // played to the end of the file
    kAudioFailed = 4,  // the file did not load or decode, or play() was refused
};

// clang-format off
EM_JS(int, pageAudioState, (), {
    if (typeof document === 'undefined')
        return 0;
    const audio = document.getElementById('zora6-music');
    if (!audio)
        return 0;
    // A failed element counts as failed once the page has worked out why (data-problem).
    if (audio.error && !audio.dataset.problem)
        return 2;
    if (audio.dataset.problem || audio.dataset.refused)
        return 4;
    if (audio.ended)
        return 3;
    return !audio.paused && !audio.seeking && audio.readyState >= 3 ? 1 : 2;
});
// clang-format on

// Why the element cannot play (the page works it out from the element's error, into
// data-problem), at most size bytes of UTF-8 into out; "" while the page does not know.
// clang-format off
EM_JS(void, pageAudioProblem, (char* out, int size), {
    const audio = document.getElementById('zora6-music');
    const problem = audio && (audio.dataset.problem || audio.dataset.refused) || "";
    stringToUTF8(problem, out, size);
});
// clang-format on

// clang-format off
EM_JS(void, pageNote, (const char* line), {
    if (Module.onNote)
        Module.onNote(UTF8ToString(line));
});
// clang-format on

// Points the element at path (relative to the page) unless it already plays that file.
// clang-format off
EM_JS(void, pageAudioOpen, (const char* path), {
    const audio = document.getElementById('zora6-music');
    const url = new URL(UTF8ToString(path), document.baseURI).href;
    if (audio.src !== url)
        audio.src = url;
    delete audio.dataset.refused;
    audio.currentTime = 0;
});
// clang-format on

// play() answers with a promise; a refusal (no gesture, no decoder) marks the element.
// clang-format off
EM_JS(void, pageAudioPlay, (), {
    const audio = document.getElementById('zora6-music');
    if (!audio)
        return;
    const started = audio.play();
    if (started)
        started.catch((error) => {
            const name = error && error.name ? error.name : "";
            // NotAllowedError: no gesture counted, or sound not allowed for the page;
            // NotSupportedError: nothing it can play there (the element's error says more).
            audio.dataset.refused = name === 'NotAllowedError'
                ? 'the browser did not allow sound to start (' + (error.message || name) + ')'
                : name === 'NotSupportedError' && audio.dataset.problem ? audio.dataset.problem
                : 'the browser would not play it (' +
                      (error && error.message ? error.message : name || 'refused') + ')';
        });
});
// clang-format on

// clang-format off
EM_JS(void, pageAudioRewind, (), {
    const audio = document.getElementById('zora6-music');
    if (!audio)
        return;
    audio.currentTime = 0;
});
// clang-format on

// clang-format off
EM_JS(void, pageAudioPause, (), {
    const audio = typeof document !== 'undefined' && document.getElementById('zora6-music');
    if (audio)
        audio.pause();
});
// clang-format on

// clang-format off
EM_JS(double, pageAudioSeconds, (), {
    const audio = document.getElementById('zora6-music');
    return audio ? audio.currentTime : 0;
});
// clang-format on

std::vector<std::string> notes;
bool soundOpen = false;

void addNote(const std::string& note) {
    if (std::find(notes.begin(), notes.end(), note) != notes.end())
        return;
    notes.push_back(note);
    pageNote(note.c_str());
}

std::string audioProblem() {
    char why[256];
    pageAudioProblem(why, sizeof why);
    return why[0] ? why : "the browser could not play it";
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

// The element's position, carried on the page's clock between its readings, and the page's
// clock alone once the element can play no more (failed, or ended before the show did: the
// rest is silence).
class PageAudioStream final : public MusicStream {
public:
    explicit PageAudioStream(std::string file) : path(std::move(file)) {}

    void play() override {
        pageAudioPlay();
        playing = true;
        shownMs = std::max(shownMs, kFirstTickMs);
        firstReadingMs = pageAudioSeconds() * 1000.0;
    }

    std::uint32_t positionMs() override {
        const double now = pageNowMs();
        const int state = pageAudioState();
        if (state == kAudioFailed || state == kAudioEnded || state == kAudioMissing) {
            if (!onClock) {
                onClock = true;
                clockFromMs = shownMs;
                clockAtMs = now;
                if (state != kAudioEnded)
                    addNote("zora6: " + path + ": " + audioProblem() +
                            "; the show plays on without sound");
            }
            shownMs = std::max(shownMs, playing ? clockFromMs + (now - clockAtMs) : clockFromMs);
            return static_cast<std::uint32_t>(shownMs);
        }
        const double reading = pageAudioSeconds() * 1000.0;
        if (!moved && reading != firstReadingMs)
            moved = true;
        if (!moved)
            return static_cast<std::uint32_t>(shownMs);
        if (state != kAudioPlaying) {
            // Held: it runs on from the reading when the element plays again.
            running = false;
            lastReadingMs = reading;
            return static_cast<std::uint32_t>(shownMs);
        }
        if (!running || reading != lastReadingMs) {
            // Each new reading pulls the position an eighth of the way towards it, so that
            // the position follows the readings' mean rather than their jitter; one further
            // off than kJumpMs (a seek, a lag) is taken as it is. A pull back shows as the
            // position standing still a moment: it never goes back.
            const double error = running ? reading - (baseMs + (now - baseAtMs)) : 0.0;
            if (!running || std::abs(error) > kJumpMs) {
                baseMs = reading;
                baseAtMs = now;
            } else {
                baseMs += error * kPull;
            }
            running = true;
            lastReadingMs = reading;
        }
        double estimate = baseMs + (now - baseAtMs);
        if (estimate > lastReadingMs + kMaxLeadMs) {
            estimate = lastReadingMs + kMaxLeadMs;
            baseMs = estimate;
            baseAtMs = now;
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
        running = false;
        lastReadingMs = 0;
    }

private:
    std::string path;
    bool playing = false;
    bool onClock = false; // the element can play no more: the page's clock carries on
    double clockFromMs = 0, clockAtMs = 0;
    double firstReadingMs = 0; // the element's position when play() was called
    bool moved = false;        // the element's position has moved since play()
    bool running = false;      // the position runs on the page's clock from baseMs at baseAtMs
    double baseMs = 0, baseAtMs = 0;
    double lastReadingMs = 0;
    double shownMs = 0; // the last position handed out: never goes back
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
