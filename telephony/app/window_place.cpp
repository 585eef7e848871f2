#include "telephony/app/window_place.h"

#include <QEvent>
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

void WriteWindowPlace(const QWidget& Window, platform::ini::IniFile& Ini, const char* Section,
                      bool WithSize) {
    WriteChanged(Ini, Section, "Top", Window.y());
    WriteChanged(Ini, Section, "Left", Window.x());
    if (!WithSize) return;
    WriteChanged(Ini, Section, "Width", Window.width());
    WriteChanged(Ini, Section, "Height", Window.height());
}

void WriteWindowPlace(const QWidget& Window, const std::filesystem::path& Settings,
                      const char* Section, bool WithSize) {
    if (Settings.empty()) return;
    platform::ini::IniFile ini(Settings);
    const platform::ini::IniFile::Update update(ini);
    WriteWindowPlace(Window, ini, Section, WithSize);
}

void WriteChanged(platform::ini::IniFile& Ini, const char* Section, const std::string& Key,
                  const std::string& Value) {
    if (Ini.valueExists(Section, Key) && Ini.readString(Section, Key, {}) == Value) return;
    Ini.writeString(Section, Key, Value);
}

void WriteChanged(platform::ini::IniFile& Ini, const char* Section, const std::string& Key,
                  int Value) {
    WriteChanged(Ini, Section, Key, std::to_string(Value));
}

TPlaceKeeper::TPlaceKeeper(QWidget& Window, std::function<void()> Save)
    : QObject(&Window), save_(std::move(Save)) {
    timer_.setSingleShot(true);
    timer_.setInterval(kDelayMs);
    connect(&timer_, &QTimer::timeout, this, [this] { save_(); });
    Window.installEventFilter(this);
}

void TPlaceKeeper::Changed() {
    timer_.start();
}

bool TPlaceKeeper::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Move || e->type() == QEvent::Resize ||
        e->type() == QEvent::WindowStateChange)
        Changed();
    return QObject::eventFilter(watched, e);
}

QString NumberHint(const QString& Number) {
    QString formatted, place;
    FormatAreaNumber(DigitsOnly(Number), formatted, place);
    return place.isEmpty() ? formatted : formatted + QStringLiteral("\n(") + place + u')';
}

}  // namespace kalvex
