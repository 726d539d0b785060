// The video writer where the build has no FFmpeg (the Windows build, or one made without
// FFmpeg's libraries): every video option is refused with one line that says so, and
// zora6-frames writes all its other file kinds.
#include "video.h"

namespace zora6 {

namespace {

constexpr char kNoVideo[] = ": this build writes no video (it has no FFmpeg)";

} // namespace

bool takeVideoOption(const std::string& name, const std::string&, VideoRequest&, std::string& why) {
    why = name + kNoVideo;
    return false;
}

VideoUse videoUse(const VideoRequest& request) { return request.use; }

int videoScale(const VideoRequest& request) { return request.scale > 0 ? request.scale : 1; }

bool checkVideoRequest(const VideoRequest&, std::string& why) {
    why = std::string("--video") + kNoVideo;
    return false;
}

bool writeVideo(const VideoRequest&, const std::string&, const ShadeConverter&, const ShowFrames&,
                VideoFailure& failure) {
    failure.why = std::string("--video") + kNoVideo;
    return false;
}

} // namespace zora6
