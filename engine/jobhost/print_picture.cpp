/*
 * Fetches the bytes of a picture from a file or a table's blob field and draws them into a
 * rectangle of a device context. The readers answer any failure with an empty vector, which
 * DrawPicture turns into false, so a caller can pass their result straight on. What the data is
 * gets decided by its leading bytes, not by a file name: metafiles are played, everything else is
 * decoded to pixels and stretched. A blob may hold just a file name, and then ReadPictureBlob ends
 * in ReadPictureFile.
 */
#include "engine/jobhost/print_picture.h"

#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <iterator>
#include <new>

#include "engine/include/vortelle.h"
#include "platform/fs/path_mapping.h"
#include "platform/fs/regular_file.h"
#include "platform/gdi/metafile.h"
#include "platform/imageio/image_io.h"
#include "platform/text/cp1252.h"

namespace jobhost {

namespace {

namespace fs = std::filesystem;
using platform::gdi::Dc;
using platform::gdi::Image;
using platform::gdi::Rect;

bool startsWith(const std::vector<std::uint8_t>& data, std::initializer_list<std::uint8_t> bytes) {
    if (data.size() < bytes.size()) return false;
    std::size_t i = 0;
    for (const std::uint8_t b : bytes) {
        if (data[i++] != b) return false;
    }
    return true;
}

// A metafile begins with the key of the placeable header, or directly with the standard header:
// type 1 or 2, then a header size of 9 words, both little-endian.
bool isMetafile(const std::vector<std::uint8_t>& data) {
    return startsWith(data, {0xD7, 0xCD, 0xC6, 0x9A}) || startsWith(data, {1, 0, 9, 0}) ||
           startsWith(data, {2, 0, 9, 0});
}

// PNG and TIFF, which the image program's loader does not read, through Qt's readers.
const char* qtOnlyFormat(const std::vector<std::uint8_t>& data) {
    if (startsWith(data, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "png";
    if (startsWith(data, {'I', 'I', 42, 0}) || startsWith(data, {'M', 'M', 0, 42})) return "tiff";
    return nullptr;
}

QImage decodeRaster(const std::vector<std::uint8_t>& data) {
    // The byte array borrows the vector's buffer without copying, so it must not outlive data.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                                     static_cast<qsizetype>(data.size()));
    const char* format = qtOnlyFormat(data);
    const auto loaded = format != nullptr ? platform::imageio::loadQtImageData(bytes, format)
                                          : platform::imageio::loadImageData(bytes, platform::imageio::formatOf(bytes));
    return loaded.ok() ? loaded.image : QImage();
}

// The pixels top-down as 0xAARRGGBB, transparent parts laid over white paper.
bool toImage(const QImage& picture, Image& out) {
    // This format keeps colour not premultiplied by alpha, as the blend below needs. A picture
    // that failed to decode is null and stays null here.
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull()) return false;
    out.width = argb.width();
    out.height = argb.height();
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(argb.constScanLine(y));
        for (int x = 0; x < out.width; ++x) {
            const std::uint32_t p = row[x];
            const std::uint32_t a = p >> 24;
            std::uint32_t rgb = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const std::uint32_t c = (p >> shift) & 0xFF;
                // Blends over white, with 127 added to round to nearest: black at alpha 128 gives
                // (0 + 255 * 127 + 127) / 255 = 127, alpha 0 gives 255, and alpha 255 leaves c as
                // it is.
                rgb |= ((c * a + 255 * (255 - a) + 127) / 255) << shift;
            }
            out.pixels[static_cast<std::size_t>(y) * out.width + x] = 0xFF000000u | rgb;
        }
    }
    return true;
}

std::vector<std::uint8_t> readFile(const fs::path& path) {
    struct stat st = {};
    const int fd = platform::fs::openRegularFile(path, O_RDONLY, &st);
    if (fd < 0) return {};
    // Holds the descriptor only for its deleter, which closes it on each way out, also when the
    // vector below cannot be allocated.
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
    if (st.st_size <= 0 || static_cast<std::uintmax_t>(st.st_size) > kMaxPictureBytes) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};  // (cut short meanwhile)
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// The folder of the table's relation, or the working directory.
fs::path relationFolder(std::int8_t table) {
    std::array<char, 4096> dir{};
    const int16_t rltn = RynTableGetRltnHdl(table);
    // Without a relation handle, or with an empty folder name, the working directory is used
    // instead.
    if (rltn > 0 && RynRltnGetDir(static_cast<uint8_t>(rltn), dir.data(), dir.size()) == 0 && dir[0] != '\0') {
        return fs::path(platform::text::cp1252ToUtf8(dir.data()));
    }
    std::error_code ec;
    return fs::current_path(ec);
}

}  // namespace

bool DrawPicture(Dc& dc, const std::vector<std::uint8_t>& data, const Rect& target) {
    if (data.empty() || target.right <= target.left || target.bottom <= target.top) return false;
    try {
        if (isMetafile(data)) {
            // A metafile plays into a rectangle of the device: the page's origin moves it too.
            platform::gdi::Point corners[2] = {{target.left, target.top}, {target.right, target.bottom}};
            dc.lpToDp(corners, 2);
            const Rect device{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
            return platform::gdi::wmf::playMetafile(dc, data.data(), data.size(), device);
        }
        Image image;
        if (!toImage(decodeRaster(data), image)) return false;
        return dc.stretchImage(target, image, 0, 0, image.width, image.height);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::vector<std::uint8_t> ReadPictureFile(const std::string& name, const fs::path& base) {
    if (name.empty()) return {};
    const auto path = platform::fs::resolveStoredPath(platform::text::cp1252ToUtf8(name), base, false);
    return path ? readFile(*path) : std::vector<std::uint8_t>();
}

std::vector<std::uint8_t> ReadPictureBlob(std::int8_t table, const char* field) {
    std::vector<std::uint8_t> blob;
    const int32_t length = RynTableInitGetBlob(table, field != nullptr ? field : "");
    // The first two bytes are the kind, not picture data: hence the 2 added to the limit, and
    // nothing to read in a blob of 2 bytes or less.
    if (length > 2 && static_cast<std::uintmax_t>(length) <= kMaxPictureBytes + 2) {
        blob.resize(static_cast<std::size_t>(length));
        std::size_t have = 0;
        while (have < blob.size()) {
            // The count comes back as a signed 16-bit number, so a block is at most 32767 bytes:
            // 70000 bytes take requests of 32767, 32767 and 4466 when each is filled.
            const uint16_t want = static_cast<uint16_t>(std::min<std::size_t>(blob.size() - have, 32767));
            const int16_t got = RynTableGetBlobBlock(blob.data() + have, want);
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        blob.resize(have);
    }
    // Runs whatever the length was, so that each blob read that was begun is also ended.
    RynTableDoneGetBlob();
    if (blob.size() < 2) return {};
    const unsigned kind = blob[0] | blob[1] << 8;
    // An even kind means that the picture itself follows, an odd one that a file is named.
    if (kind % 2 == 0) return {blob.begin() + 2, blob.end()};
    // A reference: the name's length, then the name, ended by a zero byte.
    if (blob.size() < 4) return {};
    // The stored length is capped by the bytes really there: a 6-byte blob that claims 10 gives a
    // name of 2.
    const std::size_t size = std::min<std::size_t>(blob[2] | blob[3] << 8, blob.size() - 4);
    std::string name(reinterpret_cast<const char*>(blob.data() + 4), size);
    name = name.substr(0, name.find('\0'));
    return ReadPictureFile(name, relationFolder(table));
}

}  // namespace jobhost
