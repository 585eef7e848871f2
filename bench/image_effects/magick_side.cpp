#include "bench/image_effects/magick_side.h"

#include <Magick++.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace magick_side {

class Picture {
public:
    explicit Picture(Magick::Image image) : image(std::move(image)) {}
    Magick::Image image;
};

void PictureDeleter::operator()(Picture* p) const {
    delete p;
}

namespace {

// The system's policy keeps the pixel cache of pictures above 256 MiB on disk; the
// comparison keeps both sides' pictures in memory.  The policy caps what a program may
// ask for, so the library reads a policy of the benchmark's own first.
void writePolicy() {
    std::string folder =
        (std::filesystem::temp_directory_path() / "image_effects_bench.XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return;
    std::ofstream out(std::filesystem::path(folder) / "policy.xml");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<policymap>\n"
           "  <policy domain=\"resource\" name=\"memory\" value=\"8GiB\"/>\n"
           "  <policy domain=\"resource\" name=\"map\" value=\"8GiB\"/>\n"
           "  <policy domain=\"resource\" name=\"area\" value=\"1GP\"/>\n"
           "  <policy domain=\"resource\" name=\"thread\" value=\"1\"/>\n"
           "</policymap>\n";
    out.close();
    ::setenv("MAGICK_CONFIGURE_PATH", folder.c_str(), 1);
}

using Clock = std::chrono::steady_clock;

}  // namespace

void initialize() {
    writePolicy();
    Magick::InitializeMagick(nullptr);
    Magick::ResourceLimits::thread(1);
    Magick::ResourceLimits::memory(8ull << 30);
    Magick::ResourceLimits::map(8ull << 30);
}

const char* version() {
    return MagickCore::GetMagickVersion(nullptr);
}

unsigned long threadLimit() {
    return static_cast<unsigned long>(Magick::ResourceLimits::thread());
}

PicturePtr fromPixels(const std::uint32_t* pixels, int width, int height, int bytesPerLine) {
    // Rows without padding, as the library reads them.
    std::string packed;
    packed.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const char*>(pixels) +
                          static_cast<std::size_t>(y) * static_cast<std::size_t>(bytesPerLine);
        std::copy(row, row + static_cast<std::size_t>(width) * 4,
                  packed.data() + static_cast<std::size_t>(y) * width * 4);
    }
    Magick::Image image(static_cast<std::size_t>(width), static_cast<std::size_t>(height), "BGRA",
                        Magick::CharPixel, packed.data());
    image.matte(false);  // opaque, as the program's pictures are
    return PicturePtr(new Picture(std::move(image)));
}

double timeOnce(Op op, const Picture& picture, const Picture& other) {
    // Copies of their own, made before the clock starts.  The library copies a picture's
    // pixels only when they are first written to; a write to one pixel does it here.
    Magick::Image work(picture.image);
    Magick::Image second(other.image);
    for (Magick::Image* copy : {&work, &second}) {
        copy->modifyImage();
        copy->getPixels(0, 0, 1, 1);
        copy->syncPixels();
    }
    const auto start = Clock::now();
    switch (op) {
        case Op::Brightness:
            work.brightnessContrast(15, 0);
            break;
        case Op::Contrast:
            work.brightnessContrast(0, 20);
            break;
        case Op::Negate:
            work.negate();
            break;
        case Op::NegateRedBlue:
            work.negateChannel(
                static_cast<Magick::ChannelType>(MagickCore::RedChannel | MagickCore::BlueChannel));
            break;
        case Op::Emboss:
            work.emboss(1, 1);
            break;
        case Op::Sharpen:
            work.sharpen(1, 0.5);
            break;
        case Op::Smooth: {
            const double box[9] = {1.0 / 9, 1.0 / 9, 1.0 / 9, 1.0 / 9, 1.0 / 9,
                                   1.0 / 9, 1.0 / 9, 1.0 / 9, 1.0 / 9};
            work.convolve(3, box);
            break;
        }
        case Op::Spread:
            work.spread(2);
            break;
        case Op::Pixelate: {
            const std::size_t w = work.columns(), h = work.rows();
            Magick::Geometry small(w / 5, h / 5);
            small.aspect(true);
            work.sample(small);
            Magick::Geometry full(w, h);
            full.aspect(true);
            work.sample(full);
            break;
        }
        case Op::Ripple:
            work.wave(15, 15.7);
            break;
        case Op::StripWave:
            work.wave(10, 360);
            break;
        case Op::Blend:
            work.artifact("compose:args", "50");
            work.composite(second, 0, 0, MagickCore::BlendCompositeOp);
            break;
        case Op::KeyComposite:
            work.transparent(Magick::Color("black"));
            second.composite(work, 0, 0, MagickCore::OverCompositeOp);
            break;
        case Op::Gradient: {
            MagickCore::PixelPacket from{}, to{};
            from.blue = 65535;  // the top of a 16-bit channel
            to.blue = 65535;    // the top of a 16-bit channel
            to.green = 65535;   // the top of a 16-bit channel
            MagickCore::GradientImage(work.image(), MagickCore::LinearGradient,
                                      MagickCore::PadSpread, &from, &to);
            break;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace magick_side
