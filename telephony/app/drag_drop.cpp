/*
 * Watches the owner's drag events through an event filter, so the owner needs no code for them. A
 * drag is taken only while active and when it carries a local file. The drop fills Files anew
 * before OnFilesDropped gets their number.
 */
#include "telephony/app/drag_drop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace kalvex {
namespace {

bool HasLocalFiles(const QMimeData* m) {
    for (const QUrl& u : m->urls())
        if (u.isLocalFile()) return true;
    return false;
}

}  // namespace

TDragDrop::TDragDrop(QWidget* owner) : QObject(owner), owner_(owner) {
    if (!owner_) return;
    ownerAcceptedDrops_ = owner_->acceptDrops();
    owner_->installEventFilter(this);
    SetActive(false);
}

TDragDrop::~TDragDrop() {
    // When the owner deletes this object as its child, owner_ is already null and there is nothing
    // to restore.
    if (!owner_) return;
    owner_->removeEventFilter(this);
    owner_->setAcceptDrops(ownerAcceptedDrops_);
}

void TDragDrop::SetActive(bool Active) {
    active_ = Active;
    // An owner that took drops before goes on getting them while this is inactive.
    if (owner_) owner_->setAcceptDrops(Active || ownerAcceptedDrops_);
}

bool TDragDrop::eventFilter(QObject* watched, QEvent* e) {
    if (watched != owner_) return false;
    if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
        auto* d = static_cast<QDropEvent*>(e);
        if (active_ && HasLocalFiles(d->mimeData())) {
            d->acceptProposedAction();
            return true;
        }
        if (!ownerAcceptedDrops_) {
            d->ignore();
            return true;
        }
        return false;
    }
    if (e->type() == QEvent::Drop) {
        auto* d = static_cast<QDropEvent*>(e);
        if (!active_ || !HasLocalFiles(d->mimeData())) return false;
        d->acceptProposedAction();
        if (BringToFront) {
            owner_->raise();
            owner_->activateWindow();
        }
        ClearList();
        // Other addresses are left out: two files and one web link give 2.
        for (const QUrl& u : d->mimeData()->urls())
            if (u.isLocalFile()) Files << u.toLocalFile();
        if (!Files.isEmpty() && OnFilesDropped) OnFilesDropped(int(Files.size()));
        return true;
    }
    return false;
}

}  // namespace kalvex
