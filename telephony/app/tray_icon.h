#pragma once
// The tray icon: the program's icon in the desktop's notification area with its tip, its
// clicks and its menu; while the program is minimised its window leaves the task bar.
// The icon shows exactly when Active and either SeparateIcon or the window is minimised.
// Without a notification area it only hides and shows the window.

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <functional>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace kalvex {

class TTrayIcon : public QObject {
public:
    // `window` is the program's main window; `trayAvailable` overrides the desktop's answer.
    explicit TTrayIcon(QWidget* window, int trayAvailable = -1);
    ~TTrayIcon() override;

    void SetActive(bool Active);
    bool Active() const { return active_; }
    void SetSeparateIcon(bool Separate);
    bool SeparateIcon() const { return separate_; }
    // The tip: at most 63 characters.
    void SetHint(const QString& Hint);
    QString Tip() const { return tip_; }
    void SetIcon(const QIcon& Icon);
    // Whether the icon is in the notification area now.
    bool IconShown() const { return shown_; }
    bool TrayAvailable() const { return tray_ != nullptr; }

    // What the icon's clicks and the window's state changes do.
    void Click();
    void DblClick();
    void RightClick(QPoint at);
    void Minimized();
    void Restored();

    QMenu* PopupMenu = nullptr;
    std::function<void()> OnClick, OnDblClick, OnMinimize, OnRestore;
    std::function<void(QPoint)> OnRightClick;
    // Whether the menu was shown by the last right click (for tests: not opened there).
    bool MenuShown = false;
    bool ShowMenus = true;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void AddIcon();
    void RemoveIcon();
    QPointer<QWidget> window_;
    QSystemTrayIcon* tray_ = nullptr;
    bool active_ = false, separate_ = false, minimized_ = false, shown_ = false;
    QString tip_;
};

}  // namespace kalvex
