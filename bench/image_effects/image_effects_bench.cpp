// Speed of the image program's effect routines, each alone on a picture of 1 and of 4
// megapixels (1024 x 1024 and 2048 x 2048).  The "ms_per_MP" counter gives milliseconds per
// megapixel of picture.
#include <benchmark/benchmark.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

#include "imageapp/effects/cell_effects.h"
#include "imageapp/effects/color_effects.h"
#include "imageapp/effects/drip.h"
#include "imageapp/effects/fills.h"
#include "imageapp/effects/insert_image.h"
#include "imageapp/effects/mix.h"
#include "imageapp/effects/typical_filters.h"
#include "imageapp/effects/video_feedback.h"
#include "imageapp/effects/waving.h"
#include "imageapp/effects/wobbly.h"
#include "platform/picturebox/picture_box.h"
#include "platform/picturebox/vb_random.h"

using namespace lumora;
using namespace lumora::effects;
namespace pb = platform::picturebox;

namespace {

QImage source(int side) {
    QImage img(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < side; ++x) line[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
    }
    return img;
}

// Milliseconds per megapixel of a side x side picture.
void perMegapixel(benchmark::State& state, int side) {
    const double megapixels = double(side) * side / 1e6;
    state.counters["ms_per_MP"] =
        benchmark::Counter(megapixels / 1e3, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}

// Runs `effect` on a fresh copy of the picture in every iteration (the copy is not timed).
template <typename F>
void run(benchmark::State& state, F&& effect) {
    const int side = static_cast<int>(state.range(0));
    const QImage original = source(side);
    for (auto _ : state) {
        state.PauseTiming();
        QImage work = original.copy();
        state.ResumeTiming();
        effect(work);
        benchmark::DoNotOptimize(work.constBits());
    }
    perMegapixel(state, side);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
}

void BM_Brightness(benchmark::State& s) {
    run(s, [](QImage& w) { Brightness(w, 40); });
}
void BM_Contrast(benchmark::State& s) {
    run(s, [](QImage& w) { Contrast(w, 56); });
}
void BM_InvertAll(benchmark::State& s) {
    run(s, [](QImage& w) { Invert(w, {}); });
}
void BM_InvertChannels(benchmark::State& s) {
    run(s, [](QImage& w) { Invert(w, {true, false, true, true}); });
}
void BM_Emboss(benchmark::State& s) {
    run(s, [](QImage& w) { Typical(w, kEmboss); });
}
void BM_Diffuse(benchmark::State& s) {
    pb::resetSharedRandom();
    run(s, [](QImage& w) { Typical(w, kDiffuse); });
}
void BM_Sharpen(benchmark::State& s) {
    run(s, [](QImage& w) { Typical(w, kSharpen); });
}
void BM_Smooth(benchmark::State& s) {
    run(s, [](QImage& w) { Typical(w, kSmooth); });
}
void BM_StainedGlass(benchmark::State& s) {
    run(s, [](QImage& w) { StainedGlass(w, 5, 5); });
}
void BM_Circlize(benchmark::State& s) {
    run(s, [](QImage& w) { w = *Circlize(w, 3.5, 2, 20); });
}
void BM_Waving(benchmark::State& s) {
    run(s, [](QImage& w) { Waving(w, 0, 4); });
}
void BM_RoundWobbly(benchmark::State& s) {
    run(s, [](QImage& w) { RoundWobbly(w, {}); });
}
void BM_Wobbly(benchmark::State& s) {
    run(s, [](QImage& w) {
        pb::Dc dc(&w);
        Wobbly(dc, w.width(), w.height(), 10, kBoth);
    });
}
void BM_Drip(benchmark::State& s) {
    pb::resetSharedRandom();
    run(s, [](QImage& w) {
        pb::Dc dc(&w);
        Drips(dc, w.width(), w.height(), *DripSizes(w.width(), w.height(), 50, 10), false, 10000);
    });
}
void BM_Mix(benchmark::State& s) {
    const QImage overlay = source(static_cast<int>(s.range(0))).mirrored(true, false);
    const pb::Dc over = pb::Dc::memory(overlay);
    run(s, [&over](QImage& w) {
        pb::Dc dc(&w);
        Mix(dc, w.width(), w.height(), over, CreateMixBrush(50, 100, false));
    });
}
void BM_InsertImage(benchmark::State& s) {
    const int side = static_cast<int>(s.range(0));
    const QImage original = source(side);
    const QImage picture = original.mirrored(true, false);
    for (auto _ : s) {
        s.PauseTiming();
        pb::PictureBox box;
        box.setBorderStyle(0);
        box.setInnerSize(side, side);
        box.setPicture(original);
        s.ResumeTiming();
        InsertImage(box, picture, pb::RGB(0, 0, 0));
        benchmark::DoNotOptimize(box.image().constBits());
    }
    perMegapixel(s, side);
}

void BM_VideoFeedback(benchmark::State& s) {
    run(s, [](QImage& w) { VideoFeedback(w, 0.1, 2, 2); });
}
void BM_GradientFill(benchmark::State& s) {
    run(s, [](QImage& w) {
        pb::Dc dc(&w);
        DrawTools::GradientFill(dc, (w.width() + 4) * 15, (w.height() + 4) * 15, 0xFF0000, 0x00FFFF,
                                0);
    });
}
void BM_Grid(benchmark::State& s) {
    run(s, [](QImage& w) {
        pb::PictureBox box;
        box.setBorderStyle(0);
        box.setInnerSize(w.width(), w.height());
        box.setScaleMode(pb::kScalePixels);
        DrawGrid(box, 8, 8, true, 3);
        w = box.image();
    });
}

}  // namespace

BENCHMARK(BM_Brightness)->Apply(Sizes);
BENCHMARK(BM_Contrast)->Apply(Sizes);
BENCHMARK(BM_InvertAll)->Apply(Sizes);
BENCHMARK(BM_InvertChannels)->Apply(Sizes);
BENCHMARK(BM_Emboss)->Apply(Sizes);
BENCHMARK(BM_Diffuse)->Apply(Sizes);
BENCHMARK(BM_Sharpen)->Apply(Sizes);
BENCHMARK(BM_Smooth)->Apply(Sizes);
BENCHMARK(BM_StainedGlass)->Apply(Sizes);
BENCHMARK(BM_Circlize)->Apply(Sizes);
BENCHMARK(BM_Waving)->Apply(Sizes);
BENCHMARK(BM_RoundWobbly)->Apply(Sizes);
BENCHMARK(BM_Wobbly)->Apply(Sizes);
BENCHMARK(BM_Drip)->Apply(Sizes);
BENCHMARK(BM_Mix)->Apply(Sizes);
BENCHMARK(BM_InsertImage)->Apply(Sizes);
BENCHMARK(BM_VideoFeedback)->Apply(Sizes);
BENCHMARK(BM_GradientFill)->Apply(Sizes);
BENCHMARK(BM_Grid)->Apply(Sizes);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
