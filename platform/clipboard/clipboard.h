#pragma once
// The process-wide clipboard for the texts the libraries hand to the user and take from
// them.  A host that has a toolkit clipboard (a Qt host: QClipboard) installs a provider
// that reaches it; without one the clipboard is a buffer inside the process.  Texts are
// bytes in the caller's encoding and end at their first zero byte.

#include <optional>
#include <string>
#include <string_view>

namespace platform::clipboard {

class Provider {
public:
    virtual ~Provider() = default;
    // False when the clipboard could not be opened or written.
    virtual bool setText(std::string_view text) = 0;
    // nullopt when the clipboard could not be opened or holds no text.
    virtual std::optional<std::string> text() = 0;
};

// The provider in use from now on (nullptr: the buffer inside the process again).  The
// caller keeps it alive while it is installed.
void setProvider(Provider* provider);

// Replaces the clipboard's content by the text; false when that failed (the content is
// then unchanged).
bool setText(std::string_view text);
// The clipboard's text, nullopt when it holds none.
std::optional<std::string> text();

}  // namespace platform::clipboard
