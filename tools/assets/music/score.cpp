/*
 * Turns short text notations for chords, melodies, drums, bass lines and arpeggios into timed MIDI
 * events in a Score. The play functions walk their text in beats, let Part convert beats to
 * seconds, and hand notes to addNote, which converts seconds to sample positions. Events are
 * appended in call order, not time order, so a reader of the score has to sort them. Velocities
 * pass through humanise, whose state is shared by all parts, so the order of the play calls is
 * part of the result.
 */
#include "score.h"

#include <algorithm>
#include <cstring>

namespace zora6 {

namespace {

// Velocity variation: a fixed linear congruential sequence, so every run writes the same score.
std::uint32_t humaniseState = 0x2003u;

int clampMidi(int value) { return std::clamp(value, 0, 127); }

// Pitch class of a note letter (C D E F G A B), -1 for anything else.
int letterPitchClass(char letter) {
    switch (letter) {
    case 'C': return 0;
    case 'D': return 2;
    case 'E': return 4;
    case 'F': return 5;
    case 'G': return 7;
    case 'A': return 9;
    case 'B': return 11;
    default: return -1;
    }
}

// A plain decimal number ("2", "0.5", "1.25") at text; advances text past it.
double readNumber(const char*& text) {
    // Without digits the value is 0, so "C:" means a length of 0, and a sign or an exponent is not
    // read. "1.25" builds up as 1 + 2 * 0.1 + 5 * 0.01.
    double value = 0.0;
    while (*text >= '0' && *text <= '9')
        value = value * 10.0 + (*text++ - '0');
    if (*text == '.') {
        ++text;
        double scale = 0.1;
        while (*text >= '0' && *text <= '9') {
            value += scale * (*text++ - '0');
            scale *= 0.1;
        }
    }
    return value;
}

// Tones are semitones above the root, and only the first count entries are meaningful; 14 is a
// ninth, an octave above the second.
struct Quality {
    const char* suffix;
    int tones[5];
    int count;
};

// Longest suffixes first, so that "m7" is not read as "m" followed by rubbish.
constexpr Quality kQualities[] = {
    {"7sus4", {0, 5, 7, 10}, 4}, {"madd9", {0, 3, 7, 14}, 4}, {"maj7", {0, 4, 7, 11}, 4},
    {"add9", {0, 4, 7, 14}, 4},  {"sus2", {0, 2, 7}, 3},      {"sus4", {0, 5, 7}, 3},
    {"m7", {0, 3, 7, 10}, 4},    {"7", {0, 4, 7, 10}, 4},     {"m", {0, 3, 7}, 3},
    {"", {0, 4, 7}, 3},
};

// One whitespace- or '|'-separated token of a notation string into buf; false at the end.
bool nextToken(const char*& text, char* buf, std::size_t size) {
    while (*text == ' ' || *text == '|' || *text == '\n')
        ++text;
    if (!*text)
        return false;
    std::size_t n = 0;
    while (*text && *text != ' ' && *text != '|' && *text != '\n') {
        // Characters beyond the buffer are read but dropped, so an overlong token is cut short
        // instead of being split into two tokens.
        if (n + 1 < size)
            buf[n++] = *text;
        ++text;
    }
    buf[n] = 0;
    return true;
}

constexpr int kMaxSpread = 3 * 5; // three octaves of at most five tones

// The chord's tones from low upwards over three octaves, sorted, without repeats.
int spreadTones(const Chord& chord, int low, int (&keys)[kMaxSpread]) {
    // The clamp keeps the loops below within the kMaxSpread entries of keys, whatever count the
    // chord holds.
    const int tones = std::clamp(chord.count, 0, 5);
    int n = 0;
    for (int octave = 0; octave < 3; ++octave)
        for (int i = 0; i < tones; ++i)
            keys[n++] = keyAbove(chord.root + chord.tones[i], low) + 12 * octave;
    // Insertion sort, dropping repeats (a ninth an octave up meets the next octave's second).
    int kept = 0;
    // The sort works in place: kept never exceeds i, so only entries already read are overwritten.
    // keyAbove folds every tone into the octave from low, so Cadd9 from 60 comes in as 60, 64, 67,
    // 62 and its lowest octave ends up as 60, 62, 64, 67.
    for (int i = 0; i < n; ++i) {
        const int key = keys[i];
        int j = kept;
        while (j > 0 && keys[j - 1] > key)
            --j;
        if (j > 0 && keys[j - 1] == key)
            continue;
        for (int m = kept; m > j; --m)
            keys[m] = keys[m - 1];
        keys[j] = key;
        ++kept;
    }
    return kept;
}

} // namespace

// Rounds to the nearest frame. The cast cuts towards zero, so negative times need the half
// subtracted: -10.6 becomes -11.1 and then -11, where adding it would give -10.
std::int64_t toSample(double seconds) {
    const double frames = seconds * kSampleRate;
    return static_cast<std::int64_t>(frames < 0 ? frames - 0.5 : frames + 0.5);
}

// Never fails: an unknown letter or suffix falls back to the major intervals 4 and 7, in the
// second case on the root already read. "Bbm7" starts from B = 11, the flat makes it 10, and "m7"
// selects 0, 3, 7, 10.
Chord parseChord(const char* name) {
    Chord chord;
    const int letter = letterPitchClass(name[0]);
    if (letter < 0) {
        chord.tones[1] = 4;
        chord.tones[2] = 7;
        chord.count = 3;
        return chord;
    }
    const char* rest = name + 1;
    int root = letter;
    if (*rest == '#') {
        ++root;
        ++rest;
    } else if (*rest == 'b') {
        --root;
        ++rest;
    }
    // Wraps the accidentals at the octave: "Cb" gives -1 and becomes 11, "B#" gives 12 and becomes
    // 0.
    chord.root = (root + 12) % 12;
    for (const Quality& quality : kQualities) {
        if (std::strcmp(rest, quality.suffix) == 0) {
            std::copy(quality.tones, quality.tones + quality.count, chord.tones);
            chord.count = quality.count;
            return chord;
        }
    }
    chord.tones[1] = 4;
    chord.tones[2] = 7;
    chord.count = 3;
    return chord;
}

// Lays the chords end to end. A length after a colon holds for that chord alone; the next one
// without a colon is a full bar again. With firstBeat 0 and 4 beats per bar, "Am F:2 G:2" gives
// spans at beats 0, 4 and 6, with lengths 4, 2 and 2.
std::vector<ChordSpan> parseProgression(const char* text, double firstBeat, double beatsPerBar) {
    std::vector<ChordSpan> spans;
    double beat = firstBeat;
    char token[32];
    while (nextToken(text, token, sizeof token)) {
        char* colon = std::strchr(token, ':');
        double length = beatsPerBar;
        if (colon) {
            *colon = 0;
            const char* number = colon + 1;
            length = readNumber(number);
        }
        spans.push_back({parseChord(token), beat, length});
        beat += length;
    }
    return spans;
}

// Gives the lowest key at or above low with this pitch class, so the result lies in low..low + 11.
// For pitch class 0 and low 57, lowPc is 9 and the step is (0 - 9 + 12) % 12 = 3, giving 60. The
// double modulo is needed because % keeps the sign of a negative operand.
int keyAbove(int pitchClass, int low) {
    const int pc = ((pitchClass % 12) + 12) % 12;
    const int lowPc = ((low % 12) + 12) % 12;
    return low + (pc - lowPc + 12) % 12;
}

void addNote(Score& score, int channel, double from, double to, int key, int velocity) {
    const std::int64_t start = toSample(from);
    // A span that is empty or reversed still lasts one frame, so the note-off always falls after
    // its note-on.
    const std::int64_t end = std::max(toSample(to), start + 1);
    const auto ch = static_cast<std::uint8_t>(channel & 15);
    const auto k = static_cast<std::uint8_t>(clampMidi(key));
    score.events.push_back(
        {start, EventKind::NoteOn, ch, k, static_cast<std::uint8_t>(clampMidi(velocity)), 0});
    score.events.push_back({end, EventKind::NoteOff, ch, k, 0, 0});
}

void addControl(Score& score, int channel, double at, int controller, int value) {
    score.events.push_back({toSample(at), EventKind::Control,
                            static_cast<std::uint8_t>(channel & 15),
                            static_cast<std::uint8_t>(clampMidi(controller)),
                            static_cast<std::uint8_t>(clampMidi(value)), 0});
}

void addProgram(Score& score, int channel, double at, int bank, int program) {
    score.events.push_back({toSample(at), EventKind::Program,
                            static_cast<std::uint8_t>(channel & 15),
                            static_cast<std::uint8_t>(clampMidi(program)), 0,
                            static_cast<std::uint16_t>(std::clamp(bank, 0, 16383))});
}

void addControlRamp(Score& score, int channel, int controller, double from, double to, int v0,
                    int v1) {
    // One step per 20 ms, and at least one, which also avoids dividing by zero. A 0.05 s ramp from
    // 0 to 100 has 2 steps and sends 0, 50 and 100; the loop includes the last step, so it ends on
    // v1.
    const int steps = std::max(1, static_cast<int>((to - from) / 0.02));
    for (int i = 0; i <= steps; ++i) {
        const double u = static_cast<double>(i) / steps;
        const double value = v0 + (v1 - v0) * u;
        addControl(score, channel, from + (to - from) * u, controller,
                   static_cast<int>(value + 0.5));
    }
}

// Returns velocity moved by -spread..spread; spread must not be negative. For spread 5 the
// remainder is 0..10 and the result velocity - 5 to velocity + 5. The unsigned multiplication is
// meant to wrap. The upper 16 bits are used because the low bits of such a sequence repeat after
// short periods. Each call advances the state, so one added note shifts the variation of all later
// ones.
int humanise(int velocity, int spread) {
    humaniseState = humaniseState * 1664525u + 1013904223u;
    const int range = 2 * spread + 1;
    return velocity + static_cast<int>((humaniseState >> 16) % static_cast<std::uint32_t>(range)) -
           spread;
}

// Each token is a letter, an optional # or b, an octave and an optional :length, or r for a rest.
// A length stays in force until the next one is given. The returned beat is where the following
// phrase can start.
double playMelody(Score& score, int channel, const Part& part, double beat, int transpose,
                  int velocity, const char* text, double legato) {
    double length = 1.0;
    char token[32];
    while (nextToken(text, token, sizeof token)) {
        const char* p = token;
        int key = -1;
        if (*p == 'r') {
            ++p;
        } else {
            const int letter = letterPitchClass(*p);
            // An unknown letter is skipped without moving the beat, so everything after it comes
            // earlier.
            if (letter < 0)
                continue;
            ++p;
            int pc = letter;
            if (*p == '#') {
                ++pc;
                ++p;
            } else if (*p == 'b') {
                --pc;
                ++p;
            }
            int octave = 0;
            while (*p >= '0' && *p <= '9')
                octave = octave * 10 + (*p++ - '0');
            // Octave 4 starts at middle C: "A4" is 12 * 5 + 9 = 69 before transposing.
            key = 12 * (octave + 1) + pc + transpose;
        }
        if (*p == ':') {
            ++p;
            length = readNumber(p);
        }
        // Legato changes only how long the note sounds; the beat advances by the written length.
        // Rests have key -1 and just take up time.
        if (key >= 0)
            addNote(score, channel, part.at(beat), part.at(beat + length * legato), key,
                    humanise(velocity, 5));
        beat += length;
    }
    return beat;
}

// The pattern repeats until beats is filled: 4 beats in steps of 0.25 are 16 hits or rests, so an
// 8-character pattern plays twice. Key chooses the drum, as channel 9, counted from 0, is General
// MIDI's percussion channel.
void playDrums(Score& score, const Part& part, double beat, double beats, double stepBeats, int key,
               const char* steps, int velocityScale) {
    const std::size_t count = std::strlen(steps);
    if (count == 0 || stepBeats <= 0.0)
        return;
    const int total = static_cast<int>(beats / stepBeats + 0.5);
    for (int i = 0; i < total; ++i) {
        int velocity = 0;
        switch (steps[i % count]) {
        case 'X': velocity = 122; break;
        case 'x': velocity = 98; break;
        case 'o': velocity = 70; break;
        case 'g': velocity = 42; break;
        // Any other character is a silent step; continue goes on with the for loop.
        default: continue;
        }
        const double t = part.at(beat + i * stepBeats);
        // The 0.1 is in seconds, independent of tempo. At a scale of 80, an 'x' gives 98 * 80 /
        // 100 = 78 before the variation of up to 4.
        addNote(score, 9, t, t + 0.1, key, humanise(velocity * velocityScale / 100, 4));
    }
}

void playPads(Score& score, int channel, const Part& part, const std::vector<ChordSpan>& spans,
              int low, int velocity) {
    for (const ChordSpan& span : spans) {
        const double from = part.at(span.beat);
        // A chord ends on the very sample where the next begins. When both share a key, its
        // note-off and note-on coincide, and their order is settled by the sort on kind in
        // renderScore.
        const double to = part.at(span.beat + span.length);
        for (int i = 0; i < span.chord.count; ++i)
            addNote(score, channel, from, to, keyAbove(span.chord.root + span.chord.tones[i], low),
                    humanise(velocity, 3));
    }
}

void playBass(Score& score, int channel, const Part& part, const std::vector<ChordSpan>& spans,
              double stepBeats, const char* steps, int low, int velocity) {
    const std::size_t count = std::strlen(steps);
    if (count == 0 || stepBeats <= 0.0)
        return;
    for (const ChordSpan& span : spans) {
        const int root = keyAbove(span.chord.root, low);
        // The chord's second tone, so T follows the chord: 3 semitones up in a minor chord, 4 in a
        // major one, 5 in a sus4.
        const int third = root + span.chord.tones[1];
        const int total = static_cast<int>(span.length / stepBeats + 0.5);
        int i = 0;
        while (i < total) {
            int key = -1;
            switch (steps[i % count]) {
            case 'R': key = root; break;
            case 'O': key = root + 12; break;
            case 'F': key = root + 7; break;
            case 'T': key = third; break;
            default: break;
            }
            int held = 1;
            // Each '-' lengthens the step before it, but not past the end of the chord. With
            // "R--F" the root is held for 3 steps and stops at 2.85, the gap separating it from
            // the next note. The pattern starts afresh with every chord.
            while (i + held < total && steps[(i + held) % count] == '-')
                ++held;
            if (key >= 0) {
                const double from = part.at(span.beat + i * stepBeats);
                const double to = part.at(span.beat + (i + held - 0.15) * stepBeats);
                addNote(score, channel, from, to, key, humanise(velocity, 6));
            }
            i += held;
        }
    }
}

void playArpeggio(Score& score, int channel, const Part& part, const std::vector<ChordSpan>& spans,
                  double stepBeats, const char* order, int low, int velocity) {
    const std::size_t count = std::strlen(order);
    if (count == 0 || stepBeats <= 0.0)
        return;
    for (const ChordSpan& span : spans) {
        int keys[kMaxSpread];
        const int n = spreadTones(span.chord, low, keys);
        const int total = static_cast<int>(span.length / stepBeats + 0.5);
        for (int i = 0; i < total; ++i) {
            const char c = order[i % count];
            // A digit picks a key counted from the lowest; other characters, and digits beyond the
            // chord's keys, are rests. A triad has 9 keys, so '8' is its highest; C from 60 with
            // "024" plays 60, 67, 76.
            if (c < '0' || c > '9' || c - '0' >= n)
                continue;
            const double from = part.at(span.beat + i * stepBeats);
            // The start is already in seconds, so the step is converted with part.beat; the note
            // fills 90% of it.
            addNote(score, channel, from, from + stepBeats * part.beat * 0.9, keys[c - '0'],
                    humanise(velocity, 6));
        }
    }
}

} // namespace zora6
