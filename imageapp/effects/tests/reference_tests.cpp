// The effects against their rules written out pixel by pixel, as plainly as they read: each
// reference reads an unaltered copy of the picture and visits the pixels in the rule's own
// order (or moves strips and bands one block copy at a time), on pictures of random colours
// and awkward sizes.  The effects themselves walk rows, work in place and use tables; their
// results must not differ in a single pixel.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "imageapp/effects/color_effects.h"
#include "imageapp/effects/fills.h"
#include "imageapp/effects/insert_image.h"
#include "imageapp/effects/typical_filters.h"
#include "imageapp/effects/waving.h"
#include "imageapp/effects/wobbly.h"
#include "platform/picturebox/gdi.h"
#include "platform/picturebox/picture_box.h"
#include "platform/picturebox/vb_numbers.h"
#include "platform/picturebox/vb_random.h"

using namespace lumora;
using namespace lumora::effects;
namespace pb = platform::picturebox;

namespace {

// The seed fixes the whole picture, because the generator's sequence is laid down by the standard
// and pixels are drawn row by row. Changing the order of the loops would change the pictures
// behind these tests. The low 24 bits give the colour and the top byte stays opaque.
QImage randomPicture(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, 0xFF000000u | (random() & 0xFFFFFFu));
    return img;
}

// Pictures of every part value in each channel (256 x 3), and of random colours.
QImage everyValue() {
    // The multipliers 3, 5 and 7 are odd, so taken modulo 256 they pass through all 256 values
    // just as v does, only in another order: v = 37 gives 259 & 255 = 3. In each row the three
    // parts add up to 255 plus one such value.
    QImage img(256, 3, QImage::Format_RGB32);
    for (int v = 0; v < 256; ++v) {
        img.setPixel(v, 0, qRgb(v, 255 - v, (v * 7) & 255));
        img.setPixel(v, 1, qRgb((v * 5) & 255, v, 255 - v));
        img.setPixel(v, 2, qRgb(255 - v, (v * 3) & 255, v));
    }
    return img;
}

// The small sizes are there for the loop limits: 1x1 and 2x5 have no inner pixel for a 3x3 rule,
// and 3x3 has exactly one.
const struct {
    int w, h;
} kSizes[] = {{1, 1}, {2, 5}, {5, 2}, {3, 3}, {37, 23}, {64, 7}, {301, 41}};

int part(QRgb p, int c) {
    return c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p);
}

// Some rules rely on this clamp for their lower end. Brightness caps only at 255, so a part of 20
// with amount -100 arrives as -80 and becomes 0 here.
QRgb rgb(const int v[3]) {
    auto clamp = [](int x) { return x < 0 ? 0 : x > 255 ? 255 : x; };
    return qRgb(clamp(v[0]), clamp(v[1]), clamp(v[2]));
}

// Every pixel through `f(r, g, b, out)`, column by column.
template <typename F>
QImage perPixel(const QImage& a, F&& f) {
    // The callable receives one array of red, green and blue and overwrites it in place. Reads
    // come from the input and writes go to a separate copy, so the visiting order cannot affect
    // the result.
    QImage out = a.copy();
    for (int x = 0; x < a.width(); ++x)
        for (int y = 0; y < a.height(); ++y) {
            const QRgb p = a.pixel(x, y);
            int v[3] = {qRed(p), qGreen(p), qBlue(p)};
            f(v);
            out.setPixel(x, y, rgb(v));
        }
    return out;
}

}  // namespace

TEST(EffectReferences, BrightnessContrastAndInvert) {
    for (const QImage& a : {everyValue(), randomPicture(37, 23, 1), randomPicture(5, 2, 2)}) {
        for (int amount : {-100, -37, 0, 1, 100}) {
            QImage got = a.copy();
            ASSERT_TRUE(Brightness(got, amount));
            const QImage want = perPixel(a, [amount](int v[3]) {
                for (int c = 0; c < 3; ++c) v[c] = std::min(255, v[c] + amount);
            });
            EXPECT_EQ(got, want) << amount;
        }
        // The limits start crossed so that the first pixel sets both. They hold the smallest and
        // largest mean of the three parts, cut to a whole number. The contrast formula divides by
        // U - L, so a test picture must contain at least two different means.
        int L = 255, U = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y);
                const int m = (qRed(p) + qGreen(p) + qBlue(p)) / 3;
                L = std::min(L, m);
                U = std::max(U, m);
            }
        for (int setting : {-200, -17, 1, 55, 56, 200}) {
            QImage got = a.copy();
            ASSERT_TRUE(Contrast(got, setting));
            // The line sends L to (256 - S) / 2 and U to (256 + S) / 2. The 256 x 3 picture has L
            // = 85 and U = 170, so setting 55 gives S = 255, K = 3 and O = -254.5. Setting -200
            // gives S = 0 and K = 0, which turns the whole picture to 128.
            const double S = setting + 200, K = S / (U - L), O = (256 - S) / 2 - K * L;
            const QImage want = perPixel(a, [K, O](int v[3]) {
                for (int c = 0; c < 3; ++c) {
                    const double q = std::clamp(v[c] * K + O, 0.0, 255.0);
                    // Halves go to the even neighbour under the default rounding mode: with K = 3
                    // and O = -254.5, a part of 85 gives 0.5 and becomes 0, while 86 gives 3.5 and
                    // becomes 4. Adding a half and truncating would give 1 for the first.
                    v[c] = static_cast<int>(std::nearbyint(q));
                }
            });
            EXPECT_EQ(got, want) << setting;
        }
        for (int mask = 0; mask < 8; ++mask) {
            for (bool invert : {false, true}) {
                const InvertChoice choice{invert, (mask & 1) != 0, (mask & 2) != 0,
                                          (mask & 4) != 0};
                QImage got = a.copy();
                ASSERT_TRUE(Invert(got, choice));
                const bool keep[3] = {choice.red, choice.green, choice.blue};
                const QImage want = perPixel(a, [&](int v[3]) {
                    if (mask == 7) {  // all three: every bit inverted, or nothing
                        for (int c = 0; c < 3; ++c) v[c] = invert ? 255 - v[c] : v[c];
                        return;
                    }
                    // Dropping comes before inverting, so a channel that is not kept ends at 0
                    // without inversion and at 255 with it. Keeping only red and inverting turns
                    // (10, 20, 30) into (245, 255, 255).
                    for (int c = 0; c < 3; ++c) {
                        if (!keep[c]) v[c] = 0;
                        if (invert) v[c] = 255 - v[c];
                    }
                });
                // The two numbers print without a gap: 71 means mask 7 with inversion.
                EXPECT_EQ(got, want) << mask << invert;
            }
        }
    }
}

TEST(EffectReferences, TypicalFilters) {
    // The four filters as the table rules give them, reading the unaltered picture `a`.
    auto reference = [](const QImage& a, int filter) {
        QImage out = a.copy();
        const int W = a.width(), H = a.height();
        auto at = [&a](int x, int y, int c) { return part(a.pixel(x, y), c); };
        int v[3];
        if (filter == kEmboss) {
            for (int y = 0; y <= H - 2; ++y)
                for (int x = 0; x <= W - 2; ++x) {
                    // The absolute value is taken after 128 is added, so a strongly negative
                    // difference folds back instead of stopping at 0: 0 - 255 + 128 = -127 becomes
                    // 127. At the other end 255 - 0 + 128 = 383 is capped at 255.
                    for (int c = 0; c < 3; ++c)
                        v[c] = std::min(255, std::abs(at(x, y, c) - at(x + 1, y + 1, c) + 128));
                    out.setPixel(x, y, rgb(v));
                }
            // The last column and row have no lower right neighbour to subtract. They get 128, the
            // value a flat area has, and a 1x1 picture consists of nothing else.
            for (int y = 0; y < H; ++y) out.setPixel(W - 1, y, qRgb(128, 128, 128));
            for (int x = 0; x < W; ++x) out.setPixel(x, H - 1, qRgb(128, 128, 128));
        } else if (filter == kDiffuse) {
            // The offsets reach at most two pixels either way, so the margin of two keeps the
            // source pixel inside the picture. Pixels in the margin stay as they were.
            for (int y = 2; y <= H - 3; ++y)
                for (int x = 2; x <= W - 3; ++x) {
                    // The random sequence is consumed in a fixed order: rows outermost, and for
                    // each pixel the vertical offset before the horizontal one. Swapping the loops
                    // or the two draws would hand the same numbers to other pixels. The sums stay
                    // in single precision because rounding near a half can depend on it.
                    const float r1 = 4.0f * pb::Rnd() - 2.0f, r2 = 4.0f * pb::Rnd() - 2.0f;
                    const int sy = static_cast<int>(std::nearbyint(static_cast<float>(y) + r1));
                    const int sx = static_cast<int>(std::nearbyint(static_cast<float>(x) + r2));
                    out.setPixel(x, y, a.pixel(sx, sy));
                }
        } else if (filter == kSharpen) {
            for (int y = 1; y <= H - 2; ++y)
                for (int x = 1; x <= W - 2; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        const double p = at(x, y, c);
                        // The part moves away from its upper left neighbour by half their
                        // difference, with halves rounded to even: 101 beside 100 gives 101.5 and
                        // becomes 102, but 100 beside 99 gives 100.5 and stays 100.
                        const double q = std::nearbyint(p + 0.5 * (p - at(x - 1, y - 1, c)));
                        v[c] = static_cast<int>(q > 255 ? 255 : q < 0 ? 0 : q);
                    }
                    out.setPixel(x, y, rgb(v));
                }
        } else if (filter == kSmooth) {
            for (int y = 1; y <= H - 2; ++y)
                for (int x = 1; x <= W - 2; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        int s = 0;
                        for (int j = -1; j <= 1; ++j)
                            for (int i = -1; i <= 1; ++i) s += at(x + i, y + j, c);
                        // No clamp is needed, since nine parts of 255 add up to 2295 and give
                        // exactly 255. A sum divided by nine never lands on a half, so ties do not
                        // arise.
                        v[c] = static_cast<int>(std::nearbyint(double(s) / 9.0));
                    }
                    out.setPixel(x, y, rgb(v));
                }
        }
        return out;
    };
    unsigned seed = 10;
    for (const auto& size : kSizes) {
        const QImage a = randomPicture(size.w, size.h, ++seed);
        for (int filter : {kEmboss, kDiffuse, kSharpen, kSmooth}) {
            // The generator is shared, so it is reset before the reference and again before the
            // effect. Without the second reset, diffuse would continue from where the reference
            // stopped and pick other source pixels.
            pb::resetSharedRandom();
            const QImage want = reference(a, filter);
            pb::resetSharedRandom();
            QImage got = a.copy();
            Typical(got, filter);
            EXPECT_EQ(got, want) << size.w << "x" << size.h << " filter " << filter;
        }
    }
    // Sharpen and smooth at the ends of the scale, where rounding and clamping decide.
    for (QRgb fill : {qRgb(0, 0, 0), qRgb(255, 255, 255)}) {
        // Filled rows alternate with random ones, so a sharpened pixel and its upper left
        // neighbour lie in different kinds of row. Under a white row, a part of 100 gives 100 -
        // 77.5 = 22.5 and becomes 22; a white part under a random row cannot fall below 255 and is
        // capped.
        QImage a = randomPicture(9, 9, 99);
        for (int y = 0; y < 9; y += 2)
            for (int x = 0; x < 9; ++x) a.setPixel(x, y, fill);
        for (int filter : {kSharpen, kSmooth}) {
            QImage got = a.copy();
            Typical(got, filter);
            EXPECT_EQ(got, reference(a, filter)) << filter;
        }
    }
}

TEST(EffectReferences, Waving) {
    unsigned seed = 30;
    for (const auto& size : kSizes) {
        const QImage a = randomPicture(size.w, size.h, ++seed);
        for (int phase : {0, 7}) {
            for (int frequency : {0, 4, 10}) {
                // Both sides take the wave from the same kind of table, so this test compares how
                // pixels are fetched and not the shape of the wave.
                const WaveTables t = WaveTables::Build(a.width(), a.height(), phase, frequency);
                QImage want = a.copy();
                // A source column outside the picture is pulled to the nearest edge: -3 reads
                // column 0. Rows are never displaced.
                for (int x = 0; x < a.width(); ++x)
                    for (int y = 0; y < a.height(); ++y)
                        want.setPixel(
                            x, y, a.pixel(std::clamp(t.sourceColumn(x, y), 0, a.width() - 1), y));
                QImage got = a.copy();
                ASSERT_TRUE(Waving(got, phase, frequency));
                EXPECT_EQ(got, want) << size.w << "x" << size.h << " " << phase << " " << frequency;
            }
        }
    }
}

TEST(EffectReferences, RoundWobblyStrips) {
    // One block copy per strip, in order, as the passes are described.
    auto pass = [](pb::Dc& dst, const pb::Dc& src, int W, int H, double S, double A, bool columns) {
        // With a strip size of zero or less p would never pass the far edge and the loop would not
        // end. Nothing is copied then and the target keeps its pixels; the settings with width -3
        // take this path. Written this way, the test also stops on a NaN.
        if (!(S > 0)) return;
        auto whole = [](double v) { return pb::toWholeClamped<int>(v); };
        for (long long k = 0;; ++k) {
            // The position is multiplied out afresh for each strip, because adding S repeatedly
            // would gather rounding errors. A strip that starts exactly on the far edge is still
            // issued: width 5 with S = 2.5 gives starts 0, 2.5 and 5.
            const double p = double(k) * S;
            if (p > (columns ? W : H)) break;
            // The shift follows a sine with a full period of 2 * A pixels and a height of S. For S
            // = 10 and A = 180, the strip at p = 10 is shifted by 10 * sin(10 degrees), about 1.74
            // before it is made whole. Start and thickness are made whole separately, so
            // fractional sizes make strips overlap or leave gaps, and the order of the copies then
            // matters.
            const int shift = whole(S * std::sin(p * 3.14159265358979 / A));
            if (columns)
                pb::BitBlt(dst, whole(p), shift, whole(S), H, &src, whole(p), 0, pb::SRCCOPY);
            else
                pb::BitBlt(dst, shift, whole(p), W, whole(S), &src, 0, whole(p), pb::SRCCOPY);
        }
    };
    const struct {
        double angle, width, height;
    } settings[] = {{180, 10, 10}, {20, 3.5, 2.5}, {7, 1, 1},   {2, 1, 1},
                    {360, 25, 60}, {-45, 0.6, 4},  {90, -3, 5}, {33, 2.5, 0.4}};
    unsigned seed = 50;
    for (const auto& size : kSizes) {
        const QImage a = randomPicture(size.w, size.h, ++seed);
        const int W = a.width(), H = a.height();
        for (const auto& s : settings) {
            for (int direction : {kTop, kLeft, kBoth}) {
                // Both targets start as copies of the picture, because pixels that no strip covers
                // keep what was there before.
                QImage want = a.copy(), work = a.copy();
                pb::Dc dst(&want), between(&work);
                const pb::Dc src = pb::Dc::memory(a);
                if (direction == kTop) pass(dst, src, W, H, s.width, s.angle, true);
                if (direction == kLeft) pass(dst, src, W, H, s.height, s.angle, false);
                // The second pass reads the result of the first but draws over the original
                // picture, so its gaps show original pixels and not those of the first pass.
                if (direction == kBoth) {
                    pass(between, src, W, H, s.width, s.angle, true);
                    pass(dst, between, W, H, s.height, s.angle, false);
                }
                const RoundWobblySettings chosen{s.angle, s.width, s.height, direction};
                QImage got = a.copy();
                ASSERT_TRUE(RoundWobbly(a, got, chosen));
                EXPECT_EQ(got, want) << size.w << "x" << size.h << " " << s.angle << " " << s.width
                                     << " " << s.height << " " << direction;
            }
        }
    }
}

TEST(EffectReferences, GradientBands) {
    // One solid band of 3 pixels after the other, each one pixel on.
    auto reference = [](QImage& img, int Width, int Height, pb::Color c1, pb::Color c2,
                        int direction) {
        pb::Dc dc(&img);
        auto split = [](pb::Color c) {
            // Blue sits in the high part and red in the low one: 0x123456 splits into red 86,
            // green 52 and blue 18. The value is read as signed, and rounding down keeps the
            // remainder from 0 to 65535 even for a negative one.
            const auto v = static_cast<long long>(static_cast<std::int32_t>(c));
            const long long B = static_cast<long long>(std::floor(double(v) / 65536.0));
            const long long G = (v - B * 65536) / 256;
            return std::array<long long, 3>{v - B * 65536 - G * 256, G, B};
        };
        auto whole = [](double v) { return pb::toWholeClamped<int>(v); };
        auto channel = [&whole](float f) { return std::clamp(whole(f), 0, 255); };
        const auto a = split(c1), b = split(c2);
        // Box sizes count fifteen units to a pixel. L is the length along which the colour
        // changes; the other side only sets how far the bands reach across, two pixels less than
        // the box.
        const int L = direction == 0 ? Width : Height;
        int left = 0, top = 0, right = 3, bottom = 3;
        if (direction == 0)
            bottom = whole(double(Height) / 15 - 2);
        else
            right = whole(double(Width) / 15 - 2);
        float d[3] = {0, 0, 0}, c[3];
        for (int i = 0; i < 3; ++i) {
            // A length of 60 would divide by zero. The step stays 0 then, and no band is drawn
            // anyway, since 60 / 15 - 5 is -1.
            if (L != 60) d[i] = static_cast<float>(double(b[i] - a[i]) / double(L - 60) * 15);
            c[i] = static_cast<float>(a[i]);
        }
        // The count includes both ends. For a box 24 * 15 wide, n is 19, so 20 bands are drawn;
        // from black to white the step is 255 / 300 * 15 = 12.75 and the last band has 242.25,
        // short of white.
        const long long n = whole(double(L) / 15 - 5);
        for (long long i = 0; i <= n; ++i) {
            // Each band covers two pixels of the one before, so a column ends up with the colour
            // of the last band that reached it. Drawing them in the opposite order would give
            // another picture.
            pb::FillRect(dc, left, top, right, bottom,
                         pb::Brush::solid(pb::RGB(channel(c[0]), channel(c[1]), channel(c[2]))));
            // The colour is summed in single precision from band to band. Computing it afresh from
            // the band number could round differently and miss by one.
            for (int k = 0; k < 3; ++k) c[k] += d[k];
            (direction == 0 ? left : top) += 1;
            (direction == 0 ? right : bottom) += 1;
        }
    };
    // Boxes and pictures differ in size on purpose of coverage: for the 50 pixel wide picture with
    // a box of 30 * 15, the horizontal bands stop after column 27 and the rest must stay
    // untouched. Boxes of 0 and 60 draw no band, and 75 draws one.
    const struct {
        int w, h, boxW, boxH;
    } cases[] = {{245, 157, 3735, 2415},
                 {20, 30, 24 * 15, 34 * 15},
                 {50, 40, 30 * 15, 70 * 15},
                 {50, 40, 90 * 15, 20 * 15},
                 {10, 10, 60, 60},
                 {10, 10, 75, 75},
                 {9, 7, 0, 0},
                 {300, 5, 5000 * 15, 9 * 15}};
    unsigned seed = 70;
    for (const auto& k : cases) {
        for (int direction : {0, 1}) {
            for (const auto& colours : {std::pair<pb::Color, pb::Color>{0x000000, 0xFFFFFF},
                                        {0xFF0000, 0x00FFFF},
                                        {0x123456, 0xFEDCBA}}) {
                // Both pictures start with the same random pixels, so anything painted outside the
                // bands shows up as a difference.
                QImage want = randomPicture(k.w, k.h, ++seed), got = want.copy();
                reference(want, k.boxW, k.boxH, colours.first, colours.second, direction);
                pb::Dc dc(&got);
                DrawTools::GradientFill(dc, k.boxW, k.boxH, colours.first, colours.second,
                                        direction);
                EXPECT_EQ(got, want) << k.w << "x" << k.h << " " << k.boxW << " " << direction;
            }
        }
    }
}

TEST(EffectReferences, InsertImage) {
    // The untouched copy drawn back over the painted picture with the key transparent.
    for (const auto& size : {std::pair{9, 7}, std::pair{20, 20}, std::pair{4, 12}}) {
        for (const auto& inserted : {std::pair{5, 5}, std::pair{30, 3}, std::pair{9, 7}}) {
            QImage document = randomPicture(size.first, size.second, 90);
            const QRgb key = qRgb(10, 20, 30);
            // The key colour lies on every second pixel, with a start that moves by row, so kept
            // and replaced pixels sit side by side.
            for (int y = 0; y < document.height(); ++y)
                for (int x = (y % 3); x < document.width(); x += 2) document.setPixel(x, y, key);
            const QImage picture = randomPicture(inserted.first, inserted.second, 91);
            pb::PictureBox want, got;
            for (pb::PictureBox* box : {&want, &got}) {
                box->setBorderStyle(0);
                box->setInnerSize(document.width(), document.height());
                box->setPicture(document);
            }
            want.setScaleMode(pb::kScalePixels);
            // The copy has to be taken before the picture is painted in, as it supplies the
            // document pixels that are put back.
            const pb::Dc untouched = pb::Dc::memory(want.Image());
            want.PaintPicture(picture, 0, 0);
            // Pixels and box colours order their parts differently, with red high in the first and
            // blue high in the second. Passing the key unconverted would name (30, 20, 10) instead
            // of (10, 20, 30).
            DrawTools::TransparentBlt(want.hDC(), want.hDC(), untouched,
                                      {0, 0, want.innerWidth() - 1, want.innerHeight() - 1}, 0, 0,
                                      pb::fromPixel(key));
            InsertImage(got, picture, pb::fromPixel(key));
            EXPECT_EQ(got.image(), want.image()) << size.first << "x" << size.second;
        }
    }
}
