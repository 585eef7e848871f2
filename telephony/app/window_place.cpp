#include "telephony/app/window_place.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QRegion>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "platform/ini/ini_file.h"
#include "telephony/app/number_parts.h"

namespace kalvex {

QRect FitFrame(const QRect& Frame, const QList<QRect>& Screens) {
    QRegion room;
    for (const QRect& r : Screens) room += r;
    if (room.isEmpty() || QRegion(Frame).subtracted(room).isEmpty()) return Frame;
    // The screen that holds the most of the window, else the nearest one.
    const QRect* best = nullptr;
    long long bestArea = -1, bestDistance = 0;
    for (const QRect& r : Screens) {
        if (r.isEmpty()) continue;
        const QRect common = r.intersected(Frame);
        const long long area = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
        const long long dx = std::max({0LL, 0LL + r.left() - Frame.right(), 0LL + Frame.left() - r.right()});
        const long long dy = std::max({0LL, 0LL + r.top() - Frame.bottom(), 0LL + Frame.top() - r.bottom()});
        const long long distance = dx * dx + dy * dy;
        if (!best || area > bestArea || (area == 0 && bestArea == 0 && distance < bestDistance)) {
            best = &r;
            bestArea = area;
            bestDistance = distance;
        }
    }
    const QSize size = Frame.size().boundedTo(best->size());
    const int x = std::clamp(Frame.x(), best->left(), best->left() + best->width() - size.width());
    const int y = std::clamp(Frame.y(), best->top(), best->top() + best->height() - size.height());
    return QRect(QPoint(x, y), size);
}

namespace {

QList<QRect> ScreenRooms() {
    QList<QRect> rooms;
    for (const QScreen* s : QGuiApplication::screens()) rooms << s->availableGeometry();
    return rooms;
}

// The frame of a window as the platform knows it; before the window manager has framed it,
// that of another framed window of the program (they look alike), else none.
QMargins FrameOf(const QWidget& Window, bool* known = nullptr) {
    if (const QWindow* w = Window.windowHandle(); w && !w->frameMargins().isNull()) {
        if (known) *known = true;
        return w->frameMargins();
    }
    if (known) *known = false;
    for (const QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && !w->frameMargins().isNull() &&
            w->flags().testFlag(Qt::FramelessWindowHint) == false)
            return w->frameMargins();
    return {};
}

// Takes a window's place when it shows (its layout has given it its size by then), and sets
// it again by the true frame once the window manager has framed the window.
class TPlacer : public QObject {
public:
    TPlacer(QWidget& Window, bool Moved, QPoint At)
        : QObject(&Window), window_(Window), moved_(Moved), at_(At) {
        setObjectName(Name());
        Window.installEventFilter(this);
        if (Window.isVisible()) Fit(true);
    }

    static QString Name() { return QStringLiteral("kalvex-window-placer"); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != &window_) return false;
        switch (e->type()) {
        case QEvent::Show:
            Fit(false);
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::WindowActivate:
            if (waitsForFrame_) Fit(true);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Fit(bool framedOnly) {
        bool known = false;
        const QMargins frame = FrameOf(window_, &known);
        if (framedOnly && !known) return;
        waitsForFrame_ = !known;
        if (!moved_ && !framedOnly) {
            // Its own place: the window manager chooses it; only the size is bounded.
            const QRect fit = FitFrame(QRect(QPoint(), window_.size().grownBy(frame)), ScreenRooms());
            const QSize client = fit.size().shrunkBy(frame);
            if (client != window_.size()) window_.resize(client);
            return;
        }
        const QPoint at = moved_ ? at_ : window_.frameGeometry().topLeft();
        const QRect fit = FitFrame(QRect(at, window_.size().grownBy(frame)), ScreenRooms());
        const QSize client = fit.size().shrunkBy(frame);
        if (client != window_.size()) window_.resize(client);
        if (!known) {
            // The platform places the frame where it can; the true frame sets it again.
            if (QWindow* w = window_.windowHandle())
                w->setFramePosition(fit.topLeft());
            else
                window_.move(fit.topLeft());
        } else if (window_.frameGeometry().topLeft() != fit.topLeft()) {
            window_.move(fit.topLeft());
        }
        if (known) {
            // Placed: from now on the window is where the user puts it.
            window_.removeEventFilter(this);
            deleteLater();
        }
    }

    QWidget& window_;
    bool moved_;
    QPoint at_;
    bool waitsForFrame_ = false;
};

// Values from a damaged or foreign settings file stay where rectangles can hold them.
int Bounded(int v) { return std::clamp(v, -1000000, 1000000); }

}  // namespace

void PlaceWindow(QWidget& Window, int Left, int Top, int Width, int Height) {
    if (Width > 0 && Height > 0) Window.resize(std::min(Width, 1000000), std::min(Height, 1000000));
    const bool moved = Left != kNoPlace && Top != kNoPlace;
    const QPoint at(moved ? Bounded(Left) : 0, moved ? Bounded(Top) : 0);
    // A window of the platform exists from its first show on: until then its place is that of
    // its frame, and the platform puts the frame there.
    if (moved && !Window.testAttribute(Qt::WA_WState_Created)) Window.move(at);
    for (QObject* old : Window.findChildren<QObject*>(TPlacer::Name(), Qt::FindDirectChildrenOnly))
        delete old;
    new TPlacer(Window, moved, at);
}

void ReadWindowPlace(QWidget& Window, const std::filesystem::path& Settings, const char* Section,
                     bool WithSize) {
    if (Settings.empty()) return;
    platform::ini::IniFile ini(Settings);
    const int top = ini.readInteger(Section, "Top", kNoPlace);
    const int left = ini.readInteger(Section, "Left", kNoPlace);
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
