// The show's three animated scenes, drafted in code. Each function gives the same scene on
// every call (fixed seeds).
#pragma once

#include "scene_draft.h"

namespace zora6::scenegen {

// Six dice thrown through the air; they land, hop and end showing six pips each. Frames
// 1-550 are shown: over the landscape first, then alone on black.
DraftScene makeGimmesixScene();

// A tall stone tower on black, seen by a camera that circles it and climbs; frames 1-800.
// While the credits are shown (frames 121-550) the tower stays right of the frame's centre.
DraftScene makeTowerScene();

// A reclining low-poly figure whose pieces fly apart as the frames rise; shown backwards
// from frame 695 to frame 2, where she is whole.
DraftScene makeWomanScene();

// The three members the generator writes, in the order the show loads them.
struct SceneMember {
    const char* name;
    DraftScene (*make)();
};
inline constexpr SceneMember kSceneMembers[] = {
    {"tower.zcb", makeTowerScene},
    {"gimmesix.zcb", makeGimmesixScene},
    {"woman.zcb", makeWomanScene},
};

} // namespace zora6::scenegen
