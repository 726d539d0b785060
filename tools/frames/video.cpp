#include "video.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "demo/main_loop.h"
#include "display/cell_pixels.h"
#include "vorbis_track.h"

namespace zora6 {
namespace {

constexpr int kFramesPerSecond = 1000 / kTickMs; // 25: one frame per 40 ms tick
static_assert(kFramesPerSecond * kTickMs == 1000);

struct Container {
    const char* extension;
    const char* format; // libavformat's muxer
    bool matroska;      // VP9 or AV1 and Vorbis (Matroska, WebM); otherwise H.264 and AAC (MP4)
};

// .webm is the container browsers and video sites take; .mkv the same streams for players
// that want Matroska's own name; .mp4 the one every phone plays.
constexpr Container kContainers[] = {
    {".webm", "webm", true},
    {".mkv", "matroska", true},
    {".mp4", "mp4", false},
};
constexpr char kAcceptedExtensions[] = ".webm, .mkv or .mp4";

struct UseSettings {
    VideoUse use;
    const char* name;    // as --for takes it
    const char* encoder; // libavcodec's video encoder
    const char* codec;   // as messages name it
    bool matroska;       // in .webm or .mkv with the track's own Vorbis; otherwise .mp4 and AAC
    int scale;           // the scale it is encoded at unless --scale says otherwise
    bool keyAtCuts;      // a key frame where the show cuts to a new picture (kCutChangedShare)
};

constexpr UseSettings kUses[] = {
    {VideoUse::Web, "web", "libvpx-vp9", "VP9", true, 1, true},
    {VideoUse::Phone, "phone", "libx264", "H.264", false, 2, true},
    {VideoUse::Archive, "archive", "libvpx-vp9", "VP9", true, 1, true},
    {VideoUse::Small, "small", "libaom-av1", "AV1", true, 1, false},
};
constexpr char kAcceptedUses[] = "web, phone, archive or small";

const UseSettings& settingsOf(VideoUse use) {
    for (const UseSettings& u : kUses)
        if (u.use == use)
            return u;
    return kUses[0];
}

// The web file: VP9's real-time path, tuned for screen content, in constant-quality mode,
// two tile columns (what 640 pixels allow) encoded one a thread; measured on the whole show
// on two cores: speed 5 and quality 30 make 28.6 MB with the worst frame at 35.3 dB PSNR
// against the cell picture, in about twice the time of speed 6 without the tuning (60 MB).
// Quality 32 makes 27.0 MB with two frames below 35 dB; speed 6 with the tuning makes a third
// more whatever the quality; speed 4 more still; VP9's good-quality path makes a fifth less
// in six times the time. (Before the landscape's ground was coloured, quality 32 made
// 24.5 MB at 35.4 dB.) Rows in parallel within the tiles (row-mt) wait on each other here:
// the same bytes take 16 % longer. A key frame every 40 s besides those at the cuts: each
// costs 100-200 kB in the landscape.
constexpr int kVp9Quality = 30; // crf, 0-63
constexpr int kVp9Speed = 5;    // cpu-used in real-time mode, 0-9
constexpr int kVp9LogTileColumns = 1;
constexpr int kWebKeyframeEveryFrames = 40 * kFramesPerSecond;
// The small file: AV1 (libaom) at its fastest good-quality speed, which codes the cells'
// two-colour glyphs far better than VP9 does (a fifth of the bytes in a landscape clip, its
// key frames a fifteenth): measured on the whole show on two cores, 5.8 MB of picture
// (8.4 MB with the sound) with the worst frame at 41.9 dB, in about three times the web
// file's time (75 s).
// Its real-time path makes three times the web file's bytes, the worst frame near 31 dB.
// The filters it runs over each decoded frame (CDEF, loop restoration) soften the one-pixel
// patterns, 10-15 dB off the worst frame: off. The tools for what these pictures never have
// (gradients, curved edges, blends of two predictions, blocks smaller than a cell) only cost
// time: off, the same bytes in a third less time. No key frames at the cuts: a key frame
// libaom is asked for mid-stream comes out some 10 dB below the frames around it (31.7 dB at
// tick 201), and it makes the frame after it a key frame too; the cut coded from the frame
// before is as good as the rest.
constexpr int kAv1Quality = 40; // crf, 0-63
constexpr int kAv1Speed = 6;    // cpu-used, 0-6 in good-quality mode
constexpr char kAv1Tiles[] = "2x1";
// libaom's own names, for FFmpeg has an option for only some: screen content (palette, intra
// block copy); the tools off; 64-pixel superblocks, blocks of at least a cell (8 x 8), no
// look-ahead model or per-block quality, cost tables updated once a tile, no trellis search.
constexpr char kAv1Params[] =
    "tune-content=screen:"
    "enable-cdef=0:enable-restoration=0:"
    "enable-global-motion=0:enable-warped-motion=0:enable-obmc=0:enable-dual-filter=0:"
    "enable-rect-partitions=0:enable-ab-partitions=0:enable-1to4-partitions=0:"
    "enable-tx64=0:reduced-tx-type-set=1:reduced-reference-set=1:"
    "enable-angle-delta=0:enable-cfl-intra=0:enable-filter-intra=0:enable-intra-edge-filter=0:"
    "enable-smooth-intra=0:enable-paeth-intra=0:"
    "enable-diff-wtd-comp=0:enable-dist-wtd-comp=0:enable-onesided-comp=0:"
    "enable-interinter-wedge=0:enable-interintra-wedge=0:enable-masked-comp=0:"
    "enable-interintra-comp=0:enable-smooth-interintra=0:"
    "sb-size=64:min-partition-size=8:enable-tpl-model=0:deltaq-mode=0:"
    "coeff-cost-upd-freq=3:mode-cost-upd-freq=3:mv-cost-upd-freq=3:disable-trellis-quant=1";
// The archive: VP9's lossless mode at its fastest (each frame exact whatever the speed).
constexpr int kVp9LosslessSpeed = 8;
// The phone file: x264 tuned for PSNR, since its visual tunings add noise to the flat colours
// and one-pixel patterns of the cells. On the whole show at scale 2: preset faster and
// quality 22 make 72 MB with the worst frame at 36.1 dB; veryfast needs quality 20 for 35 dB
// and makes 93 MB.
constexpr int kH264Quality = 22; // crf, 0-51
constexpr char kH264Preset[] = "faster";
constexpr char kH264Tune[] = "psnr";
constexpr char kH264Profile[] = "high";
constexpr int kKeyframeEveryFrames = 10 * kFramesPerSecond; // a seek lands within 10 s
// The show cuts where its sections start: a section's first picture that changes at least this
// share of the pixels of the one before (a new slide, a new scene; most of a slide's black
// stays) is sent as a key frame, which the encoders give more bits than a frame coded from the
// one before, and a seek lands on it. Within a section the landscape changes most pixels every
// frame without being a cut.
constexpr double kCutChangedShare = 0.125;
constexpr int kMaxEncoderThreads = 16;
constexpr std::int64_t kAacBitrate = 192000; // bits/s, near-transparent for the track

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string extensionOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return lowerCase(path.substr(dot));
}

const Container* containerFor(const std::string& path) {
    const std::string extension = extensionOf(path);
    for (const Container& c : kContainers)
        if (extension == c.extension)
            return &c;
    return nullptr;
}

// ---- the signals that end the work early ----------------------------------------------------

volatile sig_atomic_t stopSignal = 0;

void noteStop(int signal) { stopSignal = signal; }

// Catches the signals a user or a session sends to stop, for as long as it lives, so that the
// encoder can take its half-written file away before the process ends.
struct StopSignals {
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous[std::size(kSignals)] = {};
    StopSignals() {
        stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = noteStop;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &action, &previous[i]);
            // A signal the run was started to ignore (nohup's HUP) stays ignored.
            if (previous[i].sa_handler == SIG_IGN)
                sigaction(kSignals[i], &previous[i], nullptr);
        }
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &previous[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

std::string stoppedMessage(const std::string& path) {
    return path + ": " + strsignal(stopSignal) + ": nothing written";
}

// ---- the picture --------------------------------------------------------------------------

struct PictureSize {
    int width, height;
};

PictureSize baseSize(VideoLook look) {
    return look == VideoLook::Cells ? PictureSize{kCellImageWidth, kCellImageHeight}
                                    : PictureSize{kFrameWidth, kFrameHeight};
}

// What a request comes to: the container its file name asks for, the use and the scale.
struct Plan {
    const Container* container;
    const UseSettings* use;
    int scale;
    AVPixelFormat pixelFormat;
};

// The web file takes chroma at half resolution (4:2:0) only when each picture pixel covers
// whole 2 x 2 chroma blocks, where halving loses nothing; at odd scales the shade patterns'
// one-pixel colour changes need chroma at full resolution (4:4:4), which phones cannot play
// (the phone file is 4:2:0 at even scales only). The archive keeps the RGB itself (VP9's
// GBR planes): YUV of 8 bits would round some colours by one step.
AVPixelFormat videoPixelFormat(VideoUse use, int scale) {
    if (use == VideoUse::Archive)
        return AV_PIX_FMT_GBRP;
    return scale % 2 == 0 || use == VideoUse::Phone ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
}

// The tick's picture in RGB at the base size: the cells drawn as --cells-png draws them, or
// the frame's pixels.
void drawPicture(VideoLook look, const ShadeConverter& converter, const FrameBuffer& frame,
                 CellBuffer& cells, std::vector<std::uint8_t>& rgb) {
    if (look == VideoLook::Cells) {
        converter.convert2x2(frame.pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight}, kFrameWidth,
                             0, 0, cells.cells);
        renderCellPixels(cells, rgb.data());
        return;
    }
    for (int i = 0; i < kFramePixels; ++i) {
        const Pixel p = frame.pixels[i];
        rgb[static_cast<std::size_t>(i) * 3] = static_cast<std::uint8_t>(p);
        rgb[static_cast<std::size_t>(i) * 3 + 1] = static_cast<std::uint8_t>(p >> 8);
        rgb[static_cast<std::size_t>(i) * 3 + 2] = static_cast<std::uint8_t>(p >> 16);
    }
}

// Nearest-neighbour enlargement by a whole factor: each row widened once, then repeated.
void enlarge(const std::vector<std::uint8_t>& from, PictureSize size, int scale,
             std::vector<std::uint8_t>& to) {
    const std::size_t outRow = static_cast<std::size_t>(size.width) * scale * 3;
    for (int y = 0; y < size.height; ++y) {
        const std::uint8_t* in = from.data() + static_cast<std::size_t>(y) * size.width * 3;
        std::uint8_t* out = to.data() + static_cast<std::size_t>(y) * scale * outRow;
        for (int x = 0; x < size.width; ++x)
            for (int r = 0; r < scale; ++r)
                std::memcpy(out + (static_cast<std::size_t>(x) * scale + r) * 3, in + x * 3, 3);
        for (int r = 1; r < scale; ++r)
            std::memcpy(out + r * outRow, out, outRow);
    }
}

// ---- the sound ----------------------------------------------------------------------------

// A packet of sound ready for the muxer, its times in samples on the video's time line.
struct SoundPacket {
    std::string bytes;
    std::int64_t pts, duration;
};

struct Sound {
    AVCodecParameters* parameters = nullptr;
    std::vector<SoundPacket> packets;
    ~Sound() { avcodec_parameters_free(&parameters); }
};

// The span [from, to) of the track in samples, from the span of ticks.
struct SampleSpan {
    std::int64_t from, to;
};

SampleSpan sampleSpan(const VideoRequest& request, const VorbisTrack& track) {
    const std::int64_t perTick = static_cast<std::int64_t>(track.sampleRate) * kTickMs / 1000;
    return {(request.firstTick - 1) * perTick,
            std::min<std::int64_t>(request.lastTick * perTick, track.samples)};
}

void setVorbisParameters(const VorbisTrack& track, AVCodecParameters& p) {
    p.codec_type = AVMEDIA_TYPE_AUDIO;
    p.codec_id = AV_CODEC_ID_VORBIS;
    p.sample_rate = track.sampleRate;
    av_channel_layout_default(&p.ch_layout, track.channels);
    p.bit_rate = track.nominalBitrate > 0 ? track.nominalBitrate : 0;
    const std::string laced = xiphLacedHeaders(track);
    p.extradata =
        static_cast<std::uint8_t*>(av_mallocz(laced.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (p.extradata) {
        std::memcpy(p.extradata, laced.data(), laced.size());
        p.extradata_size = static_cast<int>(laced.size());
    }
}

// The track's own packets for the span. A copy can only start at a packet, so the sound
// starts with the first packet whose output begins at or after the span's start, placed at
// its offset into the span (less than one packet of silence before it: at most 1024 samples,
// 23 ms, with the track's 2048-sample long blocks; Matroska rounds the offset to the
// millisecond); the packet before it goes first with no duration, for the overlap the decoder
// needs and then drops. The copy ends with the last packet that ends within the span.
bool copyVorbis(const VorbisTrack& track, SampleSpan span, Sound& sound, std::string& why) {
    sound.parameters = avcodec_parameters_alloc();
    if (!sound.parameters) {
        why = "out of memory";
        return false;
    }
    setVorbisParameters(track, *sound.parameters);
    if (!sound.parameters->extradata) {
        why = "out of memory";
        return false;
    }
    const std::size_t first = firstPacketFrom(track, span.from);
    if (first + 1 >= track.packets.size() || track.packets[first + 1].end > span.to)
        return true; // no whole packet in the span: no sound
    const std::int64_t soundStart = track.packets[first + 1].start - span.from;
    sound.packets.push_back({track.packets[first].bytes, soundStart, 0});
    for (std::size_t n = first + 1; n < track.packets.size() && track.packets[n].end <= span.to;
         ++n) {
        const VorbisPacket& p = track.packets[n];
        sound.packets.push_back({p.bytes, p.start - span.from, p.end - p.start});
    }
    return true;
}

struct AacEncoder {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~AacEncoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

// For MP4, which keeps the encoder's set-up in the stream's header (a global header).
bool openAac(const VorbisTrack& track, AacEncoder& aac, std::string& why) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        why = "this FFmpeg has no AAC encoder";
        return false;
    }
    aac.context = avcodec_alloc_context3(codec);
    aac.frame = av_frame_alloc();
    aac.packet = av_packet_alloc();
    if (!aac.context || !aac.frame || !aac.packet) {
        why = "out of memory";
        return false;
    }
    AVCodecContext& c = *aac.context;
    c.sample_fmt = AV_SAMPLE_FMT_FLTP;
    c.sample_rate = track.sampleRate;
    av_channel_layout_default(&c.ch_layout, track.channels);
    c.bit_rate = kAacBitrate;
    c.time_base = AVRational{1, track.sampleRate};
    c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_BITEXACT;
    int result = avcodec_open2(aac.context, codec, nullptr);
    if (result < 0) {
        why = "AAC encoder: " + averror(result);
        return false;
    }
    aac.frame->format = c.sample_fmt;
    aac.frame->nb_samples = c.frame_size;
    aac.frame->sample_rate = c.sample_rate;
    result = av_channel_layout_copy(&aac.frame->ch_layout, &c.ch_layout);
    if (result >= 0)
        result = av_frame_get_buffer(aac.frame, 0);
    if (result < 0) {
        why = "AAC encoder: " + averror(result);
        return false;
    }
    return true;
}

// Sends a frame (nullptr: the end) and keeps every packet the encoder gives back.
bool sendAac(AacEncoder& aac, const AVFrame* frame, Sound& sound, std::string& why) {
    int result = avcodec_send_frame(aac.context, frame);
    while (result >= 0) {
        result = avcodec_receive_packet(aac.context, aac.packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            break;
        sound.packets.push_back({std::string(reinterpret_cast<const char*>(aac.packet->data),
                                             static_cast<std::size_t>(aac.packet->size)),
                                 aac.packet->pts, aac.packet->duration});
        av_packet_unref(aac.packet);
    }
    why = "AAC encoder: " + averror(result);
    return false;
}

// The span decoded and encoded as AAC, sample-exact: sound from sample 0 of the video on.
bool encodeAac(const VorbisTrack& track, SampleSpan span, Sound& sound, std::string& why) {
    AacEncoder aac;
    if (!openAac(track, aac, why))
        return false;
    const int frameSize = aac.context->frame_size;
    int filled = 0;
    std::int64_t sent = 0;
    bool ok = true;
    auto sink = [&](const float* const* planes, int count, std::int64_t start) {
        const std::int64_t skip = std::max<std::int64_t>(0, span.from - start);
        const std::int64_t end = std::min<std::int64_t>(start + count, span.to);
        for (std::int64_t s = start + skip; s < end && ok; ++s) {
            if (filled == 0 && av_frame_make_writable(aac.frame) < 0) {
                why = "out of memory";
                ok = false;
                break;
            }
            for (int ch = 0; ch < track.channels; ++ch)
                reinterpret_cast<float*>(aac.frame->data[ch])[filled] = planes[ch][s - start];
            if (++filled == frameSize) {
                aac.frame->pts = sent;
                ok = sendAac(aac, aac.frame, sound, why);
                sent += filled;
                filled = 0;
            }
        }
        return ok && end < span.to && !stopSignal;
    };
    // Decoding starts one packet before the one whose output holds the span's first sample,
    // for that packet's overlap.
    const std::size_t holding = firstPacketFrom(track, span.from);
    if (!decodeVorbis(track, holding > 0 ? holding - 1 : 0, sink, why) || !ok)
        return false;
    if (stopSignal)
        return true; // the caller ends the run
    if (filled > 0) {
        aac.frame->nb_samples = filled;
        aac.frame->pts = sent;
        if (!sendAac(aac, aac.frame, sound, why))
            return false;
    }
    if (!sendAac(aac, nullptr, sound, why))
        return false;
    sound.parameters = avcodec_parameters_alloc();
    const int result = sound.parameters
                           ? avcodec_parameters_from_context(sound.parameters, aac.context)
                           : AVERROR(ENOMEM);
    if (result < 0) {
        why = "AAC encoder: " + averror(result);
        return false;
    }
    return true;
}

// ---- the file -----------------------------------------------------------------------------

// Everything the muxing holds, freed on every path out; the half-written file goes too unless
// it was renamed into place.
struct Output {
    std::string tempPath;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* toYuv = nullptr;
    bool fileOpen = false, renamed = false;
    ~Output() {
        if (format && fileOpen)
            avio_closep(&format->pb);
        if (!tempPath.empty() && !renamed)
            std::remove(tempPath.c_str());
        sws_freeContext(toYuv);
        av_packet_free(&packet);
        av_frame_free(&picture);
        avcodec_free_context(&video);
        avformat_free_context(format);
    }
};

struct PartName {
    std::string dir;    // with its slash, or empty for the working directory
    std::string prefix; // ".NAME.", followed by the writing process's id and ".part"
};

PartName partName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return {dir, "." + name + "."};
}

constexpr char kPartSuffix[] = ".part";

// Beside the target, so that the rename at the end stays within one file system; hidden, and
// named after the process so that two runs do not write into each other's file.
std::string temporaryPath(const std::string& path) {
    const PartName part = partName(path);
    return part.dir + part.prefix + std::to_string(::getpid()) + kPartSuffix;
}

// A run killed outright (SIGKILL, a crash, a power cut) cannot remove its temporary file: one
// for the same target whose process no longer exists is removed when the next run starts. A
// living process's file is left alone, whichever program the id now belongs to.
void removeStaleParts(const std::string& path) {
    const PartName part = partName(path);
    std::error_code error;
    const std::filesystem::path dir = part.dir.empty() ? "." : part.dir;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        const std::size_t suffix = std::strlen(kPartSuffix);
        if (name.size() <= part.prefix.size() + suffix || name.rfind(part.prefix, 0) != 0 ||
            name.compare(name.size() - suffix, suffix, kPartSuffix) != 0)
            continue;
        const std::string digits =
            name.substr(part.prefix.size(), name.size() - suffix - part.prefix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
            std::filesystem::remove(entry.path(), error);
    }
}

void setVp9Options(VideoUse use, AVDictionary*& options) {
    av_dict_set_int(&options, "tile-columns", kVp9LogTileColumns, 0);
    av_dict_set_int(&options, "row-mt", use == VideoUse::Archive ? 1 : 0, 0);
    if (use == VideoUse::Archive) {
        av_dict_set(&options, "deadline", "realtime", 0);
        av_dict_set_int(&options, "cpu-used", kVp9LosslessSpeed, 0);
        av_dict_set_int(&options, "lossless", 1, 0);
        return;
    }
    av_dict_set(&options, "deadline", "realtime", 0);
    av_dict_set_int(&options, "cpu-used", kVp9Speed, 0);
    av_dict_set_int(&options, "crf", kVp9Quality, 0);
    av_dict_set(&options, "tune-content", "screen", 0);
}

void setAv1Options(AVDictionary*& options) {
    av_dict_set(&options, "usage", "good", 0);
    av_dict_set_int(&options, "cpu-used", kAv1Speed, 0);
    av_dict_set_int(&options, "crf", kAv1Quality, 0);
    av_dict_set_int(&options, "lag-in-frames", 0, 0); // frames in the order shown, no look-ahead
    av_dict_set_int(&options, "row-mt", 1, 0);
    av_dict_set(&options, "tiles", kAv1Tiles, 0);
    av_dict_set(&options, "aom-params", kAv1Params, 0);
}

void setH264Options(AVDictionary*& options) {
    av_dict_set(&options, "preset", kH264Preset, 0);
    av_dict_set(&options, "tune", kH264Tune, 0);
    av_dict_set(&options, "profile", kH264Profile, 0);
    av_dict_set_int(&options, "crf", kH264Quality, 0);
    av_dict_set_int(&options, "forced-idr", 1, 0); // a cut's key frame is a point to seek to
}

bool openVideoEncoder(const Plan& plan, const VideoRequest& request, Output& out,
                      std::string& why) {
    const char* encoder = plan.use->encoder;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec) {
        why = std::string("this FFmpeg has no ") + encoder + " encoder";
        return false;
    }
    out.video = avcodec_alloc_context3(codec);
    if (!out.video) {
        why = "out of memory";
        return false;
    }
    const PictureSize base = baseSize(request.look);
    AVCodecContext& c = *out.video;
    c.width = base.width * plan.scale;
    c.height = base.height * plan.scale;
    c.pix_fmt = plan.pixelFormat;
    c.time_base = AVRational{1, kFramesPerSecond};
    c.framerate = AVRational{kFramesPerSecond, 1};
    const bool shared = plan.use->use == VideoUse::Web || plan.use->use == VideoUse::Small;
    c.gop_size = shared ? kWebKeyframeEveryFrames : kKeyframeEveryFrames;
    c.bit_rate = 0; // constant quality
    c.thread_count = std::clamp(av_cpu_count(), 1, kMaxEncoderThreads);
    // The studio-range BT.601 matrix swscale converts with, said in the stream so that players
    // turn it back into the same RGB; 4:2:0 chroma sits at the centre of its 2 x 2 block,
    // where the block's average (SWS_AREA) puts it. The archive's planes are the sRGB values.
    if (c.pix_fmt == AV_PIX_FMT_GBRP) {
        c.color_range = AVCOL_RANGE_JPEG;
        c.colorspace = AVCOL_SPC_RGB;
        c.color_primaries = AVCOL_PRI_BT709;
        c.color_trc = AVCOL_TRC_IEC61966_2_1;
    } else {
        c.color_range = AVCOL_RANGE_MPEG;
        c.colorspace = AVCOL_SPC_SMPTE170M;
        c.color_primaries = AVCOL_PRI_SMPTE170M;
        c.color_trc = AVCOL_TRC_SMPTE170M;
    }
    if (c.pix_fmt == AV_PIX_FMT_YUV420P)
        c.chroma_sample_location = AVCHROMA_LOC_CENTER;
    if (out.format->oformat->flags & AVFMT_GLOBALHEADER)
        c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c.flags |= AV_CODEC_FLAG_BITEXACT;
    AVDictionary* options = nullptr;
    if (plan.use->use == VideoUse::Small)
        setAv1Options(options);
    else if (plan.use->matroska)
        setVp9Options(plan.use->use, options);
    else
        setH264Options(options);
    const int result = avcodec_open2(out.video, codec, &options);
    av_dict_free(&options);
    if (result < 0) {
        why = std::string(encoder) + ": " + averror(result);
        return false;
    }
    out.picture = av_frame_alloc();
    out.packet = av_packet_alloc();
    if (!out.picture || !out.packet) {
        why = "out of memory";
        return false;
    }
    out.picture->format = c.pix_fmt;
    out.picture->width = c.width;
    out.picture->height = c.height;
    if (av_frame_get_buffer(out.picture, 0) < 0) {
        why = "out of memory";
        return false;
    }
    // SWS_AREA: at even scales the 4:2:0 chroma of each 2 x 2 block is its one colour.
    out.toYuv = sws_getContext(c.width, c.height, AV_PIX_FMT_RGB24, c.width, c.height, c.pix_fmt,
                               SWS_AREA, nullptr, nullptr, nullptr);
    if (!out.toYuv) {
        why = "swscale: no RGB to YUV conversion";
        return false;
    }
    return true;
}

bool openOutput(const Plan& plan, const VideoRequest& request, const Sound& sound, Output& out,
                std::string& why) {
    const Container& container = *plan.container;
    // The muxer knows the file by name: MP4's index move at the end opens it again.
    out.tempPath = temporaryPath(request.path);
    int result = avformat_alloc_output_context2(&out.format, nullptr, container.format,
                                                out.tempPath.c_str());
    if (result < 0 || !out.format) {
        why = std::string(container.format) + ": " + averror(result);
        return false;
    }
    // The same request makes the same bytes: no random track ids, no library versions.
    out.format->flags |= AVFMT_FLAG_BITEXACT;
    if (!openVideoEncoder(plan, request, out, why))
        return false;
    out.videoStream = avformat_new_stream(out.format, nullptr);
    out.audioStream = avformat_new_stream(out.format, nullptr);
    if (!out.videoStream || !out.audioStream) {
        why = "out of memory";
        return false;
    }
    out.videoStream->time_base = out.video->time_base;
    out.videoStream->avg_frame_rate = out.video->framerate;
    out.videoStream->r_frame_rate = out.video->framerate;
    result = avcodec_parameters_from_context(out.videoStream->codecpar, out.video);
    if (result >= 0)
        result = avcodec_parameters_copy(out.audioStream->codecpar, sound.parameters);
    if (result < 0) {
        why = averror(result);
        return false;
    }
    out.audioStream->time_base = AVRational{1, sound.parameters->sample_rate};
    result = avio_open(&out.format->pb, out.tempPath.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        why = request.path + ": " + averror(result);
        return false;
    }
    out.fileOpen = true;
    AVDictionary* options = nullptr;
    if (!container.matroska) // the index first, so that a browser plays while it loads
        av_dict_set(&options, "movflags", "+faststart", 0);
    result = avformat_write_header(out.format, &options);
    av_dict_free(&options);
    if (result < 0) {
        why = request.path + ": " + averror(result);
        return false;
    }
    return true;
}

bool writeVideoPackets(Output& out, const std::string& path, std::string& why) {
    for (;;) {
        int result = avcodec_receive_packet(out.video, out.packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result >= 0) {
            av_packet_rescale_ts(out.packet, out.video->time_base, out.videoStream->time_base);
            out.packet->stream_index = out.videoStream->index;
            result = av_interleaved_write_frame(out.format, out.packet);
        }
        if (result < 0) {
            why = path + ": " + averror(result);
            return false;
        }
    }
}

// Hands the muxer the sound packets that start before `until` samples into the video.
bool writeSoundUntil(Output& out, const Sound& sound, std::size_t& next, std::int64_t until,
                     const std::string& path, std::string& why) {
    const AVRational sampleTime{1, sound.parameters->sample_rate};
    for (; next < sound.packets.size() && sound.packets[next].pts < until; ++next) {
        const SoundPacket& s = sound.packets[next];
        int result = av_new_packet(out.packet, static_cast<int>(s.bytes.size()));
        if (result >= 0) {
            std::memcpy(out.packet->data, s.bytes.data(), s.bytes.size());
            out.packet->pts = out.packet->dts = s.pts;
            out.packet->duration = s.duration;
            out.packet->stream_index = out.audioStream->index;
            av_packet_rescale_ts(out.packet, sampleTime, out.audioStream->time_base);
            result = av_interleaved_write_frame(out.format, out.packet);
        }
        if (result < 0) {
            why = path + ": " + averror(result);
            return false;
        }
    }
    return true;
}

// ---- progress -----------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

struct Progress {
    bool enabled, terminal;
    int total;
    Clock::time_point start = Clock::now(), lastDrawn{};
    bool barOpen = false; // a bar is on the line: what follows starts a new line
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int terminalColumns() {
    struct winsize size {};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

constexpr int kMaxBarWidth = 30;
constexpr int kMinBarWidth = 5;

// The line for a terminal `columns` wide after `done` of `total` frames in `elapsed` seconds.
// The last column is never written: a terminal that wraps there would put the next redraw on
// a line of its own. As the room runs out the program's name goes first, then the rate, then
// the time left, and the bar only when not even the count fits beside it.
std::string progressLine(int columns, int done, int total, double elapsed) {
    const int room = std::max(columns - 1, 1);
    const std::string count = std::to_string(done) + "/" + std::to_string(total);
    std::vector<std::string> statuses;
    if (done == 0) {
        statuses = {count + " frames, starting", count};
    } else {
        const double rate = elapsed > 0 ? done / elapsed : 0;
        const int left = rate > 0 ? static_cast<int>((total - done) / rate + 0.5) : 0;
        char perSecond[32], remaining[32];
        std::snprintf(perSecond, sizeof perSecond, "%.1f/s, ", rate);
        std::snprintf(remaining, sizeof remaining, "%d:%02d left", left / 60, left % 60);
        statuses = {count + " frames, " + perSecond + remaining, count + " frames, " + remaining,
                    count};
    }
    for (const std::string& status : statuses)
        for (const std::string prefix : {"zora6-frames: ", ""}) {
            const int barWidth =
                std::min(kMaxBarWidth, room - static_cast<int>(prefix.size() + status.size()) - 3);
            if (barWidth < kMinBarWidth)
                continue;
            const int filled = total > 0 ? done * barWidth / total : barWidth;
            return prefix + "[" + std::string(static_cast<std::size_t>(filled), '#') +
                   std::string(static_cast<std::size_t>(barWidth - filled), '.') + "] " + status;
        }
    for (const std::string& status : statuses)
        if (static_cast<int>(status.size()) <= room)
            return status;
    return count.substr(0, static_cast<std::size_t>(room));
}

void closeBar(Progress& progress) {
    if (progress.barOpen)
        std::fputc('\n', stderr);
    progress.barOpen = false;
}

// The bar, redrawn in place at most ten times a second, and always for the first frame and
// the last; as wide as the terminal is at each redraw.
void drawProgress(Progress& progress, int done) {
    if (!progress.enabled || !progress.terminal)
        return;
    const auto now = Clock::now();
    const bool due = now - progress.lastDrawn >= std::chrono::milliseconds(100);
    if (done > 1 && done < progress.total && !due)
        return;
    progress.lastDrawn = now;
    progress.barOpen = true;
    const std::string line =
        progressLine(terminalColumns(), done, progress.total, secondsSince(progress.start));
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    if (done == progress.total)
        closeBar(progress);
}

// The whole run's time: the sound's preparation, every frame and the file's index.
void reportDone(const Progress& progress, const std::string& path) {
    if (!progress.enabled)
        return;
    struct stat info {};
    const double megabytes = ::stat(path.c_str(), &info) == 0 ? info.st_size / 1e6 : 0;
    std::fprintf(stderr, "zora6-frames: %s: %d frame%s (%g s) in %.1f s, %.1f MB\n", path.c_str(),
                 progress.total, progress.total == 1 ? "" : "s",
                 progress.total / static_cast<double>(kFramesPerSecond),
                 secondsSince(progress.start), megabytes);
}

// The share of pixels two pictures of the same size have in common.
double keptShare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i + 2 < a.size(); i += 3)
        kept += a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2];
    return a.empty() ? 1.0 : static_cast<double>(kept) / static_cast<double>(a.size() / 3);
}

bool encodeFrames(const VideoRequest& request, const Plan& plan, const ShadeConverter& converter,
                  const ShowFrames& show, const Sound& sound, Output& out, Progress& progress,
                  std::string& why) {
    const PictureSize base = baseSize(request.look);
    const int perTick = sound.parameters->sample_rate * kTickMs / 1000;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(base.width) * base.height * 3);
    std::vector<std::uint8_t> previous(rgb.size());
    std::vector<std::uint8_t> scaled(rgb.size() * plan.scale * plan.scale);
    CellBuffer cells{};
    std::size_t nextSound = 0;
    LoopState state;
    int previousSection = -1;
    for (int tick = 1; tick <= request.lastTick; ++tick) {
        if (stopSignal) {
            why = stoppedMessage(request.path);
            return false;
        }
        advanceTicks(state, 1);
        composeFrame(state.tickCount, state.section, *show.current, *show.saved);
        if (tick < request.firstTick)
            continue;
        rgb.swap(previous);
        drawPicture(request.look, converter, *show.current, cells, rgb);
        const bool cut = plan.use->keyAtCuts && tick > request.firstTick &&
                         state.section != previousSection &&
                         1.0 - keptShare(rgb, previous) >= kCutChangedShare;
        previousSection = state.section;
        const std::uint8_t* source = rgb.data();
        if (plan.scale > 1) {
            enlarge(rgb, base, plan.scale, scaled);
            source = scaled.data();
        }
        const int stride = base.width * plan.scale * 3;
        int result = av_frame_make_writable(out.picture);
        if (result >= 0) {
            sws_scale(out.toYuv, &source, &stride, 0, out.video->height, out.picture->data,
                      out.picture->linesize);
            out.picture->pts = tick - request.firstTick;
            out.picture->pict_type = cut ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            result = avcodec_send_frame(out.video, out.picture);
        }
        if (result < 0) {
            why = request.path + ": " + averror(result);
            return false;
        }
        const int done = tick - request.firstTick + 1;
        if (!writeVideoPackets(out, request.path, why) ||
            !writeSoundUntil(out, sound, nextSound, std::int64_t{done} * perTick, request.path,
                             why))
            return false;
        drawProgress(progress, done);
    }
    const int result = avcodec_send_frame(out.video, nullptr);
    if (result < 0) {
        why = request.path + ": " + averror(result);
        return false;
    }
    return writeVideoPackets(out, request.path, why) &&
           writeSoundUntil(out, sound, nextSound, INT64_MAX, request.path, why);
}

bool finishOutput(Output& out, const std::string& path, std::string& why) {
    int result = av_write_trailer(out.format);
    if (result >= 0 && out.format->pb->error < 0)
        result = out.format->pb->error;
    out.fileOpen = false;
    const int closed = avio_closep(&out.format->pb);
    if (result >= 0)
        result = closed;
    if (result < 0) {
        why = path + ": " + averror(result);
        return false;
    }
    if (stopSignal) { // a signal while the index was written: still nothing under the name
        why = stoppedMessage(path);
        return false;
    }
    if (std::rename(out.tempPath.c_str(), path.c_str()) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    out.renamed = true;
    return true;
}

const UseSettings* useNamed(const std::string& name) {
    for (const UseSettings& u : kUses)
        if (name == u.name)
            return &u;
    return nullptr;
}

Plan planFor(const VideoRequest& request) {
    const VideoUse use = videoUse(request);
    const int scale = videoScale(request);
    return {containerFor(request.path), &settingsOf(use), scale, videoPixelFormat(use, scale)};
}

} // namespace

bool takeVideoOption(const std::string& name, const std::string& value, VideoRequest& request,
                     std::string& why) {
    if (name == "--video") {
        if (!request.path.empty()) {
            why = "--video: given twice (" + request.path + ", " + value + "): one file a run";
            return false;
        }
        if (!containerFor(value)) {
            why = "--video: " + value + ": the file name must end in " + kAcceptedExtensions;
            return false;
        }
        request.path = value;
        return true;
    }
    if (name == "--for") {
        const UseSettings* use = useNamed(value);
        if (!use) {
            why = "--for: " + value + ": expected " + kAcceptedUses;
            return false;
        }
        request.use = use->use;
        request.useGiven = true;
        return true;
    }
    if (name == "--look") {
        if (value != "cells" && value != "frame") {
            why = "--look: " + value + ": expected cells or frame";
            return false;
        }
        request.look = value == "cells" ? VideoLook::Cells : VideoLook::Frame;
        return true;
    }
    if (name == "--scale") {
        if (value.size() != 1 || value[0] < '1' || value[0] > '0' + kVideoMaxScale) {
            why = "--scale: " + value + ": expected a whole number from 1 to " +
                  std::to_string(kVideoMaxScale);
            return false;
        }
        request.scale = value[0] - '0';
        return true;
    }
    why = name + ": not a video option";
    return false;
}

VideoUse videoUse(const VideoRequest& request) {
    if (request.useGiven)
        return request.use;
    const Container* container = containerFor(request.path);
    if (container && !container->matroska)
        return VideoUse::Phone;
    return container && std::string(container->extension) == ".mkv" ? VideoUse::Archive
                                                                    : VideoUse::Web;
}

int videoScale(const VideoRequest& request) {
    return request.scale > 0 ? request.scale : settingsOf(videoUse(request)).scale;
}

bool checkVideoRequest(const VideoRequest& request, std::string& why) {
    const Container* container = containerFor(request.path);
    if (!container) {
        why = "--video: " + request.path + ": the file name must end in " + kAcceptedExtensions;
        return false;
    }
    if (request.firstTick < 1 || request.firstTick > request.lastTick ||
        request.lastTick > kVideoLastTick) {
        why = "--ticks: " + std::to_string(request.firstTick) + ".." +
              std::to_string(request.lastTick) + ": the show runs from tick 1 to " +
              std::to_string(kVideoLastTick);
        return false;
    }
    const UseSettings& use = settingsOf(videoUse(request));
    if (use.matroska != container->matroska) {
        why = std::string("--for ") + use.name + ": " + use.codec + " is written to a " +
              (use.matroska ? ".webm or .mkv" : ".mp4") + " file, not " + container->extension;
        return false;
    }
    const int scale = videoScale(request);
    if (scale < 1 || scale > kVideoMaxScale) {
        why = "--scale: " + std::to_string(scale) + ": expected 1 to " +
              std::to_string(kVideoMaxScale);
        return false;
    }
    if (use.use == VideoUse::Phone && scale % 2 != 0) {
        why = "--scale: " + std::to_string(scale) +
              ": the phone file's 4:2:0 colour needs an even scale (2 or 4)";
        return false;
    }
    return true;
}

bool writeVideo(const VideoRequest& request, const std::string& trackPath,
                const ShadeConverter& converter, const ShowFrames& show, VideoFailure& failure) {
    std::string& why = failure.why;
    if (!checkVideoRequest(request, why))
        return false;
    const Plan plan = planFor(request);
    av_log_set_level(AV_LOG_QUIET); // every failure comes back as one line of ours
    // From here on a signal ends the run cleanly, the sound's preparation included.
    StopSignals signals;
    Progress progress{request.showProgress, ::isatty(STDERR_FILENO) == 1,
                      request.lastTick - request.firstTick + 1};
    drawProgress(progress, 0);
    const auto failed = [&] {
        closeBar(progress); // the failure's line on a line of its own
        if (stopSignal) {
            why = stoppedMessage(request.path);
            failure.signal = stopSignal;
        }
        return false;
    };
    VorbisTrack track;
    if (!readVorbisTrack(trackPath, track, why))
        return failed();
    if (track.sampleRate % kFramesPerSecond != 0) {
        why = trackPath + ": " + std::to_string(track.sampleRate) +
              " samples a second do not divide into 40 ms ticks";
        return failed();
    }
    const SampleSpan span = sampleSpan(request, track);
    Sound sound;
    if (plan.use->matroska ? !copyVorbis(track, span, sound, why)
                           : !encodeAac(track, span, sound, why))
        return failed();
    if (stopSignal)
        return failed();
    removeStaleParts(request.path);
    Output out;
    if (!openOutput(plan, request, sound, out, why) ||
        !encodeFrames(request, plan, converter, show, sound, out, progress, why) ||
        !finishOutput(out, request.path, why))
        return failed();
    reportDone(progress, request.path);
    return true;
}

} // namespace zora6
