#include "effects/landscape.h"

#include "core/run_beside.h"
#include "draw2d/blend.h"
#include "resources/archive.h"
#include "resources/pcx.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace zora6 {

namespace {

constexpr int kMapSize = 256;                   // texture and height field, px
constexpr int kMapBytes = kMapSize * kMapSize;
constexpr int kCloudSize = 128;                 // cloud cells per row and per column
constexpr int kCloudLayerBytes = kCloudSize * kCloudSize;
constexpr int kCloudLayers = 64;
constexpr int kCloudBytes = kCloudLayers * kCloudLayerBytes; // 1048576
constexpr double kDarknessScale = 81.52866242038216;         // 256 / 3.14
constexpr Pixel kWhite = 0xFFFFFF;
constexpr int kShadowAmount = 207;              // each channel keeps (channel * 50) >> 8

// Height differences run -255..255; a pair (nx, ny) has the key (nx + 255) * 511 + ny + 255.
constexpr int kDifferenceSpan = 511;

const std::array<const char*, 3> members = {"foo.d", "hmaptexture.pcx", "hmapheightfield.pcx"};

struct LandscapeData {
    std::vector<std::uint8_t> clouds;  // layer * 16384 + row * 128 + column
    std::vector<std::uint8_t> texture; // palette indices, row * 256 + column
    std::array<Pixel, 256> palette{};
    std::vector<std::uint8_t> heights; // row * 256 + column

    // The shading of a map point depends only on its two height differences, so points share
    // one entry per distinct (nx, ny): pairOf[m] is the entry of map point m.
    std::vector<std::uint16_t> pairOf;
    std::vector<std::int16_t> pairNx;
    std::vector<std::int16_t> pairNy;
};

// The darkness of each entry, valid for the frame whose number matches its stamp; and the
// entries a frame's view uses, each once, gathered before any is shaded.
struct ShadeCache {
    std::vector<std::uint32_t> stamp;
    std::vector<std::uint8_t> darkness;
    std::vector<std::uint16_t> visible; // kFramePixels long
    std::uint32_t frameNumber = 0;
};

bool attempted = false;
std::optional<LandscapeData> landscape;
ShadeCache shadeCache;

// What checkLandscapeMembers read, kept for the first load from the same archive so that the
// show decodes the members once.
struct CheckedLandscape {
    std::uint64_t archive = 0; // the serial of the archive it came from
    std::optional<LandscapeData> data;
};
CheckedLandscape checked;

// The map point whose four neighbours give the normal at m: kept off the field's first and
// last row so that m - 256 and m + 256 stay inside.
int normalPoint(int m) { return std::clamp(m, 257, kMapBytes - 257); }

int differenceX(const std::vector<std::uint8_t>& h, int p) { return h[p - 1] - h[p + 1]; }
int differenceY(const std::vector<std::uint8_t>& h, int p) { return h[p - kMapSize] - h[p + kMapSize]; }

// An index image of at least 256 x 256: its first 65536 bytes, or why not.
const char* readMap(const char* name, std::vector<std::uint8_t>& out) {
    int width = 0;
    int height = 0;
    pcxSize(name, width, height);
    if (width == 0 && height == 0)
        return pcxAbsence(name);
    if (width < kMapSize || height < kMapSize)
        return "smaller than 256 x 256 pixels";
    auto pixels = loadPcxPixels(name);
    if (!pixels)
        return "not an 8-bit one-plane PCX image with a 256-colour palette";
    if (pixels->size() < static_cast<std::size_t>(kMapBytes))
        return "smaller than 256 x 256 pixels";
    pixels->resize(kMapBytes);
    out = std::move(*pixels);
    return nullptr;
}

const char* readClouds(std::vector<std::uint8_t>& out) {
    const ResourceArchive* archive = programArchive();
    if (!archive)
        return "no archive is open";
    auto bytes = readEntry(*archive, members[0]);
    if (!bytes)
        return hasEntry(*archive, members[0]) ? "damaged: it does not decode"
                                              : "missing from the archive";
    if (bytes->size() < static_cast<std::size_t>(kCloudBytes))
        return "shorter than 1048576 bytes";
    bytes->resize(kCloudBytes);
    out = std::move(*bytes);
    return nullptr;
}

const char* readPalette(const char* name, std::array<Pixel, 256>& out) {
    const auto palette = loadPcxPalette(name);
    if (!palette || palette->size() < 768)
        return "has no 256-colour palette";
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* entry = palette->data() + 3 * i;
        out[i] = static_cast<Pixel>(entry[0]) | static_cast<Pixel>(entry[1]) << 8 |
                 static_cast<Pixel>(entry[2]) << 16;
    }
    return nullptr;
}

// Gives each distinct height-difference pair of the field an entry, in map order.
void indexPairs(LandscapeData& data) {
    std::vector<std::int32_t> entryOfKey(kDifferenceSpan * kDifferenceSpan, -1);
    data.pairOf.resize(kMapBytes);
    for (int m = 0; m < kMapBytes; ++m) {
        const int p = normalPoint(m);
        const int nx = differenceX(data.heights, p);
        const int ny = differenceY(data.heights, p);
        std::int32_t& entry = entryOfKey[(nx + 255) * kDifferenceSpan + ny + 255];
        if (entry < 0) {
            entry = static_cast<std::int32_t>(data.pairNx.size());
            data.pairNx.push_back(static_cast<std::int16_t>(nx));
            data.pairNy.push_back(static_cast<std::int16_t>(ny));
        }
        data.pairOf[m] = static_cast<std::uint16_t>(entry);
    }
}

// Reads the members in their order and indexes the pairs; the first member that fails names
// itself in why.
std::optional<LandscapeData> readLandscape(std::string* why) {
    LandscapeData data;
    // The volume takes about as long to decode as the rest: it is read beside the maps (the
    // thread writes data.clouds alone). Failures are named in member order all the same.
    const char* cloudsProblem = nullptr;
    std::thread cloudsJob = runBeside([&] { cloudsProblem = readClouds(data.clouds); });
    const char* textureProblem = readMap(members[1], data.texture);
    if (!textureProblem)
        textureProblem = readPalette(members[1], data.palette);
    const char* heightsProblem = textureProblem ? nullptr : readMap(members[2], data.heights);
    joinBeside(cloudsJob);
    const char* failed = cloudsProblem ? members[0] : textureProblem ? members[1] : members[2];
    const char* problem = cloudsProblem ? cloudsProblem : textureProblem ? textureProblem : heightsProblem;
    if (problem) {
        if (why)
            *why = std::string(failed) + ": " + problem;
        return std::nullopt;
    }
    indexPairs(data);
    return data;
}

// The frame of one tick, with the darkness of map point m given by darknessAt(m). Row-major;
// every pixel is written.
template <typename DarknessAt>
void fillLandscape(const LandscapeData& data, const LandscapeParams& params, FrameBuffer& frame,
                   DarknessAt darknessAt) {
    const std::uint8_t* current = data.clouds.data() + params.layer * kCloudLayerBytes;
    const std::uint8_t* next = data.clouds.data() + ((params.layer + 1) & (kCloudLayers - 1)) * kCloudLayerBytes;
    const int currentWeight = 7 - params.layerWeight;
    Pixel* out = frame.pixels;
    for (int y = 0; y < kFrameHeight; ++y) {
        const int mapRow = (params.offsetY + y) * kMapSize + params.offsetX;
        const int cloudRow = (y / 2 + params.offsetY / 2) * kCloudSize + params.offsetX / 2;
        for (int x = 0; x < kFrameWidth; ++x) {
            const int m = mapRow + x;
            const int i = cloudRow + x / 2;
            const int density = (current[i] * currentWeight + next[i] * params.layerWeight) / 8;
            Pixel colour = data.palette[data.texture[m]];
            if (density > params.threshold)
                colour = blendDarken(colour, kWhite, kShadowAmount);
            const Pixel grey = static_cast<Pixel>(darknessAt(m)) * 0x010101u;
            *out++ = blendDarken(colour, grey, 255);
        }
    }
}

// The light term of the unit normal (nx, ny, A) / length, in single precision.
float lightTerm(int nx, int ny, const LandscapeParams& params) {
    float normalX = static_cast<float>(nx);
    float normalY = static_cast<float>(ny);
    const float length = std::sqrt(normalX * normalX + normalY * normalY + params.thresholdSquared);
    normalX /= length;
    normalY /= length;
    return normalY * params.cosTheta + normalX * params.sinTheta;
}

int darknessOfLight(float light) {
    return static_cast<int>(std::acos(static_cast<double>(light)) * kDarknessScale);
}

// The darkness without the arc cosine. It is a step function of the light term: falling by
// one at each of about 240 lights, constant between them (it never skips a value: its slope
// is at most about 2000 per unit of light, a float step there is below 1e-7). The steps are
// found once by bisection over the floats; 8192 equal buckets over [-1, 1) then give, for a
// light, the steps below its bucket and the one step that may lie inside it (steps within
// |light| < 0.999 are at least 0.00055 apart, a bucket 0.00024 wide). Lights outside that
// range (|light| stays below 0.9963 for A >= 32), and a bucket that should ever hold two
// steps, take the arc cosine.
constexpr int kLightBuckets = 8192;
constexpr float kHalfBuckets = kLightBuckets / 2;
constexpr float kTableEdge = 0.999f;

struct LightBucket {
    float step = std::numeric_limits<float>::infinity(); // where the darkness falls inside it
    std::uint8_t before = 0; // the steps at lights below the bucket
    bool exact = false;      // two steps fell into the bucket
};

struct DarknessSteps {
    int top = 0; // the darkness at -kTableEdge
    std::array<LightBucket, kLightBuckets> buckets{};
};

int lightBucket(float light) { return static_cast<int>((light + 1.0f) * kHalfBuckets); }

// The first float above a (up to b) whose darkness is below `level`, given that a's is not
// and b's is.
float stepBelow(float a, float b, int level) {
    while (std::nextafter(a, b) != b) {
        const float middle = a + (b - a) / 2;
        if (middle <= a || middle >= b)
            break;
        if (darknessOfLight(middle) >= level)
            a = middle;
        else
            b = middle;
    }
    return b;
}

DarknessSteps findDarknessSteps() {
    DarknessSteps steps;
    const float low = -kTableEdge, high = kTableEdge;
    steps.top = darknessOfLight(low);
    const int bottom = darknessOfLight(high);
    std::array<int, kLightBuckets> inBucket{};
    float from = low;
    for (int level = steps.top; level > bottom; --level) {
        // Were a value ever skipped, two levels would fall at one light: that bucket is exact.
        const float step = darknessOfLight(from) >= level ? stepBelow(from, high, level) : from;
        const auto b = static_cast<std::size_t>(lightBucket(step));
        steps.buckets[b].step = std::min(steps.buckets[b].step, step);
        steps.buckets[b].exact = ++inBucket[b] > 1;
        from = step;
    }
    int below = 0;
    for (std::size_t b = 0; b < steps.buckets.size(); ++b) {
        steps.buckets[b].before = static_cast<std::uint8_t>(below);
        below += inBucket[b];
    }
    return steps;
}

const DarknessSteps& darknessSteps() {
    static const DarknessSteps steps = findDarknessSteps();
    return steps;
}

int darknessByTable(float light) {
    if (!(light > -kTableEdge && light < kTableEdge))
        return darknessOfLight(light);
    const DarknessSteps& steps = darknessSteps();
    const LightBucket& bucket = steps.buckets[static_cast<std::size_t>(lightBucket(light))];
    if (bucket.exact)
        return darknessOfLight(light);
    return steps.top - bucket.before - (light >= bucket.step ? 1 : 0);
}

// Loads on the first call; gives the data or null.
const LandscapeData* landscapeData() {
    if (!attempted)
        loadLandscape();
    return landscape ? &*landscape : nullptr;
}

void clearFrame(FrameBuffer& frame) { std::fill(std::begin(frame.pixels), std::end(frame.pixels), Pixel{0}); }

} // namespace

LandscapeParams landscapeParams(int tick) {
    const double t = tick;
    LandscapeParams params;
    params.threshold = static_cast<int>(64.0 * std::sin(0.02054 * t) + 96.0);
    params.offsetX = static_cast<int>((std::sin(0.02745 * t) + 1.0) * 48.0);
    params.offsetY = static_cast<int>(50.0 * std::sin(0.01346 * t) + 78.0);
    const double theta = (tick & 511) * 0.012265625; // radians; wraps every 512 ticks at 6.28
    params.sinTheta = static_cast<float>(std::sin(theta));
    params.cosTheta = static_cast<float>(std::cos(theta));
    params.thresholdSquared = static_cast<float>(params.threshold * params.threshold);
    params.layer = (tick >> 3) & (kCloudLayers - 1);
    params.layerWeight = tick & 7;
    return params;
}

int landscapeDarkness(int nx, int ny, const LandscapeParams& params) {
    return darknessOfLight(lightTerm(nx, ny, params));
}

int landscapeDarknessByTable(int nx, int ny, const LandscapeParams& params) {
    return darknessByTable(lightTerm(nx, ny, params));
}

const std::array<const char*, 3>& landscapeMembers() { return members; }

bool loadLandscape() {
    attempted = true;
    darknessSteps();
    if (checked.data && checked.archive == programArchiveSerial())
        landscape = std::move(checked.data);
    else
        landscape = readLandscape(nullptr);
    checked = CheckedLandscape{};
    if (!landscape)
        return false;
    const std::size_t entries = landscape->pairNx.size();
    shadeCache.stamp.assign(entries, 0);
    shadeCache.darkness.assign(entries, 0);
    shadeCache.visible.assign(kFramePixels, 0);
    shadeCache.frameNumber = 0;
    return true;
}

bool checkLandscapeMembers(std::string& why) {
    darknessSteps(); // found at start-up rather than on the first frame
    checked.archive = programArchiveSerial();
    checked.data = readLandscape(&why);
    return checked.data.has_value();
}

void resetLandscape() {
    attempted = false;
    landscape.reset();
    shadeCache = ShadeCache{};
    checked = CheckedLandscape{};
}

void drawLandscape(int tick, FrameBuffer& frame) {
    const LandscapeData* data = landscapeData();
    if (!data) {
        clearFrame(frame);
        return;
    }
    // A field where most map points have a pair of their own (noise rather than terrain)
    // shares almost nothing within a frame; the plain form gives the same bits without the
    // bookkeeping. Terrain shares a lot even with many pairs in all: the show's field has
    // about 18000, of which a frame's view holds about 8000 for its 16000 pixels.
    if (data->pairNx.size() > static_cast<std::size_t>(kMapBytes / 2)) {
        drawLandscapeDirect(tick, frame);
        return;
    }
    // A new frame number makes every entry stale; when it wraps, the stamps start over.
    if (++shadeCache.frameNumber == 0) {
        std::fill(shadeCache.stamp.begin(), shadeCache.stamp.end(), 0u);
        shadeCache.frameNumber = 1;
    }
    const LandscapeParams params = landscapeParams(tick);
    const std::uint32_t frameNumber = shadeCache.frameNumber;
    std::uint32_t* stamp = shadeCache.stamp.data();
    std::uint8_t* darkness = shadeCache.darkness.data();
    const std::uint16_t* pairOf = data->pairOf.data();
    // Three passes, so that no branch depends on the data: the view's entries gathered (an
    // entry is kept when its stamp is not yet this frame's), each shaded once, then the fill.
    std::uint16_t* visible = shadeCache.visible.data();
    std::size_t count = 0;
    for (int y = 0; y < kFrameHeight; ++y) {
        const std::uint16_t* row = pairOf + (params.offsetY + y) * kMapSize + params.offsetX;
        for (int x = 0; x < kFrameWidth; ++x) {
            const std::uint16_t entry = row[x];
            visible[count] = entry;
            count += stamp[entry] != frameNumber;
            stamp[entry] = frameNumber;
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint16_t entry = visible[k];
        darkness[entry] = static_cast<std::uint8_t>(
            darknessByTable(lightTerm(data->pairNx[entry], data->pairNy[entry], params)));
    }
    fillLandscape(*data, params, frame, [&](int m) { return static_cast<int>(darkness[pairOf[m]]); });
}

void drawLandscapeDirect(int tick, FrameBuffer& frame) {
    const LandscapeData* data = landscapeData();
    if (!data) {
        clearFrame(frame);
        return;
    }
    const LandscapeParams params = landscapeParams(tick);
    fillLandscape(*data, params, frame, [&](int m) {
        const int p = normalPoint(m);
        return landscapeDarkness(differenceX(data->heights, p), differenceY(data->heights, p), params);
    });
}

} // namespace zora6
