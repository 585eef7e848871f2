#include "platform/clipboard/clipboard.h"

#include <algorithm>

namespace platform::clipboard {
namespace {

class ProcessClipboard : public Provider {
public:
    bool setText(std::string_view text) override {
        text_ = std::string(text.substr(0, text.find('\0')));
        return true;
    }
    std::optional<std::string> text() override { return text_; }

private:
    std::optional<std::string> text_;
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

}  // namespace platform::clipboard
