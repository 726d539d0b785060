// The show served to many viewers: each tick's frame composed and converted once per show, the
// bytes for each terminal format encoded once per tick and shared by every viewer of that
// format who is in step, and a viewer that fell behind brought back with what changed since
// what it was last sent. No sockets here: the server moves the bytes.
//
// Every viewer sees the show from tick 1. Viewers who get ready within the same join window
// (shows start only at multiples of it on the server's clock) watch one show together; each
// show runs the main loop's pass on its own clock, as zora6 runs it on the music's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/frame.h"
#include "demo/main_loop.h"
#include "display/cell_encoder.h"
#include "display/colour_converter.h"

namespace zora6 {

using SharedBytes = std::shared_ptr<const std::string>;

// The viewers of one show with one terminal format.
struct ShowGroup {
    TerminalFormat format;
    std::unique_ptr<ShownScreen> shown; // what the terminal of a viewer in step shows
    std::uint64_t serial = 0;           // the show's frame those terminals show
    SharedBytes latest;                 // the bytes from frame serial - 1 to serial (null: none)
    int viewers = 0;
};

struct Show {
    static constexpr int kHistory = 8; // frames a viewer may fall behind and get only changes
    LoopState state;
    std::uint64_t startMicros = 0;  // tick 1 is due at this time on the server's clock
    int restarts = 0;               // whole shows played
    std::uint64_t serial = 0;       // frames composed so far (the latest is frame serial)
    CellBuffer history[kHistory];   // frame s at s % kHistory, for the last kHistory frames
    FrameBuffer pictures[kHistory]; // and the frames they came from (a small terminal's picture)
    FrameBuffer frame{}, saved{};   // the show's own: sections 18 and 19 draw over the last frame
    std::vector<std::unique_ptr<ShowGroup>> groups;
    int viewers = 0;
    const CellBuffer& cells(std::uint64_t frameSerial) const {
        return history[frameSerial % kHistory];
    }
    const FrameBuffer& picture(std::uint64_t frameSerial) const {
        return pictures[frameSerial % kHistory];
    }
};

struct Broadcast {
    ShadeConverter* converter = nullptr; // built (startShow has run)
    std::uint64_t joinWindowMicros = 500000;
    std::vector<std::unique_ptr<Show>> shows;
    // Working space of catch-ups, one at a time: a terminal as a behind viewer's shows.
    std::unique_ptr<ShownScreen> scratch = std::make_unique<ShownScreen>();
    std::string scratchBytes;
};

// The show a viewer ready at now joins: the one starting at the next multiple of the join
// window, made when there is none yet.
Show& showToJoin(Broadcast& broadcast, std::uint64_t now);

// The group of a show for a format, made when there is none; a group made while the show runs
// starts from the show's latest frame (its viewers are repainted into it).
ShowGroup& groupFor(Show& show, const TerminalFormat& format);

// Forgets groups without viewers and shows without viewers.
void dropEmpty(Broadcast& broadcast);

// Runs one loop pass of every started show at time now: a show whose clock passed the next
// tick composes, converts and encodes its frame for every group. Returns whether any show
// made a frame (or restarted).
bool runShows(Broadcast& broadcast, std::uint64_t now);

// Milliseconds until runShows next has something to do (at least 1, at most one tick); a
// tick when there are no shows.
int msUntilNextPass(const Broadcast& broadcast, std::uint64_t now);

// What a viewer of group is sent next to show the group's frame, after its terminal shows
// frame `from` of the show: the group's shared bytes when it is one frame behind, else (or
// with clear, the screen cleared first: a new size) a repaint made here, into out, of what
// changed since `from` when the show still holds it, of everything otherwise. Returns the
// shared bytes, or null with the repaint in out (empty when nothing changed).
SharedBytes bytesFor(Broadcast& broadcast, const Show& show, const ShowGroup& group,
                     std::uint64_t from, bool clear, std::string& out);

} // namespace zora6
