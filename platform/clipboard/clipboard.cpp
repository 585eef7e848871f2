#include "platform/clipboard/clipboard.h"

#include <algorithm>

namespace platform::clipboard {
namespace {

class ProcessClipboard : public Provider {
public:
    bool setText(std::string_view text) override {
        text_ = std::string(text.substr(0, text.find('\0')));
        bitmap_.reset();
        return true;
    }
    std::optional<std::string> text() override { return text_; }
    bool setBitmap(const Bitmap& bitmap) override {
        bitmap_ = bitmap;
        return true;
    }
    std::optional<Bitmap> bitmap() override { return bitmap_; }

private:
    std::optional<std::string> text_;
    std::optional<Bitmap> bitmap_;
};

ProcessClipboard& processClipboard() {
    static ProcessClipboard clipboard;
    return clipboard;
}

Provider* current = nullptr;

Provider& provider() {
    return current != nullptr ? *current : processClipboard();
}

}  // namespace

void setProvider(Provider* p) {
    current = p;
}

bool setText(std::string_view text) {
    return provider().setText(text.substr(0, text.find('\0')));
}

std::optional<std::string> text() {
    std::optional<std::string> result = provider().text();
    if (result) result->resize(std::min(result->size(), result->find('\0')));
    return result;
}

bool setBitmap(const Bitmap& bitmap) {
    if (bitmap.width < 0 || bitmap.height < 0 ||
        bitmap.pixels.size() !=
            static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height))
        return false;
    return provider().setBitmap(bitmap);
}

std::optional<Bitmap> bitmap() {
    return provider().bitmap();
}

}  // namespace platform::clipboard
