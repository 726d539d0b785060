#include "effects/landscape.h"

#include "core/run_beside.h"
#include "draw2d/blend.h"
#include "effects/landscape_light.h"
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

constexpr int kMapSize = 256; // texture and height field, px
constexpr int kMapBytes = kMapSize * kMapSize;
constexpr int kCloudSize = 128; // cloud cells per row and per column
constexpr int kCloudLayerBytes = kCloudSize * kCloudSize;
constexpr int kCloudLayers = 64;
constexpr int kCloudBytes = kCloudLayers * kCloudLayerBytes; // 1048576
constexpr double kDarknessScale = 81.52866242038216;         // 256 / 3.14
constexpr Pixel kWhite = 0xFFFFFF;
constexpr int kShadowAmount = 207; // each channel keeps (channel * 50) >> 8

// Height differences run -255..255; a pair (nx, ny) has the key (nx + 255) * 511 + ny + 255.
constexpr int kDifferenceSpan = 511;

const std::array<const char*, 3> members = {"foo.d", "hmaptexture.pcx", "hmapheightfield.pcx"};

// The height differences of an entry, side by side: a point entering the view reads both.
struct Differences {
    std::int16_t nx;
    std::int16_t ny;
};

struct LandscapeData {
    std::vector<std::uint8_t> clouds;  // layer * 16384 + row * 128 + column
    std::vector<std::uint8_t> texture; // palette indices, row * 256 + column
    std::array<Pixel, 256> palette{};
    std::vector<std::uint8_t> heights; // row * 256 + column

    // The palette as a cloud shadow leaves it, entry t + 256 * s for palette[t] darkened by the
    // shadow when s is 1, each colour split for scaleChannels: red and blue in bits 0-31,
    // green in bits 40-47.
    std::array<std::uint64_t, 512> shadowedPalette{};

    // The shading of a map point depends only on its two height differences, so points share
    // one entry per distinct (nx, ny): pairOf[m] is the entry of map point m.
    std::vector<std::uint16_t> pairOf;
    std::vector<Differences> pairs; // per entry
};

// The entries of the map points in a frame's view, each once, kept from frame to frame: the
// view moves a pixel or two per tick, so only the points that enter or leave it are counted.
// An entry is listed while its uses are above 0, at its slot of the list; the list's height
// differences are kept beside it, in its order, for the light terms.
struct EntryPlace {
    std::uint16_t uses; // points of the view that have the entry, up to 16000
    std::uint16_t slot; // while listed: its place in the list
};

struct ViewEntries {
    // Per entry, the two side by side: a point entering or leaving the view, at an entry
    // anywhere in the field, reads one line for both.
    std::vector<EntryPlace> places;
    std::vector<std::uint16_t> listed; // kFramePixels long, count used
    std::vector<std::int16_t> nx;      // kFramePixels long: the listed entries' differences
    std::vector<std::int16_t> ny;
    int count = 0;
    bool placed = false; // the counts are those of the view at (offsetX, offsetY)
    int offsetX = 0;
    int offsetY = 0;

    // This frame's factor 256 - ((darkness * 255) >> 8) of each entry, that a channel of its
    // points is scaled by, less one (0-255): a byte each, so that the frame's reads of it
    // touch 18 KB rather than 36 KB for the show's field.
    std::vector<std::uint8_t> scale;
};

// Listed entries shaded at a time: their differences, lights and buckets take 4 KB.
constexpr int kShadeStretch = 256;

bool attempted = false;
std::optional<LandscapeData> landscape;
ViewEntries view;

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
int differenceY(const std::vector<std::uint8_t>& h, int p) {
    return h[p - kMapSize] - h[p + kMapSize];
}

// What blendDarken(c, grey d * 0x010101, 255) does to each channel c: (c * scale) >> 8 with
// scale = 256 - ((d * 255) >> 8), 1-256 for a darkness d of 0-255.
constexpr std::uint16_t scaleOfDarkness(int darkness) {
    return static_cast<std::uint16_t>(256 - ((darkness * 255) >> 8));
}

// scaleOfDarkness less one of every darkness a light term in [-1, 1] has: acos is at most pi,
// which gives 256.
constexpr std::array<std::uint8_t, 257> kScaleOfDarknessLessOne = [] {
    std::array<std::uint8_t, 257> scales{};
    for (int d = 0; d < 257; ++d)
        scales[d] = static_cast<std::uint8_t>(scaleOfDarkness(d) - 1);
    return scales;
}();

// A colour with green moved 32 bits up, so that one product scales all three channels: each
// channel times a scale of up to 256 stays within its own 16 bits (red 0-15, blue 16-31,
// green 40-55).
std::uint64_t splitChannels(Pixel colour) {
    return (colour & 0xFF00FFu) | static_cast<std::uint64_t>(colour & 0x00FF00u) << 32;
}

// Each channel of a split colour times the scale (up to 256), shifted down by 8, as a pixel.
Pixel scaleChannels(std::uint64_t split, std::uint32_t scale) {
    const std::uint64_t product = split * scale;
    return (static_cast<Pixel>(product >> 8) & 0xFF00FFu) |
           (static_cast<Pixel>(product >> 40) & 0x00FF00u);
}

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
            entry = static_cast<std::int32_t>(data.pairs.size());
            data.pairs.push_back({static_cast<std::int16_t>(nx), static_cast<std::int16_t>(ny)});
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
    const char* problem = cloudsProblem    ? cloudsProblem
                          : textureProblem ? textureProblem
                                           : heightsProblem;
    if (problem) {
        if (why)
            *why = std::string(failed) + ": " + problem;
        return std::nullopt;
    }
    for (int t = 0; t < 256; ++t) {
        data.shadowedPalette[t] = splitChannels(data.palette[t]);
        data.shadowedPalette[256 + t] =
            splitChannels(blendDarken(data.palette[t], kWhite, kShadowAmount));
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
    const std::uint8_t* next =
        data.clouds.data() + ((params.layer + 1) & (kCloudLayers - 1)) * kCloudLayerBytes;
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

// For each cloud cell of a frame row, where its texels are found in shadowedPalette: 256 past
// the palette under a shadow (the density passes A), 0 elsewhere.
void shadowOffsets(const std::uint8_t* current, const std::uint8_t* next,
                   const LandscapeParams& params,
                   std::array<std::uint16_t, kFrameWidth / 2>& offsets) {
    // In 16 bits (a weighted sum is at most 255 * 7), so that the compiler takes eight cells at
    // a time.
    const auto currentWeight = static_cast<std::uint16_t>(7 - params.layerWeight);
    const auto nextWeight = static_cast<std::uint16_t>(params.layerWeight);
    const auto threshold = static_cast<std::uint16_t>(params.threshold);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const auto sum =
            static_cast<std::uint16_t>(current[i] * currentWeight + next[i] * nextWeight);
        offsets[i] = (sum >> 3) > threshold ? 256 : 0;
    }
}

// The frame of one tick from the scale of each entry (scale[pairOf[m]] + 1 for map point m):
// what fillLandscape gives, from tables instead of two blends per pixel.
void fillShaded(const LandscapeData& data, const LandscapeParams& params, const std::uint8_t* scale,
                FrameBuffer& frame) {
    const std::uint8_t* current = data.clouds.data() + params.layer * kCloudLayerBytes;
    const std::uint8_t* next =
        data.clouds.data() + ((params.layer + 1) & (kCloudLayers - 1)) * kCloudLayerBytes;
    std::array<std::uint16_t, kFrameWidth / 2> offsets;
    Pixel* out = frame.pixels;
    for (int y = 0; y < kFrameHeight; ++y, out += kFrameWidth) {
        // Two frame rows share a cloud row, two frame columns a cloud cell.
        if (y % 2 == 0) {
            const int cloudRow = (y / 2 + params.offsetY / 2) * kCloudSize + params.offsetX / 2;
            shadowOffsets(current + cloudRow, next + cloudRow, params, offsets);
        }
        const int mapRow = (params.offsetY + y) * kMapSize + params.offsetX;
        const std::uint8_t* texels = data.texture.data() + mapRow;
        const std::uint16_t* pairs = data.pairOf.data() + mapRow;
        // A cloud cell (two pixels) at a time, two cells a turn.
        const std::uint64_t* palette = data.shadowedPalette.data();
        for (std::size_t cell = 0; cell < offsets.size(); cell += 2) {
            const std::size_t x = 2 * cell;
            const std::uint64_t* colours = palette + offsets[cell];
            out[x] = scaleChannels(colours[texels[x]], scale[pairs[x]] + 1u);
            out[x + 1] = scaleChannels(colours[texels[x + 1]], scale[pairs[x + 1]] + 1u);
            const std::uint64_t* nextColours = palette + offsets[cell + 1];
            out[x + 2] = scaleChannels(nextColours[texels[x + 2]], scale[pairs[x + 2]] + 1u);
            out[x + 3] = scaleChannels(nextColours[texels[x + 3]], scale[pairs[x + 3]] + 1u);
        }
    }
}

// The light term of the normal of height differences (nx, ny) at this tick.
float lightTerm(int nx, int ny, const LandscapeParams& params) {
    return zora6::lightTerm(static_cast<float>(nx), static_cast<float>(ny), params.thresholdSquared,
                            params.cosTheta, params.sinTheta);
}

int darknessOfLight(float light) {
    return static_cast<int>(std::acos(static_cast<double>(light)) * kDarknessScale);
}

// The darkness without the arc cosine. It is a step function of the light term: falling by
// one at each of about 250 lights, constant between them (it never skips a value: its slope
// is at most about 2000 per unit of light, a float step there is below 1e-7). The steps are
// found once by bisection over the floats; 4096 equal buckets over [-1, 1) then give, for a
// light, the darkness at its bucket's lowest light, one less from the next step on (steps
// within |light| < 0.999 are at least 0.00055 apart, a bucket 0.00049 wide). Lights outside
// that range (|light| stays below 0.9963 for A >= 32), and a bucket that should ever hold two
// steps, take the arc cosine. The tables take 4 KB and 1 KB (a bucket's step found from its
// darkness), so that a frame drawn after a sleep finds them in the cache.
constexpr int kLightBuckets = 4096;
constexpr float kHalfBuckets = kLightBuckets / 2;
constexpr float kTableEdge = 0.999f;
// A bucket whose lights take the arc cosine; the table's darknesses lie in 3-253.
constexpr std::uint8_t kExactBucket = 255;

struct DarknessSteps {
    // Per bucket over [-1, 1), and one more for the light 1 alone: the darkness at its lowest
    // light, or kExactBucket.
    std::array<std::uint8_t, kLightBuckets + 1> start{};
    // below[d]: the lowest light whose darkness is under d; infinity where none is in the table.
    std::array<float, 256> below{};
};

// The bucket of a light term, which is at most sqrt 2 in size (each part of the unit normal is
// at most 1). A light past -1 or 1 is taken as the end it passed.
int lightBucket(float light) {
    const int bucket = static_cast<int>((light + 1.0f) * kHalfBuckets);
    return std::clamp(bucket, 0, kLightBuckets);
}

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
    steps.below.fill(std::numeric_limits<float>::infinity());
    const float low = -kTableEdge, high = kTableEdge;
    const int top = darknessOfLight(low);
    const int bottom = darknessOfLight(high);
    std::array<int, kLightBuckets + 1> inBucket{};
    float from = low;
    for (int level = top; level > bottom; --level) {
        // Were a value ever skipped, two levels would fall at one light, both in one bucket.
        const float step = darknessOfLight(from) >= level ? stepBelow(from, high, level) : from;
        steps.below[static_cast<std::size_t>(level)] = step;
        ++inBucket[static_cast<std::size_t>(lightBucket(step))];
        from = step;
    }
    int below = 0;
    for (std::size_t b = 0; b < steps.start.size(); ++b) {
        steps.start[b] = inBucket[b] > 1 ? kExactBucket : static_cast<std::uint8_t>(top - below);
        below += inBucket[b];
    }
    // Lights at or past the edges take the arc cosine: the buckets the edges fall in and all
    // beyond them are exact.
    for (int b = 0; b <= lightBucket(low); ++b)
        steps.start[static_cast<std::size_t>(b)] = kExactBucket;
    for (int b = lightBucket(high); b <= kLightBuckets; ++b)
        steps.start[static_cast<std::size_t>(b)] = kExactBucket;
    return steps;
}

const DarknessSteps& darknessSteps() {
    static const DarknessSteps steps = findDarknessSteps();
    return steps;
}

// The darkness of a light term in the bucket lightBucket gives it.
int darknessInBucket(const DarknessSteps& steps, int bucket, float light) {
    const int start = steps.start[static_cast<std::size_t>(bucket)];
    if (start == kExactBucket)
        return darknessOfLight(light);
    return start - (light >= steps.below[static_cast<std::size_t>(start)] ? 1 : 0);
}

int darknessByTable(const DarknessSteps& steps, float light) {
    return darknessInBucket(steps, lightBucket(light), light);
}

// A point of the view with this entry entered it: the entry is listed with its first point.
void enterView(ViewEntries& v, const LandscapeData& data, std::uint16_t entry) {
    EntryPlace& place = v.places[entry];
    if (place.uses++ != 0)
        return;
    const int k = v.count++;
    place.slot = static_cast<std::uint16_t>(k);
    v.listed[k] = entry;
    v.nx[k] = data.pairs[entry].nx;
    v.ny[k] = data.pairs[entry].ny;
}

// A point with this entry left the view: the entry leaves the list with its last point, and the
// list's last entry takes its slot.
void leaveView(ViewEntries& v, std::uint16_t entry) {
    EntryPlace& place = v.places[entry];
    if (--place.uses != 0)
        return;
    const int k = place.slot;
    const int last = --v.count;
    const std::uint16_t moved = v.listed[last];
    v.listed[k] = moved;
    v.nx[k] = v.nx[last];
    v.ny[k] = v.ny[last];
    v.places[moved].slot = static_cast<std::uint16_t>(k);
}

// The map columns [from, to) of one row.
struct Span {
    int from;
    int to;
};

// The part of the columns [a, a + n) that is not in [b, b + n).
Span outside(int a, int b, int n) {
    if (b >= a + n || b + n <= a)
        return {a, a + n};
    return b > a ? Span{a, b} : Span{b + n, a + n};
}

// Makes the counts those of the view whose top left map point is (offsetX, offsetY): the
// points of the last view that this one lacks leave, then the points it adds enter, so that
// the list never holds more entries than one view has points.
void moveView(ViewEntries& v, const LandscapeData& data, int offsetX, int offsetY) {
    const std::uint16_t* pairOf = data.pairOf.data();
    if (v.placed) {
        for (int row = v.offsetY; row < v.offsetY + kFrameHeight; ++row) {
            const bool kept = row >= offsetY && row < offsetY + kFrameHeight;
            const Span gone = kept ? outside(v.offsetX, offsetX, kFrameWidth)
                                   : Span{v.offsetX, v.offsetX + kFrameWidth};
            for (int column = gone.from; column < gone.to; ++column)
                leaveView(v, pairOf[row * kMapSize + column]);
        }
    }
    for (int row = offsetY; row < offsetY + kFrameHeight; ++row) {
        const bool had = v.placed && row >= v.offsetY && row < v.offsetY + kFrameHeight;
        const Span added =
            had ? outside(offsetX, v.offsetX, kFrameWidth) : Span{offsetX, offsetX + kFrameWidth};
        for (int column = added.from; column < added.to; ++column)
            enterView(v, data, pairOf[row * kMapSize + column]);
    }
    v.placed = true;
    v.offsetX = offsetX;
    v.offsetY = offsetY;
}

// Empty counts for a field of this many entries, and room for a view's worth of them listed.
ViewEntries emptyView(std::size_t entries) {
    ViewEntries v;
    v.places.assign(entries, EntryPlace{0, 0});
    v.listed.assign(kFramePixels, 0);
    v.nx.assign(kFramePixels, 0);
    v.ny.assign(kFramePixels, 0);
    v.scale.assign(entries, 0);
    return v;
}

// Loads on the first call; gives the data or null.
const LandscapeData* landscapeData() {
    if (!attempted)
        loadLandscape();
    return landscape ? &*landscape : nullptr;
}

void clearFrame(FrameBuffer& frame) {
    std::fill(std::begin(frame.pixels), std::end(frame.pixels), Pixel{0});
}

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
    return darknessByTable(darknessSteps(), lightTerm(nx, ny, params));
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
    view = emptyView(landscape->pairs.size());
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
    view = ViewEntries{};
    checked = CheckedLandscape{};
}

void drawLandscape(int tick, FrameBuffer& frame) {
    const LandscapeData* data = landscapeData();
    if (!data) {
        clearFrame(frame);
        return;
    }
    const LandscapeParams params = landscapeParams(tick);
    moveView(view, *data, params.offsetX, params.offsetY);
    // Each entry of the view shaded once, a stretch of the list at a time so that the lights
    // stay in the nearest cache: the light terms and their buckets (loops the compiler runs
    // several lanes at a time), then the darkness of each and the scale it gives a channel.
    const DarknessSteps& steps = darknessSteps();
    std::array<float, kShadeStretch> nx, ny, lights;
    std::array<std::int32_t, kShadeStretch> buckets;
    for (int from = 0; from < view.count; from += kShadeStretch) {
        const int count = std::min(kShadeStretch, view.count - from);
        for (int k = 0; k < count; ++k) {
            nx[k] = view.nx[from + k];
            ny[k] = view.ny[from + k];
        }
        lightTerms(nx.data(), ny.data(), count, params.thresholdSquared, params.cosTheta,
                   params.sinTheta, lights.data());
        for (int k = 0; k < count; ++k)
            buckets[k] = lightBucket(lights[k]);
        // Through pointers of their own: a store through view.scale's would make the compiler
        // load the vector's pointer again for every entry.
        const std::uint16_t* listed = view.listed.data() + from;
        std::uint8_t* scales = view.scale.data();
        for (int k = 0; k < count; ++k)
            scales[listed[k]] =
                kScaleOfDarknessLessOne[darknessInBucket(steps, buckets[k], lights[k])];
    }
    fillShaded(*data, params, view.scale.data(), frame);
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
        return landscapeDarkness(differenceX(data->heights, p), differenceY(data->heights, p),
                                 params);
    });
}

} // namespace zora6
