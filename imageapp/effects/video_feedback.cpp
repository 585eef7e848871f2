/*
 * Draws ever smaller copies of a picture over one another. eachCopy works out the factor, size and
 * place of each copy and hands them to a callback that can end the run; FeedbackCopies collects
 * them and VideoFeedback paints them, so both follow the same geometry. The picture is replaced
 * only after a complete run.
 */
#include "imageapp/effects/video_feedback.h"

#include "platform/picturebox/gdi.h"
#include "platform/picturebox/vb_numbers.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

namespace {

template <typename F>
bool eachCopy(int W, int H, double step, int anchorX, int anchorY, F&& copy) {
    if (!FeedbackStepValid(step) || anchorX == 0 || anchorY == 0) return false;
    for (double f = 1; f <= 10; f += step) {
        FeedbackCopy c;
        c.factor = f;
        c.w = pb::toWholeClamped<int>(W / f);
        c.h = pb::toWholeClamped<int>(H / f);
        // With W = 400, f = 4 and an anchor of 2, w is 100 and x is 300 / 2 = 150, which centres
        // the copy.
        c.x = pb::toWholeClamped<int>((W - W / f) / anchorX);
        c.y = pb::toWholeClamped<int>((H - H / f) / anchorY);
        if (!copy(c)) return false;
    }
    return true;
}

}  // namespace

// The second test refuses a step such as 1e-17, which is lost when added to 1 and would leave the
// factor at 1 for ever.
bool FeedbackStepValid(double step) {
    return step > 0 && 1.0 + step > 1.0;
}

std::vector<FeedbackCopy> FeedbackCopies(int W, int H, double step, int anchorX, int anchorY) {
    std::vector<FeedbackCopy> copies;
    eachCopy(W, H, step, anchorX, anchorY, [&copies](const FeedbackCopy& c) {
        copies.push_back(c);
        return true;
    });
    return copies;
}

bool VideoFeedback(QImage& picture, double step, int anchorX, int anchorY, const UnitDone& done) {
    toSurface(picture);
    const int W = picture.width(), H = picture.height();
    const pb::Dc work = pb::Dc::memory(picture);
    pb::Dc memory = pb::Dc::memory(W, H);
    const bool complete = eachCopy(W, H, step, anchorX, anchorY, [&](const FeedbackCopy& c) {
        pb::StretchBlt(memory, c.x, c.y, c.w, c.h, &work, 0, 0, W, H, pb::SRCCOPY);
        return reportUnit(done, static_cast<float>(c.factor / 10 * 100));
    });
    if (!complete) return false;
    picture = memory.bitmap();
    return true;
}

}  // namespace lumora::effects
