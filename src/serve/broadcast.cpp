/*
 * Plays shows to groups of viewers. runShows steps each started show's loop through a ShowClock,
 * which composes a frame into the show's history; encodeGroup then turns that frame into one
 * shared byte string per group. bytesFor hands out that string to a viewer one frame behind and
 * otherwise builds a repaint from the history. The viewer counts are only read here: the caller
 * keeps them, and dropEmpty trusts them.
 */
#include "serve/broadcast.h"

#include <algorithm>

#include "demo/schedule.h"

namespace zora6 {

namespace {

// A show's clock for the main loop's pass: the ms since its start stand for the music's
// position. Keys are the viewers' business, not the show's.
class ShowClock final : public LoopHost {
public:
    ShowClock(Show& s, ShadeConverter& shades, std::uint64_t time)
        : show(s), converter(shades), now(time) {}

    // Needs now at or after startMicros, or the unsigned subtraction wraps; runShows skips shows
    // that have not started.
    std::uint32_t musicTime() override {
        return static_cast<std::uint32_t>((now - show.startMicros) / 1000u);
    }
    void rewindMusic() override {
        // From here on musicTime gives 0, even within the same pass.
        show.startMicros = now;
        ++show.restarts;
        restarted = true;
    }
    bool waitForKey(std::int32_t) override { return false; }
    bool keyWaiting() override { return false; }
    void showFrame(std::int32_t tick, std::int32_t section) override {
        composeFrame(tick, section, show.frame, show.saved);
        // The serial moves on only after both history slots are filled. Frame 9 goes to slot 1 and
        // replaces frame 1.
        const std::uint64_t next = show.serial + 1;
        converter.convert2x2(show.frame.pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                             kFrameWidth, 0, 0, show.history[next % Show::kHistory].cells);
        show.pictures[next % Show::kHistory] = show.frame;
        show.serial = next;
        shown = true;
    }

    bool shown = false, restarted = false;

private:
    Show& show;
    ShadeConverter& converter;
    std::uint64_t now;
};

// The group's bytes for the show's latest frame.
void encodeGroup(Broadcast& broadcast, const Show& show, ShowGroup& group) {
    encodeFrameUpdate(&show.picture(show.serial), show.cells(show.serial), group.format,
                      *group.shown, broadcast.scratchBytes);
    group.serial = show.serial;
    // An unchanged frame leaves no bytes: latest becomes null while the serial still advances.
    // Each frame gets a new string, so a holder of the previous one keeps it intact.
    group.latest = broadcast.scratchBytes.empty()
                       ? nullptr
                       : std::make_shared<const std::string>(broadcast.scratchBytes);
}

} // namespace

Show& showToJoin(Broadcast& broadcast, std::uint64_t now) {
    // A window of 0 would divide by zero below.
    const std::uint64_t window = std::max<std::uint64_t>(broadcast.joinWindowMicros, 1);
    // Strictly later than now: with a window of 500000, a viewer at 1200000 gets 1500000, and one
    // at exactly 1500000 gets 2000000.
    const std::uint64_t start = (now / window + 1) * window;
    for (const std::unique_ptr<Show>& show : broadcast.shows)
        if (show->startMicros == start && show->serial == 0 && show->restarts == 0)
            return *show;
    broadcast.shows.push_back(std::make_unique<Show>());
    Show& show = *broadcast.shows.back();
    show.startMicros = start;
    return show;
}

ShowGroup& groupFor(Show& show, const TerminalFormat& format) {
    for (const std::unique_ptr<ShowGroup>& group : show.groups)
        if (group->format == format)
            return *group;
    show.groups.push_back(std::make_unique<ShowGroup>());
    ShowGroup& group = *show.groups.back();
    group.format = format;
    group.shown = std::make_unique<ShownScreen>();
    group.serial = show.serial;
    // Run for what it leaves in group.shown; the bytes are dropped. The next encodeGroup can then
    // send changes from this frame.
    if (show.serial > 0) {
        std::string unused;
        encodeFrameUpdate(&show.picture(show.serial), show.cells(show.serial), format, *group.shown,
                          unused);
    }
    return group;
}

// Raise the viewer counts of a newly made show and group before calling this, or both are removed.
// References to removed ones, as given by showToJoin and groupFor, dangle afterwards.
void dropEmpty(Broadcast& broadcast) {
    for (const std::unique_ptr<Show>& show : broadcast.shows)
        std::erase_if(show->groups,
                      [](const std::unique_ptr<ShowGroup>& g) { return g->viewers == 0; });
    std::erase_if(broadcast.shows, [](const std::unique_ptr<Show>& s) { return s->viewers == 0; });
}

bool runShows(Broadcast& broadcast, std::uint64_t now) {
    bool any = false;
    for (const std::unique_ptr<Show>& show : broadcast.shows) {
        if (now < show->startMicros)
            continue;
        ShowClock clock(*show, *broadcast.converter, now);
        runLoopPass(show->state, clock);
        // A pass that shows no frame leaves the groups' serial and bytes as they were.
        if (clock.shown)
            for (const std::unique_ptr<ShowGroup>& group : show->groups)
                encodeGroup(broadcast, *show, *group);
        any = any || clock.shown || clock.restarted;
    }
    return any;
}

int msUntilNextPass(const Broadcast& broadcast, std::uint64_t now) {
    int wait = kTickMs;
    for (const std::unique_ptr<Show>& show : broadcast.shows) {
        if (now < show->startMicros) {
            // Rounded up, so that the wait does not end before the start: 1000 microseconds give 1
            // ms, 1001 give 2.
            wait = std::min<int>(wait, static_cast<int>((show->startMicros - now + 999u) / 1000u));
            continue;
        }
        if (show->state.processedTime > kRestartAfterMs)
            return 1; // the restart is the next pass
        wait =
            std::min(wait, waitBeforeNextPass(show->state, static_cast<std::uint32_t>(
                                                               (now - show->startMicros) / 1000u)));
    }
    return std::max(wait, 1);
}

SharedBytes bytesFor(Broadcast& broadcast, const Show& show, const ShowGroup& group,
                     std::uint64_t from, bool clear, std::string& out) {
    out.clear();
    if (!clear && from + 1 == group.serial)
        return group.latest;
    if (!clear && from == group.serial)
        return nullptr;
    const CellBuffer& now = show.cells(group.serial);
    const FrameBuffer* picture = &show.picture(group.serial);
    ShownScreen& screen = *broadcast.scratch;
    // The scratch screen still holds the previous catch-up, perhaps for another viewer.
    screen.valid = false;
    // At serial 20 the history holds frames 13 to 20. From 13 the distance is 7 and the frame is
    // held; from 12 it is 8, and slot 4 already belongs to frame 20.
    const bool held =
        !clear && from > 0 && group.serial - from < static_cast<std::uint64_t>(Show::kHistory);
    if (held) {
        // The first call only brings the scratch screen to the viewer's frame; the second finds
        // what changed since.
        encodeFrameUpdate(&show.picture(from), show.cells(from), group.format, screen, out);
        encodeFrameUpdate(picture, now, group.format, screen, out);
    } else {
        encodeFrameUpdate(picture, now, group.format, screen, out, clear);
    }
    return nullptr;
}

} // namespace zora6
