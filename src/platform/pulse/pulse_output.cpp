#include "platform/pulse/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/show_signals.h"
#include "platform/time.h"

namespace zora6 {

namespace {

// The server keeps about four seconds of the track queued (with ADJUST_LATENCY the total
// latency, its own buffer included) and asks for more when a second of it has played: one write
// of 176 KB a second at 44.1 kHz, with the Vorbis decode the sound thread's only work. Each
// write's decode starts with caches the show's frames have evicted: 4000/1000 ms took 0.245 %
// of a core where 2000/500 ms took 0.26 % (the same run; 1000/250 ms 0.35-0.39 %, 400/100 ms
// 0.44 % and a 1024-frame device buffer refilled in small pieces 1.4 % in earlier ones). The
// queue's length is latency the show never sees, since the position is what the server says is
// being heard; a rewind replaces what is queued from just after the sample being heard,
// decoding up to about three seconds at once (8 ms).
constexpr int kTargetMs = 4000;
constexpr int kRequestMs = 1000;
// Playing starts once this much is queued, not the whole queue; and the stream starts with a
// short queue (the first write about 0.2 s of the track, a millisecond's decode), grown to the
// whole at its second write, when the first frame, which waits for the first sample heard, is
// out: a first write of the whole queue decoded 1.7 s first (4.5 ms).
constexpr int kStartMs = 50;
constexpr int kStartTargetMs = 500;
constexpr int kStartRequestMs = 125;
// What was written stays at hand this long, more than the queue holds, so that a rewind can
// fade out the frames the listener is about to hear.
constexpr int kHistoryMs = 6000;
// A position asked for again within this long (us) is the last answer again.
constexpr std::uint64_t kReaskMicros = 500;
// While the stream plays, the server's time is read at most this often (us) and carried on the
// monotonic clock in between, as libpulse's own interpolation does: each read takes the loop's
// lock (held by the sound thread while it decodes), a round of libpulse's checks and a getpid
// call, 25 times a second when asked every frame. Two clocks 100 ppm apart drift 50 us in 0.5 s.
constexpr std::uint64_t kServerReadMicros = 500000;
// A timing report of the server's older than this (us) is not carried on (reports come at
// least every 1.5 s while the stream plays).
constexpr std::int64_t kReportAgeLimitMicros = 5000000;
// A rewind replaces the queue from this long after the sample being heard: the time for the
// write to reach the server's queue (a sink that has rendered further is rewound by the server).
constexpr int kRewriteMarginMs = 20;
// A server that accepts the connection but does not finish it within this is given up.
constexpr std::uint64_t kConnectWaitMicros = 500000;

// The connection to the server: libpulse's threaded main loop (one thread, which runs every
// callback with the loop's lock held) and the context on it.
struct Connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
};

Connection pending; // made by connectPulse, taken over by the output openPulseOutput makes

void signalLoop(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Ends a connection: the loop's thread stopped first, so that no callback runs during the rest.
void closeConnection(Connection& connection) {
    if (!connection.loop)
        return;
    pa_threaded_mainloop_stop(connection.loop);
    if (connection.context) {
        pa_context_disconnect(connection.context);
        pa_context_unref(connection.context);
    }
    pa_threaded_mainloop_free(connection.loop);
    connection = Connection{};
}

bool startLoop(pa_threaded_mainloop* loop) {
    bool started = false;
    posix::startWithoutTerminalSignals([&] { started = pa_threaded_mainloop_start(loop) >= 0; });
    return started;
}

std::uint64_t usecToFrames(pa_usec_t usec, int rate) {
    return static_cast<std::uint64_t>(usec) * static_cast<std::uint64_t>(rate) / 1000000u;
}

class PulseOutput final : public SoundOutput {
public:
    PulseOutput(Connection made, int mixRate)
        : connection(made), mix(mixRate),
          history(static_cast<std::size_t>(mixRate) * kHistoryMs / 1000 * kOutputChannels) {
        pa_context_set_state_callback(connection.context, onContextState, this);
    }

    ~PulseOutput() override {
        pa_threaded_mainloop_lock(connection.loop);
        pa_context_set_state_callback(connection.context, nullptr, nullptr);
        dropStream();
        pa_threaded_mainloop_unlock(connection.loop);
        closeConnection(connection);
    }

    int rate() const override { return mix; }

    void attach(TrackDecoder* next) override {
        forgetPosition();
        pa_threaded_mainloop_lock(connection.loop);
        decoder = next;
        // The track's first frame is the next one written.
        restartFrame = writtenFrames;
        pa_threaded_mainloop_unlock(connection.loop);
    }

    void play() override {
        forgetPosition();
        pa_threaded_mainloop_lock(connection.loop);
        if (!stream && whyLost.empty())
            startStream();
        pa_threaded_mainloop_unlock(connection.loop);
    }

    std::uint32_t positionMs() override {
        // A pass of the show's loop asks a few times within microseconds: those get the same
        // answer, without the lock that the sound thread holds while it decodes.
        const std::uint64_t asked = monotonicMicros();
        if (answeredAtMicros != 0 && asked - answeredAtMicros < kReaskMicros)
            return answeredMs;
        if (readRunning && asked - readAtMicros < kServerReadMicros)
            return answer(carriedMs(asked), asked);
        pa_threaded_mainloop_lock(connection.loop);
        const std::uint64_t now = monotonicMicros();
        std::uint64_t at = 0;
        if (whyLost.empty() && stream && heardFrame(at)) {
            heardMs = at > restartFrame
                          ? (at - restartFrame) * 1000u / static_cast<std::uint64_t>(mix)
                          : 0;
            heardAtMicros = now;
            // Running when the server's time has moved on since the last read: not before the
            // stream starts, nor while the server has stopped it.
            readRunning = readAtMicros != 0 && at > readFrame;
            readFrame = at;
            readRestart = restartFrame;
            readAtMicros = now;
        } else if (!whyLost.empty()) {
            // Gone: the show goes on from the last position the server gave, on the clock.
            if (heardAtMicros == 0)
                heardAtMicros = now;
            heardMs += (now - heardAtMicros) / 1000u;
            heardAtMicros += (now - heardAtMicros) / 1000u * 1000u;
            readRunning = false;
        }
        const auto ms = static_cast<std::uint32_t>(heardMs);
        pa_threaded_mainloop_unlock(connection.loop);
        return answer(ms, asked);
    }

    void rewind() override {
        forgetPosition();
        pa_threaded_mainloop_lock(connection.loop);
        if (decoder && !rewriteQueue())
            restartFrame = writtenFrames + static_cast<std::uint64_t>(decoder->rewind());
        if (!whyLost.empty()) {
            heardMs = 0;
            heardAtMicros = monotonicMicros();
        }
        pa_threaded_mainloop_unlock(connection.loop);
    }

    std::string lost() override {
        pa_threaded_mainloop_lock(connection.loop);
        std::string why = whyLost;
        pa_threaded_mainloop_unlock(connection.loop);
        return why;
    }

private:
    // The frame being heard now, counted from the stream's start; false when the server has
    // given no time yet. From the server's last timing report, carried on from the moment the
    // server made it (its clock is this machine's), and never past the frames written:
    // libpulse's own time (pa_stream_get_time) dates a report by when this process took it in
    // and smooths over the reports, so a process kept from its core had it 10-20 ms behind (a
    // loop of higher priority on the core) to 60-115 ms (the loop at nice -19) for seconds. The
    // library's time where a report cannot be dated so: clocks not shared (a server on another
    // machine), the stream not playing, a report from the future or older than
    // kReportAgeLimitMicros. Loop locked.
    bool heardFrame(std::uint64_t& frame) {
        const pa_timing_info* report = pa_stream_get_timing_info(stream);
        if (report != nullptr && report->synchronized_clocks && report->playing &&
            !report->read_index_corrupt && report->read_index >= 0) {
            timeval now{};
            gettimeofday(&now, nullptr);
            const std::int64_t age =
                (static_cast<std::int64_t>(now.tv_sec) - report->timestamp.tv_sec) * 1000000 +
                (static_cast<std::int64_t>(now.tv_usec) - report->timestamp.tv_usec);
            const auto read = static_cast<std::uint64_t>(report->read_index) / kBytesPerFrame;
            const std::uint64_t queued = usecToFrames(report->sink_usec, mix);
            if (age >= 0 && age < kReportAgeLimitMicros && read >= queued) {
                frame = std::min(writtenFrames, read - queued +
                                                    static_cast<std::uint64_t>(age) *
                                                        static_cast<std::uint64_t>(mix) / 1000000u);
                return true;
            }
        }
        pa_usec_t usec = 0;
        if (pa_stream_get_time(stream, &usec) != 0)
            return false;
        frame = usecToFrames(usec, mix);
        return true;
    }

    // The position from the last read of the server's time, carried on the clock to `now`.
    std::uint32_t carriedMs(std::uint64_t now) const {
        const std::uint64_t at =
            readFrame + (now - readAtMicros) * static_cast<std::uint64_t>(mix) / 1000000u;
        return static_cast<std::uint32_t>(
            at > readRestart ? (at - readRestart) * 1000u / static_cast<std::uint64_t>(mix) : 0);
    }

    // An answer never goes back: a read of the server's time may come a little behind the
    // position carried on the clock before it.
    std::uint32_t answer(std::uint32_t ms, std::uint64_t asked) {
        answeredMs = std::max(ms, answeredAtMicros != 0 ? answeredMs : 0u);
        answeredAtMicros = asked;
        return answeredMs;
    }

    // The next position is read from the server afresh, and may be below the last answer (a
    // new track, a rewind).
    void forgetPosition() {
        answeredAtMicros = 0;
        readAtMicros = 0;
        readRunning = false;
    }

    // Loop locked from here on.
    void startStream() {
        const pa_sample_spec format{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(mix),
                                    kOutputChannels};
        stream = pa_stream_new(connection.context, "zora6", &format, nullptr);
        if (!stream) {
            loseServer();
            return;
        }
        pa_stream_set_state_callback(stream, onStreamState, this);
        pa_stream_set_write_callback(stream, onWrite, this);
        pa_stream_set_started_callback(stream, onStarted, this);
        const pa_buffer_attr attributes = queueOf(kStartTargetMs, kStartRequestMs);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        writeCalls = 0;
        if (pa_stream_connect_playback(stream, nullptr, &attributes, flags, nullptr, nullptr) < 0)
            loseServer();
    }

    // The stream's queue: about targetMs of the track, more asked for when requestMs has played.
    pa_buffer_attr queueOf(int targetMs, int requestMs) const {
        const pa_sample_spec format{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(mix),
                                    kOutputChannels};
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(
            pa_usec_to_bytes(static_cast<pa_usec_t>(targetMs) * PA_USEC_PER_MSEC, &format));
        attributes.prebuf =
            static_cast<std::uint32_t>(pa_usec_to_bytes(kStartMs * PA_USEC_PER_MSEC, &format));
        attributes.minreq = static_cast<std::uint32_t>(
            pa_usec_to_bytes(static_cast<pa_usec_t>(requestMs) * PA_USEC_PER_MSEC, &format));
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        return attributes;
    }

    // At the stream's second write, the short queue it started with grows to the whole: the
    // server asks for the rest at once.
    void growQueue() {
        if (++writeCalls != 2)
            return;
        const pa_buffer_attr attributes = queueOf(kTargetMs, kRequestMs);
        if (pa_operation* asked = pa_stream_set_buffer_attr(stream, &attributes, nullptr, nullptr))
            pa_operation_unref(asked);
    }

    void dropStream() {
        if (!stream)
            return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_started_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    // The server stopped playing the stream: the position runs on from the last one it gave.
    // While the connection holds, the server refused or ended the stream itself (no sink, a
    // sink that went away).
    void loseServer() {
        if (!whyLost.empty())
            return;
        const bool connected = PA_CONTEXT_IS_GOOD(pa_context_get_state(connection.context));
        whyLost = std::string(connected ? "the PulseAudio server stopped the stream ("
                                        : "the PulseAudio server went away (") +
                  pa_strerror(pa_context_errno(connection.context)) + ")";
    }

    std::uint64_t historyFrames() const { return history.size() / kOutputChannels; }

    // Frame `frame` of the stream as written, while the history holds it.
    std::int16_t* written(std::uint64_t frame) {
        return &history[static_cast<std::size_t>(frame % historyFrames()) * kOutputChannels];
    }

    // In at most two copies: up to the history's end, then on from its start. Of more frames
    // than the history holds, only the newest stay.
    void remember(std::uint64_t frame, const std::int16_t* samples, int frames) {
        const std::uint64_t length = historyFrames();
        const std::uint64_t count = static_cast<std::uint64_t>(std::max(frames, 0));
        const std::uint64_t dropped = count > length ? count - length : 0;
        samples += static_cast<std::size_t>(dropped) * kOutputChannels;
        frame += dropped;
        for (std::uint64_t left = count - dropped; left > 0;) {
            const std::uint64_t at = frame % length;
            const std::uint64_t span = std::min(left, length - at);
            std::memcpy(&history[static_cast<std::size_t>(at) * kOutputChannels], samples,
                        static_cast<std::size_t>(span) * kBytesPerFrame);
            samples += static_cast<std::size_t>(span) * kOutputChannels;
            frame += span;
            left -= span;
        }
    }

    // The rewind without waiting for the queue to play out: from just after the frame being
    // heard, the queued frames are written again as the decoder's faded-out old position (the
    // same frames, falling to silence) and the track's start. False, with nothing done, when
    // too little is queued for the fade (the rewind then follows the queue).
    bool rewriteQueue() {
        std::uint64_t heard = 0;
        if (!stream || !whyLost.empty() || !heardFrame(heard))
            return false;
        const std::uint64_t from =
            heard + static_cast<std::uint64_t>(mix) * kRewriteMarginMs / 1000;
        const int fade = std::clamp(mix * kRewindFadeMs / 1000, 1, kMaxFadeFrames);
        if (from + static_cast<std::uint64_t>(fade) > writtenFrames ||
            writtenFrames - from >= historyFrames())
            return false;
        std::array<std::int16_t, kMaxFadeFrames * kOutputChannels> next{};
        for (int i = 0; i < fade; ++i)
            std::memcpy(&next[static_cast<std::size_t>(i) * kOutputChannels],
                        written(from + static_cast<std::uint64_t>(i)), kBytesPerFrame);
        restartFrame = from + static_cast<std::uint64_t>(decoder->rewind(next.data(), fade));
        const std::uint64_t end = writtenFrames;
        writtenFrames = from;
        write(static_cast<std::size_t>(end - from) * kBytesPerFrame, PA_SEEK_ABSOLUTE);
        return true;
    }

    // What the server asks for, in as few pieces as its memory blocks allow; the first piece
    // at writtenFrames itself when seek is PA_SEEK_ABSOLUTE (a rewrite of the queue).
    void write(std::size_t bytes, pa_seek_mode_t seek = PA_SEEK_RELATIVE) {
        while (bytes >= static_cast<std::size_t>(kBytesPerFrame)) {
            void* data = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(stream, &data, &size) < 0 || !data)
                return;
            size = std::min(size, bytes) / kBytesPerFrame * kBytesPerFrame;
            if (size == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            const int frames = static_cast<int>(size / kBytesPerFrame);
            auto* samples = static_cast<std::int16_t*>(data);
            if (decoder) {
                decoder->read(samples, frames);
            } else {
                std::memset(data, 0, size);
                restartFrame = writtenFrames + static_cast<std::uint64_t>(frames);
            }
            remember(writtenFrames, samples, frames);
            const auto offset = seek == PA_SEEK_ABSOLUTE
                                    ? static_cast<std::int64_t>(writtenFrames) * kBytesPerFrame
                                    : 0;
            if (pa_stream_write(stream, data, size, nullptr, offset, seek) < 0)
                return;
            seek = PA_SEEK_RELATIVE;
            writtenFrames += static_cast<std::uint64_t>(frames);
            bytes -= size;
        }
    }

    static void onWrite(pa_stream*, std::size_t bytes, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        output->write(bytes);
        output->growQueue();
    }

    // Playing has begun: the position runs from the next timing the server gives, asked for
    // now rather than at the next automatic update (the first frame waits for it).
    static void onStarted(pa_stream* s, void*) {
        if (pa_operation* asked = pa_stream_update_timing_info(s, nullptr, nullptr))
            pa_operation_unref(asked);
    }

    static void onStreamState(pa_stream* s, void* self) {
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            static_cast<PulseOutput*>(self)->loseServer();
    }

    static void onContextState(pa_context* c, void* self) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            static_cast<PulseOutput*>(self)->loseServer();
    }

    Connection connection;
    int mix;
    pa_stream* stream = nullptr;
    TrackDecoder* decoder = nullptr;
    int writeCalls = 0;              // the server's requests for frames since the stream started
    std::uint64_t writtenFrames = 0; // frames written to the stream since it started
    std::uint64_t restartFrame = 0;  // of them, where the track's first frame (or restart) is
    // positionMs's last answer and when it was asked (0: none to reuse); only the thread that
    // asks for positions touches them.
    std::uint32_t answeredMs = 0;
    std::uint64_t answeredAtMicros = 0;
    // The last read of the server's time: the frame being heard, restartFrame then, when, and
    // whether the stream was running (the time moved on since the read before); the same thread.
    std::uint64_t readFrame = 0;
    std::uint64_t readRestart = 0;
    std::uint64_t readAtMicros = 0;
    bool readRunning = false;
    std::uint64_t heardMs = 0; // the last position, and when it was taken
    std::uint64_t heardAtMicros = 0;
    std::string whyLost;
    std::vector<std::int16_t> history; // the last frames written, frame f at f % its length
};

} // namespace

void connectPulse() {
    if (pending.loop)
        return;
    pending.loop = pa_threaded_mainloop_new();
    if (!pending.loop)
        return;
    pa_threaded_mainloop_set_name(pending.loop, "zora6-pulse");
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "zora6");
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    pending.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(pending.loop),
                                                   "zora6", properties);
    pa_proplist_free(properties);
    if (!pending.context) {
        closeConnection(pending);
        return;
    }
    pa_context_set_state_callback(pending.context, signalLoop, pending.loop);
    if (pa_context_connect(pending.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        !startLoop(pending.loop))
        closeConnection(pending);
}

std::unique_ptr<SoundOutput> openPulseOutput(int mixRate) {
    connectPulse();
    if (!pending.loop)
        return nullptr;
    const std::uint64_t giveUp = monotonicMicros() + kConnectWaitMicros;
    pa_threaded_mainloop_lock(pending.loop);
    pa_context_state_t state = pa_context_get_state(pending.context);
    while (PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_READY && monotonicMicros() < giveUp) {
        pa_threaded_mainloop_unlock(pending.loop);
        sleepMillis(1);
        pa_threaded_mainloop_lock(pending.loop);
        state = pa_context_get_state(pending.context);
    }
    if (state != PA_CONTEXT_READY) {
        pa_threaded_mainloop_unlock(pending.loop);
        closeConnection(pending);
        return nullptr;
    }
    pa_threaded_mainloop* loop = pending.loop;
    auto output = std::make_unique<PulseOutput>(pending, mixRate);
    pending = Connection{};
    pa_threaded_mainloop_unlock(loop);
    return output;
}

} // namespace zora6
