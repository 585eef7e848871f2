// Saving a large picture (4096 x 4096 pixels, a 48 MiB BMP) as the program saves it now
// against the way it saved before, both on the same disk and both synced:
//   - a file replaced (written beside under a new name, synced and renamed): now the folder
//     is also looked through for what killed saves left, a record of the new file is made
//     and removed in the cache folder, and the rename is synced into its folder;
//   - a file written in place (it has a second name; room reserved first): now a synced
//     copy of the old picture is kept in the cache folder (on the same disk here) until the
//     new one is whole and synced.
// Each save writes one of two pictures of the same size over the other, so that both sides
// write the same bytes over the same bytes; the pictures are encoded once, outside the
// timing.  The sides take turns, in changing order, round after round; the medians of the
// rounds and of their ratios are printed.

#include <QtCore/QFile>
#include <QtGui/QImage>
#include <unistd.h>

#include <cstdio>

#include "bench/picture_save/former_writer.h"
#include "bench/support/comparison.h"
#include "platform/imageio/image_io.h"

namespace {

namespace fs = std::filesystem;

int rounds = 5;
constexpr int kSide = 4096;

enum Row { kReplaced, kInPlace, kRows };
constexpr const char* kRowNames[kRows] = {"replaced", "in place"};
std::vector<double> now[kRows], before[kRows];

QByteArray picture(int seed) {
    QImage img(kSide, kSide, QImage::Format_RGB32);
    for (int y = 0; y < kSide; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < kSide; ++x) line[x] = qRgb((x + seed) & 255, (y * seed) & 255, (x ^ y) & 255);
    }
    return platform::imageio::encodeBmp(img);
}

void SaveLargePicture(benchmark::State& state) {
    const QByteArray pictures[2] = {picture(1), picture(2)};
    for (auto _ : state) {
        const fs::path folder = bench::scratchFolder("picture_save_bench");
        platform::imageio::setEarlierVersionsFolder(folder / "cache" / "saves");
        const fs::path files[kRows] = {folder / "replaced.bmp", folder / "in place.bmp"};
        for (const fs::path& file : files) {
            QFile f(QString::fromStdString(file.string()));
            f.open(QIODevice::WriteOnly);
            f.write(pictures[0]);
        }
        fs::create_hard_link(files[kInPlace], folder / "in place too.bmp");
        int turn = 0;
        for (int round = 0; round < rounds && !state.error_occurred(); ++round) {
            for (int row = 0; row < kRows; ++row) {
                for (int k = 0; k < 2; ++k) {
                    const bool ours = (k + round) % 2 == 0;
                    const QByteArray& bytes = pictures[++turn % 2];
                    const auto start = bench::Clock::now();
                    const bool ok =
                        ours ? platform::imageio::writePictureFile(
                                   QString::fromStdString(files[row].string()), bytes)
                                   .isEmpty()
                             : bench::former::saveFile(files[row], bytes) == 0;
                    const double elapsed = bench::seconds(start);
                    if (!ok) state.SkipWithError("a save failed");
                    (ours ? now : before)[row].push_back(elapsed);
                }
            }
        }
        fs::remove_all(folder);
    }
}
BENCHMARK(SaveLargePicture)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // --rounds=N: the rounds (5 when not given).
    if (!bench::runWithRounds(argc, argv, rounds)) return 1;
    std::vector<bench::RoundsPhase> phases;
    for (int row = 0; row < kRows; ++row) phases.push_back({kRowNames[row], now[row], before[row]});
    bench::printRoundsComparison(
        "saving a 4096 x 4096 picture (48 MiB), synced: now / before (time)", phases);
    return 0;
}
