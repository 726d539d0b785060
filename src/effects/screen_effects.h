// Effects over a whole frame that the schedule lays over what was drawn before them:
// a mirrored band of sine-shaded columns, a fade toward black, a cross-fade with a saved frame.
// None of them allocates or keeps state.
#pragma once

#include "core/frame.h"

namespace zora6 {

// Paints columns 0..w-1 and 159-k for k < w of rows 0-89 with a sine shade, w = 80 - ((level
// mod 100) * 80) / 100. Level 100 and up draws nothing; rows 90-99 are never touched.
void drawSineRamp(int level, FrameBuffer& frame);

// Darkens every pixel toward black: 255 and up keeps the frame, 0 and below is (almost) black.
void fadeFrame(int level, FrameBuffer& frame);

// Mixes every pixel of frame with the same pixel of saved: 0 keeps frame, 255 gives saved.
void crossFadeFrame(int amount, FrameBuffer& frame, const FrameBuffer& saved);

} // namespace zora6
