// The show: its start-up (loading screen, data, music) and the composition of every frame
// from the tick count and the section.
#pragma once

#include <string>

#include "core/frame.h"
#include "display/colour_converter.h"

namespace zora6 {

// What the start-up needs from where it runs. The demo passes the console, its data search
// and the music layer; zora6-frames passes a host that shows nothing and plays nothing, so
// that both start the show with the same steps and compose the same frames.
class StartupHost {
public:
    virtual ~StartupHost() = default;
    // The path to open for a data file of the show ("zora6.cfl", "zora6.ogg").
    virtual std::string dataPath(const char* name) = 0;
    virtual void setTitle(const char* text) = 0;
    // Shows the program-wide CellBuffer as it stands.
    virtual void presentCells() = 0;
    // Opens the sound output.
    virtual void initSound() = 0;
    // Opens the music file at path and starts playing it: the show's clock runs from here.
    virtual void startMusic(const std::string& path) = 0;
};

// The two frames the show composes into; both live until the process ends.
struct ShowFrames {
    FrameBuffer* current; // every frame is composed into this one and converted from it
    FrameBuffer* saved;   // a copy kept within one frame for a cross-fade
};

// Checks, before the terminal is taken over, that the data the show needs can be read.
// False with one line for the user ("zora6: <what>: <why>") in why otherwise. What it decodes
// is kept: the archive, the font and the scenes for startShow, the landscape and the pictures
// for their first frame, so that no frame decodes the data again.
bool checkShowData(StartupHost& host, std::string& why);

// The start-up, in its order: title, "Loading..", the converter's table, "Loading...", the
// data, the sound output, the frames, the music started. The data is what checkShowData kept
// when it read the same archive path; otherwise it is read here.
ShowFrames startShow(StartupHost& host, ShadeConverter& converter);

// Composes into frame the picture for tick count tick (1 on the first frame) in section
// (0-21). saved receives the landscape in section 15, for the cross-fade. Sections 18 and 19
// draw over what frame holds from the previous tick; every other section paints all of it.
void composeFrame(int tick, int section, FrameBuffer& frame, FrameBuffer& saved);

// The woman scene's animation frame at tick k of section 20: it runs backwards from 695, slowly
// at first, 695 - floor(695 p^2) with p = (k - 3300) / 900 taken in single precision.
int womanSceneFrame(int k);

} // namespace zora6
