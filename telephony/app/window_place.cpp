#include "telephony/app/window_place.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/ini/ini_file.h"
#include "telephony/app/number_parts.h"

namespace kalvex {

void PlaceWindow(QWidget& Window, int Left, int Top, int Width, int Height) {
    const bool sized = Width > 0 && Height > 0;
    const bool moved = Left >= 0 && Top >= 0;
    // A place kept from a larger screen, or from one that is gone, would leave the window
    // where it cannot be seen or reached: it comes onto the screen, as large as that at most.
    QPoint at = moved ? QPoint(Left, Top) : Window.pos();
    const QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = Window.screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    if (sized) Window.resize(room.isEmpty() ? QSize(Width, Height) : QSize(Width, Height).boundedTo(room.size()));
    if (!moved) return;
    if (!room.isEmpty()) {
        // (a window that its least size keeps larger than the screen shows its top left)
        at.setX(std::max(room.left(), std::min(at.x(), room.left() + room.width() - Window.width())));
        at.setY(std::max(room.top(), std::min(at.y(), room.top() + room.height() - Window.height())));
    }
    Window.move(at);
}

void ReadWindowPlace(QWidget& Window, const std::filesystem::path& Settings, const char* Section,
                     bool WithSize) {
    if (Settings.empty()) return;
    platform::ini::IniFile ini(Settings);
    const int top = ini.readInteger(Section, "Top", -1);
    const int left = ini.readInteger(Section, "Left", -1);
    const int width = WithSize ? ini.readInteger(Section, "Width", -1) : -1;
    const int height = WithSize ? ini.readInteger(Section, "Height", -1) : -1;
    PlaceWindow(Window, left, top, width, height);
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
