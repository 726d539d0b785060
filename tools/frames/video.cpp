#include "video.h"

#include <signal.h>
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
    const char* format;  // libavformat's muxer
    const char* encoder; // libavcodec's video encoder
    bool copiesVorbis;   // the track's packets as they are; otherwise decoded and sent as AAC
};

// .webm is the container browsers and video sites take; .mkv the same streams for players
// that want Matroska's own name; .mp4 the one every phone plays.
constexpr Container kContainers[] = {
    {".webm", "webm", "libvpx-vp9", true},
    {".mkv", "matroska", "libvpx-vp9", true},
    {".mp4", "mp4", "libx264", false},
};
constexpr char kAcceptedExtensions[] = ".webm, .mkv or .mp4";

// Both encoders in constant-quality mode, tuned on the whole show for under a minute on two
// cores with every frame at 35 dB PSNR or better against the cell picture. VP9 runs its
// real-time path with rows in parallel (640 pixels allow two tile columns): at speed 6 and
// quality 27 the show is about 60 MB with its worst frame near 36 dB. Speeds 7 and 8 save
// little time for twice the size and frames below 35 dB; the tuning for screen content makes
// 34 MB but takes 1.5 to 1.7 times as long, past the minute on a busy two-core machine.
// x264 is tuned for PSNR, since its visual tunings add noise to the flat colours and
// one-pixel patterns of the cells.
constexpr int kVp9Quality = 27;     // crf, 0-63
constexpr int kVp9Speed = 6;        // cpu-used in real-time mode, 0-9
constexpr int kVp9LogTileColumns = 1;
constexpr int kH264Quality = 20;    // crf, 0-51
constexpr char kH264Preset[] = "veryfast";
constexpr char kH264Tune[] = "psnr";
constexpr int kKeyframeEveryFrames = 10 * kFramesPerSecond; // a seek lands within 10 s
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
        struct sigaction action{};
        action.sa_handler = noteStop;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &action, &previous[i]);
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

// Chroma at half resolution (4:2:0, what every player plays) only when each picture pixel
// covers whole 2 x 2 chroma blocks, where halving loses nothing; at odd scales the shade
// patterns' one-pixel colour changes need chroma at full resolution (4:4:4).
AVPixelFormat videoPixelFormat(int scale) {
    return scale % 2 == 0 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
}

// The tick's picture in RGB at the base size: the cells drawn as --cells-png draws them, or
// the frame's pixels.
void drawPicture(VideoLook look, const ShadeConverter& converter, const FrameBuffer& frame,
                 CellBuffer& cells, std::vector<std::uint8_t>& rgb) {
    if (look == VideoLook::Cells) {
        converter.convert2x2(frame.pixels, SourceRect{0, 0, kFrameWidth, kFrameHeight},
                             kFrameWidth, 0, 0, cells.cells);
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
    p.extradata = static_cast<std::uint8_t*>(av_mallocz(laced.size() + AV_INPUT_BUFFER_PADDING_SIZE));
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
    for (std::size_t n = first + 1; n < track.packets.size() && track.packets[n].end <= span.to; ++n) {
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
        return ok && end < span.to;
    };
    // Decoding starts one packet before the one whose output holds the span's first sample,
    // for that packet's overlap.
    const std::size_t holding = firstPacketFrom(track, span.from);
    if (!decodeVorbis(track, holding > 0 ? holding - 1 : 0, sink, why) || !ok)
        return false;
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

// Beside the target, so that the rename at the end stays within one file system; hidden, and
// named after the process so that two runs do not write into each other's file.
std::string temporaryPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + name + "." + std::to_string(::getpid()) + ".part";
}

bool openVideoEncoder(const Container& container, const VideoRequest& request, Output& out,
                      std::string& why) {
    const AVCodec* codec = avcodec_find_encoder_by_name(container.encoder);
    if (!codec) {
        why = std::string("this FFmpeg has no ") + container.encoder + " encoder";
        return false;
    }
    out.video = avcodec_alloc_context3(codec);
    if (!out.video) {
        why = "out of memory";
        return false;
    }
    const PictureSize base = baseSize(request.look);
    AVCodecContext& c = *out.video;
    c.width = base.width * request.scale;
    c.height = base.height * request.scale;
    c.pix_fmt = videoPixelFormat(request.scale);
    c.time_base = AVRational{1, kFramesPerSecond};
    c.framerate = AVRational{kFramesPerSecond, 1};
    c.gop_size = kKeyframeEveryFrames;
    c.bit_rate = 0; // constant quality
    c.thread_count = std::clamp(av_cpu_count(), 1, kMaxEncoderThreads);
    // The studio-range BT.601 matrix swscale converts with, said in the stream so that players
    // turn it back into the same RGB.
    c.color_range = AVCOL_RANGE_MPEG;
    c.colorspace = AVCOL_SPC_SMPTE170M;
    c.color_primaries = AVCOL_PRI_SMPTE170M;
    c.color_trc = AVCOL_TRC_SMPTE170M;
    if (out.format->oformat->flags & AVFMT_GLOBALHEADER)
        c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c.flags |= AV_CODEC_FLAG_BITEXACT;
    AVDictionary* options = nullptr;
    if (codec->id == AV_CODEC_ID_VP9) {
        av_dict_set(&options, "deadline", "realtime", 0);
        av_dict_set_int(&options, "cpu-used", kVp9Speed, 0);
        av_dict_set_int(&options, "crf", kVp9Quality, 0);
        av_dict_set_int(&options, "row-mt", 1, 0);
        av_dict_set_int(&options, "tile-columns", kVp9LogTileColumns, 0);
    } else {
        av_dict_set(&options, "preset", kH264Preset, 0);
        av_dict_set(&options, "tune", kH264Tune, 0);
        av_dict_set_int(&options, "crf", kH264Quality, 0);
    }
    const int result = avcodec_open2(out.video, codec, &options);
    av_dict_free(&options);
    if (result < 0) {
        why = std::string(container.encoder) + ": " + averror(result);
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

bool openOutput(const Container& container, const VideoRequest& request, const Sound& sound,
                Output& out, std::string& why) {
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
    if (!openVideoEncoder(container, request, out, why))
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
    if (!container.copiesVorbis) // the index first, so that a browser plays while it loads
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

void closeBar(Progress& progress) {
    if (progress.barOpen)
        std::fputc('\n', stderr);
    progress.barOpen = false;
}

// The bar, redrawn in place at most ten times a second and once at the end.
void drawProgress(Progress& progress, int done) {
    if (!progress.enabled || !progress.terminal)
        return;
    const auto now = Clock::now();
    if (done < progress.total && now - progress.lastDrawn < std::chrono::milliseconds(100))
        return;
    progress.lastDrawn = now;
    progress.barOpen = true;
    constexpr int kBarWidth = 30;
    const int filled = progress.total > 0 ? done * kBarWidth / progress.total : kBarWidth;
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    const double elapsed = secondsSince(progress.start);
    const double rate = elapsed > 0 ? done / elapsed : 0;
    const int left = rate > 0 ? static_cast<int>((progress.total - done) / rate + 0.5) : 0;
    std::fprintf(stderr, "\rzora6-frames: [%s] %d/%d frames, %.1f/s, %d:%02d left \x1b[K", bar,
                 done, progress.total, rate, left / 60, left % 60);
    if (done == progress.total)
        closeBar(progress);
}

void reportDone(const Progress& progress, const std::string& path) {
    if (!progress.enabled)
        return;
    struct stat info{};
    const double megabytes = ::stat(path.c_str(), &info) == 0 ? info.st_size / 1e6 : 0;
    std::fprintf(stderr, "zora6-frames: %s: %d frame%s (%g s) in %.1f s, %.1f MB\n",
                 path.c_str(), progress.total, progress.total == 1 ? "" : "s",
                 progress.total / static_cast<double>(kFramesPerSecond),
                 secondsSince(progress.start), megabytes);
}

bool encodeFrames(const VideoRequest& request, const ShadeConverter& converter,
                  const ShowFrames& show, const Sound& sound, Output& out, Progress& progress,
                  std::string& why) {
    const PictureSize base = baseSize(request.look);
    const int perTick = sound.parameters->sample_rate * kTickMs / 1000;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(base.width) * base.height * 3);
    std::vector<std::uint8_t> scaled(rgb.size() * request.scale * request.scale);
    CellBuffer cells{};
    std::size_t nextSound = 0;
    LoopState state;
    for (int tick = 1; tick <= request.lastTick; ++tick) {
        if (stopSignal) {
            why = stoppedMessage(request.path);
            return false;
        }
        advanceTicks(state, 1);
        composeFrame(state.tickCount, state.section, *show.current, *show.saved);
        if (tick < request.firstTick)
            continue;
        drawPicture(request.look, converter, *show.current, cells, rgb);
        const std::uint8_t* source = rgb.data();
        if (request.scale > 1) {
            enlarge(rgb, base, request.scale, scaled);
            source = scaled.data();
        }
        const int stride = base.width * request.scale * 3;
        int result = av_frame_make_writable(out.picture);
        if (result >= 0) {
            sws_scale(out.toYuv, &source, &stride, 0, out.video->height, out.picture->data,
                      out.picture->linesize);
            out.picture->pts = tick - request.firstTick;
            result = avcodec_send_frame(out.video, out.picture);
        }
        if (result < 0) {
            why = request.path + ": " + averror(result);
            return false;
        }
        const int done = tick - request.firstTick + 1;
        if (!writeVideoPackets(out, request.path, why) ||
            !writeSoundUntil(out, sound, nextSound, std::int64_t{done} * perTick, request.path, why))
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

} // namespace

bool takeVideoOption(const std::string& name, const std::string& value, VideoRequest& request,
                     std::string& why) {
    if (name == "--video") {
        if (!containerFor(value)) {
            why = "--video: " + value + ": the file name must end in " + kAcceptedExtensions;
            return false;
        }
        request.path = value;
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

bool writeVideo(const VideoRequest& request, const std::string& trackPath,
                const ShadeConverter& converter, const ShowFrames& show, std::string& why) {
    const Container* container = containerFor(request.path);
    if (!container) {
        why = request.path + ": the file name must end in " + kAcceptedExtensions;
        return false;
    }
    if (request.firstTick < 1 || request.firstTick > request.lastTick ||
        request.lastTick > kVideoLastTick) {
        why = "--ticks: " + std::to_string(request.firstTick) + ".." +
              std::to_string(request.lastTick) + ": the show runs from tick 1 to " +
              std::to_string(kVideoLastTick);
        return false;
    }
    if (request.scale < 1 || request.scale > kVideoMaxScale) {
        why = "--scale: " + std::to_string(request.scale) + ": expected 1 to " +
              std::to_string(kVideoMaxScale);
        return false;
    }
    av_log_set_level(AV_LOG_QUIET); // every failure comes back as one line of ours
    VorbisTrack track;
    if (!readVorbisTrack(trackPath, track, why))
        return false;
    if (track.sampleRate % kFramesPerSecond != 0) {
        why = trackPath + ": " + std::to_string(track.sampleRate) +
              " samples a second do not divide into 40 ms ticks";
        return false;
    }
    const SampleSpan span = sampleSpan(request, track);
    Sound sound;
    if (container->copiesVorbis ? !copyVorbis(track, span, sound, why)
                                : !encodeAac(track, span, sound, why))
        return false;
    StopSignals signals;
    Output out;
    Progress progress{request.showProgress, ::isatty(STDERR_FILENO) == 1,
                      request.lastTick - request.firstTick + 1};
    if (!openOutput(*container, request, sound, out, why) ||
        !encodeFrames(request, converter, show, sound, out, progress, why) ||
        !finishOutput(out, request.path, why)) {
        closeBar(progress); // the failure's line on a line of its own
        return false;
    }
    reportDone(progress, request.path);
    return true;
}

} // namespace zora6
