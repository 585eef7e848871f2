#pragma once
// The desktop's clipboard (QClipboard) as the provider of the process-wide clipboard, so
// that what the program copies reaches other programs.

#include "platform/clipboard/clipboard.h"

namespace lumora {

class QtClipboard : public platform::clipboard::Provider {
public:
    bool setText(std::string_view text) override;
    std::optional<std::string> text() override;
    bool setBitmap(const platform::clipboard::Bitmap& bitmap) override;
    std::optional<platform::clipboard::Bitmap> bitmap() override;

    // Installs one QtClipboard for the rest of the run (a QGuiApplication must exist).
    static void install();
};

}  // namespace lumora
