// The pixel routines of the effects, alone: exact results on small pictures.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imageapp/effects/cell_effects.h"
#include "imageapp/effects/color_effects.h"
#include "imageapp/effects/drip.h"
#include "imageapp/effects/effect_support.h"
#include "imageapp/effects/fills.h"
#include "imageapp/effects/insert_image.h"
#include "imageapp/effects/mix.h"
#include "imageapp/effects/tests/test_pictures.h"
#include "imageapp/effects/typical_filters.h"
#include "imageapp/effects/video_feedback.h"
#include "imageapp/effects/waving.h"
#include "imageapp/effects/wobbly.h"
#include "platform/picturebox/vb_random.h"

using namespace lumora;
using namespace lumora::effects;
namespace pb = platform::picturebox;

namespace {

QImage picture(int w, int h, QRgb fill) {
    return fixtures::filled(w, h, fill);
}

using fixtures::distinct;

QRgb at(const QImage& img, int x, int y) {
    return img.pixel(x, y) | 0xFF000000u;
}

// Records the progress values and stops after `stopAfter` units (never when negative).
struct Recorder {
    std::vector<float> values;
    int stopAfter = -1;
    UnitDone done() {
        return [this](float v) {
            values.push_back(v);
            return stopAfter < 0 || static_cast<int>(values.size()) < stopAfter;
        };
    }
};

// Val's readings of typed texts.
void expectValReadings() {
    const struct {
        const char* text;
        double value;
    } vals[] = {{"3.5", 3.5},   {" 1 2\t3", 123}, {"&H1F", 31},    {"&o17", 15}, {"abc", 0},
                {"2x", 2},      {"-3.5e1", -35},  {"1,5", 1},      {".5", 0.5},  {"", 0},
                {"&HFFFF", -1}, {"1.2.3", 1.2},   {"+7 apples", 7}, {"1e999", 0}, {"-0.25", -0.25}};
    for (const auto& c : vals) EXPECT_DOUBLE_EQ(Val(QString::fromUtf8(c.text)), c.value) << c.text;
}

// The C library's numbers under a locale with a decimal comma, made for the test in a
// temporary folder (LOCPATH); not made where the system has no means to build one.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        std::string folder = (std::filesystem::temp_directory_path() / "comma-locale-XXXXXX").string();
        if (!::mkdtemp(folder.data())) return;
        dir_ = folder;
        const std::string source = dir_ + "/comma.src";
        if (FILE* f = std::fopen(source.c_str(), "w")) {
            std::fputs("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3\n"
                       "END LC_NUMERIC\n",
                       f);
            std::fclose(f);
        }
        const std::string command = "localedef -c -i '" + source + "' -f ANSI_X3.4-1968 '" + dir_ +
                                    "/comma' >/dev/null 2>&1";
        (void)std::system(command.c_str());
        if (const char* before = std::getenv("LOCPATH")) locpath_ = before;
        ::setenv("LOCPATH", dir_.c_str(), 1);
        previous_ = std::setlocale(LC_NUMERIC, nullptr);
        active_ = std::setlocale(LC_NUMERIC, "comma") != nullptr &&
                  std::localeconv()->decimal_point == std::string(",");
    }
    ~DecimalCommaLocale() {
        std::setlocale(LC_NUMERIC, previous_.c_str());
        if (locpath_)
            ::setenv("LOCPATH", locpath_->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    bool active() const { return active_; }

private:
    std::string dir_, previous_;
    std::optional<std::string> locpath_;
    bool active_ = false;
};

// Scripts the shared random source for one test.
struct ScriptedRandomScope {
    explicit ScriptedRandomScope(std::vector<float> values)
        : previous(pb::setSharedRandom(std::make_unique<pb::ScriptedRandom>(std::move(values)))) {}
    ~ScriptedRandomScope() { pb::setSharedRandom(std::move(previous)); }
    std::unique_ptr<pb::RandomSource> previous;
};

}  // namespace

// --- Shared helpers

TEST(EffectSupport, SplitRgbAndNumberReading) {
    const RGBParts p = mdlUsflFnctn::SplitRGB(0x00FF8040);
    EXPECT_EQ(p.R, 64);
    EXPECT_EQ(p.G, 128);
    EXPECT_EQ(p.B, 255);
    const RGBParts outside = mdlUsflFnctn::SplitRGB(-1);
    EXPECT_EQ(outside.R, -1);
    EXPECT_EQ(outside.G, 0);
    EXPECT_EQ(outside.B, 0);

    expectValReadings();

    EXPECT_EQ(TextNumber(" 5 "), 5.0);
    EXPECT_EQ(TextNumber("2,5"), 2.5);
    EXPECT_EQ(TextNumber("-0.25"), -0.25);
    for (const char* bad : {"", "abc", "1.2.3", "5px", "1,2,3", "inf", "nan"})
        EXPECT_FALSE(TextNumber(QString::fromUtf8(bad))) << bad;
}

// A program started under a locale with a decimal comma (Qt takes the user's locale at the
// start) reads typed numbers with their point all the same.
TEST(EffectSupport, NumberReadingIgnoresTheLocalesDecimalComma) {
    const DecimalCommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma to be had";
    expectValReadings();
}

// --- Brightness, contrast, invert

TEST(ColorEffects, BrightnessAddsAndClamps) {
    QImage white = picture(3, 2, qRgb(255, 255, 255));
    EXPECT_TRUE(Brightness(white, 100));
    EXPECT_EQ(at(white, 2, 1), qRgb(255, 255, 255));

    QImage mixed = picture(2, 2, qRgb(50, 150, 250));
    EXPECT_TRUE(Brightness(mixed, -100));
    EXPECT_EQ(at(mixed, 1, 1), qRgb(0, 50, 150));

    QImage same = distinct(5, 4);
    const QImage before = same.copy();
    Recorder r;
    EXPECT_TRUE(Brightness(same, 0, r.done()));
    EXPECT_EQ(same, before);
    EXPECT_EQ(r.values, (std::vector<float>{0, 20, 40, 60, 80}));
}

TEST(ColorEffects, ContrastStretchesTheMeasuredRange) {
    // Means 0 and 255, V = 55: K = 1, O = 0.5.
    QImage img = picture(4, 1, 0);
    img.setPixel(0, 0, qRgb(0, 0, 0));
    img.setPixel(1, 0, qRgb(255, 255, 255));
    img.setPixel(2, 0, qRgb(128, 128, 128));
    img.setPixel(3, 0, qRgb(129, 129, 129));
    Recorder r;
    EXPECT_TRUE(Contrast(img, 55, r.done()));
    EXPECT_EQ(at(img, 2, 0), qRgb(128, 128, 128));  // 128.5 to the even neighbour
    EXPECT_EQ(at(img, 3, 0), qRgb(130, 130, 130));  // 129.5 likewise
    EXPECT_EQ(r.values, (std::vector<float>{0, 12.5f, 25, 37.5f, 50, 62.5f, 75, 87.5f}));

    // The darkest mean 40, not 0, maps to (256 - S) / 2 = 27.5 with the default V = 1.
    QImage dark = picture(2, 1, 0);
    dark.setPixel(0, 0, qRgb(40, 40, 40));
    dark.setPixel(1, 0, qRgb(200, 200, 200));
    EXPECT_TRUE(Contrast(dark, 1));
    EXPECT_EQ(at(dark, 0, 0), qRgb(28, 28, 28));
    // 200 K + O is 228.50000000000003 in double arithmetic: 229.
    EXPECT_EQ(at(dark, 1, 0), qRgb(229, 229, 229));

    QImage flat = distinct(4, 3);
    EXPECT_TRUE(Contrast(flat, -200));
    EXPECT_EQ(at(flat, 3, 2), qRgb(128, 128, 128));
}

TEST(ColorEffects, ContrastOfOneLevelLeavesThePicture) {
    // Every pixel of the same mean: no range to stretch, and no division by zero.
    QImage img = picture(3, 3, qRgb(10, 20, 30));
    img.setPixel(1, 1, qRgb(30, 20, 10));
    const QImage before = img.copy();
    for (int v : {-200, 1, 200}) {
        EXPECT_TRUE(Contrast(img, v)) << v;
        EXPECT_EQ(img, before) << v;
    }
    Recorder r;
    r.stopAfter = 1;
    EXPECT_FALSE(Contrast(img, 1, r.done()));
}

TEST(ColorEffects, InvertAndColorSeparation) {
    const QImage source = distinct(6, 5);
    QImage twice = source.copy();
    Recorder r;
    EXPECT_TRUE(Invert(twice, {}, r.done()));
    EXPECT_EQ(at(twice, 3, 2), qRgb(255 - 3, 255 - 2, 255 - ((21 + 26) & 255)));
    EXPECT_TRUE(Invert(twice, {}));
    EXPECT_EQ(twice, source);
    EXPECT_TRUE(r.values.empty());  // one step, no progress

    QImage noRed = picture(2, 2, qRgb(10, 20, 30));
    EXPECT_TRUE(Invert(noRed, {true, false, true, true}));
    EXPECT_EQ(at(noRed, 0, 0), qRgb(255, 235, 225));

    QImage greenOnly = picture(2, 2, qRgb(10, 20, 30));
    EXPECT_TRUE(Invert(greenOnly, {false, false, true, false}));
    EXPECT_EQ(at(greenOnly, 1, 1), qRgb(0, 20, 0));

    QImage all = source.copy();
    EXPECT_TRUE(Invert(all, {false, true, true, true}));
    EXPECT_EQ(all, source);
}

// --- Typical filters

TEST(TypicalFilters, EmbossValuesAndBorder) {
    QImage flat = picture(4, 3, qRgb(90, 10, 200));
    Typical(flat, kEmboss);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(at(flat, x, y), qRgb(128, 128, 128));

    // 255 darker than the lower-right neighbour: |-255 + 128| = 127; 255 brighter: 383 -> 255.
    QImage steps = picture(2, 2, qRgb(0, 255, 0));
    steps.setPixel(1, 1, qRgb(255, 0, 0));
    Typical(steps, kEmboss);
    EXPECT_EQ(at(steps, 0, 0), qRgb(127, 255, 128));
    EXPECT_EQ(at(steps, 1, 0), qRgb(128, 128, 128));
    EXPECT_EQ(at(steps, 0, 1), qRgb(128, 128, 128));
}

TEST(TypicalFilters, SharpenAndSmoothRoundHalvesToEven) {
    QImage s = picture(3, 3, qRgb(99, 100, 0));
    s.setPixel(1, 1, qRgb(100, 101, 255));
    Typical(s, kSharpen);
    // 100 + 0.5 -> 100; 101 + 0.5 -> 102 (101.5 to even); 255 + 127.5 clamped.
    EXPECT_EQ(at(s, 1, 1), qRgb(100, 102, 255));
    EXPECT_EQ(at(s, 0, 0), qRgb(99, 100, 0));  // the frame stays
    EXPECT_EQ(at(s, 2, 2), qRgb(99, 100, 0));

    // Sum 1147: 127.4 -> 127.
    QImage m = picture(3, 3, qRgb(127, 0, 0));
    m.setPixel(0, 0, qRgb(131, 0, 0));
    Typical(m, kSmooth);
    EXPECT_EQ(at(m, 1, 1), qRgb(127, 0, 0));
    EXPECT_EQ(at(m, 0, 0), qRgb(131, 0, 0));
}

TEST(TypicalFilters, DiffuseTakesScriptedSources) {
    // u1 = 0.875: y + 1.5; u2 = 0.125: x - 1.5; both round halves to even.
    ScriptedRandomScope script({0.875f, 0.125f});
    QImage img = distinct(6, 6);
    const QImage source = img.copy();
    Typical(img, kDiffuse);
    EXPECT_EQ(at(img, 2, 2), at(source, 0, 4));  // (0.5, 3.5) -> (0, 4)
    EXPECT_EQ(at(img, 3, 3), at(source, 2, 4));  // (1.5, 4.5) -> (2, 4)
    EXPECT_EQ(at(img, 1, 2), at(source, 1, 2));  // a frame 2 pixels wide stays
    EXPECT_EQ(at(img, 4, 4), at(source, 4, 4));
    EXPECT_EQ(static_cast<pb::ScriptedRandom&>(pb::sharedRandom()).drawn(), 2 * 2 * 2);
}

TEST(TypicalFilters, DiffuseRepeatsAfterEachStart) {
    auto run = [] {
        QImage img = distinct(12, 12);
        Typical(img, kDiffuse);
        return img;
    };
    pb::resetSharedRandom();
    const QImage first = run();
    const QImage second = run();
    pb::resetSharedRandom();
    EXPECT_EQ(run(), first);
    EXPECT_NE(second, first);
}

TEST(TypicalFilters, ProgressAndOneRowPictures) {
    std::vector<std::pair<float, int>> seen;
    QImage img = distinct(3, 3);
    Typical(img, kSmooth, [&seen](float v, int f) { seen.push_back({v, f}); });
    const std::vector<std::pair<float, int>> expected = {
        {0, kNoFilter}, {50, kNoFilter}, {100, kNoFilter}, {150, kSmooth}};
    EXPECT_EQ(seen, expected);

    // One pixel high: the bar shows the end of each pass, without dividing by zero.
    for (int f : {kEmboss, kDiffuse, kSharpen, kSmooth}) {
        seen.clear();
        QImage line = distinct(5, 1);
        Typical(line, f, [&seen](float v, int g) { seen.push_back({v, g}); });
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front().first, 100) << f;
    }
    QImage none = distinct(4, 4);
    const QImage before = none.copy();
    Typical(none, kNoFilter);
    EXPECT_EQ(none, before);
}

// --- Stained glass and circlize

TEST(CellEffects, StainedGlassCells) {
    QImage same = distinct(7, 5);
    const QImage before = same.copy();
    EXPECT_TRUE(StainedGlass(same, 1, 1));
    EXPECT_EQ(same, before);

    QImage img = distinct(12, 7);
    const QImage src = img.copy();
    Recorder r;
    EXPECT_TRUE(StainedGlass(img, 5, 5, r.done()));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(at(img, x, y), at(src, x / 5 * 5, y / 5 * 5)) << x << "," << y;
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_FLOAT_EQ(r.values[1], 500.0f / 12);

    QImage big = distinct(4, 3);
    EXPECT_TRUE(StainedGlass(big, 9, 9));
    EXPECT_EQ(at(big, 3, 2), at(src, 0, 0));
    // A cell far larger than the picture (and than any whole number) is one cell, at once.
    QImage huge = distinct(4, 3);
    const QRgb corner = at(huge, 0, 0);
    EXPECT_TRUE(StainedGlass(huge, 1e12, 1e12));
    EXPECT_EQ(huge, picture(4, 3, corner));

    // Sizes that paint no pixel (not above 0, or below one pixel however many cells they
    // make) leave the picture as it is, at once.
    for (const auto& [w, h] : {std::pair(-2.0, 5.0), std::pair(5.0, 0.5), std::pair(1e-30, 5.0),
                               std::pair(5.0, 1e-30), std::pair(0.999, 0.999)}) {
        QImage unchanged = distinct(4, 3);
        EXPECT_TRUE(StainedGlass(unchanged, w, h)) << w << " " << h;
        EXPECT_EQ(unchanged, distinct(4, 3)) << w << " " << h;
    }

    QImage stopped = distinct(12, 7);
    Recorder stop;
    stop.stopAfter = 1;
    EXPECT_FALSE(StainedGlass(stopped, 5, 5, stop.done()));
}

TEST(CellEffects, StainedGlassFractionalSizesRoundPositions) {
    // Width 2.5: cells start at 0, 2.5 -> 2 and 5, each 2 pixels wide (i = 0, 1).
    QImage img = distinct(6, 1);
    const QImage src = img.copy();
    EXPECT_TRUE(StainedGlass(img, 2.5, 1));
    EXPECT_EQ(at(img, 1, 0), at(src, 0, 0));
    EXPECT_EQ(at(img, 2, 0), at(src, 2, 0));
    EXPECT_EQ(at(img, 3, 0), at(src, 3, 0));  // 2.5 + 1 = 3.5 goes to 4: 3 is not written
    EXPECT_EQ(at(img, 4, 0), at(src, 2, 0));
    EXPECT_EQ(at(img, 5, 0), at(src, 5, 0));
}

TEST(CellEffects, CirclizeSamplesTheOriginal) {
    // Two samples per row 10 apart; circles of radius 3 in their centre's colour.
    QImage img = picture(21, 11, qRgb(255, 255, 255));
    img.setPixel(0, 0, qRgb(255, 0, 0));
    img.setPixel(10, 0, qRgb(0, 0, 255));
    img.setPixel(10, 10, qRgb(0, 255, 0));
    Recorder r;
    const auto out = Circlize(img, 10, 10, 3, r.done());
    ASSERT_TRUE(out);
    EXPECT_EQ(at(*out, 13, 10), qRgb(0, 255, 0));      // right of the circle at (10, 10)
    EXPECT_EQ(at(*out, 10, 7), qRgb(0, 255, 0));       // top
    EXPECT_EQ(at(*out, 10, 10), qRgb(0, 255, 0));      // the centre is not drawn over
    EXPECT_EQ(at(*out, 7, 0), qRgb(0, 0, 255));        // circle at (10, 0)
    EXPECT_EQ(at(*out, 3, 0), qRgb(255, 0, 0));        // circle at (0, 0)
    EXPECT_EQ(at(*out, 17, 10), qRgb(255, 255, 255));  // circle at (20, 10) in white
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_FLOAT_EQ(r.values[0], 2000.0f / 31);
    EXPECT_FLOAT_EQ(r.values[1], 3000.0f / 31);

    // Later circles sample the original: the circle at (0, 0) paints (3, 0) red, yet the
    // circle centred there takes the white of the original pixel.
    QImage row = picture(10, 7, qRgb(255, 255, 255));
    row.setPixel(0, 0, qRgb(255, 0, 0));
    const auto sampled = Circlize(row, 10, 3, 3);
    ASSERT_TRUE(sampled);
    EXPECT_EQ(at(*sampled, 0, 3), qRgb(255, 0, 0));
    EXPECT_EQ(at(*sampled, 3, 3), qRgb(255, 255, 255));

    const auto fractional = Circlize(img, 3.5, 2, 20);
    ASSERT_TRUE(fractional);
    EXPECT_EQ(fractional->size(), img.size());

    const auto none = Circlize(img, -1, 2, 20);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, img);

    Recorder stop;
    stop.stopAfter = 1;
    EXPECT_FALSE(Circlize(img, 10, 10, 3, stop.done()));

    // An X step so small that its first row never ends: Cancel still stops it.
    Recorder cancel;
    cancel.stopAfter = 3;
    EXPECT_FALSE(Circlize(img, 10, 1e-300, 3, cancel.done()));
    EXPECT_EQ(cancel.values, (std::vector<float>(3, 2000.0f / 31)));
}

// --- Waving

TEST(Waving, TablesFollowTheirFormulas) {
    const WaveTables t = WaveTables::Build(64, 9, 0, 4);
    EXPECT_EQ(t.WaveCenterX, 33);
    EXPECT_EQ(t.WaveCenterY, 5);
    EXPECT_EQ(t.WaveMaxRadius, 35);  // round(sqrt(33^2 + 5^2) + 2) = round(35.38)
    EXPECT_EQ(t.distance(3, 4), 5);
    EXPECT_EQ(t.WaveTable[0], 0);
    EXPECT_EQ(t.WaveTable[4], 15);  // round(15 sin 1.6)
    EXPECT_EQ(WaveMaxRadius(64, 9), 35);

    // The centre shifts by round(15 sin(-phase * frequency)).
    const WaveTables p = WaveTables::Build(64, 9, 3, 5);
    EXPECT_EQ(p.WaveTable[0], static_cast<int>(std::nearbyint(15 * std::sin(-1.5))));
}

TEST(Waving, PixelsTakeTheirSourceColumn) {
    QImage img = distinct(64, 9);
    const QImage src = img.copy();
    Recorder r;
    EXPECT_TRUE(Waving(img, 0, 4, r.done()));
    EXPECT_EQ(at(img, 33, 5), at(src, 33, 5));  // the centre keeps its colour
    EXPECT_EQ(at(img, 37, 5), at(src, 22, 5));  // distance 4: 15 columns to the left
    EXPECT_EQ(r.values.size(), 64u);

    // Left of column 0 the edge mirrors: (7, 0) of a 20 x 1 picture reads column 8.
    QImage line = distinct(20, 1);
    const QImage lineSrc = line.copy();
    EXPECT_TRUE(Waving(line, 0, 4));
    EXPECT_EQ(at(line, 7, 0), at(lineSrc, 8, 0));
    // Column 20 lies past the right edge: the last column is read.
    EXPECT_EQ(at(line, 19, 0), at(lineSrc, 19, 0));

    QImage still = distinct(30, 20);
    EXPECT_TRUE(Waving(still, 7, 0));
    EXPECT_EQ(still, distinct(30, 20));

    Recorder stop;
    stop.stopAfter = 2;
    EXPECT_FALSE(Waving(still, 0, 4, stop.done()));
}

// Pictures with a side beyond 32767 pixels (a one-pixel line of 70001 is a small picture)
// reach distances from the centre that a 16-bit table cannot hold.
TEST(Waving, PicturesWithASideBeyond32767Pixels) {
    const WaveTables t = WaveTables::Build(80001, 1, 0, 4);
    EXPECT_EQ(t.WaveCenterX, 40001);
    EXPECT_EQ(t.sourceColumn<true>(1, 0), std::abs(1 - t.WaveTable[40000]));

    QImage wide = distinct(70001, 1);
    const QImage wideSrc = wide.copy();
    EXPECT_TRUE(Waving(wide, 0, 4));
    for (const int x : {20000, 40000, 69000}) {
        const int d = std::abs(x - 35001);
        const float angle = static_cast<float>(d) * static_cast<float>(4 / 10.0);
        const int shift = static_cast<int>(std::nearbyint(15 * std::sin(double(angle))));
        EXPECT_EQ(at(wide, x, 0), at(wideSrc, x - shift, 0)) << x;
    }

    // A column one pixel wide reads only itself.
    QImage tall = distinct(1, 70001);
    EXPECT_TRUE(Waving(tall, 0, 4));
    EXPECT_EQ(tall, distinct(1, 70001));
}

TEST(Waving, PreviewChangesOnlyTheReducedPicture) {
    QImage backup = picture(40, 20, qRgb(1, 2, 3));
    const QRect area(10, 0, 20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 10; x < 30; ++x) backup.setPixel(x, y, qRgb(x, y, 7));
    QImage preview = backup.copy();
    WavingPreview(preview, backup, area, 0, 4);
    EXPECT_EQ(at(preview, 5, 5), qRgb(1, 2, 3));
    EXPECT_EQ(at(preview, 35, 5), qRgb(1, 2, 3));
    EXPECT_EQ(at(preview, 10 + 11, 11), at(backup, 10 + 11, 11));  // the centre
    EXPECT_NE(preview, backup);
}

// --- Round wobbly and wobbly

TEST(RoundWobbly, StripsMoveBySine) {
    QImage img = distinct(405, 30);
    const QImage src = img.copy();
    RoundWobblySettings s;
    s.direction = kTop;
    Recorder r;
    EXPECT_TRUE(RoundWobbly(img, s, r.done()));
    EXPECT_EQ(at(img, 5, 20), at(src, 5, 20));      // p = 0 stays
    EXPECT_EQ(at(img, 185, 20), at(src, 185, 20));  // p = 180
    EXPECT_EQ(at(img, 365, 20), at(src, 365, 20));  // p = 360
    EXPECT_EQ(at(img, 95, 15), at(src, 95, 5));     // p = 90 moves down by 10
    EXPECT_EQ(at(img, 95, 5), at(src, 95, 5));      // uncovered rows keep the picture
    // The last strip at 400 is 5 wide and moves by round(10 sin(400 pi / 180)) = 6.
    EXPECT_EQ(at(img, 404, 16), at(src, 404, 10));
    ASSERT_EQ(r.values.size(), 41u);  // p = 0, 10, ..., 400 (p <= W)
    EXPECT_FLOAT_EQ(r.values[1], 1000.0f / 405);

    QImage ones = distinct(20, 10);
    const QImage onesSrc = ones.copy();
    s.stripWidth = 1;
    s.angle = 2;  // column p moves by round(sin(p pi / 2)): 0, 1, 0, -1
    EXPECT_TRUE(RoundWobbly(ones, s));
    EXPECT_EQ(at(ones, 1, 5), at(onesSrc, 1, 4));
    EXPECT_EQ(at(ones, 2, 5), at(onesSrc, 2, 5));
    EXPECT_EQ(at(ones, 3, 5), at(onesSrc, 3, 6));
}

TEST(RoundWobbly, BothAndStopping) {
    QImage img = distinct(40, 40);
    const QImage src = img.copy();
    RoundWobblySettings s;
    s.angle = 20;
    s.stripWidth = 10;
    s.stripHeight = 10;
    s.direction = kLeft;
    EXPECT_TRUE(RoundWobbly(img, s));
    EXPECT_EQ(at(img, 20, 15), at(src, 10, 15));  // row strip 10 moves right by 10

    QImage both = distinct(40, 40);
    s.direction = kBoth;
    Recorder r;
    EXPECT_TRUE(RoundWobbly(both, s, r.done()));
    // Column strip 10 goes down by 10, then the row strip at 20 goes right by 0.
    EXPECT_EQ(at(both, 15, 25), at(src, 15, 15));
    EXPECT_FLOAT_EQ(r.values.back(), 50 + 40 * 50.0f / 40);

    // Stopped after the third strip: no further strip is reported (the caller throws the
    // partly done picture away).
    QImage stopped = distinct(40, 40);
    Recorder stop;
    stop.stopAfter = 3;
    EXPECT_FALSE(RoundWobbly(stopped, s, stop.done()));
    EXPECT_EQ(stop.values.size(), 3u);

    QImage zero = distinct(10, 10);
    s.angle = 0;
    EXPECT_FALSE(RoundWobbly(zero, s));
    EXPECT_EQ(zero, distinct(10, 10));

    // Strips under half a pixel cover nothing: such a pass ends at once, however many of
    // them it would make, and the other pass still runs.
    s.angle = 20;
    for (int direction : {kTop, kLeft, kBoth}) {
        QImage none = distinct(40, 40);
        s.direction = direction;
        s.stripWidth = s.stripHeight = 1e-30;
        EXPECT_TRUE(RoundWobbly(none, s)) << direction;
        EXPECT_EQ(none, distinct(40, 40)) << direction;
    }
    QImage rowsOnly = distinct(40, 40), rowsAlone = distinct(40, 40);
    s.stripWidth = 1e-30;
    s.stripHeight = 10;
    s.direction = kBoth;
    EXPECT_TRUE(RoundWobbly(rowsOnly, s));
    s.direction = kLeft;
    EXPECT_TRUE(RoundWobbly(rowsAlone, s));
    EXPECT_EQ(rowsOnly, rowsAlone);
}

// A tall picture of one-pixel row strips: each row is its own strip, and a row looks only
// at the strips that hold it (walking every strip for every row took hours here).
TEST(RoundWobbly, TallPictureOfThinRowStrips) {
    const int H = 300000;
    QImage tall = distinct(3, H);
    RoundWobblySettings s;
    s.angle = 4;  // row p moves right by round(sin(p pi / 4)): 0, 1, 1, 1, 0, -1, -1, -1
    s.stripHeight = 1;
    s.direction = kLeft;
    EXPECT_TRUE(RoundWobbly(tall, s));
    const QImage src = distinct(3, H);
    const int shifts[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    for (const int y : {0, 1, 5, 8, 1000, 123456, 150002, H - 2, H - 1}) {
        const int shift = shifts[y % 8];
        for (int x = 0; x < 3; ++x) {
            const int from = x - shift;
            EXPECT_EQ(at(tall, x, y), at(src, from >= 0 && from < 3 ? from : x, y))
                << x << ' ' << y;
        }
    }
}

TEST(Wobbly, ZigzagOffsets) {
    auto offsets = [](double width, int n) {
        Zigzag z;
        std::vector<int> v;
        for (int i = 0; i < n; ++i) v.push_back(z.step(width));
        return v;
    };
    EXPECT_EQ(offsets(1, 5), (std::vector<int>{1, 0, 1, 0, 1}));
    EXPECT_EQ(offsets(3, 8), (std::vector<int>{1, 2, 3, 2, 1, 0, 1, 2}));
    for (double never : {0.0, -2.0, 2.5})
        EXPECT_EQ(offsets(never, 4), (std::vector<int>{1, 2, 3, 4}));
}

TEST(Wobbly, ColumnsUpRowsLeft) {
    QImage img = distinct(25, 30);
    const QImage src = img.copy();
    pb::Dc dc(&img);
    std::vector<int> progress;
    Wobbly(dc, 25, 30, 10, kTop, [&progress](int v) { progress.push_back(v); });
    EXPECT_EQ(at(img, 0, 0), at(src, 0, 1));
    EXPECT_EQ(at(img, 9, 0), at(src, 9, 10));
    EXPECT_EQ(at(img, 19, 7), at(src, 19, 7));  // offset 0
    EXPECT_EQ(at(img, 20, 7), at(src, 20, 8));  // climbing again
    EXPECT_EQ(at(img, 9, 25), at(src, 9, 25));  // source below the picture: kept
    EXPECT_EQ(at(img, 9, 19), at(src, 9, 29));
    EXPECT_EQ(progress.size(), 25u);
    EXPECT_EQ(progress[1], 4);  // Int(100 / 25)
    EXPECT_EQ(progress[24], 96);

    QImage both = distinct(30, 30);
    const QImage bothSrc = both.copy();
    pb::Dc bothDc(&both);
    progress.clear();
    Wobbly(bothDc, 30, 30, 10, kBoth, [&progress](int v) { progress.push_back(v); });
    // The rows start again at 1: row 0 moves left by 1 (of the column-shifted picture).
    EXPECT_EQ(at(both, 0, 0), at(bothSrc, 1, 2));
    EXPECT_EQ(progress[29], 48);
    EXPECT_EQ(progress[30], 50);
    EXPECT_EQ(progress.back(), 98);
}

// --- Drip

TEST(Drip, SizesAndScriptedDrips) {
    const auto d = DripSizes(500, 300, 50, 10);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->DripWidth, 10);
    EXPECT_EQ(d->DripHeight, 30);
    EXPECT_DOUBLE_EQ(d->step, 0.3);
    EXPECT_FALSE(DripSizes(500, 300, 0, 10));
    EXPECT_FALSE(DripSizes(500, 300, 50, 0));
    EXPECT_FALSE(DripSizes(500, 300, 1e-300, 10));

    ScriptedRandomScope script({0.5f, 0.25f});
    QImage img = distinct(40, 40);
    const QImage src = img.copy();
    pb::Dc dc(&img);
    Drips(dc, 40, 40, DripSize{4, 5, 3.0}, false, 1);  // block at (20, 10) goes to (20, 13)
    EXPECT_EQ(at(img, 21, 13), at(src, 21, 10));
    EXPECT_EQ(at(img, 23, 17), at(src, 23, 14));
    EXPECT_EQ(at(img, 24, 13), at(src, 24, 13));
    EXPECT_EQ(at(img, 21, 12), at(src, 21, 12));
    Drips(dc, 40, 40, DripSize{4, 5, 3.0}, true, 0);
    EXPECT_EQ(static_cast<pb::ScriptedRandom&>(pb::sharedRandom()).drawn(), 2);
}

TEST(Drip, UnseededSequenceRepeats) {
    auto run = [] {
        QImage img = distinct(60, 60);
        pb::Dc dc(&img);
        Drips(dc, 60, 60, *DripSizes(60, 60, 10, 5), true, 50);
        return img;
    };
    pb::resetSharedRandom();
    const QImage first = run();
    pb::resetSharedRandom();
    EXPECT_EQ(run(), first);
    EXPECT_NE(first, distinct(60, 60));
}

// --- Mix

TEST(Mix, OrderCountsAndPatterns) {
    const auto order = LoadMixOrder();
    EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), 64u);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[63], 41);
    EXPECT_EQ(MixOrderString(164), "41");
    EXPECT_EQ(MixOrderString(100), "");

    EXPECT_EQ(MixCount(1, 100), 1);  // 0.64
    EXPECT_EQ(MixCount(25, 100), 16);
    EXPECT_EQ(MixCount(50, 100), 32);
    EXPECT_EQ(MixCount(100, 100), 64);
    EXPECT_EQ(MixCount(0, 100), 0);
    EXPECT_EQ(MixCount(300, 100), 64);
    EXPECT_EQ(MixCount(-5, 100), 0);

    auto bits = MixPatternBits(1);
    EXPECT_EQ(bits[0], 0xFE);
    EXPECT_EQ(bits[1], 0);
    EXPECT_EQ(bits[4], 0xFF);

    // Level 1: the bottom-right pixel of each tile is black (shows the overlay).
    const pb::Brush one = CreateMixBrush(1, 100, false);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(one.pixelAt(x, y), (x == 7 && y == 7) ? 0xFF000000u : 0xFFFFFFFFu);
    // Level 50: a checkerboard.
    const pb::Brush half = CreateMixBrush(50, 100, false);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(half.pixelAt(x, y), (x + y) % 2 == 0 ? 0xFF000000u : 0xFFFFFFFFu);
    // The switch inverts the sense.
    const pb::Brush swapped = CreateMixBrush(0, 100, true);
    EXPECT_EQ(swapped.pixelAt(3, 3), 0xFF000000u);

    EXPECT_EQ(MixMaximumOf("100"), 100);
    EXPECT_EQ(MixMaximumOf(" 7 "), 7);
    for (const char* bad : {"0", "-5", "2.5", "abc", "40000", ""})
        EXPECT_FALSE(MixMaximumOf(QString::fromUtf8(bad))) << bad;
}

TEST(Mix, BlendsThroughThePattern) {
    QImage doc = picture(10, 10, qRgb(255, 255, 255));
    pb::Dc dst(&doc);
    const pb::Dc overlay = pb::Dc::memory(picture(9, 10, qRgb(0, 0, 0)));
    Mix(dst, 10, 10, overlay, CreateMixBrush(25, 100, false));
    int black = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) black += at(doc, x, y) == qRgb(0, 0, 0);
    EXPECT_EQ(black, 16);
    EXPECT_EQ(at(doc, 9, 7), qRgb(255, 255, 255));  // beyond the overlay: unchanged

    QImage all = picture(4, 4, qRgb(255, 255, 255));
    pb::Dc allDc(&all);
    Mix(allDc, 4, 4, overlay, CreateMixBrush(0, 100, true));
    EXPECT_EQ(at(all, 2, 3), qRgb(0, 0, 0));

    QImage none = picture(4, 4, qRgb(255, 255, 255));
    pb::Dc noneDc(&none);
    Mix(noneDc, 4, 4, overlay, CreateMixBrush(0, 100, false));
    EXPECT_EQ(none, picture(4, 4, qRgb(255, 255, 255)));
}

// --- Insert image

TEST(InsertImage, TransparentBltAndTheStencil) {
    const QRgb key = qRgb(0, 0, 0);
    QImage src = distinct(6, 4);
    src.setPixel(0, 0, qRgb(1, 1, 1));
    QImage bg = picture(6, 4, qRgb(9, 9, 9));
    QImage dst = picture(6, 4, qRgb(5, 5, 5));
    pb::Dc s(&src), b(&bg), d(&dst);
    DrawTools::TransparentBlt(d, b, s, {0, 0, 5, 3}, 0, 0, pb::fromPixel(key));
    EXPECT_EQ(dst, src);  // no pixel of the key colour

    QImage keyed = picture(6, 4, key);
    pb::Dc k(&keyed);
    DrawTools::TransparentBlt(d, b, k, {0, 0, 5, 3}, 0, 0, pb::fromPixel(key));
    EXPECT_EQ(dst, bg);

    // A document all in the key colour shows a smaller picture at its top-left corner.
    pb::PictureBox box;
    box.setBorderStyle(0);
    box.setInnerSize(8, 6);
    box.setPicture(picture(8, 6, qRgb(255, 0, 0)));
    InsertImage(box, picture(3, 2, qRgb(0, 255, 0)), pb::RGB(255, 0, 0));
    EXPECT_EQ(at(box.image(), 2, 1), qRgb(0, 255, 0));
    EXPECT_EQ(at(box.image(), 3, 1), qRgb(255, 0, 0));
    EXPECT_EQ(at(box.image(), 2, 2), qRgb(255, 0, 0));

    // No key pixels: nothing changes; a larger picture is cut at the document's edges.
    pb::PictureBox plain;
    plain.setBorderStyle(0);
    plain.setInnerSize(5, 5);
    plain.setPicture(distinct(5, 5));
    InsertImage(plain, picture(9, 9, qRgb(0, 255, 0)), pb::RGB(255, 0, 0));
    EXPECT_EQ(plain.image(), distinct(5, 5));
    plain.setPicture(picture(5, 5, qRgb(255, 0, 0)));
    InsertImage(plain, distinct(9, 9), pb::RGB(255, 0, 0));
    EXPECT_EQ(plain.image(), distinct(9, 9).copy(0, 0, 5, 5));
}

// --- Video feedback

TEST(VideoFeedback, CopiesCountInDouble) {
    const auto tenth = FeedbackCopies(100, 100, 0.1, 2, 2);
    ASSERT_EQ(tenth.size(), 91u);  // a single-precision counter would stop at 90
    EXPECT_LT(tenth.back().factor, 10);
    EXPECT_GT(tenth.back().factor, 9.99);
    EXPECT_EQ(FeedbackCopies(100, 100, 1, 2, 2).size(), 10u);
    EXPECT_EQ(FeedbackCopies(100, 100, 10, 2, 2).size(), 1u);
    for (double bad : {0.0, -1.0, 1e-17}) EXPECT_TRUE(FeedbackCopies(100, 100, bad, 2, 2).empty());

    const auto centred = FeedbackCopies(100, 60, 1, 2, 2);
    EXPECT_EQ(centred.back().x, 45);  // 0.45 W
    EXPECT_EQ(centred.back().y, 27);
    EXPECT_EQ(centred.back().w, 10);
    EXPECT_EQ(centred.back().h, 6);
    const auto seventh = FeedbackCopies(700, 70, 1, 7, 2);
    EXPECT_EQ(seventh[1].x, 50);
    EXPECT_EQ(seventh[1].w, 350);
}

TEST(VideoFeedback, RunsAndStops) {
    QImage one = distinct(30, 20);
    Recorder r;
    EXPECT_TRUE(VideoFeedback(one, 10, 2, 2, r.done()));
    EXPECT_EQ(one, distinct(30, 20));
    EXPECT_EQ(r.values, std::vector<float>{10});

    QImage flat = picture(40, 40, qRgb(3, 4, 5));
    EXPECT_TRUE(VideoFeedback(flat, 0.5, 3, 4));
    EXPECT_EQ(flat, picture(40, 40, qRgb(3, 4, 5)));

    QImage tunnel = distinct(40, 40);
    EXPECT_TRUE(VideoFeedback(tunnel, 1, 2, 2));
    EXPECT_EQ(at(tunnel, 0, 0), at(distinct(40, 40), 0, 0));
    EXPECT_NE(tunnel, distinct(40, 40));

    QImage stopped = distinct(40, 40);
    Recorder stop;
    stop.stopAfter = 2;
    EXPECT_FALSE(VideoFeedback(stopped, 0.1, 2, 2, stop.done()));
    EXPECT_EQ(stopped, distinct(40, 40));
    EXPECT_FALSE(VideoFeedback(stopped, 0, 2, 2));
}

// --- Grid and gradient

TEST(Fills, GradientBands) {
    // A box of 3735 x 2415 twips: inner 245 x 157 pixels, 245 bands 3 x 159.
    QImage img = picture(245, 157, qRgb(1, 2, 3));
    pb::Dc dc(&img);
    DrawTools::GradientFill(dc, 3735, 2415, 0x000000, 0xFFFFFF, 0);
    EXPECT_EQ(at(img, 0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(at(img, 1, 100), qRgb(1, 1, 1));
    EXPECT_EQ(at(img, 2, 156), qRgb(2, 2, 2));
    EXPECT_EQ(at(img, 244, 50), qRgb(254, 254, 254));  // 255 * 3660 / 3675

    QImage flat = picture(245, 157, qRgb(1, 2, 3));
    pb::Dc flatDc(&flat);
    DrawTools::GradientFill(flatDc, 3735, 2415, 0x336699, 0x336699, 1);
    EXPECT_EQ(flat, picture(245, 157, qRgb(0x99, 0x66, 0x33)));

    // Direction 1 runs down the height; 2 draws nothing.
    QImage down = picture(20, 30, qRgb(1, 2, 3));
    pb::Dc downDc(&down);
    DrawTools::GradientFill(downDc, 24 * 15, 34 * 15, pb::RGB(0, 0, 0), pb::RGB(0, 0, 200), 1);
    EXPECT_EQ(at(down, 19, 0), qRgb(0, 0, 0));
    EXPECT_EQ(qBlue(at(down, 0, 29)), 193);
    QImage untouched = picture(20, 30, qRgb(1, 2, 3));
    pb::Dc untouchedDc(&untouched);
    DrawTools::GradientFill(untouchedDc, 24 * 15, 34 * 15, 0, 0xFFFFFF, 2);
    DrawTools::GradientFill(untouchedDc, 60, 34 * 15, 0, 0xFFFFFF, 0);
    EXPECT_EQ(untouched, picture(20, 30, qRgb(1, 2, 3)));
}

TEST(Fills, GradientFillsWidePictures) {
    // 3000 pixels is more than 32767 twips: every column is still filled.
    QImage wide = picture(3000, 4, qRgb(7, 7, 7));
    pb::Dc dc(&wide);
    DrawTools::GradientFill(dc, 3004 * 15, 8 * 15, pb::RGB(255, 0, 0), pb::RGB(0, 0, 255), 0);
    EXPECT_EQ(at(wide, 0, 3), qRgb(255, 0, 0));
    EXPECT_EQ(qBlue(at(wide, 2999, 3)), 255);
    for (int x = 0; x < 3000; x += 97) EXPECT_NE(at(wide, x, 2), qRgb(7, 7, 7)) << x;
}

TEST(Fills, SpecialGradientDots) {
    pb::PictureBox box;
    box.setBorderStyle(1);
    box.Move(0, 0, 3735, 2415);
    box.setBackColor(0xFFFFFF);
    box.setScaleMode(pb::kScalePixels);
    box.setDrawWidth(2);
    DrawTools::SpecialGradient(box);
    EXPECT_EQ(box.DrawWidth(), 2);
    EXPECT_EQ(box.ScaleMode(), pb::kScalePixels);
    // The last dot, (251, 251), lies at pixel (241, 155) in RGB(251, 251, 4); it is 14
    // pixels wide, so a point 6 pixels from its centre has its colour.
    EXPECT_EQ(box.Point(241, 155), pb::RGB(251, 251, 4));
    EXPECT_EQ(box.Point(241 - 6, 155), pb::RGB(251, 251, 4));
}

// Every line of a grid in turn, as the grid is laid out, with the box's own pen width.
void drawEveryGridLine(pb::PictureBox& b, double rows, double columns, bool threeD) {
    const double W = b.ScaleWidth(), H = b.ScaleHeight();
    for (double r = 1; r <= rows - 1; r += 1) {
        const double x = W / rows * r;
        if (threeD) {
            b.Line(x - 1, 0, x - 1, H, 0x8000000Fu);
            b.Line(x, 0, x, H, 0x80000010u);
        } else {
            b.Line(x, 0, x, H);
        }
    }
    for (double c = 1; c <= columns - 1; c += 1) {
        const double y = H / columns * c;
        if (threeD) {
            b.Line(0, y - 1, W, y - 1, 0x8000000Fu);
            b.Line(0, y, W, y, 0x80000010u);
        } else {
            b.Line(0, y, W, y);
        }
    }
}

std::unique_ptr<pb::PictureBox> gridBox(int width, int height, int mode) {
    auto b = std::make_unique<pb::PictureBox>();
    b->setBorderStyle(0);
    b->setInnerSize(width, height);
    b->setBackColor(0xFFFFFF);
    b->setForeColor(0x0000FF);
    b->setScaleMode(pb::kScalePixels);
    b->setDrawMode(mode);
    return b;
}

TEST(Fills, GridLines) {
    pb::PictureBox box;
    box.setBorderStyle(0);
    box.setInnerSize(100, 60);
    box.setBackColor(0xFFFFFF);
    box.setForeColor(0x0000FF);
    box.setScaleMode(pb::kScalePixels);
    effects::DrawGrid(box, 4, 2, false, 1);
    for (int x : {25, 50, 75}) EXPECT_EQ(box.Point(x, 10), 0x0000FFu) << x;
    EXPECT_EQ(box.Point(26, 10), 0xFFFFFFu);
    EXPECT_EQ(box.Point(10, 30), 0x0000FFu);
    EXPECT_EQ(box.Point(10, 29), 0xFFFFFFu);

    box.setBackColor(0xFFFFFF);
    effects::DrawGrid(box, 1, 1, false, 1);
    EXPECT_EQ(box.Point(50, 30), 0xFFFFFFu);

    box.setDrawWidth(2);
    effects::DrawGrid(box, 2, 1, true, 1);
    EXPECT_EQ(box.Point(49, 10), 0xC0C0C0u);  // face
    EXPECT_EQ(box.Point(50, 10), 0x808080u);  // shadow
    EXPECT_EQ(box.Point(51, 10), 0xFFFFFFu);
    EXPECT_EQ(box.DrawWidth(), 2);
}

// Far more lines than pixels draw what drawing each of them in turn draws, in every kind of
// draw mode (those that set, those that toggle), and a count beyond any that could be drawn
// one by one ends at once.
TEST(Fills, DenseGridsDrawAsEveryLineWould) {
    const auto box = [](int mode) { return gridBox(40, 30, mode); };
    for (int mode : {13, 7, 6, 10})
        for (bool threeD : {false, true})
            for (double count : {300.0, 301.5, 7.0}) {
                auto grid = box(mode), reference = box(mode);
                effects::DrawGrid(*grid, count, count * 0.75, threeD, 1);
                drawEveryGridLine(*reference, count, count * 0.75, threeD);
                EXPECT_EQ(grid->Image(), reference->Image()) << mode << " " << threeD << " " << count;
                EXPECT_EQ(grid->CurrentX(), reference->CurrentX()) << mode;
            }

    auto huge = box(13);
    effects::DrawGrid(*huge, 1e18, 1e18, false, 1);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(huge->Point(x, y), 0x0000FFu) << x << "," << y;
}

// Wide pens give the pixels of every line drawn in turn, in pens that overwrite and in those
// that combine with the picture, on pictures in either orientation, in twips and in a user
// scale whose upright lines do not reach across the picture, and with the current point at
// the last line's end.
TEST(Fills, WideGridsDrawAsEveryLineWould) {
    struct Size {
        int w, h;
    };
    for (Size size : {Size{37, 23}, Size{9, 41}, Size{1, 1}})
        for (int width : {2, 3, 8, 13, 60})
            for (int mode : {13, 4, 7, 10, 6})
                for (bool threeD : {false, true})
                    for (int scale : {0, 1, 2}) {  // pixels, twips, offset
                        auto grid = gridBox(size.w, size.h, mode),
                             reference = gridBox(size.w, size.h, mode);
                        for (auto* b : {grid.get(), reference.get()}) {
                            b->Cls();
                            b->PSet(3, 0, 0x00FF00);  // the pens that combine show it
                            if (scale == 1) b->setScaleMode(1);
                            if (scale == 2) b->Scale(0, 5, size.w, double(size.h) + 5);
                            b->setDrawWidth(width);
                        }
                        effects::DrawGrid(*grid, 7.5, 5, threeD, width);
                        drawEveryGridLine(*reference, 7.5, 5, threeD);
                        const auto where = ::testing::Message()
                                           << size.w << "x" << size.h << " width " << width
                                           << " mode " << mode << " 3D " << threeD << " scale "
                                           << scale;
                        EXPECT_EQ(grid->Image(), reference->Image()) << where;
                        EXPECT_EQ(grid->CurrentX(), reference->CurrentX()) << where;
                        EXPECT_EQ(grid->CurrentY(), reference->CurrentY()) << where;
                    }
}

// A wide pen on a line per pixel ends at once rather than laying rows x picture area: every
// row ends in the colour of the last flat line that reaches it (the face line one before
// the last shadow line covers rows the shadow lines after it no longer reach).
TEST(Fills, WideGridOnALinePerPixelEndsAtOnce) {
    auto box = gridBox(1000, 1000, 13);
    effects::DrawGrid(*box, 1000, 1000, true, 300);
    for (int x : {0, 500, 999}) {
        EXPECT_EQ(box->Point(x, 0), 0xC0C0C0u) << x;
        EXPECT_EQ(box->Point(x, 848), 0xC0C0C0u) << x;
        EXPECT_EQ(box->Point(x, 849), 0x808080u) << x;
        EXPECT_EQ(box->Point(x, 999), 0x808080u) << x;
    }
    EXPECT_EQ(box->DrawWidth(), 1);

    // In xor the same grid drawn twice gives the picture back.
    auto toggled = gridBox(1000, 1000, 7);
    const QImage before = toggled->Image();
    effects::DrawGrid(*toggled, 1000, 1000, true, 300);
    EXPECT_NE(toggled->Image(), before);
    effects::DrawGrid(*toggled, 1000, 1000, true, 300);
    EXPECT_EQ(toggled->Image(), before);
}
