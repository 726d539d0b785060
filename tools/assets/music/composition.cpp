#include "composition.h"

#include <initializer_list>
#include <iterator>

namespace zora6 {

namespace {

// MIDI channels, one instrument role each (programs change between parts).
constexpr int kPad = 0;
constexpr int kBass = 1;
constexpr int kLead = 2;
constexpr int kArp = 3;
constexpr int kHit = 4;
constexpr int kStrings = 5;
constexpr int kPiano = 6;
constexpr int kBell = 7;
constexpr int kChoir = 8;
constexpr int kDrums = 9;
constexpr int kTimpani = 10;
constexpr int kBrass = 12;
constexpr int kLeadHigh = 13;

// General MIDI controllers.
constexpr int kVolume = 7;
constexpr int kPan = 10;
constexpr int kExpression = 11;
constexpr int kReverbSend = 91;

// General MIDI drum keys.
constexpr int kKick = 36;
constexpr int kSideStick = 37;
constexpr int kSnare = 38;
constexpr int kClap = 39;
constexpr int kClosedHat = 42;
constexpr int kOpenHat = 46;
constexpr int kCrash = 49;
constexpr int kRide = 51;
constexpr int kCrash2 = 57;
constexpr int kSplash = 55;
constexpr int kTomLow = 45;
constexpr int kTomMid = 47;
constexpr int kTomHigh = 50;
constexpr int kFloorTom = 41;

// General MIDI programs (bank 0) and drum kits (bank 128) of the sound font.
constexpr int kGrandPiano = 0;
constexpr int kRhodes = 4;
constexpr int kCelesta = 8;
constexpr int kMusicBox = 10;
constexpr int kFretless = 35;
constexpr int kSynthBass = 38;
constexpr int kTimpaniProgram = 47;
constexpr int kStringEnsemble = 48;
constexpr int kChoirAahs = 52;
constexpr int kOrchestraHit = 55;
constexpr int kFrenchHorns = 60;
constexpr int kBrassSection = 61;
constexpr int kSquareLead = 80;
constexpr int kSawLead = 81;
constexpr int kWarmPad = 89;
constexpr int kPolysynth = 90;
constexpr int kHaloPad = 94;
constexpr int kStandardKit = 0;
constexpr int kPowerKit = 16;

constexpr double kBeat = 0.4; // seconds: 150 beats per minute

struct Voice {
    int channel;
    int bank;
    int program;
    int volume;
    int pan;
    int reverb;
};

void setVoice(Score& score, double at, const Voice& v) {
    addProgram(score, v.channel, at, v.bank, v.program);
    addControl(score, v.channel, at, kVolume, v.volume);
    addControl(score, v.channel, at, kPan, v.pan);
    addControl(score, v.channel, at, kReverbSend, v.reverb);
    addControl(score, v.channel, at, kExpression, 127);
}

void setVoices(Score& score, double at, std::initializer_list<Voice> voices) {
    for (const Voice& v : voices)
        setVoice(score, at, v);
}

// Held chord from `from` to `to` seconds, tones from low upwards.
void chordAt(Score& score, int channel, double from, double to, const char* name, int low,
             int velocity) {
    const Chord chord = parseChord(name);
    for (int i = 0; i < chord.count; ++i)
        addNote(score, channel, from, to, keyAbove(chord.root + chord.tones[i], low),
                humanise(velocity, 3));
}

void drum(Score& score, double at, int key, int velocity) {
    addNote(score, kDrums, at, at + 0.1, key, velocity);
}

// A full-band accent: orchestra hit chord, kick, crash and a timpani stroke on the root.
void bigHit(Score& score, double at, const char* chordName, int velocity) {
    chordAt(score, kHit, at, at + 0.6, chordName, 57, velocity);
    const Chord chord = parseChord(chordName);
    addNote(score, kHit, at, at + 0.6, keyAbove(chord.root, 45), velocity);
    addNote(score, kTimpani, at, at + 1.2, keyAbove(chord.root, 40), velocity);
    drum(score, at, kKick, velocity);
    drum(score, at, kCrash, velocity - 5);
    drum(score, at, kSplash, velocity - 10);
}

// A snare and tom run over `beats` beats of 16ths, getting louder.
void drumFill(Score& score, const Part& part, double beat, double beats, int fromVelocity,
              int toVelocity) {
    const int steps = static_cast<int>(beats * 4 + 0.5);
    constexpr int kToms[] = {kTomHigh, kTomHigh, kTomMid,   kTomMid,
                             kTomLow,  kTomLow,  kFloorTom, kFloorTom};
    for (int i = 0; i < steps; ++i) {
        const int velocity =
            fromVelocity + (toVelocity - fromVelocity) * i / (steps > 1 ? steps - 1 : 1);
        const double t = part.at(beat + i * 0.25);
        const int key = (i % 2 == 0) ? kSnare : kToms[(i * 8 / steps) % 8];
        drum(score, t, key, humanise(velocity, 3));
    }
}

// Parts start and end on the show's picture changes (seconds): the picture slides to 10.0,
// their accents to 16.4, the build into the title card to 23.6, the landscape with the
// invitation texts to 78.0, the turn into the six scene to 82.0, the drive to 100.0, the
// tower with the credits to 132.0, the figure with the closing words to 169.6, and the
// question mark until the restart at 171.6.

// 0-10 s: pad and low drone fading in; a chime as each of the two logos appears.
void composeIntro(Score& score) {
    const Part intro{0.0, kBeat};
    setVoices(score, 0.0,
              {{kPad, 0, kHaloPad, 84, 64, 90},
               {kStrings, 0, kStringEnsemble, 80, 64, 80},
               {kBell, 0, kCelesta, 100, 76, 100}});
    addControlRamp(score, kPad, kExpression, 0.0, 3.6, 24, 120);
    addControlRamp(score, kStrings, kExpression, 0.0, 4.0, 30, 100);
    chordAt(score, kPad, 0.0, 4.0, "Aadd9", 57, 80);
    chordAt(score, kPad, 4.0, 8.0, "Fmaj7", 57, 80);
    chordAt(score, kPad, 8.0, 9.9, "Gadd9", 55, 80);
    addNote(score, kStrings, 0.0, 8.0, 33, 80);
    addNote(score, kStrings, 0.0, 8.0, 45, 70);
    addNote(score, kStrings, 8.0, 9.9, 31, 80);
    addNote(score, kStrings, 8.0, 9.9, 43, 70);
    playMelody(score, kBell, intro, 0.0, 0, 70, "E5:1 A5:1 B5:1 C6:3");
    playMelody(score, kBell, intro, 10.0, 0, 96, "A5:0.5 E6:0.5 C6:0.5 B5:2.5 A5:1 E5:3");
    playMelody(score, kBell, intro, 20.0, 0, 96, "G5:0.5 D6:0.5 B5:0.5 A5:2");
    // The pictures darken from 7.2 and 8.6 s: the pad breathes down with them.
    addControlRamp(score, kPad, kExpression, 7.2, 8.0, 120, 90);
    addControlRamp(score, kPad, kExpression, 8.6, 9.6, 110, 60);
    score.sweeps.push_back({toSample(8.4), toSample(10.0), 400.0f, 5000.0f, 0.05f});
    // The plain picture at 9.6 s: a snare stroke, then the pickup into the first card.
    playDrums(score, intro, 24.0, 1.0, 0.25, kSnare, "xooX", 70);
}

// 10.0-16.4 s: the cards of the sentence, each hit on its first tick (10.0, 12.2, 13.0,
// 14.2 s) over a pulsing bass that sets the tempo; the plain frames between them (12.0,
// 12.8, 14.0, 15.2 s) get only a closed hi-hat and a side stick, so that the accents land on
// the pictures.
void composeSlideHits(Score& score) {
    const Part hits{10.0, kBeat};
    setVoices(score, 10.0,
              {{kHit, 0, kOrchestraHit, 84, 64, 60},
               {kBrass, 0, kBrassSection, 100, 80, 60},
               {kBass, 0, kSynthBass, 106, 64, 10},
               {kTimpani, 0, kTimpaniProgram, 110, 56, 60},
               {kDrums, 128, kPowerKit, 110, 64, 35},
               {kPad, 0, kWarmPad, 74, 64, 80}});
    struct Card {
        double at;
        const char* chord;
    };
    constexpr Card kCards[] = {{10.0, "Am"}, {12.2, "F"}, {13.0, "G"}, {14.2, "C"}};
    constexpr double kEnd = 16.4;
    for (std::size_t i = 0; i < std::size(kCards); ++i) {
        const Card& c = kCards[i];
        const double next = i + 1 < std::size(kCards) ? kCards[i + 1].at : kEnd;
        bigHit(score, c.at, c.chord, 118);
        chordAt(score, kPad, c.at, next, c.chord, 57, 56);
        const Chord chord = parseChord(c.chord);
        const int root = keyAbove(chord.root, 33);
        // Eighths on the root, every other one an octave up.
        const int eighths = static_cast<int>((next - c.at) / (kBeat / 2) + 0.5);
        for (int e = 0; e < eighths; ++e) {
            const double t = c.at + e * (kBeat / 2);
            addNote(score, kBass, t, t + 0.14, root + 12 * (e % 2), humanise(e == 0 ? 110 : 64, 5));
        }
    }
    for (const double blank : {12.0, 12.8, 14.0, 15.2}) {
        drum(score, blank, kClosedHat, 100);
        drum(score, blank, kSideStick, 90);
    }
    // A hi-hat on the off-beats from 10.2 s, louder every 1.6 s (the marks above keep the
    // downbeats of the plain frames).
    for (int quarter = 0; quarter < 4; ++quarter)
        playDrums(score, hits, quarter * 4.0, 4.0, 0.5, kClosedHat, ".o", 40 + 12 * quarter);
}

// 16.4-23.6 s: the title card fades in (to 20.0) and out (to 23.6). Strings and a timpani
// roll rise to a hit on the dominant at 20.0, then a snare run and a noise riser drive into
// the landscape.
void composeBuildUp(Score& score) {
    const Part build{16.4, kBeat};
    setVoices(score, 16.4, {{kChoir, 0, kChoirAahs, 90, 50, 90}});
    bigHit(score, 16.4, "F", 122);
    addControlRamp(score, kStrings, kExpression, 16.4, 20.0, 60, 124);
    chordAt(score, kStrings, 16.4, 18.2, "F", 48, 90);
    chordAt(score, kStrings, 18.2, 20.0, "G", 50, 96);
    chordAt(score, kChoir, 18.2, 20.0, "G", 55, 80);
    chordAt(score, kPad, 16.4, 18.2, "F", 57, 72);
    chordAt(score, kPad, 18.2, 20.0, "G", 57, 76);
    // The card sparkles in: celesta arpeggios high over the chords.
    playArpeggio(score, kBell, build, parseProgression("F:4.5 G:4.5", 0.0, 4), 0.25,
                 "0246424602464246", 77, 84);
    // Timpani roll in 16ths, crescendo, on F then G.
    for (int i = 0; i < 36; ++i) {
        const double t = build.at(i * 0.25);
        addNote(score, kTimpani, t, t + 0.2, t < 18.2 ? 41 : 43, 40 + i * 2);
    }

    bigHit(score, 20.0, "E", 124);
    addControlRamp(score, kStrings, kExpression, 20.0, 23.4, 90, 127);
    chordAt(score, kStrings, 20.0, 22.0, "Esus4", 52, 100);
    chordAt(score, kStrings, 22.0, 22.8, "E7", 52, 104);
    chordAt(score, kChoir, 20.0, 23.4, "E", 56, 90);
    chordAt(score, kPad, 20.0, 23.4, "E7", 56, 76);
    addNote(score, kBass, 20.0, 23.5, 28, 110);
    // Brass swells under the card, F and G, then the dominant.
    chordAt(score, kBrass, 16.4, 18.2, "F", 53, 92);
    chordAt(score, kBrass, 18.2, 20.0, "G", 55, 100);
    chordAt(score, kBrass, 20.0, 23.4, "E", 52, 104);
    addControlRamp(score, kBrass, kExpression, 16.4, 19.9, 70, 127);
    addControlRamp(score, kBrass, kExpression, 20.0, 23.4, 90, 127);
    // The strings run up the scale (A harmonic minor from E) into the downbeat at 23.6.
    playMelody(score, kStrings, build, 16.0, 0, 112, "E4:0.25 F4 G#4 A4 B4 C5 D5 E5");
    playMelody(score, kStrings, build, 16.0, -12, 104, "E4:0.25 F4 G#4 A4 B4 C5 D5 E5");
    // Snare: quarters, then eighths, then sixteenths.
    playDrums(score, build, 9.0, 4.0, 1.0, kSnare, "x", 80);
    playDrums(score, build, 13.0, 3.0, 0.5, kSnare, "x", 95);
    playDrums(score, build, 16.0, 2.0, 0.25, kSnare, "xxxxxxX.", 110);
    playDrums(score, build, 13.0, 5.0, 1.0, kKick, "x", 100);
    // The riser stops a 16th before the landscape's downbeat, which then hits into the gap.
    score.sweeps.push_back({toSample(20.8), toSample(23.5), 300.0f, 7000.0f, 0.07f});
}

// 23.6-78.0 s, the landscape with the invitation texts: the main theme, 34 bars of 4/4.
// Bars 0-4 while the landscape fades in, theme A (5-12), A with more drums and strings
// (13-20), a B part on the subdominant with a brass counter line (21-28), the theme in
// octaves (29-32) and a fill bar into the turn (33). It builds: A is held back (expression
// 96 of 127), each part after it opens up, and the last adds choir, horns and strings on the
// melody at full expression.
void composeTheme(Score& score) {
    const Part theme{23.6, kBeat};
    auto bar = [](int b) { return 4.0 * b; };
    setVoices(score, 23.6,
              {{kPad, 0, kWarmPad, 82, 64, 80},
               {kArp, 0, kRhodes, 84, 36, 70},
               {kLead, 0, kSawLead, 108, 60, 55},
               {kLeadHigh, 0, kSquareLead, 84, 84, 60},
               {kBrass, 0, kBrassSection, 84, 84, 60},
               {kStrings, 0, kStringEnsemble, 86, 72, 80},
               {kBass, 0, kSynthBass, 96, 64, 10},
               {kDrums, 128, kPowerKit, 90, 64, 35}});
    const auto intro = parseProgression("Am F C G E", bar(0), 4);
    const auto partA = parseProgression("Am F C G Am F G E", bar(5), 4);
    const auto partA2 = parseProgression("Am F C G Am F G E", bar(13), 4);
    const auto partB = parseProgression("Dm Am F C Dm Am E E", bar(21), 4);
    const auto partA3 = parseProgression("Am F C G F", bar(29), 4);

    bigHit(score, 23.6, "Am", 112);
    struct Step {
        int bar, expression;
    };
    for (int channel : {kPad, kArp, kLead, kBass, kDrums, kStrings, kBrass, kLeadHigh})
        for (const Step& step : {Step{5, 96}, Step{13, 106}, Step{21, 116}, Step{29, 127}})
            addControl(score, channel, theme.at(bar(step.bar)), kExpression, step.expression);
    for (const auto* spans : {&intro, &partA, &partA2, &partB, &partA3}) {
        playPads(score, kPad, theme, *spans, 52, 72);
        playArpeggio(score, kArp, theme, *spans, 0.5, "02132435", 57, 74);
    }
    playBass(score, kBass, theme, intro, 0.5, "R-------", 33, 100);
    playBass(score, kBass, theme, partA, 0.5, "R.RR.RO.", 33, 104);
    playBass(score, kBass, theme, partA2, 0.5, "R.RR.RO.", 33, 106);
    playBass(score, kBass, theme, partB, 0.5, "R--RR-O-", 33, 104);
    playBass(score, kBass, theme, partA3, 0.5, "RRORRROR", 33, 108);
    playPads(score, kStrings, theme, partA2, 60, 70);
    playPads(score, kStrings, theme, partB, 60, 78);
    playPads(score, kStrings, theme, partA3, 60, 84);

    // Drums: hats from bar 2, kick from bar 3, a snare build in bar 4.
    playDrums(score, theme, bar(2), 12.0, 0.5, kClosedHat, "ox", 70);
    playDrums(score, theme, bar(3), 4.0, 1.0, kKick, "x", 80);
    playDrums(score, theme, bar(4), 2.0, 0.5, kSnare, "gogo", 100);
    drumFill(score, theme, bar(4) + 2.0, 2.0, 60, 112);
    playDrums(score, theme, bar(4), 4.0, 1.0, kKick, "x", 100);
    const double grooveFrom = bar(5);
    playDrums(score, theme, grooveFrom, bar(16), 0.25, kKick, "X.....x.X.......", 100);
    playDrums(score, theme, grooveFrom, bar(16), 0.25, kSnare, "....X.......X...", 100);
    playDrums(score, theme, grooveFrom, bar(8), 0.25, kClosedHat, "x.o.x.o.x.o.x.o.", 85);
    playDrums(score, theme, bar(13), bar(8), 0.25, kClosedHat, "x.oox.o.x.oox.o.", 90);
    playDrums(score, theme, bar(13), bar(8), 0.25, kOpenHat, "..............o.", 90);
    playDrums(score, theme, bar(21), bar(8), 0.25, kKick, "X.......X.x.....", 100);
    playDrums(score, theme, bar(21), bar(8), 0.25, kSnare, "....X.......X..g", 95);
    playDrums(score, theme, bar(21), bar(8), 0.25, kClap, "............x...", 80);
    playDrums(score, theme, bar(21), bar(8), 0.5, kRide, "xo", 80);
    playDrums(score, theme, bar(29), bar(4), 0.25, kKick, "X...x...X...x...", 105);
    playDrums(score, theme, bar(29), bar(4), 0.25, kSnare, "....X.......X...", 105);
    playDrums(score, theme, bar(29), bar(4), 0.25, kClosedHat, "xoxoxoxoxoxoxoxo", 80);
    playDrums(score, theme, bar(29), bar(4), 0.25, kOpenHat, "..x...x...x...x.", 80);
    for (int b : {5, 13, 21, 29})
        drum(score, theme.at(bar(b)), kCrash, 110);
    drumFill(score, theme, bar(12) + 3.0, 1.0, 70, 100);
    drumFill(score, theme, bar(20) + 2.0, 2.0, 70, 110);
    drumFill(score, theme, bar(28) + 2.0, 2.0, 70, 115);
    drum(score, theme.at(bar(33)), kCrash2, 115);
    playDrums(score, theme, bar(33), 2.0, 0.5, kKick, "x", 105);
    drumFill(score, theme, bar(33) + 2.0, 2.0, 80, 122);

    constexpr const char* kMelodyA =
        "A4:1.5 C5:0.5 E5:1 D5:0.5 C5:0.5 | C5:1.5 A4:0.5 F4:1 A4:1 | G4:1.5 C5:0.5 E5:1 G5:1 |"
        "F5:1.5 E5:0.5 D5:1 B4:1 | A4:1.5 C5:0.5 E5:1 A5:1 | G5:1 F5:0.5 E5:0.5 F5:1 C5:1 |"
        "D5:1.5 E5:0.5 F5:1 D5:1 | E5:3 G#4:1";
    constexpr const char* kMelodyA2 =
        "A5:1.5 G5:0.5 E5:1 C5:0.5 E5:0.5 | F5:1.5 E5:0.5 C5:1 A4:1 | G4:0.5 C5:0.5 E5:0.5 G5:0.5 "
        "C6:1.5 B5:0.5 |"
        "A5:1 G5:1 D5:1 B4:1 | C5:1.5 E5:0.5 A5:1.5 B5:0.5 | C6:1.5 A5:0.5 F5:1 G5:1 |"
        "D5:1 E5:0.5 F5:0.5 G5:1 B5:1 | G#5:2 E5:1 B4:1";
    constexpr const char* kMelodyB = "F5:3 E5:1 | E5:2 C5:2 | A5:3 G5:1 | G5:2 E5:2 | D5:1 F5:1 "
                                     "A5:2 | C6:3 B5:1 | B5:4 | G#5:2 B5:2";
    constexpr const char* kCounterB =
        "D4:2 F4:2 | E4:4 | F4:2 A4:2 | G4:4 | A4:2 F4:2 | E4:2 C4:2 | B3:2 E4:2 | G#4:4";
    playMelody(score, kLead, theme, bar(5), 0, 100, kMelodyA);
    playMelody(score, kLead, theme, bar(13), 0, 104, kMelodyA2);
    playMelody(score, kLead, theme, bar(21), 0, 100, kMelodyB, 0.97);
    playMelody(score, kBrass, theme, bar(21), 0, 92, kCounterB, 0.95);
    const double after = playMelody(score, kLead, theme, bar(29), 12, 104,
                                    "A4:1.5 C5:0.5 E5:1 D5:0.5 C5:0.5 | C5:1.5 A4:0.5 F4:1 A4:1 |"
                                    "G4:1.5 C5:0.5 E5:1 G5:1 | F5:1.5 E5:0.5 D5:1 B4:1");
    playMelody(score, kLeadHigh, theme, bar(29), 0, 100,
               "A4:1.5 C5:0.5 E5:1 D5:0.5 C5:0.5 | C5:1.5 A4:0.5 F4:1 A4:1 |"
               "G4:1.5 C5:0.5 E5:1 G5:1 | F5:1.5 E5:0.5 D5:1 B4:1");
    playMelody(score, kLead, theme, after, 0, 100, "C6:4", 0.98);
    // The last part in full: the choir on the chords, the horns and the strings on the tune.
    playPads(score, kChoir, theme, partA3, 57, 92);
    playMelody(score, kBrass, theme, bar(29), 0, 110,
               "A4:1.5 C5:0.5 E5:1 D5:0.5 C5:0.5 | C5:1.5 A4:0.5 F4:1 A4:1 |"
               "G4:1.5 C5:0.5 E5:1 G5:1 | F5:1.5 E5:0.5 D5:1 B4:1");
    playMelody(score, kStrings, theme, bar(29), 12, 108,
               "A4:1.5 C5:0.5 E5:1 D5:0.5 C5:0.5 | C5:1.5 A4:0.5 F4:1 A4:1 |"
               "G4:1.5 C5:0.5 E5:1 G5:1 | F5:1.5 E5:0.5 D5:1 B4:1");
    for (int b = 30; b < 33; ++b)
        drum(score, theme.at(bar(b)), kCrash2, 104);
}

// 78.0-82.0 s: the landscape gives way to the six scene. The groove stops; G and A under a
// riser and a snare run modulate up a tone into B minor.
void composeTurn(Score& score) {
    const Part turn{78.0, kBeat};
    bigHit(score, 78.0, "G", 118);
    chordAt(score, kPad, 78.0, 79.6, "Gadd9", 55, 80);
    chordAt(score, kPad, 79.6, 79.9, "Asus4", 57, 80);
    chordAt(score, kPad, 80.0, 82.0, "A", 57, 84);
    // 80.0 s: the landscape starts to fade under the dice: a full hit marks it.
    bigHit(score, 80.0, "A", 116);
    chordAt(score, kStrings, 78.0, 79.6, "G", 50, 90);
    // Strings, choir and bass take breath before 80.0 s and come in again on it.
    chordAt(score, kStrings, 79.6, 79.9, "A", 52, 96);
    chordAt(score, kChoir, 79.6, 79.9, "A", 57, 86);
    chordAt(score, kStrings, 80.0, 82.0, "A", 52, 100);
    chordAt(score, kChoir, 80.0, 82.0, "A", 57, 90);
    addControlRamp(score, kStrings, kExpression, 78.0, 81.9, 80, 127);
    addNote(score, kBass, 78.0, 79.5, 31, 108);
    addNote(score, kBass, 79.6, 79.9, 33, 110);
    addNote(score, kBass, 80.0, 81.9, 33, 112);
    playArpeggio(score, kArp, turn, parseProgression("G:4", 0.0, 4), 0.5, "02132435", 57, 70);
    playArpeggio(score, kArp, turn, parseProgression("A:5", 5.0, 4), 0.5, "02132435", 57, 70);
    // The lead, too, breathes before 80.0 s.
    playMelody(score, kLead, turn, 0.0, 0, 96, "D6:2 B5:1 G5:1 | E6:0.75");
    playMelody(score, kLead, turn, 5.0, 0, 100, "E6:1 C#6:1 A5:1 | E5:1 C#6:1");
    addNote(score, kTimpani, turn.at(5.0), turn.at(6.0), 45, 110);
    for (int i = 0; i < 8; ++i)
        addNote(score, kTimpani, turn.at(8.0 + i * 0.25), turn.at(8.25 + i * 0.25), 45, 70 + i * 6);
    // The fill and the riser stop a 16th short of 82.0 s, so that the drive hits into a gap.
    drumFill(score, turn, 8.0, 1.75, 70, 124);
    score.sweeps.push_back({toSample(80.0), toSample(81.8), 300.0f, 7500.0f, 0.08f});
}

// 82.0-100.0 s, the six scene: B minor at 160 beats per minute (12 bars of 1.5 s), four on
// the floor, a sixteenth-note synth riff, the lead from bar 4 and an octave higher from bar 8.
void composeDrive(Score& score) {
    const Part drive{82.0, 0.375};
    auto bar = [](int b) { return 4.0 * b; };
    setVoices(score, 82.0,
              {{kArp, 0, kPolysynth, 80, 44, 50},
               {kLead, 0, kSawLead, 108, 60, 50},
               {kLeadHigh, 0, kSquareLead, 84, 84, 55},
               {kPad, 0, kWarmPad, 78, 64, 70}});
    const auto spans = parseProgression("Bm G D A Bm G D A Bm G D A", 0.0, 4);
    bigHit(score, 82.0, "Bm", 122);
    playPads(score, kPad, drive, spans, 54, 74);
    playPads(score, kStrings, drive, parseProgression("Bm G D A Bm G D A", bar(4), 4), 59, 76);
    playArpeggio(score, kArp, drive, spans, 0.25, "0123421302134231", 59, 78);
    playBass(score, kBass, drive, spans, 0.5, "ROROROFO", 35, 108);

    playDrums(score, drive, 0.0, bar(11), 0.25, kKick, "X...x...X...x...", 110);
    playDrums(score, drive, 0.0, bar(11), 0.25, kClap, "....X.......X...", 100);
    playDrums(score, drive, 0.0, bar(11), 0.25, kSnare, "....x.......x..g", 90);
    playDrums(score, drive, 0.0, bar(11), 0.25, kClosedHat, "xoxgxoxgxoxgxoxg", 85);
    playDrums(score, drive, bar(4), bar(7), 0.25, kOpenHat, "..x...x...x...x.", 85);
    playDrums(score, drive, bar(8), bar(3), 1.0, kRide, "x", 90);
    for (int b : {4, 8})
        drum(score, drive.at(bar(b)), kCrash, 112);
    drumFill(score, drive, bar(7) + 3.0, 1.0, 80, 110);
    playDrums(score, drive, bar(11), 2.0, 0.5, kKick, "x", 110);
    drumFill(score, drive, bar(11) + 2.0, 2.0, 80, 124);

    constexpr const char* kRiffMelody =
        "F#5:1 D5:0.5 B4:0.5 F#5:1 G5:0.5 F#5:0.5 | E5:1.5 D5:0.5 B4:2 |"
        "A4:0.5 D5:0.5 F#5:0.5 A5:0.5 G5:1 F#5:1 | E5:1.5 F#5:0.5 C#5:2";
    playMelody(score, kLead, drive, bar(4), 0, 104, kRiffMelody);
    playMelody(score, kLead, drive, bar(8), 12, 104, kRiffMelody);
    playMelody(score, kLeadHigh, drive, bar(8), 0, 100, kRiffMelody);
}

// 100.0-132.0 s, the tower with the credits: D major at 120 beats per minute (16 bars of
// 2 s), a half-time anthem with horns, choir and timpani; it thins out as the picture fades
// from 126 s and turns to A for the figure.
void composeTower(Score& score) {
    const Part tower{100.0, 0.5};
    auto bar = [](int b) { return 4.0 * b; };
    setVoices(score, 100.0,
              {{kBrass, 0, kFrenchHorns, 96, 74, 70},
               {kLead, 0, kStringEnsemble, 96, 54, 80},
               {kPad, 0, kWarmPad, 76, 64, 80},
               {kChoir, 0, kChoirAahs, 96, 50, 90}});
    const auto spans = parseProgression("D A Bm G D A Bm G D A Bm G Bm G Asus4 A", 0.0, 4);
    bigHit(score, 100.0, "D", 112);
    playPads(score, kChoir, tower, spans, 57, 84);
    playPads(score, kPad, tower, spans, 50, 70);
    playPads(score, kStrings, tower, spans, 62, 74);
    addControlRamp(score, kChoir, kExpression, 100.0, 104.0, 50, 120);
    playBass(score, kBass, tower, spans, 0.5, "R---R-O-", 33, 104);
    for (int i = 0; i < 16; ++i)
        addNote(score, kTimpani, tower.at(4.0 + i * 0.25), tower.at(4.25 + i * 0.25), 45,
                50 + i * 4);
    playArpeggio(score, kArp, tower, spans, 0.5, "0213", 62, 58);

    playDrums(score, tower, bar(2), bar(8), 0.25, kKick, "X.......x.X.....", 105);
    playDrums(score, tower, bar(2), bar(8), 0.25, kSnare, "........X.......", 110);
    playDrums(score, tower, bar(2), bar(8), 0.25, kClosedHat, "x.o.x.o.x.o.x.o.", 80);
    playDrums(score, tower, bar(10), bar(3), 0.25, kKick, "X.......X.......", 90);
    playDrums(score, tower, bar(10), bar(3), 0.5, kRide, "xo", 80);
    for (int b : {6, 10})
        drum(score, tower.at(bar(b)), kCrash, 112);
    // 104.0 s: the drums come in with a full hit, where the picture's trails are wiped away.
    bigHit(score, tower.at(bar(2)), "D", 118);
    drumFill(score, tower, bar(5) + 3.0, 1.0, 70, 105);
    drumFill(score, tower, bar(9) + 2.0, 2.0, 70, 115);
    for (int b = 2; b < 13; b += 2)
        addNote(score, kTimpani, tower.at(bar(b)), tower.at(bar(b) + 2.0), 38, 100);

    // 104.8 s: the credits begin to be written: a full hit on the tonic.
    bigHit(score, 104.8, "D", 114);
    playMelody(score, kBrass, tower, bar(2), 0, 106,
               "F#4:2 A4:1 D5:1 | C#5:3 A4:1 | B4:2 D5:1 F#5:1 | E5:2 D5:1 B4:1 |"
               "A4:2 D5:1 F#5:1 | E5:2 C#5:2 | D5:1.5 C#5:0.5 B4:2 | G4:2 A4:2",
               0.96);
    playMelody(score, kLead, tower, bar(10), 0, 100,
               "A5:3 F#5:1 | E5:4 | F#5:2 D5:2 | D5:4 | E5:2 D5:2 | C#5:4", 0.97);
    // From 126 s the picture fades: everything dies down.
    for (int channel : {kChoir, kPad, kStrings, kLead, kBass, kArp})
        addControlRamp(score, channel, kExpression, 126.0, 131.8, 127, 40);
}

// 132.0-169.6 s, the figure and the closing words: A minor in 3/4 (a 4/4 bar, then 30 bars
// of 1.2 s), piano, music box and a soft kit. Every word of the closing line lands on the
// first bar of a three-bar phrase (142.0, 145.6, 149.2, 152.8, 156.4, 160.0 s), and the
// melody ends each phrase on a rising, open note.
void composeFigure(Score& score) {
    const Part opening{132.0, kBeat};
    const Part figure{133.6, kBeat};
    auto bar = [](int b) { return 3.0 * b; };
    setVoices(score, 132.0,
              {{kPiano, 0, kGrandPiano, 96, 60, 70},
               {kBell, 0, kMusicBox, 96, 72, 90},
               {kPad, 0, kHaloPad, 70, 64, 90},
               {kBass, 0, kFretless, 72, 64, 30},
               {kStrings, 0, kStringEnsemble, 70, 72, 90},
               {kDrums, 128, kStandardKit, 70, 64, 50},
               {kChoir, 0, kChoirAahs, 70, 50, 90}});
    const auto spans = parseProgression("Am Am F F Dm Dm E | Am Am Em | F F C | Dm Dm Am | F G E |"
                                        "Am Am Em | F F C | Dm Dm F | Dm E7",
                                        0.0, 3);
    chordAt(score, kPad, 132.0, 133.6, "Am", 57, 64);
    addNote(score, kPiano, 132.0, 133.6, 33, 80);
    addNote(score, kPiano, 132.0, 133.6, 45, 70);
    playMelody(score, kPiano, opening, 2.0, 0, 56, "E4:0.5 A4:0.5 C5:1");
    playPads(score, kPad, figure, spans, 57, 62);
    playArpeggio(score, kPiano, figure, spans, 0.5, "024542", 45, 64);
    playBass(score, kBass, figure, spans, 1.0, "R--", 28, 88);
    const auto lateSpans =
        parseProgression("Dm Dm Am | F G E | Am Am Em | F F C | Dm Dm F | Dm E7", bar(13), 3);
    playPads(score, kStrings, figure, lateSpans, 60, 60);
    playPads(score, kChoir, figure, parseProgression("F F C", bar(22), 3), 57, 66);

    playDrums(score, figure, bar(7), bar(21), 0.5, kKick, "x.....", 70);
    playDrums(score, figure, bar(7), bar(21), 0.5, kClosedHat, "..o.o.", 60);
    playDrums(score, figure, bar(13), bar(15), 0.5, kSideStick, "....x.", 60);
    playDrums(score, figure, bar(19), bar(9), 1.0, kRide, "o", 60);

    playMelody(score, kBell, figure, bar(7), 0, 96,
               "E5:1 A5:1 B5:1 | C6:2 B5:1 | G5:3 |"
               "A5:1 C6:1 D6:1 | E6:2 C6:1 | G5:3 |"
               "F5:1 A5:1 C6:1 | D6:2 C6:1 | A5:3 |"
               "C6:1.5 B5:0.5 A5:1 | B5:1.5 A5:0.5 G5:1 | G#5:3 |"
               "E5:1 A5:1 B5:1 | C6:2 E6:1 | D6:2 B5:1 |"
               "A5:1 C6:1 F6:1 | E6:3 | G5:3 |"
               "F5:1 A5:1 D6:1 | C6:2 A5:1 | C6:3 |"
               "D6:1.5 C6:0.5 B5:1 | G#5:3");
    playMelody(score, kPiano, figure, bar(19), -12, 60,
               "E5:1 A5:1 B5:1 | C6:2 E6:1 | D6:2 B5:1 | A5:1 C6:1 F6:1 | E6:3 | G5:3");
}

// 169.6 s to the end, under the question mark: a suspended chord on E that does not resolve,
// with the music box asking once more; it rings out through the restart at 171.6 s.
void composeEnding(Score& score) {
    const Part ending{169.6, kBeat};
    // The chord dies before the restart at 171.6 s (below -45 dBFS from 171.5 s), so that the
    // seek back to the start cuts nothing.
    constexpr double kRelease = 171.0;
    for (int key : {28, 40, 47, 52, 57, 59, 62})
        addNote(score, kStrings, 169.6, kRelease, key, 84);
    for (int key : {57, 59, 64})
        addNote(score, kChoir, 169.6, kRelease, key, 80);
    for (int key : {28, 40, 47, 57, 62, 71})
        addNote(score, kPiano, 169.6, kRelease, key, 84);
    chordAt(score, kPad, 169.6, kRelease, "E7sus4", 52, 70);
    addNote(score, kBass, 169.6, kRelease, 28, 112);
    addNote(score, kBass, 169.6, kRelease, 40, 96);
    addNote(score, kTimpani, 169.6, 170.4, 40, 104);
    drum(score, 169.6, kRide, 70);
    playMelody(score, kBell, ending, 0.0, 0, 100, "E5:0.5 A5:0.5 B5:1 A5:3", 0.98);
    addNote(score, kTimpani, 170.4, 171.0, 40, 60);
    for (int channel : {kStrings, kChoir, kPad, kPiano, kBass, kBell})
        addControlRamp(score, channel, kExpression, 170.0, 171.0, 120, 0);
}

} // namespace

Score composeTrack() {
    Score score;
    score.length = toSample(kTrackSeconds);
    composeIntro(score);
    composeSlideHits(score);
    composeBuildUp(score);
    composeTheme(score);
    composeTurn(score);
    composeDrive(score);
    composeTower(score);
    composeFigure(score);
    composeEnding(score);
    return score;
}

} // namespace zora6
