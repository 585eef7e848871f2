/*
 * Lists SANE scanners and turns one acquisition into a BMP file. Each public call that reaches
 * SANE holds a Session on the stack, and an acquisition opens a Device after it, so an early
 * return still closes both. Options are set before the first frame starts; each frame is then read
 * whole into memory and merged into one QImage, which is saved after the last frame. Between calls
 * only the chosen source name and the cached availability answer remain. The replacement
 * pthread_setcanceltype at the end acts on the whole program, not just on this namespace.
 */
#include "platform/scan/scan.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <QtCore/QFile>
#include <QtGui/QImage>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/imageio/image_io.h"

namespace platform::scan {
namespace {

QString statusText(SANE_Status status) {
    return QString::fromLocal8Bit(sane_strstatus(status));
}

// SANE started for the life of one call.
class Session {
public:
    Session() { status_ = sane_init(nullptr, nullptr); }
    ~Session() {
        // A start that failed must not be paired with sane_exit, so the status is kept for the
        // destructor too.
        if (status_ == SANE_STATUS_GOOD) sane_exit();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool ok() const { return status_ == SANE_STATUS_GOOD; }
    SANE_Status status() const { return status_; }

private:
    SANE_Status status_;
};

// One opened scanner. It has to be declared after the Session it depends on: locals are destroyed
// in reverse order, which closes the handle before sane_exit runs.
class Device {
public:
    explicit Device(const QString& name) {
        status_ = sane_open(name.toLocal8Bit().constData(), &handle_);
        // A null handle is the mark of a failed open: the destructor then closes nothing, and
        // AcquireToFile reports status().
        if (status_ != SANE_STATUS_GOOD) handle_ = nullptr;
    }
    ~Device() {
        if (handle_) {
            // Many returns in AcquireToFile leave in the middle of a frame; cancelling first ends
            // that scan before the handle is closed.
            sane_cancel(handle_);
            sane_close(handle_);
        }
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    SANE_Handle handle() const { return handle_; }
    SANE_Status status() const { return status_; }

private:
    SANE_Handle handle_ = nullptr;
    SANE_Status status_;
};

QString& selected() {
    static QString name;
    return name;
}

// Sets one option by name; "" or the error text.
QString setOption(SANE_Handle h, const QString& name, const QString& value) {
    // Option 0 holds the number of options, itself included, so the search starts at 1. If the
    // count can't be read it stays 0, the loop is skipped and the caller is told that the option
    // does not exist.
    SANE_Int count = 0;
    if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        count = 0;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        // A descriptor may have no name, as group headings do, so the pointer is tested before it
        // is compared.
        if (!d || !d->name || name != QLatin1String(d->name)) continue;
        if (!SANE_OPTION_IS_SETTABLE(d->cap) || !SANE_OPTION_IS_ACTIVE(d->cap))
            return QStringLiteral("The scanner option %1 cannot be set.").arg(name);
        SANE_Status st;
        if (d->type == SANE_TYPE_STRING) {
            QByteArray text = value.toLocal8Bit();
            // The backend may use the full d->size bytes of the buffer, so a short text is padded
            // with zeros: "Gray" with a size of 12 becomes 12 bytes, not 5.
            text.resize(std::max<qsizetype>(text.size() + 1, d->size), '\0');
            st = sane_control_option(h, i, SANE_ACTION_SET_VALUE, text.data(), nullptr);
        } else if (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_BOOL ||
                   d->type == SANE_TYPE_FIXED) {
            bool ok = false;
            const double v = value.toDouble(&ok);
            // Exactly one word is passed below, so an option that holds an array of words is
            // refused here along with text that is no number. A BOOL therefore takes "0" or "1",
            // not "true".
            if (!ok || d->size != static_cast<SANE_Int>(sizeof(SANE_Word)))
                return QStringLiteral("The scanner option %1 does not take %2.").arg(name, value);
            // SANE_FIX makes a 16.16 fixed-point value, 1.5 becoming 98304; for the other types
            // the fraction is cut off, so "2.9" sets 2.
            SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(v) : static_cast<SANE_Word>(v);
            st = sane_control_option(h, i, SANE_ACTION_SET_VALUE, &w, nullptr);
        } else {
            return QStringLiteral("The scanner option %1 cannot be set.").arg(name);
        }
        return st == SANE_STATUS_GOOD ? QString() : statusText(st);
    }
    return QStringLiteral("The scanner has no option %1.").arg(name);
}

// One frame's samples turned into 8-bit values.
int sample(const std::vector<unsigned char>& data, const SANE_Parameters& p, int line, int index) {
    // `index` counts samples, not pixels: in an RGB frame the green of pixel 5 is sample 16. Lines
    // are stepped by bytes_per_line because they may end in padding. Nothing is checked here; the
    // caller's test of the parameters and its count of whole lines keep the access inside `data`.
    const std::size_t base = static_cast<std::size_t>(line) * p.bytes_per_line;
    if (p.depth == 16) {
        const std::size_t at = base + static_cast<std::size_t>(index) * 2;
        std::uint16_t v;
        // 16-bit samples come in the machine's byte order, so the shift keeps the high byte:
        // 0x80FF gives 0x80.
        std::memcpy(&v, data.data() + at, 2);
        return v >> 8;
    }
    if (p.depth == 1) {
        // Pixels are packed from the highest bit down: index 10 is in byte 1 under the mask 0x20.
        const unsigned char byte = data[base + static_cast<std::size_t>(index) / 8];
        // In line art a set bit is black.
        return (byte & (0x80 >> (index % 8))) ? 0 : 255;
    }
    return data[base + static_cast<std::size_t>(index)];
}

}  // namespace

bool IsAvailable() {
    // The static is set on the first call, and a failed start is remembered just like a good one.
    static const bool available = [] {
        Session s;
        return s.ok();
    }();
    return available;
}

// On success `error` is not written, even if the list comes back empty, so a caller should pass in
// an empty string.
std::vector<Source> Sources(QString* error) {
    std::vector<Source> result;
    Session session;
    if (!session.ok()) {
        if (error) *error = statusText(session.status());
        return result;
    }
    const SANE_Device** list = nullptr;
    const SANE_Status st = sane_get_devices(&list, SANE_FALSE);
    if (st != SANE_STATUS_GOOD) {
        if (error) *error = statusText(st);
        return result;
    }
    // The list ends with a null pointer and belongs to SANE, so its texts are copied into QStrings
    // while the session is still open.
    for (int i = 0; list && list[i]; ++i) {
        auto text = [](const char* s) { return QString::fromLocal8Bit(s ? s : ""); };
        result.push_back({text(list[i]->name), text(list[i]->vendor), text(list[i]->model),
                          text(list[i]->type)});
    }
    return result;
}

void SelectSource(const QString& name) {
    // The name is not checked here; a wrong one shows up when AcquireToFile opens the device.
    selected() = name;
}

QString SelectedSource() {
    return selected();
}

AcquireResult AcquireToFile(const QString& path, const Options& options) {
    AcquireResult result;
    // The old file goes first, so that no failure below can leave an earlier picture to be taken
    // for the new one. `result` starts as Failed, which is why the error returns only fill in the
    // text.
    QFile::remove(path);
    Session session;
    if (!session.ok()) {
        result.error = statusText(session.status());
        return result;
    }
    QString name = selected();
    // With no choice made, the first device is looked up afresh for each acquisition and is not
    // stored as the selection.
    if (name.isEmpty()) {
        const SANE_Device** list = nullptr;
        if (sane_get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list && list[0])
            name = QString::fromLocal8Bit(list[0]->name);
        if (name.isEmpty()) {
            result.error = QStringLiteral("No scanner was found.");
            return result;
        }
    }
    Device device(name);
    if (!device.handle()) {
        result.error = statusText(device.status());
        return result;
    }
    SANE_Handle h = device.handle();
    // Options is a map, so they are set in name order, "depth" before "mode", however the caller
    // listed them. The first one refused ends the acquisition.
    for (const auto& [option, value] : options) {
        const QString error = setOption(h, option, value);
        if (!error.isEmpty()) {
            result.error = error;
            return result;
        }
    }

    // The end of an acquisition that the source broke off: cancelled, or its error.
    auto stopped = [&result](SANE_Status st) {
        if (st == SANE_STATUS_CANCELLED)
            result.outcome = AcquireResult::Outcome::Cancelled;
        else
            result.error = statusText(st);
        return result;
    };
    QImage image;
    bool lastFrame = false;
    // Gray and RGB pictures come as one frame, a three-pass scan as separate red, green and blue
    // frames that are merged into the same image. Each frame needs its own sane_start, and its
    // parameters are exact only after that.
    while (!lastFrame) {
        SANE_Status st = sane_start(h);
        if (st != SANE_STATUS_GOOD) return stopped(st);
        SANE_Parameters p;
        st = sane_get_parameters(h, &p);
        if (st != SANE_STATUS_GOOD) return stopped(st);
        // A line holds at least the samples of its pixels: the picture is read from the
        // lines as the parameters state them.
        const long long lineBits = static_cast<long long>(p.pixels_per_line) *
                                   (p.format == SANE_FRAME_RGB ? 3 : 1) * p.depth;
        // This bound keeps sample() within a line. 100 RGB pixels of 8 bits are 2400 bits, so 300
        // bytes pass and 299 are refused; 100 pixels of 1 bit round up to 13 bytes.
        if ((p.depth != 1 && p.depth != 8 && p.depth != 16) || p.pixels_per_line <= 0 ||
            p.bytes_per_line <= 0 || p.pixels_per_line > 65535 ||
            p.bytes_per_line < (lineBits + 7) / 8) {
            result.error =
                QStringLiteral("The scanner delivers a picture this program cannot read.");
            return result;
        }
        std::vector<unsigned char> data;
        std::vector<unsigned char> buffer(64 * 1024);
        int idle = 0;
        for (;;) {
            SANE_Int got = 0;
            st = sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &got);
            // EOF ends this frame only; last_frame decides whether another follows.
            if (st == SANE_STATUS_EOF) break;
            if (st != SANE_STATUS_GOOD) return stopped(st);
            if (got <= 0) {
                // A source that keeps answering with nothing has stopped sending.
                if (++idle > 100000) {
                    result.error = QStringLiteral("The scanner stopped sending the picture.");
                    return result;
                }
                continue;
            }
            idle = 0;
            // A count above the buffer's 65536 bytes is cut down, so the copy never runs past the
            // buffer.
            data.insert(
                data.end(), buffer.begin(),
                buffer.begin() + std::min<SANE_Int>(got, static_cast<SANE_Int>(buffer.size())));
            // A picture beyond 2^31 bytes is not one this program can show.
            if (data.size() > (std::size_t{1} << 31)) {
                result.error = QStringLiteral("The scanned picture is too large.");
                return result;
            }
        }
        // The height comes from the bytes received, not from p.lines, which is -1 when a source
        // can't know it beforehand. An incomplete last line is dropped: 1050 bytes at 100 a line
        // give 10 lines.
        const int lines =
            static_cast<int>(data.size() / static_cast<std::size_t>(p.bytes_per_line));
        if (lines <= 0) {
            result.error = QStringLiteral("The scanner delivered no picture.");
            return result;
        }
        // The first frame fixes the size of the picture. Black makes the colour channels start at
        // 0, for frames that fill in one channel each.
        if (image.isNull()) {
            image = QImage(p.pixels_per_line, lines, QImage::Format_RGB32);
            if (image.isNull()) {
                result.error = QStringLiteral("The scanned picture is too large.");
                return result;
            }
            image.fill(Qt::black);
        }
        // A later frame may differ in size from the first; only the area both share is written.
        const int w = std::min(image.width(), p.pixels_per_line);
        const int hgt = std::min(image.height(), lines);
        for (int y = 0; y < hgt; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                switch (p.format) {
                    case SANE_FRAME_GRAY: {
                        const int v = sample(data, p, y, x);
                        row[x] = qRgb(v, v, v);
                        break;
                    }
                    case SANE_FRAME_RGB:
                        row[x] = qRgb(sample(data, p, y, 3 * x), sample(data, p, y, 3 * x + 1),
                                      sample(data, p, y, 3 * x + 2));
                        break;
                    case SANE_FRAME_RED:
                        // The mask clears just the red byte and keeps the other channels, so
                        // colour frames may come in any order: 0xFF000000 with sample 0x80 becomes
                        // 0xFF800000.
                        row[x] = (row[x] & 0xFF00FFFFu) | (QRgb(sample(data, p, y, x)) << 16);
                        break;
                    case SANE_FRAME_GREEN:
                        row[x] = (row[x] & 0xFFFF00FFu) | (QRgb(sample(data, p, y, x)) << 8);
                        break;
                    case SANE_FRAME_BLUE:
                        row[x] = (row[x] & 0xFFFFFF00u) | QRgb(sample(data, p, y, x));
                        break;
                    default:
                        result.error = QStringLiteral(
                            "The scanner delivers a picture this program cannot read.");
                        return result;
                }
            }
        }
        lastFrame = p.last_frame != SANE_FALSE;
    }
    const QString error = platform::imageio::saveBmp(image, path);
    if (!error.isEmpty()) {
        QFile::remove(path);
        result.error = error;
        return result;
    }
    // Only here, with the file written, does the outcome become Acquired.
    result.outcome = AcquireResult::Outcome::Acquired;
    result.width = image.width();
    result.height = image.height();
    return result;
}

}  // namespace platform::scan

// Scanner backends run their reader in a thread and end it with pthread_cancel after
// switching it to asynchronous cancellation.  A thread cancelled that way inside malloc or
// free leaves the allocator locked, and the next allocation anywhere in the program waits
// for ever.  The program's own definition comes first in the lookup order of every library
// it loads (the build exports it), and keeps cancellation deferred: the reader then ends at
// its next write to the pipe, where it holds no lock.
extern "C" int pthread_setcanceltype(int, int* oldtype) {
    using Next = int (*)(int, int*);
    // RTLD_NEXT finds the definition that this one hides, which still does the work and fills
    // `oldtype`; looking the name up in the normal order could lead back here.
    static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    return next ? next(PTHREAD_CANCEL_DEFERRED, oldtype) : EINVAL;
}
