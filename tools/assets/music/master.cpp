#include "master.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

namespace zora6 {

namespace {

constexpr std::size_t kLookAhead = 176;      // frames (4 ms): the limiter's attack
constexpr double kRelease = 1.0 / 6615.0;    // per frame: recovers over about 150 ms

// Gain per frame that keeps the frame under ceiling (1 where it already is).
std::vector<float> neededGain(const std::vector<float>& stereo, double gain, double ceiling)
{
    const std::size_t frames = stereo.size() / 2;
    std::vector<float> need(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double level = gain * std::max(std::fabs(stereo[2 * i]), std::fabs(stereo[2 * i + 1]));
        need[i] = static_cast<float>(level > ceiling ? ceiling / level : 1.0);
    }
    return need;
}

// The smallest need in each window [i, i + kLookAhead]: the gain has to be down by the time
// the loudest frame ahead arrives. Monotonic queue, one pass.
std::vector<float> lookAheadMinimum(const std::vector<float>& need)
{
    const std::size_t n = need.size();
    std::vector<float> out(n);
    std::deque<std::size_t> window;
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t last = std::min(n - 1, i + kLookAhead);
        for (; next <= last; ++next) {
            while (!window.empty() && need[window.back()] >= need[next])
                window.pop_back();
            window.push_back(next);
        }
        while (window.front() < i)
            window.pop_front();
        out[i] = need[window.front()];
    }
    return out;
}

// Gain envelope: the windowed minimum averaged over the previous kLookAhead + 1 frames (a
// linear attack that reaches each minimum by its peak), then a slow release that never rises
// above the averaged curve, so no frame ends up over the ceiling.
std::vector<float> gainEnvelope(const std::vector<float>& minimum)
{
    const std::size_t n = minimum.size();
    std::vector<float> env(n);
    double sum = 0.0;
    double held = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += minimum[i];
        if (i > kLookAhead)
            sum -= minimum[i - kLookAhead - 1];
        const double count = static_cast<double>(std::min(i, kLookAhead) + 1);
        held = std::min(sum / count, held + (1.0 - held) * kRelease);
        env[i] = static_cast<float>(held);
    }
    return env;
}

void applyLimiter(std::vector<float>& stereo, double gain, double ceiling)
{
    const std::vector<float> env = gainEnvelope(lookAheadMinimum(neededGain(stereo, gain, ceiling)));
    for (std::size_t i = 0; i < env.size(); ++i) {
        const double g = gain * env[i];
        for (int c = 0; c < 2; ++c) {
            const double v = std::clamp(stereo[2 * i + c] * g, -ceiling, ceiling);
            stereo[2 * i + c] = static_cast<float>(v);
        }
    }
}

} // namespace

Levels measureLevels(const std::vector<float>& stereo)
{
    Levels levels;
    double sum = 0.0;
    for (const float v : stereo) {
        sum += static_cast<double>(v) * v;
        levels.peak = std::max(levels.peak, static_cast<double>(std::fabs(v)));
    }
    if (!stereo.empty())
        levels.rms = std::sqrt(sum / static_cast<double>(stereo.size()));
    return levels;
}

// One-pole high-pass at about 7 Hz per channel: some sound font samples carry a DC offset
// that would otherwise eat into the headroom.
void removeDc(std::vector<float>& stereo)
{
    constexpr double kPole = 0.999;
    for (int c = 0; c < 2; ++c) {
        double previousIn = 0.0;
        double previousOut = 0.0;
        for (std::size_t i = c; i < stereo.size(); i += 2) {
            const double x = stereo[i];
            previousOut = x - previousIn + kPole * previousOut;
            previousIn = x;
            stereo[i] = static_cast<float>(previousOut);
        }
    }
}

// The limiter takes some loudness off the peaks, so the make-up gain is found in a few
// rounds: each one corrects the gain by the RMS the previous round fell short.
void masterTrack(std::vector<float>& stereo, double targetRms, double ceiling)
{
    removeDc(stereo);
    const Levels before = measureLevels(stereo);
    if (before.rms <= 0.0)
        return;
    double gain = targetRms / before.rms;
    for (int round = 0; round < 3; ++round) {
        std::vector<float> trial = stereo;
        applyLimiter(trial, gain, ceiling);
        const double reached = measureLevels(trial).rms;
        if (reached <= 0.0)
            break;
        gain *= targetRms / reached;
    }
    applyLimiter(stereo, gain, ceiling);
}

} // namespace zora6
