#pragma once
// The process-wide clipboard for the texts and pictures the programs hand to the user and
// take from them.  A host that has a toolkit clipboard (a Qt host: QClipboard) installs a
// provider that reaches it; without one the clipboard is a buffer inside the process.
// Texts are bytes in the caller's encoding and end at their first zero byte.  A text and a
// bitmap are two formats of one clipboard: putting a text replaces everything, putting a
// bitmap replaces only the bitmap.

#include <cstdint>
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
};

// The provider in use from now on (nullptr: the buffer inside the process again).  The
// caller keeps it alive while it is installed.
void setProvider(Provider* provider);

// Replaces the clipboard's content by the text; false when that failed (the content is
// then unchanged).
bool setText(std::string_view text);
// The clipboard's text, nullopt when it holds none.
std::optional<std::string> text();

// Puts a picture on the clipboard; false when that failed or the bitmap is malformed (its
// pixel count does not match its size).
bool setBitmap(const Bitmap& bitmap);
// The clipboard's picture, nullopt when it holds none.
std::optional<Bitmap> bitmap();

}  // namespace platform::clipboard
