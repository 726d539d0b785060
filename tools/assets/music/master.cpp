#include "master.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

namespace zora6 {

namespace {

constexpr std::size_t kLookAhead = 176;   // frames (4 ms): the limiter's attack
constexpr double kRelease = 1.0 / 6615.0; // per frame: recovers over about 150 ms

// Gain per frame that keeps the frame under ceiling (1 where it already is).
std::vector<float> neededGain(const std::vector<float>& stereo, double gain, double ceiling) {
    const std::size_t frames = stereo.size() / 2;
    std::vector<float> need(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double level =
            gain * std::max(std::fabs(stereo[2 * i]), std::fabs(stereo[2 * i + 1]));
        need[i] = static_cast<float>(level > ceiling ? ceiling / level : 1.0);
    }
    return need;
}

// The smallest need in each window [i, i + kLookAhead]: the gain has to be down by the time
// the loudest frame ahead arrives. Monotonic queue, one pass.
std::vector<float> lookAheadMinimum(const std::vector<float>& need) {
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
std::vector<float> gainEnvelope(const std::vector<float>& minimum) {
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

void applyLimiter(std::vector<float>& stereo, double gain, double ceiling) {
    const std::vector<float> env =
        gainEnvelope(lookAheadMinimum(neededGain(stereo, gain, ceiling)));
    for (std::size_t i = 0; i < env.size(); ++i) {
        const double g = gain * env[i];
        for (int c = 0; c < 2; ++c) {
            const double v = std::clamp(stereo[2 * i + c] * g, -ceiling, ceiling);
            stereo[2 * i + c] = static_cast<float>(v);
        }
    }
}

// A biquad section y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 (direct form I).
struct Biquad {
    double b0, b1, b2, a1, a2;
};

// The two stages of the K weighting, made for the sample rate from their analogue shapes
// (bilinear transform): a +4 dB shelf above 1.7 kHz for the head, and a high-pass at 38 Hz.
Biquad headShelf(int sampleRate) {
    const double k = std::tan(3.14159265358979 * 1681.974450955533 / sampleRate);
    const double q = 0.7071752369554196;
    const double vh = std::pow(10.0, 3.999843853973347 / 20.0),
                 vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

Biquad lowCut(int sampleRate) {
    const double k = std::tan(3.14159265358979 * 38.13547087602444 / sampleRate);
    const double q = 0.5003270373238773;
    const double a0 = 1.0 + k / q + k * k;
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

// The K-weighted square of every frame, both channels summed.
std::vector<double> weightedPower(const std::vector<float>& stereo, int sampleRate) {
    const std::size_t frames = stereo.size() / 2;
    std::vector<double> power(frames, 0.0);
    const Biquad stages[2] = {headShelf(sampleRate), lowCut(sampleRate)};
    for (int c = 0; c < 2; ++c) {
        double x1[2] = {0, 0}, x2[2] = {0, 0}, y1[2] = {0, 0}, y2[2] = {0, 0};
        for (std::size_t i = 0; i < frames; ++i) {
            double v = stereo[2 * i + c];
            for (int s = 0; s < 2; ++s) {
                const Biquad& f = stages[s];
                const double y =
                    f.b0 * v + f.b1 * x1[s] + f.b2 * x2[s] - f.a1 * y1[s] - f.a2 * y2[s];
                x2[s] = x1[s];
                x1[s] = v;
                y2[s] = y1[s];
                y1[s] = y;
                v = y;
            }
            power[i] += v * v;
        }
    }
    return power;
}

double loudnessOf(double meanPower) {
    return -0.691 + 10.0 * std::log10(std::max(meanPower, 1e-30));
}

} // namespace

double integratedLoudness(const std::vector<float>& stereo, int sampleRate) {
    const std::vector<double> power = weightedPower(stereo, sampleRate);
    const std::size_t step = static_cast<std::size_t>(sampleRate) / 10, block = 4 * step;
    // Running sums over the 100 ms steps; a block is four steps.
    std::vector<double> steps;
    for (std::size_t at = 0; at + step <= power.size(); at += step) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + step; ++i)
            sum += power[i];
        steps.push_back(sum);
    }
    std::vector<double> blocks;
    for (std::size_t s = 0; s + 4 <= steps.size(); ++s)
        blocks.push_back((steps[s] + steps[s + 1] + steps[s + 2] + steps[s + 3]) /
                         static_cast<double>(block));
    const auto gatedMean = [&](double gate) {
        double sum = 0.0;
        int count = 0;
        for (const double b : blocks)
            if (loudnessOf(b) > gate) {
                sum += b;
                ++count;
            }
        return count ? sum / count : 0.0;
    };
    const double absolute = gatedMean(-70.0);
    if (absolute <= 0.0)
        return -70.0;
    return loudnessOf(gatedMean(loudnessOf(absolute) - 10.0));
}

Levels measureLevels(const std::vector<float>& stereo) {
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
void removeDc(std::vector<float>& stereo) {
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
// rounds: each one corrects the gain by the loudness the previous round missed by.
void masterTrack(std::vector<float>& stereo, int sampleRate, double targetLufs, double ceiling) {
    removeDc(stereo);
    const double before = integratedLoudness(stereo, sampleRate);
    if (before <= -70.0)
        return;
    double gain = std::pow(10.0, (targetLufs - before) / 20.0);
    for (int round = 0; round < 3; ++round) {
        std::vector<float> trial = stereo;
        applyLimiter(trial, gain, ceiling);
        const double reached = integratedLoudness(trial, sampleRate);
        if (reached <= -70.0)
            break;
        gain *= std::pow(10.0, (targetLufs - reached) / 20.0);
    }
    applyLimiter(stereo, gain, ceiling);
}

} // namespace zora6
