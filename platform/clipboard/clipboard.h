#pragma once
// The process's clipboard: one for the whole process, whichever library puts or takes (it is
// a shared library of its own, so that the engine library, the web extension and their host
// reach the same one).  It holds the text (format 1), a picture in the bitmap format
// (format 2), and blocks of bytes in numbered formats (a DIB is format 8, its palette 9, a
// metafile picture 3; registerFormat() numbers more from 0xC000 on).  A block keeps the
// bytes its caller put, whatever its number: a block of format 1 or 2 is not read as the
// text or the picture, nor they as blocks.
//
// A host that has a toolkit clipboard (a Qt host: QClipboard) installs a provider that keeps
// the text and the bitmap there; without one they stay inside the process, as the blocks
// always do.  Texts are bytes in the caller's encoding and end at their first zero byte.
// Putting a text replaces everything; putting a bitmap or a block replaces only its kind.
//
// As on the desktop, one owner at a time holds the clipboard open (a Session); meanwhile the
// others can neither open it nor put or take through the functions below.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::clipboard {

// A picture in the bitmap format: rows from the top, pixels 0x00RRGGBB.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // width * height
    bool operator==(const Bitmap&) const = default;
};

// Where the text and the bitmap are kept.
class Provider {
public:
    virtual ~Provider() = default;
    // False when the clipboard could not be opened or written.
    virtual bool setText(std::string_view text) = 0;
    // nullopt when the clipboard could not be opened or holds no text.
    virtual std::optional<std::string> text() = 0;
    // A provider that cannot hold pictures refuses them.
    virtual bool setBitmap(const Bitmap&) { return false; }
    virtual std::optional<Bitmap> bitmap() { return std::nullopt; }
    // Removes the text and the bitmap; a provider that cannot refuses.
    virtual bool clear() { return false; }
};

// The provider in use from now on (nullptr: the buffer inside the process again).  The
// caller keeps it alive while it is installed.
void setProvider(Provider* provider);

// The clipboard held open by one owner for the lifetime of this object.
class Session {
public:
    // The clipboard opened for `owner` (which is only recorded); null while another session
    // holds it open.
    static std::unique_ptr<Session> open(const void* owner);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const void* owner() const { return owner_; }

    // Removes every format.
    void empty();
    // Replaces the clipboard's content by the text; false when that failed (the content is
    // then unchanged).
    bool setText(std::string_view text);
    // The clipboard's text, nullopt when it holds none.
    std::optional<std::string> text() const;
    // Puts a picture on the clipboard; false when that failed or the bitmap is malformed
    // (its pixel count does not match its size).
    bool setBitmap(const Bitmap& bitmap);
    // The clipboard's picture, nullopt when it holds none.
    std::optional<Bitmap> bitmap() const;
    // Replaces the block of `format`; false for numbers below 1.
    bool setData(int format, std::vector<std::uint8_t> bytes);
    // The block of `format`, which stays the clipboard's (valid until the format changes or
    // this session ends); null when there is none.
    const std::vector<std::uint8_t>* data(int format) const;

private:
    explicit Session(const void* owner) : owner_(owner) {}
    const void* owner_;
};

// Each of these opens the clipboard for the one call; they fail (false, nullopt) while a
// session holds it open.
bool setText(std::string_view text);
std::optional<std::string> text();
bool setBitmap(const Bitmap& bitmap);
std::optional<Bitmap> bitmap();

// The number of the clipboard format `name` (compared without regard to case) for the whole
// process: the same number for the same name, numbers from 0xC000 on; 0 for an empty name or
// when all 0x3FFF numbers are taken.
int registerFormat(std::string_view name);

}  // namespace platform::clipboard
