// Speed of the image program's effect routines, each alone on a picture.  The Compare_*
// cases run an effect and ImageMagick's counterpart on one thread (magick_side.h names
// each) in turn in every iteration, on 4, 6, 16.8 and 48 megapixels (2048 x 2048,
// 3000 x 2000, 4096 x 4096, 8000 x 6000), so that both figures and their ratio come from
// the same stretch of time on a shared machine.  Only the operation is timed on either
// side: each works on a copy of the picture made before its clock starts, and both keep
// their pictures in memory (ImageMagick holds 16 bits a channel, the program 8).  The
// counters give milliseconds per megapixel ("ours", "magick", the medians of the
// iterations) and "speed", ImageMagick's time over ours; a table after the runs repeats
// them.  Effects without a counterpart run alone ("ms_per_MP") on 1 and 4 megapixels.
//
// The Command_* cases run whole commands in the program, from the dialog's OK to the
// document's picture changed and painted: undo snapshot, progress, dialog and write-back
// included, with the dialog shown.  Each iteration also runs the effect alone on the same
// picture, so "command_ms" (the median), "effect_ms" (the best run) and their "ratio" come
// from one run.  These are the commands after the first on a picture.  The FirstCommand_*
// cases time the first: each iteration opens the picture from a BMP file as File > Open
// does and times the command ("first_ms"), the same command again ("later_ms") and a later
// brightness +40 ("brightness_ms"), with "first_ratio" and "later_ratio" against the
// brightness; a table after the runs repeats them.  Before each command the program is
// left idle as while the user looks at the picture and chooses (until the memory for the
// next result is made, 5 seconds at most).  The command cases run first and with the program's own use of memory (the
// comparisons change it, see main).  Without a display the commands run on Qt's offscreen
// platform; on a real one, for example
//   xvfb-run -a -s '-screen 0 1600x1200x24' sh -c 'openbox & sleep 1;
//     image_effects_bench --benchmark_filter=Command'
// they pay for what the window system does as well.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/image_effects/magick_side.h"
#include "imageapp/document/bitmap_reserve.h"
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
#include "platform/imageio/image_io.h"
#include "platform/picturebox/picture_box.h"
#include "platform/picturebox/vb_random.h"

using namespace lumora;
using namespace lumora::effects;
namespace pb = platform::picturebox;
using magick_side::Op;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Size {
    int w, h;
    double megapixels() const { return double(w) * h / 1e6; }
    bool operator<(const Size& o) const { return w != o.w ? w < o.w : h < o.h; }
};

Size sizeOf(const benchmark::State& state) {
    return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

// A picture with colour in every channel: a pattern that repeats every 256 pixels.
QImage makeSource(Size s) {
    QImage img(s.w, s.h, QImage::Format_RGB32);
    for (int y = 0; y < s.h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < s.w; ++x) line[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
    }
    return img;
}

// What `make` gives for the size last asked for, made again when the size changes (the runs
// go size by size within a benchmark, and the largest pictures are kept only while used).
template <typename T, typename Make>
const T& forSize(Size s, Make&& make) {
    static Size held{0, 0};
    static T value;
    if (held.w != s.w || held.h != s.h) {
        value = T();
        value = make();
        held = s;
    }
    return value;
}

const QImage& source(Size s) {
    return forSize<QImage>(s, [s] { return makeSource(s); });
}

// The second picture of the effects that combine two: the first mirrored.
const QImage& overlay(Size s) {
    return forSize<QImage>(s, [s] { return source(s).mirrored(true, false); });
}

magick_side::PicturePtr toMagick(const QImage& image) {
    return magick_side::fromPixels(reinterpret_cast<const std::uint32_t*>(image.constBits()),
                                   image.width(), image.height(),
                                   static_cast<int>(image.bytesPerLine()));
}

struct MagickPair {
    magick_side::PicturePtr picture, other;
};

const MagickPair& magickSource(Size s) {
    return forSize<MagickPair>(s, [s] {
        MagickPair pair;
        pair.picture = toMagick(source(s));
        pair.other = toMagick(overlay(s));
        return pair;
    });
}

void perMegapixel(benchmark::State& state, double totalMs) {
    const double perIteration = state.iterations() ? totalMs / double(state.iterations()) : 0;
    state.counters["ms_per_MP"] = perIteration / sizeOf(state).megapixels();
}

// Both sides of the comparisons work in memory the process has used before.  ImageMagick
// makes a new picture for the result of most operations, and large blocks would otherwise
// come fresh from the system each time: touching fresh memory costs more than many of the
// operations themselves (several times more on a virtual machine), which would flatter the
// comparison.  Freed blocks stay with the process for reuse instead, from the first
// comparison on (the program's commands, which run before, keep the allocator as the
// program has it).
void keepFreedMemory() {
    static const bool kept = [] {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
        return true;
    }();
    (void)kept;
}

// `work` becomes a copy of `original`, in the memory it already holds when it can: memory
// the process touches for the first time costs more than the effects themselves (as in the
// program, where an effect works on memory its document has used before).
void refill(QImage& work, const QImage& original) {
    if (work.isDetached() && work.size() == original.size() && work.format() == original.format() &&
        work.bytesPerLine() == original.bytesPerLine()) {
        std::memcpy(work.bits(), original.constBits(),
                    static_cast<std::size_t>(work.sizeInBytes()));
        return;
    }
    work = QImage();
    work = original.copy();
}

// Runs `effect` on a copy of the picture in every iteration; only the effect is timed.
template <typename F>
void run(benchmark::State& state, F&& effect) {
    keepFreedMemory();
    const QImage& original = source(sizeOf(state));
    double total = 0;
    QImage work;
    for (auto _ : state) {
        refill(work, original);
        const auto start = Clock::now();
        effect(work);
        const double ms = msSince(start);
        state.SetIterationTime(ms / 1000);
        total += ms;
        benchmark::DoNotOptimize(work.constBits());
    }
    perMegapixel(state, total);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs `effect` on a copy of the picture and ImageMagick's `op` on a copy of its own, in
// turn, in every iteration.
template <typename F>
void compare(benchmark::State& state, Op op, F&& effect) {
    keepFreedMemory();
    const QImage& original = source(sizeOf(state));
    const MagickPair& pair = magickSource(sizeOf(state));
    std::vector<double> ours, theirs;
    QImage work;
    for (auto _ : state) {
        refill(work, original);
        const auto start = Clock::now();
        effect(work);
        ours.push_back(msSince(start));
        benchmark::DoNotOptimize(work.constBits());
        theirs.push_back(magick_side::timeOnce(op, *pair.picture, *pair.other) * 1000);
        state.SetIterationTime((ours.back() + theirs.back()) / 1000);
    }
    // Medians: on a shared machine a run now and then waits for the processor or memory.
    const double mp = sizeOf(state).megapixels();
    const double oursMs = median(ours), theirsMs = median(theirs);
    state.counters["ours"] = oursMs / mp;
    state.counters["magick"] = theirsMs / mp;
    state.counters["speed"] = oursMs > 0 ? theirsMs / oursMs : 0;
}

// Effects with a counterpart: photo sizes.
void PhotoSizes(benchmark::internal::Benchmark* b) {
    b->Args({2048, 2048})->Args({3000, 2000})->Args({4096, 4096})->Args({8000, 6000});
    b->UseManualTime()->Unit(benchmark::kMillisecond);
}

// Effects without one (and the slow ones): 1 and 4 megapixels.
void SmallSizes(benchmark::internal::Benchmark* b) {
    b->Args({1024, 1024})->Args({2048, 2048})->UseManualTime()->Unit(benchmark::kMillisecond);
}

// --- Effects beside ImageMagick

void BM_Compare_Brightness(benchmark::State& s) {
    compare(s, Op::Brightness, [](QImage& w) { Brightness(w, 40); });
}
void BM_Compare_Contrast(benchmark::State& s) {
    compare(s, Op::Contrast, [](QImage& w) { Contrast(w, 56); });
}
void BM_Compare_InvertAll(benchmark::State& s) {
    compare(s, Op::Negate, [](QImage& w) { Invert(w, {}); });
}
void BM_Compare_InvertChannels(benchmark::State& s) {
    compare(s, Op::NegateRedBlue, [](QImage& w) { Invert(w, {true, false, true, true}); });
}
void BM_Compare_Emboss(benchmark::State& s) {
    compare(s, Op::Emboss, [](QImage& w) { Typical(w, kEmboss); });
}
void BM_Compare_Sharpen(benchmark::State& s) {
    compare(s, Op::Sharpen, [](QImage& w) { Typical(w, kSharpen); });
}
void BM_Compare_Smooth(benchmark::State& s) {
    compare(s, Op::Smooth, [](QImage& w) { Typical(w, kSmooth); });
}
void BM_Compare_Diffuse(benchmark::State& s) {
    pb::resetSharedRandom();
    compare(s, Op::Spread, [](QImage& w) { Typical(w, kDiffuse); });
}
void BM_Compare_StainedGlass(benchmark::State& s) {
    compare(s, Op::Pixelate, [](QImage& w) { StainedGlass(w, 5, 5); });
}
void BM_Compare_Waving(benchmark::State& s) {
    compare(s, Op::Ripple, [](QImage& w) { Waving(w, 0, 4); });
}
// Round wobbly as the command runs it: over the frame's copy of the picture, reading the
// picture; the default "Both" (two passes) and "Top" (one pass, as the wave is).
void BM_Compare_RoundWobbly(benchmark::State& s) {
    const QImage& original = source(sizeOf(s));
    compare(s, Op::StripWave, [&original](QImage& w) { RoundWobbly(original, w, {}); });
}
void BM_Compare_RoundWobblyTop(benchmark::State& s) {
    const QImage& original = source(sizeOf(s));
    RoundWobblySettings top;
    top.direction = kTop;
    compare(s, Op::StripWave, [&original, &top](QImage& w) { RoundWobbly(original, w, top); });
}
void BM_Compare_Mix(benchmark::State& s) {
    QImage over = overlay(sizeOf(s));
    const pb::Dc overDc(&over);
    compare(s, Op::Blend, [&overDc](QImage& w) {
        pb::Dc dc(&w);
        Mix(dc, w.width(), w.height(), overDc, CreateMixBrush(50, 100, false));
    });
}
// Insert image lays the picture into a picture box (the document's).
void BM_Compare_InsertImage(benchmark::State& s) {
    const Size size = sizeOf(s);
    const QImage& picture = overlay(size);
    pb::PictureBox box;
    box.setBorderStyle(0);
    box.setInnerSize(size.w, size.h);
    compare(s, Op::KeyComposite, [&box, &picture](QImage& w) {
        box.image().swap(w);  // the box's bitmap is the copy of the picture
        InsertImage(box, picture, pb::RGB(0, 0, 0));
        box.image().swap(w);
    });
}
void BM_Compare_GradientFill(benchmark::State& s) {
    compare(s, Op::Gradient, [](QImage& w) {
        pb::Dc dc(&w);
        DrawTools::GradientFill(dc, (w.width() + 4) * 15, (w.height() + 4) * 15, 0xFF0000, 0x00FFFF,
                                0);
    });
}

// --- The program's effects without a counterpart

void BM_Circlize(benchmark::State& s) {
    run(s, [](QImage& w) { w = *Circlize(w, 3.5, 2, 20); });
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
void BM_VideoFeedback(benchmark::State& s) {
    run(s, [](QImage& w) { VideoFeedback(w, 0.1, 2, 2); });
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

// Lets the window system catch up: events run until `ready` holds (`limitMs` at most).
template <typename Ready>
void waitFor(Ready&& ready, int limitMs = 1000) {
    QElapsedTimer waited;
    waited.start();
    while (!ready() && waited.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    QCoreApplication::processEvents();
}

bool exposed(QWidget* w) {
    return w->windowHandle() && w->windowHandle()->isExposed();
}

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
        waitFor([] { return exposed(main); });
    }
    return main->ActiveDocument();
}

// Shows a modal dialog as the user sees it before pressing OK (the benchmark presses OK
// in place of the user).
void showDialog(EffectDialog& dialog) {
    dialog.show();
    waitFor([&dialog] { return exposed(&dialog); });
}

// What the program's event loop does when a command has returned: it deletes the windows
// the command closed (with the pictures they held) and runs what the command left pending,
// such as painting the document.
void afterCommand() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Times `command` (which must press the dialog's OK through `ok`) against `effect` alone on
// the same picture.  `command(doc, ok)` opens the dialog; `ok()` starts the clock and
// presses OK; the clock stops when the command has returned and the window system has
// been given what it must show.
template <typename Command, typename Effect>
void runCommand(benchmark::State& state, Command&& command, Effect&& effect) {
    const Size size = sizeOf(state);
    const QImage& original = source(size);
    frmDocument* doc = programDocument();
    // One command first, untimed: a picture's first command allocates the memory that its
    // undo picture keeps from then on; the figures are those of the commands after it.
    doc->DrawIMG.setInnerSize(size.w, size.h);
    doc->DrawIMG.setPicture(original);
    command(doc, [] {});
    afterCommand();
    std::vector<double> commandMs, effectMs;
    QImage alone;
    for (auto _ : state) {
        refill(alone, original);
        auto start = Clock::now();
        effect(alone);
        effectMs.push_back(msSince(start));
        benchmark::DoNotOptimize(alone.constBits());
        doc->DrawIMG.setInnerSize(size.w, size.h);
        doc->DrawIMG.setPicture(original);
        afterCommand();
        bool pressed = false;
        command(doc, [&] {
            pressed = true;
            start = Clock::now();
        });
        afterCommand();
        commandMs.push_back(pressed ? msSince(start) : 0);
        state.SetIterationTime(commandMs.back() / 1000);
        if (doc->DrawIMG.image().pixel(1, 1) == original.pixel(1, 1))
            state.SkipWithError("the command left the picture unchanged");
    }
    // The command's median against the effect's best run: on a shared (and virtual)
    // machine the same work now and then takes several times as long, and the ratio
    // should not gain from the effect's slow runs.
    const double wholeMs = median(commandMs);
    const double aloneMs =
        effectMs.empty() ? 0 : *std::min_element(effectMs.begin(), effectMs.end());
    state.counters["command_ms"] = wholeMs;
    state.counters["effect_ms"] = aloneMs;
    state.counters["ratio"] = aloneMs > 0 ? wholeMs / aloneMs : 0;
}

void CommandSizes(benchmark::internal::Benchmark* b) {
    b->Args({2048, 2048})->Args({3000, 2000})->Args({4096, 4096})->Args({8000, 6000});
    b->UseManualTime()->Unit(benchmark::kMillisecond);
}

// Brightness +40 from its (modeless) dialog; `ok` comes right before OK is pressed.
void brightnessCommand(frmDocument* doc, const std::function<void()>& ok) {
    doc->mnuEditBrithnest_Click();
    frmBrithnest* d = LoadedForm<frmBrithnest>();
    waitFor([d] { return exposed(d); });
    d->HScroll1->setValue(40);
    ok();
    d->Command1_Click();
}

void BM_Command_Brightness(benchmark::State& s) {
    runCommand(s, brightnessCommand, [](QImage& w) { Brightness(w, 40); });
}
void BM_Command_Emboss(benchmark::State& s) {
    runCommand(
        s,
        [](frmDocument* doc, const std::function<void()>& ok) {
            modalRunner() = [&ok](EffectDialog& dialog) {
                auto& d = static_cast<frmEffectsTypical&>(dialog);
                showDialog(d);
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
                showDialog(d);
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

// --- First commands on a picture just opened

// The picture of a size as a file that the program opens.
const QString& pictureFile(Size s) {
    static QTemporaryDir dir;
    return forSize<QString>(s, [s] {
        const QString path = dir.filePath(QStringLiteral("picture-%1x%2.bmp").arg(s.w).arg(s.h));
        if (!platform::imageio::saveBmp(source(s), path).isEmpty()) return QString();
        return path;
    });
}

// A command timed from its OK (or its menu item) until it has returned and the window
// system has been given what it must show.
using TimedCommand = std::function<double(frmDocument*)>;

double timedBrightness(frmDocument* doc) {
    Clock::time_point start;
    brightnessCommand(doc, [&start] { start = Clock::now(); });
    afterCommand();
    return msSince(start);
}

double timedFlip(frmDocument* doc, bool leftToRight) {
    const auto start = Clock::now();
    if (leftToRight)
        doc->mnuEditFlipHorizontal_Click();
    else
        doc->mnuEditFlipVertical_Click();
    afterCommand();
    return msSince(start);
}

void runFirstAndLater(benchmark::State& state, const TimedCommand& command) {
    const Size size = sizeOf(state);
    const QString& file = pictureFile(size);
    if (file.isEmpty()) return state.SkipWithError("the picture file could not be written");
    programDocument();
    frmMain* main = MainForm();
    std::vector<double> first, later, brightness;
    for (auto _ : state) {
        main->OpenFile(file);
        frmDocument* doc = main->ActiveDocument();
        if (!doc || doc->DrawIMG.image().size() != QSize(size.w, size.h))
            return state.SkipWithError("the picture did not open");
        // The user looks at the picture before choosing a command.
        auto look = [] { waitFor([] { return !BitmapReserve::busy(); }, 5000); };
        look();
        const QRgb corner = doc->DrawIMG.image().pixel(0, 0);  // no copy held: memory counts
        first.push_back(command(doc));
        if (doc->DrawIMG.image().pixel(0, 0) == corner)
            state.SkipWithError("the command left the picture");
        look();
        later.push_back(command(doc));
        look();
        brightness.push_back(timedBrightness(doc));
        state.SetIterationTime(first.back() / 1000);
        doc->Changed = false;
        main->subWindowOf(doc)->close();
        afterCommand();
    }
    const double firstMs = median(first), laterMs = median(later), reference = median(brightness);
    state.counters["first_ms"] = firstMs;
    state.counters["later_ms"] = laterMs;
    state.counters["brightness_ms"] = reference;
    state.counters["first_ratio"] = reference > 0 ? firstMs / reference : 0;
    state.counters["later_ratio"] = reference > 0 ? laterMs / reference : 0;
}

void FirstCommandSizes(benchmark::internal::Benchmark* b) {
    b->Args({3000, 2000})->Args({4096, 4096})->Iterations(5);
    b->UseManualTime()->Unit(benchmark::kMillisecond);
}

void BM_FirstCommand_Brightness(benchmark::State& s) {
    runFirstAndLater(s, timedBrightness);
}
void BM_FirstCommand_FlipLeftToRight(benchmark::State& s) {
    runFirstAndLater(s, [](frmDocument* doc) { return timedFlip(doc, true); });
}
void BM_FirstCommand_FlipTopToBottom(benchmark::State& s) {
    runFirstAndLater(s, [](frmDocument* doc) { return timedFlip(doc, false); });
}

// --- The table

// Console output as usual; the comparisons' counters kept by name for the table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    struct Row {
        double ours = 0, magick = 0, speed = 0;
    };
    struct FirstRow {
        double first = 0, later = 0, brightness = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            if (const auto first = r.counters.find("first_ms"); first != r.counters.end())
                firstRows_.emplace_back(r.benchmark_name(),
                                        FirstRow{first->second.value,
                                                 r.counters.at("later_ms").value,
                                                 r.counters.at("brightness_ms").value});
            const auto speed = r.counters.find("speed");
            if (speed == r.counters.end()) continue;
            rows_.emplace_back(r.benchmark_name(),
                               Row{r.counters.at("ours").value, r.counters.at("magick").value,
                                   speed->second.value});
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::vector<std::pair<std::string, Row>>& rows() const { return rows_; }
    const std::vector<std::pair<std::string, FirstRow>>& firstRows() const { return firstRows_; }

private:
    std::vector<std::pair<std::string, Row>> rows_;
    std::vector<std::pair<std::string, FirstRow>> firstRows_;
};

// The case's name without its prefix and timing suffix ("Brightness/4096/4096").
std::string caseLabel(const std::string& name) {
    std::string label = name.substr(name.find('_', 3) + 1);
    return label.substr(0, label.find("/iterations"));
}

void printFirstTable(const TableReporter& reporter) {
    if (reporter.firstRows().empty()) return;
    std::printf(
        "\nCommands on a picture just opened (ms; ratios against a later brightness +40 on "
        "the same picture):\n");
    std::printf("  %-36s %9s %9s %11s %8s %8s\n", "command/width/height", "first", "later",
                "brightness", "first/b", "later/b");
    for (const auto& [name, row] : reporter.firstRows()) {
        const double b = row.brightness > 0 ? row.brightness : 1;
        std::printf("  %-36s %9.1f %9.1f %11.1f %8.2f %8.2f\n", caseLabel(name).c_str(), row.first,
                    row.later, row.brightness, row.first / b, row.later / b);
    }
}

void printTable(const TableReporter& reporter) {
    if (reporter.rows().empty()) return;
    std::printf(
        "\nEffects beside %s on %lu thread (ms per megapixel; speed = ImageMagick's time "
        "/ ours):\n",
        magick_side::version(), magick_side::threadLimit());
    std::printf("  %-40s %10s %12s %8s\n", "effect/width/height", "ours", "ImageMagick", "speed");
    for (const auto& [name, row] : reporter.rows()) {
        std::string label = caseLabel(name);
        label = label.substr(0, label.find("/manual_time"));
        std::printf("  %-40s %10.3f %12.3f %8.2f\n", label.c_str(), row.ours, row.magick,
                    row.speed);
    }
}

}  // namespace

BENCHMARK(BM_FirstCommand_Brightness)->Apply(FirstCommandSizes);
BENCHMARK(BM_FirstCommand_FlipLeftToRight)->Apply(FirstCommandSizes);
BENCHMARK(BM_FirstCommand_FlipTopToBottom)->Apply(FirstCommandSizes);
BENCHMARK(BM_Command_Brightness)->Apply(CommandSizes);
BENCHMARK(BM_Command_Emboss)->Apply(CommandSizes);
BENCHMARK(BM_Command_Waving)->Apply(CommandSizes);
BENCHMARK(BM_Compare_Brightness)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_Contrast)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_InvertAll)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_InvertChannels)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_Emboss)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_Sharpen)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_Smooth)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_Diffuse)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_StainedGlass)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_Waving)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_RoundWobbly)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_RoundWobblyTop)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_Mix)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_InsertImage)->Apply(PhotoSizes);
BENCHMARK(BM_Compare_GradientFill)->Apply(PhotoSizes);
BENCHMARK(BM_Circlize)->Apply(SmallSizes)->Args({3000, 2000});
BENCHMARK(BM_Wobbly)->Apply(SmallSizes);
BENCHMARK(BM_Drip)->Apply(SmallSizes);
BENCHMARK(BM_VideoFeedback)->Apply(SmallSizes);
BENCHMARK(BM_Grid)->Apply(SmallSizes);

int main(int argc, char** argv) {
    // Offscreen only where there is no display to run on.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's notes on what it cannot do would drown the table.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type >= QtCriticalMsg) fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    std::printf("Qt platform: %s\n", qPrintable(QGuiApplication::platformName()));
    magick_side::initialize();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printFirstTable(reporter);
    printTable(reporter);
    return 0;
}
