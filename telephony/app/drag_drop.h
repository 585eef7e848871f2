#pragma once
// File drops from the desktop onto a window: the names of the dropped local files, in the
// order the desktop gives them, and a notice with their number.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

class QWidget;

namespace kalvex {

class TDragDrop : public QObject {
public:
    explicit TDragDrop(QWidget* owner);
    ~TDragDrop() override;

    // Whether the owner takes dropped files.
    void SetActive(bool Active);
    bool Active() const { return active_; }
    void ClearList() { Files.clear(); }

    QStringList Files;
    bool BringToFront = false;
    std::function<void(int NumItems)> OnFilesDropped;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QPointer<QWidget> owner_;
    bool active_ = false;
    bool ownerAcceptedDrops_ = false;
};

}  // namespace kalvex
