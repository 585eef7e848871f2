/*
 * Turns text typed into the panel's boxes into numbers the drawing tools can use. Static helpers
 * parse and check a text without touching any state, and the setters build on them. A setter
 * stores the text first, so after a refusal the box text and the number in use can differ.
 */
#include "imageapp/document/drawing_settings.h"

#include <cmath>

#include "imageapp/document/text_numbers.h"
#include "platform/picturebox/vb_numbers.h"

namespace lumora {

DrawingSettings& drawingSettings() {
    // Built on the first call; later calls return the same object, so a change is seen by every
    // holder of the reference.
    static DrawingSettings settings;
    return settings;
}

double DrawingSettings::leadingNumber(const QString& text) {
    return Val(text);
}

QString DrawingSettings::numberText(const QString& text) {
    return QString::number(leadingNumber(text), 'g', 15);
}

bool DrawingSettings::lineWidthKeyAccepted(const QString& text, int keyAscii) {
    if (keyAscii == 8) return true;
    if (keyAscii < '0' || keyAscii > '9') return false;
    // The key is tried at the end of the text: "5" then "1" reads as 51 and is refused.
    return leadingNumber(text + QChar(keyAscii)) <= kMaxLineWidth;
}

bool DrawingSettings::lineWidthTextAccepted(const QString& text) {
    for (QChar c : text) {
        if (c < '0' || c > '9') return false;
    }
    return leadingNumber(text) <= kMaxLineWidth;
}

int DrawingSettings::setLineWidthText(const QString& text) {
    LineWidthText = text;
    const double w = leadingNumber(text);
    return platform::picturebox::toWholeClamped<std::int16_t>(w + 1);
}

std::optional<int> DrawingSettings::eraserWidthOf(const QString& text) {
    const double w = platform::picturebox::roundHalfEven(leadingNumber(text));
    // Tested after rounding half to even, so "0.5" becomes 0 and is refused, while "1.5" gives 2.
    // The negated form also refuses a NaN.
    if (!(w >= 1 && w <= kMaxEraserWidth)) return std::nullopt;
    return static_cast<int>(w);
}

std::optional<double> DrawingSettings::shadowOffsetOf(const QString& text) {
    const std::optional<double> d = TextNumber(text);
    if (!d || std::fabs(*d) > kMaxShadowOffset) return std::nullopt;
    return d;
}

int DrawingSettings::rgbPartOf(const QString& text) {
    const double v = leadingNumber(text);
    // Limiting before rounding keeps the cast within int range however large the typed number is.
    if (v > 255) return 255;
    if (v < 0) return 0;
    return static_cast<int>(platform::picturebox::roundHalfEven(v));
}

bool DrawingSettings::setEraserWidthText(const QString& text) {
    EraserWidthText = numberText(text);
    const std::optional<int> w = eraserWidthOf(EraserWidthText);
    if (!w) return false;
    EraserWidth = *w;
    return true;
}

bool DrawingSettings::setShadowOffsetText(const QString& text) {
    ShadowOffsetText = text;
    const std::optional<double> d = shadowOffsetOf(text);
    if (!d) return false;
    ShadowOffset = *d;
    return true;
}

}  // namespace lumora
