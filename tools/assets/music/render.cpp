#include "render.h"

#include <algorithm>
#include <fluidsynth.h>

namespace zora6 {

namespace {

// FluidSynth's own log would chatter about sound font details on every build; errors come
// back to us through results instead.
void quietLog(int, const char*, void*) {}

struct SynthHandles {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    ~SynthHandles() {
        if (synth)
            delete_fluid_synth(synth);
        if (settings)
            delete_fluid_settings(settings);
    }
};

// Fixed settings: one thread, our sample rate, the reverb at fixed parameters (deterministic
// in one thread), no chorus, enough polyphony that no voice is ever stolen by timing.
bool makeSynth(SynthHandles& handles, const std::string& soundFont, std::string& error) {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, quietLog, nullptr);
    handles.settings = new_fluid_settings();
    if (!handles.settings) {
        error = "cannot create synth settings";
        return false;
    }
    fluid_settings_t* s = handles.settings;
    fluid_settings_setnum(s, "synth.sample-rate", kSampleRate);
    fluid_settings_setint(s, "synth.cpu-cores", 1);
    fluid_settings_setint(s, "synth.polyphony", 512);
    fluid_settings_setint(s, "synth.lock-memory", 0);
    fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(s, "synth.threadsafe-api", 0);
    fluid_settings_setint(s, "synth.chorus.active", 0);
    fluid_settings_setint(s, "synth.reverb.active", 1);
    fluid_settings_setnum(s, "synth.reverb.room-size", 0.62);
    fluid_settings_setnum(s, "synth.reverb.damp", 0.35);
    fluid_settings_setnum(s, "synth.reverb.width", 0.9);
    fluid_settings_setnum(s, "synth.reverb.level", 0.55);
    fluid_settings_setnum(s, "synth.gain", 0.35);
    handles.synth = new_fluid_synth(s);
    if (!handles.synth) {
        error = "cannot create the synth";
        return false;
    }
    if (fluid_synth_sfload(handles.synth, soundFont.c_str(), 1) == FLUID_FAILED) {
        error = "cannot load sound font " + soundFont;
        return false;
    }
    return true;
}

void applyEvent(fluid_synth_t* synth, const MidiEvent& e) {
    switch (e.kind) {
    case EventKind::NoteOn: fluid_synth_noteon(synth, e.channel, e.data1, e.data2); break;
    case EventKind::NoteOff: fluid_synth_noteoff(synth, e.channel, e.data1); break;
    case EventKind::Control: fluid_synth_cc(synth, e.channel, e.data1, e.data2); break;
    case EventKind::Program:
        fluid_synth_bank_select(synth, e.channel, e.bank);
        fluid_synth_program_change(synth, e.channel, e.data1);
        break;
    }
}

// Renders frames [from, to) of the synth into the interleaved buffer.
void renderFrames(fluid_synth_t* synth, std::vector<float>& out, std::int64_t from,
                  std::int64_t to) {
    constexpr std::int64_t kChunk = 4096; // frames per call
    while (from < to) {
        const int n = static_cast<int>(std::min(kChunk, to - from));
        float* base = out.data() + 2 * from;
        fluid_synth_write_float(synth, n, base, 0, 2, base, 1, 2);
        from += n;
    }
}

// xorshift32: white noise that is the same on every run.
float nextNoise(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(static_cast<std::int32_t>(state)) * (1.0f / 2147483648.0f);
}

} // namespace

bool renderScore(const Score& score, const std::string& soundFont, std::vector<float>& out,
                 std::string& error) {
    SynthHandles handles;
    if (!makeSynth(handles, soundFont, error))
        return false;
    std::vector<MidiEvent> events = score.events;
    std::stable_sort(events.begin(), events.end(), [](const MidiEvent& a, const MidiEvent& b) {
        return a.sample != b.sample ? a.sample < b.sample : a.kind < b.kind;
    });
    out.assign(static_cast<std::size_t>(2 * score.length), 0.0f);
    // Each event is sent when exactly the frames before its sample have been written out.
    // FluidSynth computes audio in blocks of 64 frames, so an event takes effect at the start
    // of the synth's next block: at most 1.45 ms late, and the same on every run.
    std::int64_t done = 0;
    for (const MidiEvent& e : events) {
        const std::int64_t at = std::clamp<std::int64_t>(e.sample, 0, score.length);
        renderFrames(handles.synth, out, done, at);
        done = at;
        applyEvent(handles.synth, e);
    }
    renderFrames(handles.synth, out, done, score.length);
    for (const NoiseSweep& sweep : score.sweeps)
        mixNoiseSweep(sweep, out);
    return true;
}

void mixNoiseSweep(const NoiseSweep& sweep, std::vector<float>& stereo) {
    const std::int64_t frames = static_cast<std::int64_t>(stereo.size() / 2);
    const std::int64_t start = std::max<std::int64_t>(sweep.start, 0);
    const std::int64_t end = std::min(sweep.end, frames);
    const double span = static_cast<double>(sweep.end - sweep.start);
    if (end <= start || span <= 0.0)
        return;
    // Chamberlin state-variable filter, band-pass output; its tuning factor is
    // 2 sin(pi f / rate), taken as 2 pi f / rate (close below 6 kHz, and stable with q).
    constexpr double kTwoPiOverRate = 2.0 * 3.14159265358979323846 / kSampleRate;
    constexpr double kDamping = 0.5; // 1/Q: a fairly narrow band
    std::uint32_t noise = 0x5eed2003u;
    double low = 0.0;
    double band = 0.0;
    for (std::int64_t i = start; i < end; ++i) {
        const double u = static_cast<double>(i - sweep.start) / span; // 0 -> 1 over the sweep
        const double hz = sweep.lowHz + (sweep.highHz - sweep.lowHz) * u * u * u;
        const double f = std::min(hz * kTwoPiOverRate, 1.2);
        const double x = nextNoise(noise);
        low += f * band;
        const double high = x - low - kDamping * band;
        band += f * high;
        const float v = static_cast<float>(band * sweep.level * u * u);
        stereo[2 * i] += v;
        stereo[2 * i + 1] += v;
    }
}

} // namespace zora6
