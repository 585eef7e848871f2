/*
 * Keeps a notification area icon in step with a window's minimised state. The constructor puts an
 * event filter on the window; a change of its state runs Minimized or Restored, which hide or show
 * the window and add or remove the icon. SetActive and SetSeparateIcon decide from the same flags
 * whether the icon shows. Clicks go out through callbacks, which may be left empty.
 */
#include "telephony/app/tray_icon.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace kalvex {

TTrayIcon::TTrayIcon(QWidget* window, int trayAvailable) : QObject(window), window_(window) {
    // A negative value asks the desktop, 0 means no icon and any other value means one; tray_
    // stays null when there is none.
    const bool available =
        trayAvailable < 0 ? QSystemTrayIcon::isSystemTrayAvailable() : trayAvailable != 0;
    if (available) {
        tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger) Click();
            if (r == QSystemTrayIcon::DoubleClick) DblClick();
            if (r == QSystemTrayIcon::Context) RightClick(QCursor::pos());
        });
    }
    SetHint(QString());
    if (window_) {
        window_->installEventFilter(this);
        minimized_ = window_->isMinimized();
    }
}

TTrayIcon::~TTrayIcon() {
    if (active_) RemoveIcon();
}

void TTrayIcon::AddIcon() {
    if (!active_ || !tray_ || shown_) return;
    tray_->show();
    shown_ = true;
}

void TTrayIcon::RemoveIcon() {
    if (!tray_) return;
    tray_->hide();
    shown_ = false;
}

void TTrayIcon::SetActive(bool Active) {
    active_ = Active;
    if (active_ && (minimized_ || separate_))
        AddIcon();
    else
        RemoveIcon();
}

void TTrayIcon::SetSeparateIcon(bool Separate) {
    separate_ = Separate;
    // Turned off while the window is minimised, the icon stays, since the window may be hidden
    // from the task bar then.
    if (!separate_ && active_ && !minimized_) RemoveIcon();
    if (separate_ && active_) AddIcon();
}

void TTrayIcon::SetHint(const QString& Hint) {
    tip_ = Hint.isEmpty() ? QApplication::applicationName() : Hint;
    tip_ = tip_.left(63);
    if (tray_) tray_->setToolTip(tip_);
}

void TTrayIcon::SetIcon(const QIcon& Icon) {
    if (tray_) tray_->setIcon(Icon);
}

void TTrayIcon::Click() {
    if (OnClick) OnClick();
}

void TTrayIcon::DblClick() {
    if (OnDblClick) OnDblClick();
}

void TTrayIcon::RightClick(QPoint at) {
    MenuShown = false;
    if (PopupMenu && (separate_ || !window_ || !window_->isVisible())) {
        MenuShown = true;
        // With ShowMenus off the menu stays closed, yet MenuShown tells that it was due.
        if (ShowMenus) PopupMenu->popup(at);
    }
    if (OnRightClick) OnRightClick(at);
}

void TTrayIcon::Minimized() {
    if (active_ && window_) {
        window_->hide();  // leaves the task bar
        AddIcon();
    }
    // Noted even while inactive, so that a later SetActive(true) adds the icon.
    minimized_ = true;
    if (OnMinimize) OnMinimize();
}

void TTrayIcon::Restored() {
    if (active_ && window_) {
        window_->showNormal();
        if (!separate_) RemoveIcon();
    }
    if (OnRestore) OnRestore();
    minimized_ = false;
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* e) {
    if (watched == window_ && e->type() == QEvent::WindowStateChange) {
        // Comparing with minimized_ leaves out changes such as normal to maximised, which arrive
        // as the same event type.
        const bool now = window_->isMinimized();
        if (now && !minimized_) Minimized();
        else if (!now && minimized_) Restored();
    }
    return QObject::eventFilter(watched, e);
}

}  // namespace kalvex
