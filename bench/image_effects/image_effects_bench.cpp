// Speed of the image program's effect routines, each alone on a picture of 1 and of 4
// megapixels (1024 x 1024 and 2048 x 2048).  The "ms_per_MP" counter gives milliseconds per
// megapixel of picture.
//
// The Command_* cases (also on 4096 x 4096) run whole commands in the program (offscreen): from the
// dialog's OK to the document's picture changed, undo snapshot, progress window and write-back
// included. Each iteration also runs the effect alone on the same picture, so "command_ms",
// "effect_ms" and their "ratio" come from one run.  The first command on a picture also
// allocates the memory its undo picture keeps; that run is made before the timed ones.
#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QScrollBar>
#include <chrono>
#include <memory>

#include "imageapp/document/document_window.h"
#include "imageapp/effects/cell_effects.h"
#include "imageapp/effects/color_dialogs.h"
#include "imageapp/effects/color_effects.h"
#include "imageapp/effects/drip.h"
#include "imageapp/effects/fills.h"
#include "imageapp/effects/insert_image.h"
#include "imageapp/effects/mix.h"
#include "imageapp/effects/typical_dialog.h"
#include "imageapp/effects/typical_filters.h"
#include "imageapp/effects/video_feedback.h"
#include "imageapp/effects/waving.h"
#include "imageapp/effects/waving_dialogs.h"
#include "imageapp/effects/wobbly.h"
#include "imageapp/shell/main_window.h"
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

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds per megapixel of a side x side picture, from the summed time of the timed
// parts (a plain number: the name carries the unit).
void perMegapixel(benchmark::State& state, int side, double totalMs) {
    const double megapixels = double(side) * side / 1e6;
    const double perIteration = state.iterations() ? totalMs / double(state.iterations()) : 0;
    state.counters["ms_per_MP"] = perIteration / megapixels;
}

// Runs `effect` on a fresh copy of the picture in every iteration (the copy is not timed).
template <typename F>
void run(benchmark::State& state, F&& effect) {
    const int side = static_cast<int>(state.range(0));
    const QImage original = source(side);
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QImage work = original.copy();
        state.ResumeTiming();
        const auto start = Clock::now();
        effect(work);
        total += msSince(start);
        benchmark::DoNotOptimize(work.constBits());
    }
    perMegapixel(state, side, total);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
}

// Whole commands also on 16 megapixels, where what a command adds to its effect shows best.
void CommandSizes(benchmark::internal::Benchmark* b) {
    b->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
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
    double total = 0;
    for (auto _ : s) {
        s.PauseTiming();
        pb::PictureBox box;
        box.setBorderStyle(0);
        box.setInnerSize(side, side);
        box.setPicture(original);
        s.ResumeTiming();
        const auto start = Clock::now();
        InsertImage(box, picture, pb::RGB(0, 0, 0));
        total += msSince(start);
        benchmark::DoNotOptimize(box.image().constBits());
    }
    perMegapixel(s, side, total);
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

// --- Whole commands

// The program's main window with one document, made once for all command cases, with its
// settings in a folder of its own.
frmDocument* programDocument() {
    static std::unique_ptr<QTemporaryDir> config;
    static QPointer<frmMain> main;
    if (!main) {
        config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
        main = new frmMain;
        main->MDIForm_Load();
    }
    return main->ActiveDocument();
}

// Times `command` (which must press the dialog's OK through `ok`) against `effect` alone on
// the same picture.  `command(doc, ok)` opens the dialog; `ok()` starts the clock and
// presses OK; the clock stops when the command returns.
template <typename Command, typename Effect>
void runCommand(benchmark::State& state, Command&& command, Effect&& effect) {
    const int side = static_cast<int>(state.range(0));
    const QImage original = source(side);
    frmDocument* doc = programDocument();
    // One command first, untimed: a picture's first command allocates the memory that its
    // undo picture keeps from then on; the figures are those of the commands after it.
    doc->DrawIMG.setInnerSize(side, side);
    doc->DrawIMG.setPicture(original);
    command(doc, [] {});
    double commandMs = 0, effectMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QImage alone = original.copy();
        auto start = Clock::now();
        effect(alone);
        effectMs += msSince(start);
        benchmark::DoNotOptimize(alone.constBits());
        doc->DrawIMG.setInnerSize(side, side);
        doc->DrawIMG.setPicture(original);
        QCoreApplication::processEvents();
        bool pressed = false;
        command(doc, [&] {
            pressed = true;
            state.ResumeTiming();
            start = Clock::now();
        });
        commandMs += msSince(start);
        if (!pressed) state.ResumeTiming();
        if (doc->DrawIMG.image().pixel(1, 1) == original.pixel(1, 1))
            state.SkipWithError("the command left the picture unchanged");
    }
    const double n = state.iterations() ? double(state.iterations()) : 1;
    state.counters["command_ms"] = commandMs / n;
    state.counters["effect_ms"] = effectMs / n;
    state.counters["ratio"] = effectMs > 0 ? commandMs / effectMs : 0;
}

void BM_Command_Brightness(benchmark::State& s) {
    runCommand(
        s,
        [](frmDocument* doc, const std::function<void()>& ok) {
            doc->mnuEditBrithnest_Click();
            frmBrithnest* d = LoadedForm<frmBrithnest>();
            d->HScroll1->setValue(40);
            ok();
            d->Command1_Click();
        },
        [](QImage& w) { Brightness(w, 40); });
}
void BM_Command_Emboss(benchmark::State& s) {
    runCommand(
        s,
        [](frmDocument* doc, const std::function<void()>& ok) {
            modalRunner() = [&ok](EffectDialog& dialog) {
                auto& d = static_cast<frmEffectsTypical&>(dialog);
                d.Combo1->setCurrentIndex(kEmboss);
                ok();
                d.Command1_Click();
            };
            doc->mnuEffectsTypical_Click();
            modalRunner() = nullptr;
        },
        [](QImage& w) { Typical(w, kEmboss); });
}
void BM_Command_Waving(benchmark::State& s) {
    runCommand(
        s,
        [](frmDocument* doc, const std::function<void()>& ok) {
            modalRunner() = [&ok](EffectDialog& dialog) {
                auto& d = static_cast<frmEffectsWaveing&>(dialog);
                d.HScroll1->setValue(0);
                d.HScroll2->setValue(4);
                ok();
                d.cmdOK_Click();
            };
            doc->mnuEffectsWaveing_Click();
            modalRunner() = nullptr;
        },
        [](QImage& w) { Waving(w, 0, 4); });
}

}  // namespace

BENCHMARK(BM_Command_Brightness)->Apply(CommandSizes);
BENCHMARK(BM_Command_Emboss)->Apply(CommandSizes);
BENCHMARK(BM_Command_Waving)->Apply(CommandSizes);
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
    // The offscreen platform's notes on what it cannot do would drown the table.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type >= QtCriticalMsg) fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
