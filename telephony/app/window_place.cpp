#include "telephony/app/window_place.h"

#include <QWidget>

#include "platform/ini/ini_file.h"
#include "telephony/app/number_parts.h"

namespace kalvex {

void ReadWindowPlace(QWidget& Window, const std::filesystem::path& Settings, const char* Section,
                     bool WithSize) {
    if (Settings.empty()) return;
    platform::ini::IniFile ini(Settings);
    const int top = ini.readInteger(Section, "Top", -1);
    const int left = ini.readInteger(Section, "Left", -1);
    if (WithSize) {
        const int width = ini.readInteger(Section, "Width", -1);
        const int height = ini.readInteger(Section, "Height", -1);
        if (width > 0 && height > 0) Window.resize(width, height);
    }
    if (top >= 0 && left >= 0) Window.move(left, top);
}

void WriteWindowPlace(const QWidget& Window, const std::filesystem::path& Settings,
                      const char* Section, bool WithSize) {
    if (Settings.empty()) return;
    platform::ini::IniFile ini(Settings);
    ini.writeInteger(Section, "Top", Window.y());
    ini.writeInteger(Section, "Left", Window.x());
    if (!WithSize) return;
    ini.writeInteger(Section, "Width", Window.width());
    ini.writeInteger(Section, "Height", Window.height());
}

QString NumberHint(const QString& Number) {
    QString formatted, place;
    FormatAreaNumber(DigitsOnly(Number), formatted, place);
    return place.isEmpty() ? formatted : formatted + QStringLiteral("\n(") + place + u')';
}

}  // namespace kalvex
