// The show's soundtrack as a score: A minor, 150 beats per minute (400 ms beats = 10 ticks
// of the show's 40 ms clock, so every picture change falls on a beat), written part by part
// to follow the pictures.
#pragma once

#include "score.h"

namespace zora6 {

constexpr double kTrackSeconds = 173.6; // the show restarts at 171.6 s; 2 s of tail after that

Score composeTrack();

} // namespace zora6
