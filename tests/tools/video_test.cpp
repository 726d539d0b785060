// zora6-frames --video read back with FFmpeg's own programs (ffprobe, ffmpeg) and headless
// Chromium as outside readers: each use's streams, tags and key frames, every frame of a cut
// and of the landscape against the cell pictures (for the phone file also as a bilinear
// chroma decoder shows it), the track's packets carried unchanged, each tick's picture at its
// time, the sound of a cut span at its time, the progress bar, and the clean failures: bad
// options, a full disk, a signal, the leftovers of a killed run.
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
    fs::path dir =
        fs::temp_directory_path() / ("zora6-video-" + name + "-" + std::to_string(::getpid()));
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
    const fs::path err =
        fs::temp_directory_path() / ("zora6-video-err-" + std::to_string(::getpid()));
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
    const Outcome run =
        runCommand("ffprobe -v error -count_frames -show_entries "
                   "stream=codec_type,codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames:"
                   "format=duration " +
                   file.string());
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
                                     "-of default=nk=1:nw=1 " +
                                     file.string());
    const Outcome data =
        runCommand("ffmpeg -v error -i " + file.string() + " -map 0:a -c copy -f data -");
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
                                   "-show_entries packet=pts_time -of default=nk=1:nw=1 " +
                                   file.string());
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
    const Outcome run = runCommand("ffmpeg -v error -ss " + std::string(at) + " -i " +
                                   file.string() + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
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

// Encodes made when a test first reads them, shared by the cases of one test program run.
class VideoFiles : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (!dir.empty())
            fs::remove_all(dir);
    }
    // The file's path; its run's status and stderr in status[name] and errors[name].
    static fs::path file(const std::string& name, const std::string& arguments = "--ticks 1..250") {
        if (dir.empty())
            dir = scratch("files");
        if (!status.count(name)) {
            const Outcome run = frames("--video " + (dir / name).string() + " " + arguments);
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

// What each use writes, and how its pictures compare with the cell pictures.
struct Use {
    const char* name;    // the file's name: its extension chooses the container
    const char* options; // --for and --scale, when not the name's own
    const char* video;   // ffprobe's codec_name and profile
    const char* profile;
    const char* pixelFormat;
    int scale; // 640 x 400 times this
    // How players are to turn it back into RGB: the matrix, the range, the primaries and the
    // transfer; the lossy files say the studio-range BT.601 they were made with, the archive
    // that its planes are sRGB.
    const char* colours;
    const char* chromaLocation;
    const char* audio;
    // Every frame of a short clip at least this close to its cell picture. The web file's
    // worst frame of the whole show is at 35.3 dB (scripts/measure-video, all 4290 frames),
    // a clip that starts in the landscape about the same; the test leaves it a dB, for the
    // landscape's changes.
    double worstPsnr;
    // A key frame at each cut; the AV1 file has them only every 40 s (a key frame libaom is
    // asked for is far below the frames around it).
    bool keyAtCuts = true;
};

constexpr char kBt601[] = "smpte170m tv smpte170m smpte170m";
constexpr char kSrgb[] = "gbr pc bt709 iec61966-2-1";
constexpr double kExact = 99; // what psnr() and worstFramePsnr() give for equal pictures

const Use kUses[] = {
    {"web.webm", "", "vp9", "Profile 1", "yuv444p", 1, kBt601, "unspecified", "vorbis", 34},
    {"phone.mp4", "", "h264", "High", "yuv420p", 2, kBt601, "center", "aac", 35},
    {"archive.mkv", "", "vp9", "Profile 1", "gbrp", 1, kSrgb, "unspecified", "vorbis", kExact},
    {"web.mkv", "--for web", "vp9", "Profile 1", "yuv444p", 1, kBt601, "unspecified", "vorbis", 34},
    {"archive.webm", "--for archive", "vp9", "Profile 1", "gbrp", 1, kSrgb, "unspecified", "vorbis",
     kExact},
    {"small.webm", "--for small", "av1", "High", "yuv444p", 1, kBt601, "unspecified", "vorbis", 35,
     false},
    {"phone4.mp4", "--scale 4", "h264", "High", "yuv420p", 4, kBt601, "center", "aac", 35},
};

// 4 s with the cuts at the starts of sections 2, 3 and 4 (ticks 201, 241, 251).
constexpr int kCutsFirst = 176, kCutsLast = 275;
// A second of the landscape, colour in every cell, with its title over it.
constexpr int kLandscapeFirst = 1490, kLandscapeLast = 1514;

std::string ticks(int first, int last) {
    return "--ticks " + std::to_string(first) + ".." + std::to_string(last);
}

// ffprobe's value of one entry of the first stream of a kind ("v" or "a").
std::map<std::string, std::string> streamEntries(const fs::path& file, const char* kind) {
    const Outcome run = runCommand(
        std::string("ffprobe -v error -count_frames -select_streams ") + kind +
        " -show_entries stream=codec_name,profile,width,height,pix_fmt,color_space,color_range,"
        "color_primaries,color_transfer,chroma_location,nb_read_frames:format=duration "
        "-of default=nw=1 " +
        file.string());
    std::map<std::string, std::string> entries;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.find('=') != std::string::npos)
            entries[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return entries;
}

// The ticks of the key frames, the span starting at firstTick.
std::vector<int> keyFrameTicks(const fs::path& file, int firstTick) {
    const Outcome run = runCommand("ffprobe -v error -select_streams v -show_entries "
                                   "frame=key_frame,pts_time -of csv=p=0 " +
                                   file.string());
    std::vector<int> keys;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t comma = line.find(',');
        if (comma != std::string::npos && line.substr(0, comma) == "1")
            keys.push_back(firstTick +
                           static_cast<int>(std::lround(std::atof(line.c_str() + comma + 1) * 25)));
    }
    return keys;
}

TEST_F(VideoFiles, EachUseHasItsStreamsTagsAndAKeyFrameAtEachCut) {
    for (const Use& use : kUses) {
        SCOPED_TRACE(use.name);
        const fs::path path = file(use.name, ticks(kCutsFirst, kCutsLast) + " " + use.options);
        ASSERT_EQ(status[use.name], 0) << errors[use.name];
        // Not a terminal: one line at the end, naming the file.
        EXPECT_EQ(std::count(errors[use.name].begin(), errors[use.name].end(), '\n'), 1);
        EXPECT_NE(errors[use.name].find(use.name), std::string::npos) << errors[use.name];
        auto video = streamEntries(path, "v");
        EXPECT_EQ(video["codec_name"], use.video);
        EXPECT_EQ(video["profile"], use.profile);
        EXPECT_EQ(video["pix_fmt"], use.pixelFormat);
        EXPECT_EQ(video["width"], std::to_string(640 * use.scale));
        EXPECT_EQ(video["height"], std::to_string(400 * use.scale));
        EXPECT_EQ(video["nb_read_frames"], "100");
        EXPECT_EQ(video["color_space"] + " " + video["color_range"] + " " +
                      video["color_primaries"] + " " + video["color_transfer"],
                  use.colours);
        EXPECT_EQ(video["chroma_location"], use.chromaLocation);
        EXPECT_NEAR(std::atof(video["duration"].c_str()), 4.0, 0.0005);
        EXPECT_EQ(streamEntries(path, "a")["codec_name"], use.audio);
        // The span's first frame and the first frame of each section that cuts to a new
        // slide, and no other in 4 s.
        EXPECT_EQ(keyFrameTicks(path, kCutsFirst),
                  (use.keyAtCuts ? std::vector<int>{176, 201, 241, 251} : std::vector<int>{176}));
        if (std::string(use.audio) == "aac") { // the index first: a browser plays as it loads
            const std::string bytes = readFile(path);
            EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
        }
    }
}

// The cell pictures of a span of ticks, written by zora6-frames into a folder of their own.
fs::path cellPictures(int first, int last) {
    const fs::path dir = scratch("cells-" + std::to_string(first));
    frames(ticks(first, last) + " --cells-png --out " + dir.string());
    return dir;
}

// The worst frame's PSNR (RGB, over all three channels) of a video against the cell
// pictures of its ticks, enlarged to its size; decode: the options of FFmpeg's scale filter
// that turns the video's YUV into RGB. frames: how many frames were compared.
double worstFramePsnr(const fs::path& video, const fs::path& cells, int firstTick, int scale,
                      const std::string& decode, int& frames) {
    const fs::path stats = cells / (video.filename().string() + ".psnr");
    runCommand("ffmpeg -v error -i " + video.string() + " -framerate 25 -start_number " +
               std::to_string(firstTick) + " -i " + (cells / "cells-%04d.png").string() +
               " -lavfi \"[0:v]scale=" + decode + ",format=rgb24[a];[1:v]scale=iw*" +
               std::to_string(scale) + ":ih*" + std::to_string(scale) +
               ":flags=neighbor,format=rgb24[b];[a][b]psnr=shortest=1:stats_file=" +
               stats.string() + "\" -f null -");
    std::istringstream lines(readFile(stats));
    std::string line;
    double worst = 99;
    frames = 0;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find("psnr_avg:");
        if (at == std::string::npos)
            continue;
        ++frames;
        const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
        worst = std::min(worst, value == "inf" ? 99.0 : std::atof(value.c_str()));
    }
    return worst;
}

// A decoder that takes each chroma sample for its 2 x 2 pixels (Chromium's software path,
// FFmpeg's default), and bilinear chroma as GPU players draw it, centred as the phone file
// says or at the left as MPEG-2 has it when nothing is said.
constexpr char kNearestChroma[] = "flags=neighbor+full_chroma_int+accurate_rnd";
constexpr char kBilinearCentred[] =
    "flags=bilinear+full_chroma_int+accurate_rnd:in_h_chr_pos=128:in_v_chr_pos=128";
constexpr char kBilinearLeft[] =
    "flags=bilinear+full_chroma_int+accurate_rnd:in_h_chr_pos=0:in_v_chr_pos=128";

TEST_F(VideoFiles, EveryFrameOfACutAndOfTheLandscapeIsItsCellPicture) {
    struct Span {
        int first, last;
        fs::path cells;
    };
    Span spans[] = {{191, 215, {}}, {kLandscapeFirst, kLandscapeLast, {}}};
    for (Span& span : spans)
        span.cells = cellPictures(span.first, span.last);
    for (const Use& use : {kUses[0], kUses[1], kUses[2], kUses[5]}) {
        for (const Span& span : spans) {
            const std::string name = std::to_string(span.first) + "-" + use.name;
            SCOPED_TRACE(name);
            const fs::path video = file(name, ticks(span.first, span.last) + " " + use.options);
            ASSERT_EQ(status[name], 0) << errors[name];
            int compared = 0;
            EXPECT_GE(
                worstFramePsnr(video, span.cells, span.first, use.scale, kNearestChroma, compared),
                use.worstPsnr);
            EXPECT_EQ(compared, span.last - span.first + 1);
            if (std::string(use.pixelFormat) != "yuv420p")
                continue;
            // Chroma interpolated between samples blurs every one-pixel shade pattern, far
            // below 35 dB in 4:2:0 at any scale (see the README); the placement the file
            // states is the one that comes closest.
            const auto bilinear = [&](const char* decode) {
                return worstFramePsnr(video, span.cells, span.first, use.scale, decode, compared);
            };
            const double centred = bilinear(kBilinearCentred), left = bilinear(kBilinearLeft);
            EXPECT_GT(centred, left);
        }
    }
    for (const Span& span : spans)
        fs::remove_all(span.cells);
}

// Chromium plays each use's file and draws the landscape's frame at its time (the archive's
// exactly).
TEST_F(VideoFiles, ChromiumPlaysEachUseAndDrawsTheLandscape) {
    if (runCommand("command -v node").status != 0)
        GTEST_SKIP() << "no node here";
    const std::string script = std::string(ZORA6_SOURCE_DIR) + "/tests/tools/video_in_chromium.mjs";
    constexpr int kTick = 1500;
    const std::vector<unsigned char> cells = tickPng("cells", kTick);
    for (const Use& use : {kUses[0], kUses[1], kUses[2], kUses[5]}) {
        SCOPED_TRACE(use.name);
        const std::string name = std::string("landscape-") + use.name;
        const fs::path video =
            file(name, ticks(kLandscapeFirst, kLandscapeLast) + " " + use.options);
        ASSERT_EQ(status[name], 0) << errors[name];
        const fs::path drawn = dir / (name + ".rgb");
        char at[16];
        std::snprintf(at, sizeof at, "%.2f", (kTick - kLandscapeFirst) * 0.04 + 0.02);
        const Outcome run =
            runCommand("node " + script + " " + video.string() + " " + at + " " + drawn.string());
        if (run.status == 77)
            GTEST_SKIP() << run.out;
        ASSERT_EQ(run.status, 0) << run.out;
        const std::string size =
            std::to_string(640 * use.scale) + "x" + std::to_string(400 * use.scale);
        EXPECT_EQ(run.out.substr(0, run.out.find(' ')), size) << run.out;
        const std::string bytes = readFile(drawn);
        EXPECT_GE(psnr(std::vector<unsigned char>(bytes.begin(), bytes.end()),
                       enlarged(cells, 640, use.scale)),
                  use.worstPsnr);
    }
}

// The ticks where the picture changes from the tick before and to the tick after tell a frame
// one tick early or late from the right one; 1 and 250 are the ends.
TEST_F(VideoFiles, TheFrameAtEachTicksTimeIsThatTicksCellPicture) {
    const std::pair<const char*, int> files[] = {{"show.webm", 1}, {"show.mp4", 2}};
    for (const auto& [name, scale] : files) {
        const fs::path video = file(name);
        ASSERT_EQ(status[name], 0) << errors[name];
        for (int tick : {1, 100, 200, 250}) {
            SCOPED_TRACE(std::string(name) + " tick " + std::to_string(tick));
            const std::vector<unsigned char> decoded = frameAt(video, (tick - 1) * 0.04);
            const auto cells = [&](int k) { return enlarged(tickPng("cells", k), 640, scale); };
            ASSERT_EQ(decoded.size(), 640u * 400 * 3 * scale * scale);
            EXPECT_GE(psnr(decoded, cells(tick)), 35.0);
            if (tick == 100 || tick == 200) {
                EXPECT_LT(psnr(decoded, cells(tick - 1)), 30.0);
                EXPECT_LT(psnr(decoded, cells(tick + 1)), 30.0);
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
        if (std::memcmp(&track[static_cast<std::size_t>(s) * 2], cut.data(),
                        2048 * sizeof(float)) == 0)
            match = s;
    ASSERT_GE(match, spanStart) << "the sound must not start before the span";
    EXPECT_LT(match, spanStart + 1024);
    const double placed = firstAudioTime(webm) * kSampleRate;
    EXPECT_NEAR(placed, static_cast<double>(match - spanStart), kSampleRate / 2000.0 + 1);
    EXPECT_EQ(std::memcmp(&track[static_cast<std::size_t>(match) * 2], cut.data(),
                          (cut.size() - 2) * sizeof(float)),
              0);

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
        const char* png;   // the PNG kind it is compared with
        int videoEnlarged; // the decoded picture enlarged this much
        int pngEnlarged;   // and the PNG this much, to the same size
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

// Each malformed video option or combination: one line naming it, status 2, no usage text,
// and nothing written (the frame tool's other options: frames_test).
TEST(Video, EveryMalformedOptionIsOneLineAndStatus2) {
    const fs::path dir = scratch("options");
    const std::string webm = (dir / "show.webm").string(), mp4 = (dir / "show.mp4").string();
    struct Case {
        std::string arguments;
        std::string says;
    };
    const Case cases[] = {
        {"--video " + (dir / "show.avi").string(), ".webm, .mkv or .mp4"},
        {"--video " + (dir / "show").string(), ".webm, .mkv or .mp4"},
        {"--video " + webm + " --video " + mp4, "--video: given twice"},
        {"--video " + webm + " --png", "--video: cannot be combined with --png"},
        {"--video " + webm + " --out " + dir.string(), "--video: cannot be combined with --out"},
        {"--video " + webm + " --bench", "--video: cannot be combined with --bench"},
        {"--video " + webm + " --glyphs blocks", "--video: cannot be combined with --glyphs"},
        {"--video " + webm + " --ticks 1 --compare s.ppm --grid 80x50",
         "--compare: cannot be combined with --video"},
        {"--video " + webm + " --ticks 4000..5000", "--ticks: 4000..5000: the show runs"},
        {"--video " + webm + " --look ascii", "--look: ascii: expected cells or frame"},
        {"--video " + webm + " --scale 5", "--scale: 5: expected"},
        {"--video " + webm + " --scale 0", "--scale: 0: expected"},
        {"--video " + webm + " --for tv", "--for: tv: expected web, phone, archive or small"},
        {"--video " + webm + " --for phone", "--for phone: H.264 is written to a .mp4 file"},
        {"--video " + mp4 + " --for web", "--for web: VP9 is written to a .webm or .mkv file"},
        {"--video " + mp4 + " --for small", "--for small: AV1 is written to a .webm or .mkv file"},
        {"--video " + mp4 + " --scale 3", "--scale: 3: the phone file"},
        {"--for web", "--video FILE: needed"},
        {"--scale 2", "--video FILE: needed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome run = frames(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("zora6-frames: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("usage:"), std::string::npos) << run.err;
        EXPECT_TRUE(isEmpty(dir));
    }
    const Outcome help = frames("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: zora6-frames", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    // The uses and the defaults the file names choose, as the README gives them.
    for (const char* use :
         {"  web      (.webm) ", "  phone    (.mp4) ", "  archive  (.mkv) ", "  small    AV1"})
        EXPECT_NE(help.out.find(use), std::string::npos) << use;
    fs::remove_all(dir);
}

// Failures of the run itself, after the options were understood: one line and status 1.
TEST(Video, AFailingRunIsOneLineAndStatus1AndLeavesNoFile) {
    const fs::path dir = scratch("bad");
    const fs::path notDir = dir / "plain";
    std::ofstream(notDir) << "x";
    struct Case {
        std::string arguments;
        std::string says;
    };
    const Case cases[] = {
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

// A write that fails part-way (here the file size limit, as a full disk would): one line,
// status 1 and nothing under the target's name or beside it.
TEST(Video, AFailedWriteLeavesNoHalfFile) {
    const fs::path dir = scratch("abort");
    const fs::path target = dir / "show.webm";
    const Outcome full = runCommand("trap '' XFSZ; ulimit -f 200; exec " + kFrames + " --video " +
                                    target.string() + " --ticks 1..1000");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
    EXPECT_NE(full.err.find("File too large"), std::string::npos) << full.err;
    EXPECT_TRUE(isEmpty(dir));
    fs::remove_all(dir);
}

// Ctrl-C or a TERM mid-encode (the .mp4's sound is ready, its frames are being written):
// the half-written file goes, one line says so, and the program ends by the signal, so that
// the shell that started it sees the signal and a loop of encodes stops.
TEST(Video, ASignalMidEncodeLeavesNoFileAndEndsByTheSignal) {
    struct Case {
        int signal;
        const char* says;
    };
    for (const Case& c : {Case{SIGINT, "Interrupt"}, Case{SIGTERM, "Terminated"}}) {
        SCOPED_TRACE(c.says);
        const fs::path dir = scratch("signal");
        const fs::path target = dir / "show.mp4";
        const fs::path errors = scratch("signal-err") / "err";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!std::freopen(errors.c_str(), "w", stderr))
                ::_exit(126);
            ::execl(kFrames.c_str(), kFrames.c_str(), "--video", target.c_str(), nullptr);
            ::_exit(127);
        }
        // Once the temporary file exists the frames are being encoded.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (isEmpty(dir) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(child, c.signal);
        int raw = 0;
        ASSERT_EQ(::waitpid(child, &raw, 0), child);
        EXPECT_TRUE(WIFSIGNALED(raw)) << "exited with " << WEXITSTATUS(raw);
        EXPECT_EQ(WIFSIGNALED(raw) ? WTERMSIG(raw) : 0, c.signal);
        EXPECT_TRUE(isEmpty(dir));
        EXPECT_EQ(readFile(errors),
                  "zora6-frames: " + target.string() + ": " + c.says + ": nothing written\n");
        fs::remove_all(dir);
        fs::remove_all(errors.parent_path());
    }
    // A shell loop stops at the first encode that a signal ends.
    const fs::path dir = scratch("signal-loop");
    const Outcome loop = runCommand(
        "sh -c 'for n in 1 2; do " + kFrames + " --video " + (dir / "show.webm").string() +
        " --ticks 1..2000 & pid=$!; sleep 1.5; kill -TERM $pid; wait $pid; s=$?; "
        "echo $n:$s; [ $s -gt 128 ] && break; done'");
    EXPECT_EQ(loop.out, "1:143\n");
    EXPECT_TRUE(isEmpty(dir));
    // A run started to ignore HUP (nohup) goes on through one.
    const Outcome kept =
        runCommand("sh -c 'trap \"\" HUP; " + kFrames + " --video " + (dir / "kept.webm").string() +
                   " --ticks 1..300 & pid=$!; sleep 0.5; kill -HUP $pid; wait $pid; echo $?'");
    EXPECT_EQ(kept.out, "0\n") << kept.err;
    EXPECT_TRUE(onlyEntry(dir, "kept.webm"));
    fs::remove_all(dir);
}

// A run killed outright leaves its temporary file; the next run for the same name removes
// it, but not the file of a run still going (here this test's own process id).
TEST(Video, ANewRunRemovesTheLeftoversOfAKilledOne) {
    const fs::path dir = scratch("stale");
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const fs::path dead = dir / (".show.webm." + std::to_string(gone) + ".part");
    const fs::path living = dir / (".show.webm." + std::to_string(::getpid()) + ".part");
    const fs::path other = dir / (".other.webm." + std::to_string(gone) + ".part");
    for (const fs::path& p : {dead, living, other})
        std::ofstream(p) << "half";
    const Outcome run = frames("--video " + (dir / "show.webm").string() + " --ticks 1..5");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(living));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(dir / "show.webm"));
    fs::remove_all(dir);
}

// On a terminal the bar shows at once, before the .mp4's sound is encoded, and is redrawn in
// place, never reaching the terminal's last column (where it would wrap), however narrow;
// then one summary line.
TEST(Video, OnATerminalProgressIsABarThatFitsItsWidth) {
    const fs::path dir = scratch("bar");
    for (int columns : {100, 60, 30, 12}) {
        SCOPED_TRACE(columns);
        const Outcome run = runCommand("script -qec 'stty cols " + std::to_string(columns) + "; " +
                                       kFrames + " --video " + (dir / "bar.mp4").string() +
                                       " --ticks 1..60 --look frame' /dev/null");
        ASSERT_EQ(run.status, 0) << run.out;
        std::string text = run.out;
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end()); // script's CRLF
        std::vector<std::string> lines;
        std::istringstream split(text);
        for (std::string line; std::getline(split, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 2u) << run.out;
        EXPECT_NE(lines[1].find("bar.mp4: 60 frames (2.4 s) in "), std::string::npos) << lines[1];
        // The bar's line: its redraws, each after a carriage return, ending with the last.
        std::vector<std::string> draws;
        std::istringstream redraws(run.out.substr(0, run.out.find('\n')));
        for (std::string draw; std::getline(redraws, draw, '\r');)
            if (!draw.empty())
                draws.push_back(draw.substr(0, draw.find("\x1b[K")));
        ASSERT_GE(draws.size(), 2u) << run.out;
        EXPECT_NE(draws.front().find("0/60"), std::string::npos) << draws.front();
        EXPECT_NE(draws.back().find("60/60"), std::string::npos) << draws.back();
        for (const std::string& draw : draws)
            EXPECT_LT(static_cast<int>(draw.size()), columns) << draw;
        if (columns >= 60) {
            EXPECT_EQ(draws.back().rfind("zora6-frames: [", 0), 0u) << draws.back();
        }
    }
    fs::remove_all(dir);
}

} // namespace
