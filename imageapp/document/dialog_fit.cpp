#include "imageapp/document/dialog_fit.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>

#include "platform/events/event_wait.h"

namespace lumora {

namespace {
// Icon, three buttons and the frame's borders, as common window managers draw them.
constexpr int kFrameRoom = 140;
// The frame that window managers add around a window: borders, and the title bar on top.
constexpr int kFrameBorder = 8;
constexpr int kFrameTitle = 32;
// A run of characters this long gets places to break.
constexpr int kLongWord = 24;
}  // namespace

int captionWidth(const QString& caption) {
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    // Title fonts run a little larger than the dialog font.
    const int text = static_cast<int>(std::ceil(metrics.horizontalAdvance(caption) * 1.15));
    return text + kFrameRoom;
}

void fitCaption(QWidget* dialog) {
    if (!dialog) return;
    if (QLayout* layout = dialog->layout()) layout->activate();
    const int need =
        std::max(dialog->minimumSizeHint().width(), captionWidth(dialog->windowTitle()));
    if (dialog->minimumWidth() < need) dialog->setMinimumWidth(need);
    if (dialog->width() < need) dialog->resize(need, dialog->height());
    keepOnScreen(dialog);
}

void keepOnScreen(QWidget* window) {
    if (!window) return;
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize most(std::max(1, area.width() - 2 * kFrameBorder),
                     std::max(1, area.height() - kFrameTitle - kFrameBorder));
    window->setMaximumSize(window->maximumSize().boundedTo(most));
    if (window->minimumWidth() > most.width()) window->setMinimumWidth(most.width());
    if (window->minimumHeight() > most.height()) window->setMinimumHeight(most.height());
    if (window->width() > most.width() || window->height() > most.height())
        window->resize(window->size().boundedTo(most));
    if (window->isWindow() && window->testAttribute(Qt::WA_Moved)) {
        QPoint at = window->pos();
        at.setX(std::clamp(at.x(), area.left(), area.right() + 1 - window->width() - 2 * kFrameBorder));
        at.setY(std::clamp(at.y(), area.top(),
                           area.bottom() + 1 - window->height() - kFrameTitle - kFrameBorder));
        window->move(at);
    }
}

void showAndWaitUntilMapped(QWidget* window, int limitMs) {
    window->show();
    const QWindow* handle = window->windowHandle();
    platform::events::WaitUntil([&] { return !handle || handle->isExposed(); }, limitMs);
    window->repaint();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QString wrappable(const QString& text) {
    static const QString kSeparators = QStringLiteral("/\\_-.,;:");
    QString out;
    out.reserve(text.size() + text.size() / 8);
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i].isSpace()) {
            out += text[i++];
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !text[end].isSpace()) ++end;
        if (end - i < kLongWord) {
            out += text.mid(i, end - i);
        } else {
            // A long name: a place to break after each separator, and at the latest after
            // every kLongWord characters.
            int run = 0;
            for (qsizetype k = i; k < end; ++k) {
                out += text[k];
                ++run;
                if (k + 1 < end && (run >= kLongWord || kSeparators.contains(text[k]))) {
                    out += QChar(0x200B);
                    run = 0;
                }
            }
        }
        i = end;
    }
    return out;
}

}  // namespace lumora
