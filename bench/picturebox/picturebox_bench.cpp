// Speed of the picture surface's raster calls and of the image readers.
#include <benchmark/benchmark.h>

#include <QtCore/QBuffer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageWriter>

#include "platform/imageio/image_io.h"
#include "platform/imageio/pcx_reader.h"
#include "platform/imageio/tga_reader.h"
#include "platform/picturebox/gdi.h"
#include "platform/picturebox/picture_box.h"

using namespace platform::picturebox;

namespace {

// Measures drawing calls, image decoders and the BMP encoder on pictures of 1024 x 768 pixels.
// Each benchmark prepares its contexts or encoded bytes before the timed loop; where it reports
// items processed, an item is one pixel, so those rates can be compared. The encoded inputs are
// put together in memory and need no image files. main sets up Qt without a display before the
// benchmarks run.
constexpr int kW = 1024, kH = 768;

Dc picture() {
    Dc dc = Dc::memory(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) SetPixel(dc, x, y, RGB(x, y, x ^ y));
    return dc;
}

void BM_BitBltCopy(benchmark::State& state) {
    const Dc src = picture();
    Dc dst = Dc::memory(kW, kH);
    for (auto _ : state) BitBlt(dst, 0, 0, kW, kH, &src, 0, 0, SRCCOPY);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_BitBltCopy);

void BM_BitBltPatternRop(benchmark::State& state) {
    const Dc src = picture();
    Dc dst = picture();
    // Selected before the loop, so that the raster operation below runs with a patterned brush
    // rather than a plain one.
    dst.selectBrush(
        Brush::monoPattern({0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}, 0, 0xFFFFFF));
    for (auto _ : state) BitBlt(dst, 0, 0, kW, kH, &src, 0, 0, 0x00AC0744);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_BitBltPatternRop);

void BM_StretchBltMirror(benchmark::State& state) {
    Dc dc = picture();
    // Starting at x = 1024 with a negative width runs the target from right to left. Source and
    // target are the same context, so the call reads what it is overwriting.
    for (auto _ : state) StretchBlt(dc, kW, 0, -kW, kH, &dc, 0, 0, kW, kH, SRCCOPY);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_StretchBltMirror);

// The per-pixel loop of the effects: read, change, write every pixel through the context.
void BM_GetSetPixelLoop(benchmark::State& state) {
    Dc dc = picture();
    for (auto _ : state) {
        // Inverting twice gives the old colour back, so the picture alternates between two states.
        for (int x = 0; x < kW; ++x)
            for (int y = 0; y < kH; ++y) SetPixel(dc, x, y, GetPixel(dc, x, y) ^ 0xFFFFFF);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_GetSetPixelLoop);

void BM_FloodFillWholePicture(benchmark::State& state) {
    Dc dc = Dc::memory(kW, kH);
    Color c = 0;
    for (auto _ : state) {
        // c follows the colour the picture has now: the first pass fills 0 with 1, the second 1
        // with 2. Without the step to a new colour, later passes would find no surface of colour c
        // to fill.
        dc.selectBrush(Brush::solid(c + 1));
        ExtFloodFill(dc, kW / 2, kH / 2, c, FLOODFILLSURFACE);
        ++c;
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_FloodFillWholePicture);

void BM_LineWidth(benchmark::State& state) {
    PictureBox box;
    box.setBorderStyle(0);
    box.setInnerSize(kW, kH);
    box.setScaleMode(kScalePixels);
    box.setDrawWidth(static_cast<int>(state.range(0)));
    // In this mode a second identical line undoes the first, so passes do change pixels instead of
    // painting over a finished line.
    box.setDrawMode(kDrawNotXorPen);
    for (auto _ : state) box.Line(10, 10, kW - 10, kH - 300);
}
BENCHMARK(BM_LineWidth)->Arg(1)->Arg(10)->Arg(50);

void BM_CircleFilled(benchmark::State& state) {
    PictureBox box;
    box.setBorderStyle(0);
    box.setInnerSize(kW, kH);
    box.setScaleMode(kScalePixels);
    box.setFillStyle(kFillSolid);
    // The circle reaches from y = 84 to 684 and is not clipped.
    for (auto _ : state) box.Circle(kW / 2.0, kH / 2.0, 300);
}
BENCHMARK(BM_CircleFilled);

QByteArray encodedPcx24() {
    QByteArray out(128, '\0');
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    auto put16 = [&](int at, int v) {
        out[at] = char(v & 0xFF);
        out[at + 1] = char(v >> 8);
    };
    // The header holds the last column and row, not the size, hence the - 1; 1023 is stored low
    // byte first as FF 03.
    put16(8, kW - 1);
    put16(10, kH - 1);
    out[65] = 3;
    put16(66, kW);
    for (int y = 0; y < kH; ++y)
        for (int plane = 0; plane < 3; ++plane)
            for (int x = 0; x < kW; ++x) {
                // The mask keeps values below 0xC0, where PCX run counts begin, so each byte
                // stands for itself. A scan line is three planes of 1024 bytes, one after the
                // other.
                const char v = char(((x >> 3) + y * plane) & 0x3F);
                out.append(v);
            }
    return out;
}

void BM_DecodePcx24(benchmark::State& state) {
    const QByteArray data = encodedPcx24();
    for (auto _ : state) {
        QString error;
        benchmark::DoNotOptimize(platform::imageio::decodePcx(data, &error));
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_DecodePcx24);

void BM_DecodeTgaRle(benchmark::State& state) {
    QByteArray data(18, '\0');
    data[2] = 10;
    data[12] = char(kW & 0xFF);
    data[13] = char(kW >> 8);
    data[14] = char(kH & 0xFF);
    data[15] = char(kH >> 8);
    data[16] = 24;
    // 0x8F announces a run of 16 pixels (0x80 + 15), followed by one colour of three bytes. 64
    // runs fill a row exactly, so none crosses into the next.
    for (int i = 0; i < kW * kH / 16; ++i) data.append(QByteArray("\x8F\x10\x20\x30", 4));
    for (auto _ : state) {
        QString error;
        benchmark::DoNotOptimize(platform::imageio::decodeTga(data, &error));
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_DecodeTgaRle);

void BM_EncodeBmp(benchmark::State& state) {
    const Dc dc = picture();
    for (auto _ : state) benchmark::DoNotOptimize(platform::imageio::encodeBmp(dc.bitmap()));
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_EncodeBmp);

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before the application object is made, which picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
