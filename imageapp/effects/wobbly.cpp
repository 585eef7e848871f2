#include "imageapp/effects/wobbly.h"

#include <cmath>

#include "platform/picturebox/vb_numbers.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

namespace {

constexpr double kPi = 3.14159265358979;

int whole(double v) {
    return pb::toWholeClamped<int>(v);
}

template <typename Blit>
bool strips(int length, double S, const StripDone& done, Blit&& blit) {
    if (!(S > 0)) return true;
    for (long long k = 0;; ++k) {
        const double p = double(k) * S;
        if (p > length) break;
        blit(p);
        if (done && !done(p)) return false;
    }
    return true;
}

}  // namespace

bool RoundWobblyColumns(pb::Dc& dst, const pb::Dc& src, int W, int H, double S, double A,
                        const StripDone& done) {
    return strips(W, S, done, [&](double p) {
        pb::BitBlt(dst, whole(p), whole(S * std::sin(p * kPi / A)), whole(S), H, &src, whole(p), 0,
                   pb::SRCCOPY);
    });
}

bool RoundWobblyRows(pb::Dc& dst, const pb::Dc& src, int W, int H, double S, double A,
                     const StripDone& done) {
    return strips(H, S, done, [&](double p) {
        pb::BitBlt(dst, whole(S * std::sin(p * kPi / A)), whole(p), W, whole(S), &src, 0, whole(p),
                   pb::SRCCOPY);
    });
}

bool RoundWobblyPasses(pb::Dc& dst, const pb::Dc& src, pb::Dc& work, int W, int H,
                       const RoundWobblySettings& s, const UnitDone& done) {
    auto report = [&done](double scale, double base, int length) {
        return [&done, scale, base, length](double p) {
            return reportUnit(done, static_cast<float>(base + p * scale / length));
        };
    };
    switch (s.direction) {
        case kTop:
            return RoundWobblyColumns(dst, src, W, H, s.stripWidth, s.angle, report(100, 0, W));
        case kLeft:
            return RoundWobblyRows(dst, src, W, H, s.stripHeight, s.angle, report(100, 0, H));
        case kBoth:
            return RoundWobblyColumns(work, src, W, H, s.stripWidth, s.angle, report(50, 0, W)) &&
                   RoundWobblyRows(dst, work, W, H, s.stripHeight, s.angle, report(50, 50, H));
        default:
            return true;
    }
}

bool RoundWobbly(QImage& picture, const RoundWobblySettings& settings, const UnitDone& done) {
    toSurface(picture);
    if (settings.angle == 0 || settings.stripWidth == 0 || settings.stripHeight == 0) return false;
    const int W = picture.width(), H = picture.height();
    const pb::Dc src = pb::Dc::memory(picture);
    pb::Dc work = pb::Dc::memory(picture);
    pb::Dc dst = pb::Dc::memory(picture);
    if (!RoundWobblyPasses(dst, src, work, W, H, settings, done)) return false;
    picture = dst.bitmap();
    return true;
}

int Zigzag::step(double width) {
    if (!ZigzagFalling)
        ZigzagOffset = static_cast<std::int16_t>(ZigzagOffset + 1);
    else
        ZigzagOffset = static_cast<std::int16_t>(ZigzagOffset - 1);
    if (double(ZigzagOffset) == width) ZigzagFalling = true;
    if (ZigzagOffset == 0) ZigzagFalling = false;
    return ZigzagOffset;
}

void Wobbly(pb::Dc& dc, int W, int H, double width, int direction, const WobblyProgress& progress) {
    auto columns = [&](int scale, int base) {
        Zigzag z;
        for (int x = 0; x < W; ++x) {
            const int offset = z.step(width);
            pb::BitBlt(dc, x, 0, 1, H, &dc, x, offset, pb::SRCCOPY);
            if (progress) progress(base + static_cast<int>(pb::Int(double(x) * scale / W)));
        }
    };
    auto rows = [&](int scale, int base) {
        Zigzag z;
        for (int y = 0; y < H; ++y) {
            const int offset = z.step(width);
            pb::BitBlt(dc, 0, y, W, 1, &dc, offset, y, pb::SRCCOPY);
            if (progress) progress(base + static_cast<int>(pb::Int(double(y) * scale / H)));
        }
    };
    switch (direction) {
        case kTop:
            columns(100, 0);
            break;
        case kLeft:
            rows(100, 0);
            break;
        case kBoth:
            columns(50, 0);
            rows(50, 50);
            break;
        default:
            break;
    }
}

}  // namespace lumora::effects
