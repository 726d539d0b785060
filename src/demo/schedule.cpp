#include "demo/schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "core/run_beside.h"
#include "demo/console.h"
#include "draw2d/bitmap_font.h"
#include "effects/landscape.h"
#include "effects/pictures.h"
#include "effects/screen_effects.h"
#include "effects/zooming_words.h"
#include "render3d/rasteriser.h"
#include "render3d/renderer.h"
#include "render3d/scene.h"
#include "resources/archive.h"

namespace zora6 {

namespace {

constexpr char kTitle[] = "ZORA6 invitation - press Alt-Enter for fullscreen - ESC quits";
constexpr char kArchiveName[] = "zora6.cfl";
constexpr char kMusicName[] = "zora6.ogg";
constexpr char kFontMember[] = "fona_copperplate.pcx";
constexpr char kTowerMember[] = "tower.zcb";
constexpr char kGimmesixMember[] = "gimmesix.zcb";
constexpr char kWomanMember[] = "woman.zcb";
constexpr std::uint8_t kLoadingAttribute = 0x0F; // bright white on black
constexpr int kNoLimit = 16777215;

// The event's web address, on three lines so that it fits the frame; the domain is one
// reserved for examples.
constexpr char kWebAddress[] = "zora\n.example\n.org";

// The show's program-wide resources: loaded once and kept until the process ends. When
// checkShowData has read them from archivePath, startShow takes them as they are (the
// landscape and the pictures keep theirs in their own modules until their first frame).
struct Show {
    std::unique_ptr<ResourceArchive> archive;
    std::string archivePath;
    bool checked = false; // archive, font and scenes are what checkShowData read
    std::optional<BitmapFont> font;
    Scene tower;
    Scene gimmesix;
    Scene woman;
};
Show show;

FrameBuffer currentFrame;
FrameBuffer savedFrame;

// Writes text into the first cells of row 0, followed by one cell of character 0.
void writeLoadingText(const char* text) {
    CellBuffer& cells = cellBuffer();
    const int length = static_cast<int>(std::strlen(text));
    for (int k = 0; k <= length && k < kCellCount; ++k)
        cells.cells[k] = makeCell(static_cast<std::uint8_t>(text[k]), kLoadingAttribute);
}

void clearFrame(FrameBuffer& frame) {
    std::fill(std::begin(frame.pixels), std::end(frame.pixels), 0u);
}

void text(FrameBuffer& frame, int x, int y, std::string_view s, int amount, int limit) {
    if (show.font)
        drawText(*show.font, frame, x, y, s, BlendMode::Add, amount, limit);
}

// A shadowed text: darkened two pixels right and down, then added in place.
void shadowedText(FrameBuffer& frame, int x, int y, std::string_view s, int amount, int limit) {
    if (!show.font)
        return;
    drawText(*show.font, frame, x + 2, y + 2, s, BlendMode::Darken, amount, limit);
    drawText(*show.font, frame, x, y, s, BlendMode::Add, amount, limit);
}

// Amount of an invitation text: full until its fade-out tick, then 10 less per tick.
int phaseAmount(int k, int fadeFrom, int base) { return k < fadeFrom ? 255 : base - 10 * k; }

// The stepped limits that reveal a text line by line.
int steppedLimit(int k, int first, int t1, int add1, int t2, int add2, int t3) {
    return first + (k > t1 ? add1 : 0) + (k > t2 ? add2 : 0) + (k > t3 ? 255 : 0);
}

// Sections 0-2: the plain picture, then the two logos, over the sine ramp; each logo fades out.
void composeLogos(int k, int section, FrameBuffer& frame) {
    showPicture(section, frame);
    drawSineRamp(k / 2, frame);
    if (k >= 180 && k <= 200)
        fadeFrame(2055 - 10 * k, frame);
    if (k >= 215 && k <= 240)
        fadeFrame(2405 - 10 * k, frame);
}

// Section 14's texts: one phase at a time, revealed by their character limits.
void composeInvitationTexts(int k, FrameBuffer& frame) {
    if (k >= 591 && k <= 789) {
        shadowedText(frame, 6, 19, "Zora VI", phaseAmount(k, 766, 7905), (k - 650) / 3);
    } else if (k >= 790 && k <= 1009) {
        shadowedText(frame, 4, 6, "start date\n11.11.2003\n\ndeadline\n12.12.2003",
                     phaseAmount(k, 986, 10105), (k - 790) / 4);
    } else if (k >= 1010 && k <= 1209) {
        const int amount = phaseAmount(k, 1186, 12105);
        shadowedText(frame, 42, 17, "prize\n info", amount, k < 1114 ? 5 : 260);
        if (k >= 1124)
            shadowedText(frame, 17, 49, "follows:", amount, (k - 1123) / 7);
    } else if (k >= 1210 && k <= 1309) {
        shadowedText(frame, 7, 7, "> signed <\nglowreel\n    DVD!\n\n (winner)",
                     phaseAmount(k, 1286, 13005), steppedLimit(k, 11, 1220, 10, 1230, 10, 1260));
    } else if (k >= 1310 && k <= 1404) {
        shadowedText(frame, 2, 7, "free entry to\n Moorfest\n    2004!\n\n   (top 3)",
                     phaseAmount(k, 1381, 14055), steppedLimit(k, 14, 1320, 10, 1330, 11, 1360));
    } else if (k >= 1405 && k <= 1514) {
        shadowedText(frame, 14, 7, "infamous\n  ZORA\ndiplomas!\n\n  (top 3)",
                     phaseAmount(k, 1491, 15155), steppedLimit(k, 9, 1435, 7, 1445, 11, 1465));
    } else if (k >= 1515 && k <= 1749) {
        shadowedText(frame, 2, 7, "..and more.\n\nFor full\nup to date\ninfo, visit:",
                     phaseAmount(k, 1726, 17505), (k - 1510) / 4);
    } else if (k >= 1750 && k <= 1949) {
        shadowedText(frame, 7, 17, kWebAddress, phaseAmount(k, 1926, 19505), (k - 1750) / 4);
    }
}

// Section 14: the landscape fading in, the texts over it, unfaded.
void composeInvitation(int k, FrameBuffer& frame) {
    drawLandscape(k, frame);
    if (k < 845)
        fadeFrame(k - 590, frame);
    composeInvitationTexts(k, frame);
}

// Section 17: the six scene alone, its title, and the fade-out.
void composeGimmeSix(int k, FrameBuffer& frame) {
    clearFrame(frame);
    renderScene(k - 1950, frame, show.gimmesix);
    if (k > 2400)
        text(frame, 9, 80, "gimme six!", 2 * k - 4800, kNoLimit);
    if (k > 2490)
        fadeFrame(62505 - 25 * k, frame);
}

// Section 19: the tower (drawn over the previous frame), the credits, then the zooming words.
void composeCredits(int k, FrameBuffer& frame) {
    renderScene(k - 2500, frame, show.tower);
    if (k > 3150)
        fadeFrame(6555 - 2 * k, frame);
    if (k < 2850) {
        shadowedText(frame, 12, 7, "demo\ncredits:", 255, (k - 2620) / 4);
        shadowedText(frame, 12, 47, "code by\n  Orin", k <= 2800 ? 255 : (2851 - k) * 5,
                     (k - 2700) / 4);
    } else if (k < 3050) {
        shadowedText(frame, 12, 7, "demo\ncredits:", k <= 3000 ? 255 : (3051 - k) * 5, kNoLimit);
        shadowedText(frame, 12, 47, "music by\n  Kestrel",
                     k <= 2975 ? 255 : std::max(0, (3026 - k) * 5), (k - 2850) / 4);
    } else {
        drawZoomingWords(k, frame);
    }
}

struct ClosingWord {
    int first, last; // drawn while first <= k <= last
    const char* word;
    int x, y, amount;
};
constexpr ClosingWord kClosingWords[] = {
    {3551, 3599, "can", 60, 40, 159},  {3641, 3689, "you", 60, 40, 255},
    {3731, 3779, "make", 50, 40, 159}, {3821, 3869, "text mode", 10, 40, 159},
    {3916, 3964, "look", 50, 40, 159},
};

// Section 20: the figure gathering inside the letterbox, the closing words, the question mark.
void composeClosing(int k, FrameBuffer& frame) {
    // The start of the section computes a fade that the clear below makes invisible; it is
    // kept so that the section begins exactly as it always has.
    if (k < 3325)
        fadeFrame(10 * k - 33000, frame);
    // The letterbox's bands (rows 0-19 and 81-99) are cleared after the figure is drawn, over
    // whatever it left there: only the rows between need clearing before it.
    std::fill(frame.pixels + 20 * kFrameWidth, frame.pixels + 81 * kFrameWidth, 0u);
    if (k < 4200)
        renderScene(womanSceneFrame(k), frame, show.woman);
    std::fill(frame.pixels, frame.pixels + 20 * kFrameWidth, 0u);
    std::fill(frame.pixels + 81 * kFrameWidth, frame.pixels + kFramePixels, 0u);
    if (k < 3800)
        drawZoomingWords(k, frame);
    for (const ClosingWord& w : kClosingWords)
        if (k >= w.first && k <= w.last)
            text(frame, w.x, w.y, w.word, w.amount, kNoLimit);
    if (k >= 4001 && k <= 4149)
        text(frame, 50, 40, "good", std::clamp((75 - std::abs(4075 - k)) * 5, 0, 255), kNoLimit);
    if (k > 4200)
        text(frame, 75, 41, "?", 255, kNoLimit);
    if (k > 4160)
        drawSineRamp(4260 - k, frame);
}

// Section 21: the question mark, and the sine ramp's bands closing over it.
void composeQuestion(int k, FrameBuffer& frame) {
    clearFrame(frame);
    text(frame, 75, 41, "?", 255, kNoLimit);
    drawSineRamp(k < 4260 ? 4260 - k : 0, frame);
}

// One clear line about a member the show cannot use.
bool memberProblem(std::string& why, const std::string& what) {
    why = "zora6: " + what;
    return false;
}

} // namespace

int womanSceneFrame(int k) {
    const float p = static_cast<float>(k - 3300) * 0.0011111111380159855f;
    return 695 - static_cast<int>(std::floor(695.0f * (p * p)));
}

bool checkShowData(StartupHost& host, std::string& why) {
    const std::string archivePath = host.dataPath(kArchiveName);
    std::unique_ptr<ResourceArchive> archive = openArchive(archivePath, 0);
    if (!archive)
        return memberProblem(why, archivePath + ": " + archiveProblem(archivePath));
    ResourceArchive* previous = programArchive();
    setProgramArchive(archive.get());

    // Decoding is most of the time before the first frame, and the members do not depend on
    // each other: the two largest (the landscape, about half, and the figure scene) are read
    // on threads of their own while this one reads the rest. Every member is
    // read; the one reported is the first that fails in the order the show loads them.
    std::string landscapeWhy;
    bool landscapeOk = false;
    std::thread landscapeJob =
        runBeside([&] { landscapeOk = checkLandscapeMembers(landscapeWhy); });
    const char* sceneMembers[] = {kTowerMember, kGimmesixMember, kWomanMember};
    std::optional<Scene> scenes[std::size(sceneMembers)];
    std::string sceneWhy[std::size(sceneMembers)];
    std::thread womanJob =
        runBeside([&] { scenes[2] = tryLoadScene(sceneMembers[2], &sceneWhy[2]); });

    std::string fontWhy;
    std::optional<BitmapFont> font = readFontMember(kFontMember, fontWhy);
    std::string pictureWhy;
    bool picturesOk = true;
    for (const char* picture : pictureMembers())
        if (picturesOk)
            picturesOk = checkPictureMember(picture, pictureWhy);
    for (std::size_t k = 0; k < 2; ++k)
        scenes[k] = tryLoadScene(sceneMembers[k], &sceneWhy[k]);
    joinBeside(landscapeJob);
    joinBeside(womanJob);
    setProgramArchive(previous);

    if (!font)
        return memberProblem(why, archivePath + ": " + fontWhy);
    if (!landscapeOk)
        return memberProblem(why, archivePath + ": " + landscapeWhy);
    if (!picturesOk)
        return memberProblem(why, archivePath + ": " + pictureWhy);
    for (std::size_t k = 0; k < std::size(sceneMembers); ++k)
        if (!scenes[k])
            return memberProblem(why, archivePath + ": " + sceneMembers[k] + ": " + sceneWhy[k]);
    // Kept for startShow, so that the show decodes its data once.
    show.archive = std::move(archive);
    show.archivePath = archivePath;
    show.font = std::move(font);
    show.tower = std::move(*scenes[0]);
    show.gimmesix = std::move(*scenes[1]);
    show.woman = std::move(*scenes[2]);
    show.checked = true;
    return true;
}

ShowFrames startShow(StartupHost& host, ShadeConverter& converter) {
    host.setTitle(kTitle);
    writeLoadingText("Loading..");
    host.presentCells();
    converter.buildTable();
    writeLoadingText("Loading...");
    host.presentCells();
    const std::string archivePath = host.dataPath(kArchiveName);
    const bool checked = show.checked && show.archivePath == archivePath;
    show.checked = false; // a later start-up reads everything again
    if (!checked)
        show.archive = openArchive(archivePath, 0);
    setProgramArchive(show.archive.get());
    host.initSound();
    clearFrame(currentFrame);
    clearFrame(savedFrame);
    setTargetFrame(&currentFrame);
    if (!checked)
        show.font = loadBitmapFont(kFontMember);
    setProgramFont(show.font ? &*show.font : nullptr);
    host.startMusic(host.dataPath(kMusicName));
    if (!checked) {
        show.tower = loadScene(kTowerMember);
        show.gimmesix = loadScene(kGimmesixMember);
        show.woman = loadScene(kWomanMember);
    }
    return {&currentFrame, &savedFrame};
}

void composeFrame(int k, int section, FrameBuffer& frame, FrameBuffer& saved) {
    switch (section) {
    case 0:
    case 1:
    case 2: composeLogos(k, section, frame); break;
    case 12:
        showPicture(12, frame);
        fadeFrame((k - 410) * 255 / 90, frame);
        break;
    case 13:
        showPicture(12, frame);
        fadeFrame((500 - k) * 255 / 90 + 255, frame);
        break;
    case 14: composeInvitation(k, frame); break;
    case 15:
        drawLandscape(k, frame);
        saved = frame;
        renderScene(k - 1950, frame, show.gimmesix);
        crossFadeFrame((2001 - k) * 5, frame, saved);
        break;
    case 16:
        drawLandscape(k, frame);
        fadeFrame((2051 - k) * 5, frame);
        renderScene(k - 1950, frame, show.gimmesix);
        break;
    case 17: composeGimmeSix(k, frame); break;
    case 18:
        renderScene(k - 2500, frame, show.tower);
        fadeFrame(2 * (k - 2500), frame);
        break;
    case 19: composeCredits(k, frame); break;
    case 20: composeClosing(k, frame); break;
    case 21: composeQuestion(k, frame); break;
    default: // sections 3-11: a picture or the plain picture, nothing else
        showPicture(section, frame);
        break;
    }
}

} // namespace zora6
