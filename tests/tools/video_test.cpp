// zora6-frames --video read back with FFmpeg's own programs (ffprobe, ffmpeg) as an outside
// reader: the streams and their timing, the track's packets carried unchanged, each tick's
// picture at its time, the sound of a cut span at its time, and the clean failures.
#include <gtest/gtest.h>
#include <png.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kFrames = std::string(ZORA6_BINARY_DIR) + "/zora6-frames";
const std::string kTrack = std::string(ZORA6_BINARY_DIR) + "/zora6.ogg";
constexpr int kSampleRate = 44100;
constexpr int kSamplesPerTick = kSampleRate / 25;

fs::path scratch(const std::string& name) {
    fs::path dir = fs::temp_directory_path() /
                   ("zora6-video-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
    int status;
    std::string out, err;
};

// Runs a shell command; its stdout is kept whole (binary safe), its stderr apart.
Outcome runCommand(const std::string& command) {
    const fs::path err = fs::temp_directory_path() /
                         ("zora6-video-err-" + std::to_string(::getpid()));
    std::FILE* pipe = ::popen((command + " 2>" + err.string()).c_str(), "r");
    if (!pipe)
        return {-1, "", "popen failed"};
    std::string out;
    char chunk[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, got);
    const int raw = ::pclose(pipe);
    Outcome run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out, readFile(err)};
    fs::remove(err);
    return run;
}

Outcome frames(const std::string& arguments) { return runCommand(kFrames + " " + arguments); }

// ffprobe's [STREAM] and [FORMAT] sections as key -> value maps.
struct Probe {
    std::vector<std::map<std::string, std::string>> streams;
    std::map<std::string, std::string> format;
};

Probe probe(const fs::path& file) {
    const Outcome run = runCommand(
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_type,codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames:"
        "format=duration " + file.string());
    Probe result;
    std::istringstream lines(run.out);
    std::string line;
    std::map<std::string, std::string>* section = nullptr;
    while (std::getline(lines, line)) {
        if (line == "[STREAM]") {
            result.streams.emplace_back();
            section = &result.streams.back();
        } else if (line == "[FORMAT]") {
            section = &result.format;
        } else if (section && line.find('=') != std::string::npos) {
            (*section)[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return result;
}

// The audio packets of a file as the demuxer gives them: the bytes of a stream copy split at
// the sizes ffprobe lists.
std::vector<std::string> audioPackets(const fs::path& file) {
    const Outcome sizes = runCommand("ffprobe -v error -select_streams a -show_entries packet=size "
                                 "-of default=nk=1:nw=1 " + file.string());
    const Outcome data = runCommand("ffmpeg -v error -i " + file.string() +
                                " -map 0:a -c copy -f data -");
    std::vector<std::string> packets;
    std::istringstream lines(sizes.out);
    std::size_t at = 0, size = 0;
    while (lines >> size) {
        if (at + size > data.out.size())
            return {};
        packets.push_back(data.out.substr(at, size));
        at += size;
    }
    return at == data.out.size() ? packets : std::vector<std::string>{};
}

// The first audio packet's time in seconds.
double firstAudioTime(const fs::path& file) {
    const Outcome run = runCommand("ffprobe -v error -select_streams a -read_intervals %+#1 "
                               "-show_entries packet=pts_time -of default=nk=1:nw=1 " + file.string());
    return std::atof(run.out.c_str());
}

// Decoded sound, interleaved stereo floats.
std::vector<float> decodeAudio(const fs::path& file, double seconds) {
    const Outcome run = runCommand("ffmpeg -v error -i " + file.string() + " -t " +
                               std::to_string(seconds) + " -map 0:a -f f32le -ac 2 -");
    std::vector<float> samples(run.out.size() / sizeof(float));
    std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(float));
    return samples;
}

// The picture shown at `seconds`, decoded to RGB.
std::vector<unsigned char> frameAt(const fs::path& file, double seconds) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", seconds);
    const Outcome run = runCommand("ffmpeg -v error -ss " + std::string(at) + " -i " + file.string() +
                               " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    return std::vector<unsigned char>(run.out.begin(), run.out.end());
}

std::vector<unsigned char> readPngRgb(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        rgb.clear();
    png_image_free(&image);
    return rgb;
}

// Nearest-neighbour enlargement of a width x height RGB picture.
std::vector<unsigned char> enlarged(const std::vector<unsigned char>& rgb, int width, int scale) {
    const int height = static_cast<int>(rgb.size()) / (width * 3);
    std::vector<unsigned char> out(rgb.size() * scale * scale);
    for (int y = 0; y < height * scale; ++y)
        for (int x = 0; x < width * scale; ++x)
            for (int c = 0; c < 3; ++c)
                out[(static_cast<std::size_t>(y) * width * scale + x) * 3 + c] =
                    rgb[(static_cast<std::size_t>(y / scale) * width + x / scale) * 3 + c];
    return out;
}

double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The PNG zora6-frames writes for tick k (kind "cells" or "frame").
std::vector<unsigned char> tickPng(const char* kind, int tick) {
    const fs::path dir = scratch("png");
    const std::string option = std::string(kind) == "cells" ? "--cells-png" : "--png";
    frames("--ticks " + std::to_string(tick) + " " + option + " --out " + dir.string());
    char name[32];
    std::snprintf(name, sizeof name, "%s-%04d.png", kind, tick);
    std::vector<unsigned char> rgb = readPngRgb(dir / name);
    fs::remove_all(dir);
    return rgb;
}

bool onlyEntry(const fs::path& dir, const std::string& name) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names == std::vector<std::string>{name};
}

bool isEmpty(const fs::path& dir) { return fs::is_empty(dir); }

// One encode of ticks 1..250 per container, made when a test first reads it and shared.
class VideoFiles : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (!dir.empty())
            fs::remove_all(dir);
    }
    // The file's path; its run's status and stderr in status[name] and errors[name].
    static fs::path file(const std::string& name) {
        if (dir.empty())
            dir = scratch("files");
        if (!status.count(name)) {
            const Outcome run = frames("--video " + (dir / name).string() + " --ticks 1..250");
            status[name] = run.status;
            errors[name] = run.err;
        }
        return dir / name;
    }
    static fs::path dir;
    static std::map<std::string, int> status;
    static std::map<std::string, std::string> errors;
};
fs::path VideoFiles::dir;
std::map<std::string, int> VideoFiles::status;
std::map<std::string, std::string> VideoFiles::errors;

TEST_F(VideoFiles, TenSecondsOf250FramesAt25WithOneVideoAndOneAudioStream) {
    struct Case {
        const char* name;
        const char* video;
        const char* audio;
    };
    for (const Case& c : {Case{"show.webm", "vp9", "vorbis"}, Case{"show.mkv", "vp9", "vorbis"},
                          Case{"show.mp4", "h264", "aac"}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = file(c.name);
        ASSERT_EQ(status[c.name], 0) << errors[c.name];
        // Not a terminal: one line at the end, naming the file.
        EXPECT_EQ(std::count(errors[c.name].begin(), errors[c.name].end(), '\n'), 1);
        EXPECT_NE(errors[c.name].find(c.name), std::string::npos) << errors[c.name];
        Probe p = probe(path);
        ASSERT_EQ(p.streams.size(), 2u);
        EXPECT_EQ(p.streams[0]["codec_type"], "video");
        EXPECT_EQ(p.streams[0]["codec_name"], c.video);
        EXPECT_EQ(p.streams[0]["width"], "640");
        EXPECT_EQ(p.streams[0]["height"], "400");
        EXPECT_EQ(p.streams[0]["r_frame_rate"], "25/1");
        EXPECT_EQ(p.streams[0]["nb_read_frames"], "250");
        EXPECT_EQ(p.streams[1]["codec_type"], "audio");
        EXPECT_EQ(p.streams[1]["codec_name"], c.audio);
        EXPECT_NEAR(std::atof(p.format["duration"].c_str()), 10.0, 0.0005);
    }
}

// The ticks where the picture changes from the tick before and to the tick after tell a frame
// one tick early or late from the right one; 1 and 250 are the ends.
TEST_F(VideoFiles, TheFrameAtEachTicksTimeIsThatTicksCellPicture) {
    for (const char* name : {"show.webm", "show.mp4"}) {
        const fs::path video = file(name);
        ASSERT_EQ(status[name], 0) << errors[name];
        for (int tick : {1, 100, 200, 250}) {
            SCOPED_TRACE(std::string(name) + " tick " + std::to_string(tick));
            const std::vector<unsigned char> decoded = frameAt(video, (tick - 1) * 0.04);
            const std::vector<unsigned char> cells = tickPng("cells", tick);
            ASSERT_EQ(decoded.size(), 640u * 400 * 3);
            ASSERT_EQ(cells.size(), decoded.size());
            EXPECT_GE(psnr(decoded, cells), 35.0);
            if (tick == 100 || tick == 200) {
                EXPECT_LT(psnr(decoded, tickPng("cells", tick - 1)), 30.0);
                EXPECT_LT(psnr(decoded, tickPng("cells", tick + 1)), 30.0);
            }
        }
    }
}

TEST_F(VideoFiles, WebmCarriesTheTracksOwnVorbisPacketsFromTheStart) {
    for (const char* name : {"show.webm", "show.mkv"}) {
        SCOPED_TRACE(name);
        const fs::path video = file(name);
        ASSERT_EQ(status[name], 0) << errors[name];
        const std::vector<std::string> copied = audioPackets(video);
        const std::vector<std::string> track = audioPackets(kTrack);
        // 10 s of 1024-sample packets, the last ending within the video.
        ASSERT_GE(copied.size(), 10u * kSampleRate / 1024);
        ASSERT_LT(copied.size(), track.size());
        for (std::size_t i = 0; i < copied.size(); ++i)
            ASSERT_EQ(copied[i], track[i]) << "packet " << i;
        EXPECT_EQ(firstAudioTime(video), 0.0);
    }
}

// A span cut from the middle: its picture and its sound begin at its first tick. The copy
// starts at a packet, so the sound may begin up to one packet (1024 samples) after the span,
// at the time it has in the show (Matroska keeps times in whole milliseconds).
TEST(Video, ACutSpanHasTheTracksPacketsAndSoundAtTheirTimes) {
    const fs::path dir = scratch("cut");
    const fs::path webm = dir / "cut.webm", mp4 = dir / "cut.mp4";
    for (const fs::path& file : {webm, mp4}) {
        const Outcome run = frames("--video " + file.string() + " --ticks 101..225 --look frame");
        ASSERT_EQ(run.status, 0) << run.err;
        Probe p = probe(file);
        ASSERT_EQ(p.streams.size(), 2u);
        EXPECT_EQ(p.streams[0]["nb_read_frames"], "125");
        EXPECT_NEAR(std::atof(p.format["duration"].c_str()), 5.0, 0.0005);
    }
    const std::int64_t spanStart = 100 * kSamplesPerTick;
    const std::vector<float> track = decodeAudio(kTrack, 10.0);

    // The copied packets are a run of the track's, starting within one packet of the span.
    const std::vector<std::string> copied = audioPackets(webm);
    const std::vector<std::string> all = audioPackets(kTrack);
    ASSERT_GT(copied.size(), 200u);
    std::size_t first = 1;
    while (first + copied.size() <= all.size() &&
           !std::equal(copied.begin(), copied.end(), all.begin() + static_cast<long>(first) - 1))
        ++first;
    ASSERT_LE(first + copied.size(), all.size()) << "not a run of the track's packets";

    // The decoded sound is the track's from some sample on: find which, exactly.
    const std::vector<float> cut = decodeAudio(webm, 10.0);
    ASSERT_GT(cut.size(), 2u * 4 * kSampleRate);
    std::int64_t match = -1;
    for (std::int64_t s = spanStart - 2048; s <= spanStart + 2048 && match < 0; ++s)
        if (std::memcmp(&track[static_cast<std::size_t>(s) * 2], cut.data(), 2048 * sizeof(float)) == 0)
            match = s;
    ASSERT_GE(match, spanStart) << "the sound must not start before the span";
    EXPECT_LT(match, spanStart + 1024);
    const double placed = firstAudioTime(webm) * kSampleRate;
    EXPECT_NEAR(placed, static_cast<double>(match - spanStart), kSampleRate / 2000.0 + 1);
    EXPECT_EQ(std::memcmp(&track[static_cast<std::size_t>(match) * 2], cut.data(),
                          (cut.size() - 2) * sizeof(float)), 0);

    // The AAC sound is decoded and cut exactly: it lines up with the track at lag 0.
    const std::vector<float> aac = decodeAudio(mp4, 10.0);
    ASSERT_NEAR(static_cast<double>(aac.size()), 2.0 * 125 * kSamplesPerTick, 2.0 * 1024);
    auto correlation = [&](int lag) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = 4410; i < 4410 + 2 * kSampleRate; ++i) {
            const double x = aac[i], y = track[static_cast<std::size_t>(spanStart * 2 + lag) + i];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        return xy / std::sqrt(xx * yy + 1e-30);
    };
    const double atZero = correlation(0);
    EXPECT_GT(atZero, 0.99);
    for (int lag : {-64, -2, 2, 64}) // lags in interleaved floats: whole stereo samples
        EXPECT_LT(correlation(lag), atZero) << lag;
    fs::remove_all(dir);
}

// The looks and scales: the size, the chroma kept where the picture needs it, and the picture
// against the frame's own PNG (the frame 4x) or the cells' PNG, the smaller one enlarged.
TEST(Video, EachLookAndScaleShowsThePictureAtItsSize) {
    struct Case {
        const char* look;
        int scale;
        const char* size; // width x height
        const char* pixelFormat;
        const char* png;     // the PNG kind it is compared with
        int videoEnlarged;   // the decoded picture enlarged this much
        int pngEnlarged;     // and the PNG this much, to the same size
    };
    const Case cases[] = {
        {"frame", 4, "640x400", "yuv420p", "frame", 1, 1},
        {"frame", 1, "160x100", "yuv444p", "frame", 4, 1},
        {"cells", 2, "1280x800", "yuv420p", "cells", 1, 2},
        {"cells", 3, "1920x1200", "yuv444p", "cells", 1, 3},
    };
    const fs::path dir = scratch("looks");
    constexpr int kTick = 1500; // the landscape: colour in every cell
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.look) + " x" + std::to_string(c.scale));
        const fs::path file = dir / "look.webm";
        const Outcome run = frames("--video " + file.string() + " --ticks " +
                                   std::to_string(kTick) + ".." + std::to_string(kTick + 4) +
                                   " --look " + c.look + " --scale " + std::to_string(c.scale));
        ASSERT_EQ(run.status, 0) << run.err;
        const Outcome info = runCommand("ffprobe -v error -select_streams v -show_entries "
                                        "stream=width,height,pix_fmt -of csv=p=0:s=x " +
                                        file.string());
        EXPECT_EQ(info.out, std::string(c.size) + "x" + c.pixelFormat + "\n");
        const int width = std::atoi(c.size);
        const std::vector<unsigned char> png = tickPng(c.png, kTick);
        EXPECT_GE(psnr(enlarged(frameAt(file, 0), width, c.videoEnlarged),
                       enlarged(png, 640, c.pngEnlarged)),
                  35.0);
    }
    fs::remove_all(dir);
}

TEST(Video, BadRequestsAreOneLineAndStatus1AndLeaveNoFile) {
    const fs::path dir = scratch("bad");
    const fs::path notDir = dir / "plain";
    std::ofstream(notDir) << "x";
    struct Case {
        std::string arguments;
        std::string says;
    };
    const Case cases[] = {
        {"--video " + (dir / "show.avi").string(), ".webm, .mkv or .mp4"},
        {"--video " + (dir / "show").string(), ".webm, .mkv or .mp4"},
        {"--video " + (dir / "show.webm").string() + " --look ascii", "--look: ascii"},
        {"--video " + (dir / "show.webm").string() + " --scale 5", "--scale: 5"},
        {"--video " + (dir / "show.webm").string() + " --scale 0", "--scale: 0"},
        {"--video " + (dir / "show.webm").string() + " --ticks 4000..4291", "4290"},
        {"--video " + (notDir / "show.webm").string() + " --ticks 1..3", "Not a directory"},
        {"--video /nonexistent-zora6/show.mp4 --ticks 1..3", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome run = frames(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("zora6-frames: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(onlyEntry(dir, "plain"));
    }
    fs::remove_all(dir);
}

// A write that fails part-way (here the file size limit, as a full disk would) and a Ctrl-C
// both end with one line, status 1 and nothing under the target's name or beside it.
TEST(Video, AFailedWriteOrASignalLeavesNoHalfFile) {
    const fs::path dir = scratch("abort");
    const fs::path target = dir / "show.webm";
    const Outcome full = runCommand("trap '' XFSZ; ulimit -f 200; exec " + kFrames + " --video " +
                                target.string() + " --ticks 1..1000");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
    EXPECT_NE(full.err.find("File too large"), std::string::npos) << full.err;
    EXPECT_TRUE(isEmpty(dir));

    const fs::path errors = scratch("abort-err") / "err";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!std::freopen(errors.c_str(), "w", stderr))
            ::_exit(126);
        ::execl(kFrames.c_str(), kFrames.c_str(), "--video", target.c_str(), nullptr);
        ::_exit(127);
    }
    // Once the temporary file exists the encoder is running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (isEmpty(dir) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(child, SIGINT);
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_TRUE(isEmpty(dir));
    EXPECT_EQ(readFile(errors), "zora6-frames: " + target.string() + ": Interrupt: nothing written\n");
    fs::remove_all(dir);
    fs::remove_all(errors.parent_path());
}

// On a terminal the bar is redrawn in place and ends with the frame count and a newline.
TEST(Video, OnATerminalProgressIsABar) {
    const fs::path dir = scratch("bar");
    const Outcome run = runCommand("script -qec '" + kFrames + " --video " +
                               (dir / "bar.webm").string() + " --ticks 1..60 --look frame' /dev/null");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("\rzora6-frames: ["), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("60/60 frames"), std::string::npos) << run.out;
    fs::remove_all(dir);
}

} // namespace
