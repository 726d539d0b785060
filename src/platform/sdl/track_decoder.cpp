#include "platform/sdl/track_decoder.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zora6 {

namespace {

constexpr int kMinOutputRate = 8000;
constexpr int kDecodeChunkBytes = 4096;
constexpr int kMaxDecodeErrors = 8; // damaged pages in a row before the track counts as ended

const char* vorbisOpenError(int code) {
    switch (code) {
    case OV_ENOTVORBIS: return "not Ogg Vorbis";
    case OV_EVERSION: return "unsupported Vorbis version";
    case OV_EBADHEADER: return "damaged Vorbis header";
    case OV_EREAD: return "read error";
    default: return "not a playable Ogg Vorbis file";
    }
}

// A decoded sample (full scale -1..1) as libvorbisfile's 16-bit read gives it: times 32768,
// rounded to an integer, then clipped to -32768..32767. On x86 libvorbis rounds with the
// processor's conversion, to the nearest integer and halves to the even one (the default
// rounding mode), a value it cannot hold as a 32-bit integer (beyond 2^31, or not a number)
// giving -2^31, so -32768; elsewhere it rounds halves up (floor of x + 0.5, in double).
std::int16_t toSample(float sample) {
    const float scaled = sample * 32768.f;
#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
    if (!(scaled >= -2147483648.f && scaled < 2147483648.f))
        return -32768;
    return static_cast<std::int16_t>(std::clamp(std::lrint(scaled), -32768L, 32767L));
#else
    const double rounded = std::floor(static_cast<double>(scaled) + 0.5);
    if (std::isnan(rounded))
        return 0;
    return static_cast<std::int16_t>(std::clamp(rounded, -32768.0, 32767.0));
#endif
}

// `frames` frames of two channels of decoded samples, interleaved as 16-bit stereo: eight
// frames at a time in vector registers where the processor has SSE2 (the conversion rounds by
// the same rule, and packing to 16 bits saturates as the clip does), the rest one at a time.
void interleaveSamples(const float* left, const float* right, std::int16_t* out, int frames) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.f);
    for (; i + 8 <= frames; i += 8) {
        const __m128i l =
            _mm_packs_epi32(_mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(left + i), scale)),
                            _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(left + i + 4), scale)));
        const __m128i r =
            _mm_packs_epi32(_mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(right + i), scale)),
                            _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(right + i + 4), scale)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 8), _mm_unpackhi_epi16(l, r));
    }
#endif
    for (; i < frames; ++i) {
        out[2 * i] = toSample(left[i]);
        out[2 * i + 1] = toSample(right[i]);
    }
}

// libvorbisfile's read: at most what the budget of the current call leaves, nothing (the end
// of the file, as the library sees it) once it is spent.
std::size_t readSource(void* into, std::size_t size, std::size_t count, void* from) {
    auto& source = *static_cast<TrackDecoder::Source*>(from);
    if (size == 0)
        return 0;
    const std::size_t items = std::min(count, source.budget / size);
    const std::size_t got = std::fread(into, size, items, source.file);
    source.budget -= got * size;
    return got;
}

// One stereo frame times step / steps (a linear ramp), rounded toward zero.
void scaleFrame(std::int16_t* frame, int step, int steps) {
    for (int c = 0; c < kOutputChannels; ++c)
        frame[c] = static_cast<std::int16_t>(frame[c] * step / steps);
}

} // namespace

std::string trackName(const std::string& path) {
#ifdef _WIN32
    const char* const separators = "/\\"; // Windows takes either
#else
    const char* const separators = "/";
#endif
    const std::size_t slash = path.find_last_of(separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TrackDecoder::~TrackDecoder() {
    if (converter)
        SDL_FreeAudioStream(converter);
    if (opened)
        ov_clear(&file);
    if (source.file)
        std::fclose(source.file);
}

// The stream from the file's current offset, the file staying ours (no close callback).
bool TrackDecoder::openStream(std::string& why) {
    const ov_callbacks callbacks{readSource, nullptr, nullptr, nullptr};
    source.budget = kReadBudgetBytes;
    const int result = ov_open_callbacks(&source, &file, nullptr, 0, callbacks);
    if (result != 0) {
        why = name + ": " + vorbisOpenError(result);
        return false;
    }
    opened = true;
    return true;
}

bool TrackDecoder::open(const std::string& path, int outputRate, std::string& why) {
    name = trackName(path);
    if (source.file || outputRate < kMinOutputRate || outputRate > kMaxOutputRate) {
        why = name + ": the output's rate is out of range";
        return false;
    }
    source.file = std::fopen(path.c_str(), "rb");
    if (!source.file) {
        why = name + ": " + std::strerror(errno);
        return false;
    }
    if (!openStream(why))
        return false;
    const vorbis_info* info = ov_info(&file, -1);
    if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0) {
        why = name + ": only mono and stereo tracks play";
        return false;
    }
    channels = info->channels;
    rate = static_cast<int>(info->rate);
    // A stereo track at the output's rate is the output's frames as decoded; anything else
    // goes through SDL's converter.
    if (channels != kOutputChannels || rate != outputRate) {
        converter = SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(channels), rate,
                                       AUDIO_S16SYS, kOutputChannels, outputRate);
        if (!converter) {
            why = std::string("audio conversion: ") + SDL_GetError();
            return false;
        }
    }
    fadeFrames = std::clamp(outputRate * kRewindFadeMs / 1000, 1, kMaxFadeFrames);
    playable = true;
    return true;
}

void TrackDecoder::read(std::int16_t* out, int frames) {
    if (frames <= 0)
        return;
    const int fromTail = std::min(frames, tailFrames - tailRead);
    if (fromTail > 0) {
        std::memcpy(out, &tail[static_cast<std::size_t>(tailRead) * kOutputChannels],
                    static_cast<std::size_t>(fromTail) * kBytesPerFrame);
        tailRead += fromTail;
    }
    const int done = std::max(fromTail, 0);
    std::int16_t* rest = out + static_cast<std::size_t>(done) * kOutputChannels;
    const int wanted = (frames - done) * kBytesPerFrame;
    int written = 0;
    if (converter) {
        decodeAtLeast(wanted);
        written = playable ? std::max(SDL_AudioStreamGet(converter, rest, wanted), 0) : 0;
    } else if (playable) {
        written = decodeInto(rest, frames - done) * kBytesPerFrame;
    }
    std::memset(reinterpret_cast<unsigned char*>(rest) + written, 0,
                static_cast<std::size_t>(wanted - written));
    fadeIn(rest, written / kBytesPerFrame);
    givenFrames += written / kBytesPerFrame;
    if (decoderEnded && written < wanted)
        endFrames.store(givenFrames, std::memory_order_relaxed);
}

int TrackDecoder::rewind() {
    if (!playable)
        return 0;
    if (!converter)
        return restart(decodeInto(tail.data(), fadeFrames));
    decodeAtLeast(fadeFrames * kBytesPerFrame);
    const int got =
        std::max(0, SDL_AudioStreamGet(converter, tail.data(), fadeFrames * kBytesPerFrame));
    return restart(got / kBytesPerFrame);
}

int TrackDecoder::rewind(const std::int16_t* next, int frames) {
    if (!playable)
        return 0;
    const int kept = next ? std::clamp(frames, 0, fadeFrames) : 0;
    if (kept > 0)
        std::memcpy(tail.data(), next, static_cast<std::size_t>(kept) * kBytesPerFrame);
    return restart(kept);
}

// The first keptFrames of tail, the old position, fall to silence; the track starts again
// from its first sample and rises from silence over the fade.
int TrackDecoder::restart(int keptFrames) {
    tailFrames = keptFrames;
    tailRead = 0;
    for (int i = 0; i < tailFrames; ++i)
        scaleFrame(&tail[static_cast<std::size_t>(i) * kOutputChannels], tailFrames - i,
                   tailFrames);
    // From the first page again: the stream opened anew from the file's start (the stream
    // reads front to back only, and its headers are a few kilobytes).
    if (opened)
        ov_clear(&file);
    opened = false;
    std::string why;
    std::clearerr(source.file);
    if (std::fseek(source.file, 0, SEEK_SET) != 0 || !openStream(why) || !sameFormat(-1))
        playable = false;
    if (converter)
        SDL_AudioStreamClear(converter);
    givenFrames = 0;
    decoderEnded = false;
    fadeInDone = 0;
    fadeInFrames = fadeFrames;
    return tailFrames;
}

// Decodes until the converter holds bytes ready for the output, or the track has ended.
void TrackDecoder::decodeAtLeast(int bytes) {
    int errors = 0;
    while (playable && !decoderEnded && SDL_AudioStreamAvailable(converter) < bytes) {
        char chunk[kDecodeChunkBytes];
        int link = 0;
        source.budget = kReadBudgetBytes;
        const long got = ov_read(&file, chunk, sizeof chunk, 0, 2, 1, &link);
        if (got > 0 && sameFormat(link)) {
            SDL_AudioStreamPut(converter, chunk, static_cast<int>(got));
            errors = 0;
        } else if (got == OV_HOLE && ++errors < kMaxDecodeErrors) {
            continue;
        } else {
            endOfTrack();
        }
    }
}

// Decodes up to `frames` frames straight into out (a stereo track at the output's rate); fewer
// once the track has ended. Returns how many it wrote.
int TrackDecoder::decodeInto(std::int16_t* out, int frames) {
    int done = 0;
    int errors = 0;
    while (playable && !decoderEnded && done < frames) {
        float** pcm = nullptr;
        int link = 0;
        source.budget = kReadBudgetBytes;
        const long got = ov_read_float(&file, &pcm, frames - done, &link);
        if (got > 0 && got <= frames - done && sameFormat(link)) {
            interleaveSamples(pcm[0], pcm[1],
                              out + static_cast<std::size_t>(done) * kOutputChannels,
                              static_cast<int>(got));
            done += static_cast<int>(got);
            errors = 0;
        } else if (got == OV_HOLE && ++errors < kMaxDecodeErrors) {
            continue;
        } else {
            endOfTrack();
        }
    }
    return done;
}

// A chained file whose next link changes the format is played up to that link only.
bool TrackDecoder::sameFormat(int link) {
    const vorbis_info* info = ov_info(&file, link);
    return info && info->channels == channels && info->rate == rate;
}

void TrackDecoder::endOfTrack() {
    decoderEnded = true;
    ended = true;
    if (converter)
        SDL_AudioStreamFlush(converter);
}

// The first frames after a rewind rise from silence: frame k of the fade times k / fade.
void TrackDecoder::fadeIn(std::int16_t* frames, int count) {
    for (int i = 0; i < count && fadeInDone < fadeInFrames; ++i, ++fadeInDone)
        scaleFrame(frames + static_cast<std::size_t>(i) * kOutputChannels, fadeInDone,
                   fadeInFrames);
}

} // namespace zora6
