// The score: every MIDI event of the track at its sample, plus the few sounds that are made
// by our own synthesis (noise sweeps), and the small notation helpers the composition is
// written with. Times in the helpers are seconds; the score stores samples at kSampleRate.
#pragma once

#include <cstdint>
#include <vector>

namespace zora6 {

constexpr int kSampleRate = 44100; // frames per second of the whole track

// In this order events at the same sample are applied: a note that ends where the next one
// starts is released first, and program and controller changes precede the notes they colour.
enum class EventKind : std::uint8_t { NoteOff, Program, Control, NoteOn };

struct MidiEvent {
    std::int64_t sample = 0; // frames from the track's start
    EventKind kind = EventKind::NoteOn;
    std::uint8_t channel = 0; // 0-15; 9 is the drum channel
    std::uint8_t data1 = 0;   // key, controller number or program number
    std::uint8_t data2 = 0;   // velocity or controller value
    std::uint16_t bank = 0;   // Program only: sound font bank (128 = drum kits)
};

// Band-passed white noise whose centre rises from lowHz to highHz while its level rises from
// 0 to level (linear amplitude, 1.0 = full scale); it stops dead at end: the classic riser.
struct NoiseSweep {
    std::int64_t start = 0;
    std::int64_t end = 0;
    float lowHz = 300.0f;
    float highHz = 6000.0f;
    float level = 0.1f;
};

struct Score {
    std::vector<MidiEvent> events; // in the order written; renderScore sorts a copy
    std::vector<NoiseSweep> sweeps;
    std::int64_t length = 0; // frames of the whole track
};

std::int64_t toSample(double seconds);

// A stretch of the track in one tempo: beat b of the part sounds at start + b * beat seconds.
struct Part {
    double start = 0.0; // seconds
    double beat = 0.5;  // seconds per beat
    double at(double beats) const { return start + beats * beat; }
};

// A chord: pitch class of the root (C = 0) and its tones as semitones above the root.
struct Chord {
    int root = 0;
    int tones[5] = {};
    int count = 0;
};

// A chord of a progression, from beat `beat` of its part for `length` beats.
struct ChordSpan {
    Chord chord;
    double beat = 0.0;
    double length = 4.0;
};

// "Am", "F#m7", "Bbmaj7", "E7sus4", "Dadd9": root letter, optional # or b, quality
// ("", m, 7, m7, maj7, sus2, sus4, 7sus4, add9, madd9). Unknown text gives a major triad on C.
Chord parseChord(const char* name);

// "Am F C G" or "Am:2 F:2 C:4": one chord per bar of beatsPerBar unless ":beats" says
// otherwise, the first starting at firstBeat.
std::vector<ChordSpan> parseProgression(const char* text, double firstBeat, double beatsPerBar);

// The lowest key >= low whose pitch class is pitchClass (any integer, taken modulo 12).
int keyAbove(int pitchClass, int low);

// --- writing events (times in seconds; keys, velocities and values clamped to 0-127)
void addNote(Score& score, int channel, double from, double to, int key, int velocity);
void addControl(Score& score, int channel, double at, int controller, int value);
void addProgram(Score& score, int channel, double at, int bank, int program);
// Controller value moving linearly from v0 at `from` to v1 at `to`, one step every 20 ms.
void addControlRamp(Score& score, int channel, int controller, double from, double to, int v0,
                    int v1);

// Small repeatable velocity variation (-spread..+spread), the same on every run.
int humanise(int velocity, int spread);

// --- notation
// A melody: "A4:1.5 C5:0.5 E5 r:1 | G#4:2" -- note name with octave (C4 = key 60), or r for
// a rest, and an optional ":beats" duration (default: the previous one); '|' is ignored
// (bar lines for the reader). Notes sound for `legato` of their length. Returns the beat after
// the last note.
double playMelody(Score& score, int channel, const Part& part, double beat, int transpose,
                  int velocity, const char* text, double legato = 0.92);

// A drum line: one character per step of stepBeats, repeated to fill `beats`: 'X' accent,
// 'x' normal, 'o' soft, 'g' ghost, anything else silent. velocityScale in percent.
void playDrums(Score& score, const Part& part, double beat, double beats, double stepBeats, int key,
               const char* steps, int velocityScale = 100);

// Held chords, each tone placed in the octave from low upwards.
void playPads(Score& score, int channel, const Part& part, const std::vector<ChordSpan>& spans,
              int low, int velocity);

// A bass line over a progression, steps of stepBeats laid over each chord from its start:
// 'R' root, 'O' root an octave up, 'F' fifth, 'T' third, '-' holds the previous note,
// anything else rests. The root is the one at or above low.
void playBass(Score& score, int channel, const Part& part, const std::vector<ChordSpan>& spans,
              double stepBeats, const char* steps, int low, int velocity);

// An arpeggio over a progression: the chord's tones from low upwards over three octaves,
// numbered 0-9 from the bottom; each digit of `order` is one step of stepBeats, other
// characters rest.
void playArpeggio(Score& score, int channel, const Part& part, const std::vector<ChordSpan>& spans,
                  double stepBeats, const char* order, int low, int velocity);

} // namespace zora6
