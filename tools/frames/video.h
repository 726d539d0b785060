// The show as a video file with its music: one picture per tick at 25 frames a second, tick k
// shown from (k - 1) x 40 ms as the show shows it when no frame is dropped, the sound from 0.
// .webm and .mkv carry VP9 and the track's own Vorbis packets, .mp4 H.264 and AAC.
#pragma once

#include <string>

#include "demo/schedule.h"
#include "display/colour_converter.h"

namespace zora6 {

enum class VideoLook {
    Cells, // the 80 x 50 cells as a terminal draws them, 8 x 8 pixels a cell: 640 x 400
    Frame  // the 160 x 100 true-colour frame the cells are converted from
};

constexpr int kVideoMaxScale = 4;
constexpr int kVideoLastTick = 4290; // the show starts again after it

struct VideoRequest {
    std::string path;         // the file to write; its extension chooses the container
    int firstTick = 1;        // the span shown, both ends included
    int lastTick = kVideoLastTick;
    VideoLook look = VideoLook::Cells;
    int scale = 1;            // each picture pixel as scale x scale video pixels, 1-4
    bool showProgress = true; // a bar on stderr when it is a terminal, else one line at the end
};


// Takes the value of --video, --look or --scale (name given with its dashes) into request;
// false with why, one line naming the option, the value and what it accepts.
bool takeVideoOption(const std::string& name, const std::string& value, VideoRequest& request,
                     std::string& why);

// Plays ticks 1 to request.lastTick from the started show (as zora6-frames plays them) and
// encodes request.firstTick to request.lastTick with the matching span of the track at
// trackPath. The file appears under request.path only when complete; an error or a signal
// (SIGINT, SIGTERM, SIGHUP) leaves nothing there. False with why, one line
// ("<what>: <reason>"), otherwise.
bool writeVideo(const VideoRequest& request, const std::string& trackPath,
                const ShadeConverter& converter, const ShowFrames& show, std::string& why);

} // namespace zora6
