/*
 * Hands out picture-sized bitmaps from two places: one image kept ready and one being filled on a
 * pool thread. give and prepare fill these places, take empties them, and copyOf draws its
 * destination from take. The reserve itself has no lock; the mutex in Making guards only the
 * hand-over from the worker.
 */
#include "imageapp/document/bitmap_reserve.h"

#include <QtCore/QThreadPool>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace lumora::BitmapReserve {

namespace {

constexpr QImage::Format kFormat = QImage::Format_RGB32;

// A bitmap being made on a worker.
struct Making {
    QSize size;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QImage bitmap;
};

struct Reserve {
    QImage kept;
    std::shared_ptr<Making> making;
};

Reserve& reserve() {
    static Reserve instance;
    return instance;
}

bool fits(const QImage& bitmap, QSize size) {
    return !bitmap.isNull() && bitmap.size() == size && bitmap.format() == kFormat;
}

}  // namespace

void give(QImage bitmap) {
    // Callers must move their image in: a copy left behind makes isDetached false, and the bitmap
    // is dropped.
    if (bitmap.isNull() || bitmap.format() != kFormat || !bitmap.isDetached()) return;
    reserve().kept = std::move(bitmap);
}

void prepare(QSize size) {
    Reserve& r = reserve();
    if (size.isEmpty() || fits(r.kept, size)) return;
    // A finished bitmap nobody has taken still counts here, since making stays set until take or
    // clear.
    if (r.making && r.making->size == size) return;
    r.kept = QImage();
    auto making = std::make_shared<Making>();
    making->size = size;
    // An earlier worker still holds its own reference to its Making, so replacing the pointer here
    // cannot free it mid-fill.
    r.making = making;
    QThreadPool::globalInstance()->start([making] {
        QImage bitmap(making->size, kFormat);
        // Every page touched here, so that the command that takes it does not.
        if (!bitmap.isNull())
            std::memset(bitmap.bits(), 0, static_cast<std::size_t>(bitmap.sizeInBytes()));
        // Locked only after the slow fill, so that busy() does not block for its length.
        const std::lock_guard lock(making->mutex);
        making->bitmap = std::move(bitmap);
        making->finished = true;
        making->done.notify_all();
    });
}

QImage take(QSize size) {
    Reserve& r = reserve();
    if (fits(r.kept, size)) return std::exchange(r.kept, QImage());
    if (r.making && r.making->size == size) {
        const std::shared_ptr<Making> making = std::exchange(r.making, nullptr);
        std::unique_lock lock(making->mutex);
        making->done.wait(lock, [&making] { return making->finished; });
        // If the worker's allocation failed, the bitmap is null and a plain allocation is tried
        // below.
        if (fits(making->bitmap, size)) return std::exchange(making->bitmap, QImage());
    }
    if (size.isEmpty()) return QImage();
    return QImage(size, kFormat);
}

bool busy() {
    Reserve& r = reserve();
    if (!r.making) return false;
    const std::lock_guard lock(r.making->mutex);
    return !r.making->finished;
}

void clear() {
    reserve().kept = QImage();
    reserve().making.reset();
}

QImage copyOf(const QImage& source) {
    if (source.format() != kFormat) return source.copy();
    QImage copy = take(source.size());
    // One memcpy takes the rows with their padding, so both strides must be equal.
    if (copy.isNull() || copy.bytesPerLine() != source.bytesPerLine()) return source.copy();
    std::memcpy(copy.bits(), source.constBits(), static_cast<std::size_t>(source.sizeInBytes()));
    return copy;
}

}  // namespace lumora::BitmapReserve
