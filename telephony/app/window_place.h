#pragma once
// The place of a window in its section of the settings file: Top, Left, Width, Height.
// Missing keys keep the window's own place and size.

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

class QWidget;

namespace platform::ini {
class IniFile;
}

namespace kalvex {

// A Left or Top that the settings do not hold.
inline constexpr int kNoPlace = std::numeric_limits<int>::min();

// Where a window goes, given the rectangle it would take with its frame (its place as kept,
// its size) and the rooms of the screens (their available geometries).  A window that lies
// whole inside the screens' rooms taken together stays exactly where it is, also across the
// border of two screens side by side.  Any other moves the least way to lie whole, frame and
// title bar included, on the screen that holds the most of it (the nearest one when none
// does), no larger than that screen's room.
QRect FitFrame(const QRect& Frame, const QList<QRect>& Screens);

void ReadWindowPlace(QWidget& Window, const std::filesystem::path& Settings, const char* Section,
                     bool WithSize = true);
// Gives a window the place and size read from the settings (as Left and Top, the place of
// its frame, as x() and y() give it); kNoPlace as Left or Top, or a Width or Height of 0 or
// less, keeps the window's own.  The place is taken when the window shows, with the size its
// layout gave it, and fitted onto the screens by FitFrame; once the window manager has put
// its frame around it, the place is set again by the frame's true size.
void PlaceWindow(QWidget& Window, int Left, int Top, int Width, int Height);
// Writes the keys that changed, in one write of the file.
void WriteWindowPlace(const QWidget& Window, const std::filesystem::path& Settings,
                      const char* Section, bool WithSize = true);
// The same as part of an update of the file that writes more (inside an IniFile::Update).
void WriteWindowPlace(const QWidget& Window, platform::ini::IniFile& Ini, const char* Section,
                      bool WithSize = true);
// Writes a key unless it holds the value already (a write outside an IniFile::Update
// rewrites the file; inside one, a section whose keys all hold their values is not written).
void WriteChanged(platform::ini::IniFile& Ini, const char* Section, const std::string& Key,
                  const std::string& Value);
void WriteChanged(platform::ini::IniFile& Ini, const char* Section, const std::string& Key,
                  int Value);

// Keeps what a window remembers (its place and size, and what Changed is called for, such
// as its columns' widths) in the settings file as it changes: Save runs kDelayMs after the
// last change, so that the moves of one drag are written once, and an end that writes
// nothing (the display gone, the process killed) finds them written.
class TPlaceKeeper : public QObject {
public:
    static constexpr int kDelayMs = 250;
    // Watches the window's moves and sizes; a child of the window.
    TPlaceKeeper(QWidget& Window, std::function<void()> Save);
    void Changed();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::function<void()> save_;
    QTimer timer_;
};

// The hint of a number in the phone book, call log and contacts lists: its digits formatted
// by area code, then a line break and "(" place ")" when the place is known.
QString NumberHint(const QString& Number);

}  // namespace kalvex
