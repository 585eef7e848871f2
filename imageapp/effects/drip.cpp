/*
 * Turns two divisors into a block size and copies randomly placed blocks up or down by a hundredth
 * of their height.
 */
#include "imageapp/effects/drip.h"

#include "platform/picturebox/vb_numbers.h"
#include "platform/picturebox/vb_random.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

std::optional<DripSize> DripSizes(int W, int H, double widthDivisor, double heightDivisor) {
    if (widthDivisor == 0 || heightDivisor == 0) return std::nullopt;
    const auto w = pb::toWhole<int>(double(W) / widthDivisor);
    const auto h = pb::toWhole<int>(double(H) / heightDivisor);
    if (!w || !h) return std::nullopt;
    return DripSize{*w, *h, double(*h) / 100.0};
}

void Drip(pb::Dc& dst, const pb::Dc& src, int W, int H, const DripSize& size, bool up) {
    const double x = double(pb::Rnd()) * W;
    const double y = double(pb::Rnd()) * H;
    // Both positions are rounded, so a step of 0.2 moves a block only across a rounding boundary:
    // y = 10.4 goes from row 10 to 11, y = 10.1 stays.
    const double to = up ? y - size.step : y + size.step;
    const int bx = pb::toWholeClamped<int>(x);
    pb::BitBlt(dst, bx, pb::toWholeClamped<int>(to), size.DripWidth, size.DripHeight, &src, bx,
               pb::toWholeClamped<int>(y), pb::SRCCOPY);
}

// Source and target are one context, so later drips can pick up what earlier ones moved.
void Drips(pb::Dc& dc, int W, int H, const DripSize& size, bool up, int count) {
    for (int i = 0; i < count; ++i) Drip(dc, dc, W, H, size, up);
}

}  // namespace lumora::effects
