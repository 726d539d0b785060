// The show as a video file with its music: one picture per tick at 25 frames a second, tick k
// shown from (k - 1) x 40 ms as the show shows it when no frame is dropped, the sound from 0.
// .webm and .mkv carry VP9 or AV1 and the track's own Vorbis packets, .mp4 H.264 and AAC.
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

// What the file is for, which chooses its codecs, its size and how hard it is compressed. The
// file name's extension chooses one (.webm: Web, .mp4: Phone, .mkv: Archive); --for another
// (Small only so).
enum class VideoUse {
    Web,     // VP9 and the track's own Vorbis, 640 x 400: for sharing, quick to make
    Phone,   // H.264 High 4:2:0 and AAC, 1280 x 800: what phones and hardware decoders play
    Archive, // VP9 lossless, every pixel of the picture exact, and the track's own Vorbis
    Small    // AV1 and the track's own Vorbis, 640 x 400: a third of the web file, slower to make
};

struct VideoRequest {
    std::string path;  // the file to write; its extension chooses the container
    int firstTick = 1; // the span shown, both ends included
    int lastTick = kVideoLastTick;
    VideoLook look = VideoLook::Cells;
    bool useGiven = false; // use set by --for; otherwise the extension's
    VideoUse use = VideoUse::Web;
    int scale = 0;            // each picture pixel as scale x scale video pixels, 1-4; 0: the use's
    bool showProgress = true; // a bar on stderr when it is a terminal, else one line at the end
};

// Takes the value of --video, --for, --look or --scale (name given with its dashes) into
// request; false with why, one line naming the option, the value and what it accepts.
bool takeVideoOption(const std::string& name, const std::string& value, VideoRequest& request,
                     std::string& why);

// The use the request asks for (--for, or the extension's) and the scale it is encoded at.
VideoUse videoUse(const VideoRequest& request);
int videoScale(const VideoRequest& request);

// Checks a request's options against each other (the span, the container and the use, the
// scale and the use) before any work; false with why, one line.
bool checkVideoRequest(const VideoRequest& request, std::string& why);

// How a video's writing ended when it did not write the file.
struct VideoFailure {
    std::string why; // one line: "<what>: <reason>"
    int signal = 0;  // the signal that stopped it (SIGINT, SIGTERM, SIGHUP), or 0
};

// Plays ticks 1 to request.lastTick from the started show (as zora6-frames plays them) and
// encodes request.firstTick to request.lastTick with the matching span of the track at
// trackPath. The file appears under request.path only when complete; an error or a signal
// leaves nothing there, and a temporary file that a run killed outright left beside it is
// removed. False with failure otherwise.
bool writeVideo(const VideoRequest& request, const std::string& trackPath,
                const ShadeConverter& converter, const ShowFrames& show, VideoFailure& failure);

} // namespace zora6
