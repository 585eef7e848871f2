/*
 * Runs a long effect on a copy of the active document's picture while the program goes on handling
 * messages, and writes the copy back if the run reaches its end. RunFramed drives this: it takes
 * an OperationGuard, switches the main window's parts off, shows the progress window and hands the
 * effect a report function. That function paces redraws through ProgressPacer and tells the effect
 * to stop once ProcessCancelled is set or the document is gone. The shared flags are plain statics
 * without locks, so this belongs on the user interface thread.
 */
#include "imageapp/effects/progress.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "imageapp/document/bitmap_reserve.h"
#include "imageapp/document/dialog_fit.h"
#include "imageapp/document/document_host.h"
#include "imageapp/document/document_window.h"
#include "imageapp/document/prompts.h"
#include "imageapp/effects/effect_dialog.h"

namespace lumora {

namespace {

QPointer<frmProccessing>& progressSlot() {
    // A QPointer empties itself when its window is destroyed, also when the main window that owns
    // it takes it down.
    static QPointer<frmProccessing> slot;
    return slot;
}

}  // namespace

frmProccessing::frmProccessing() : QDialog(Host() ? Host()->hostWindow() : nullptr) {
    setObjectName(QStringLiteral("frmProccessing"));
    setWindowTitle(QStringLiteral("Proccessing..."));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Command1 = new QPushButton(QStringLiteral("Cancel"), this);
    // Otherwise Enter in this dialog would press Cancel, since QDialog makes its push buttons
    // candidates for the default.
    Command1->setAutoDefault(false);
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ProgressBar1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Command1);
    buttons->addStretch();
    layout->addLayout(buttons);
    setMinimumWidth(320);
}

frmProccessing::~frmProccessing() {
    // A window that unload() has retired may be destroyed after a new one was made. The comparison
    // keeps it from clearing the slot of its successor.
    if (progressSlot() == this) progressSlot() = nullptr;
}

frmProccessing* frmProccessing::instance() {
    if (!progressSlot()) progressSlot() = new frmProccessing;
    return progressSlot();
}

frmProccessing* frmProccessing::loaded() {
    return progressSlot();
}

void frmProccessing::setValue(float value) {
    // value() returns the number as given, while the bar shows it clamped and rounded: 120 is kept
    // as 120 and drawn as 100.
    value_ = value;
    ProgressBar1->setValue(static_cast<int>(std::lround(std::clamp(value, 0.0f, 100.0f))));
}

void frmProccessing::Command1_Click() {
    // Sets the flag and leaves the window up. The effect learns of it at its next progress report,
    // and RunFramed then unloads the window.
    ProcessCancelled = true;
}

void frmProccessing::unload() {
    // The slot is emptied first because deleteLater leaves the object alive for a while. A call to
    // instance() in that time must build a new window.
    if (progressSlot() == this) progressSlot() = nullptr;
    hide();
    deleteLater();
    if (DocumentHost* host = Host()) {
        host->hostWindow()->activateWindow();
        host->hostWindow()->setFocus();
    }
}

void frmProccessing::closeEvent(QCloseEvent* event) {
    event->ignore();
    Command1_Click();
}

// QDialog calls this on Escape. The base version is left out because it would hide the window
// while the effect still runs.
void frmProccessing::reject() {
    Command1_Click();
}

namespace effects {

namespace {

bool& runningFlag() {
    static bool running = false;
    return running;
}

bool& mainEnabledFlag() {
    static bool enabled = true;
    return enabled;
}

}  // namespace

OperationGuard::OperationGuard() {
    if (!runningFlag()) {
        runningFlag() = true;
        acquired_ = true;
    }
}

OperationGuard::~OperationGuard() {
    // A guard that was refused must not clear the flag, or it would end the right of the outer
    // operation that still holds it.
    if (acquired_) runningFlag() = false;
}

bool OperationGuard::running() {
    return runningFlag();
}

bool MainWindowEnabled() {
    return mainEnabledFlag();
}

void setMainWindowEnabled(bool enabled) {
    mainEnabledFlag() = enabled;
    QWidget* main = Host() ? Host()->hostWindow() : nullptr;
    if (!main) return;
    // Disabling the window itself would disable the windows it owns as well (the progress
    // window among them), so its own parts are switched one by one.
    for (QObject* child : main->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || qobject_cast<QDialog*>(w)) continue;
        w->setEnabled(enabled);
    }
}

void DoEvents() {
    // User input is included, so a press of Cancel, the closing of a document or another command
    // can take place inside this call. Callers must check again what they hold.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {

qint64 monotonicMs() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

}  // namespace

ProgressPacer::ProgressPacer() : last_(monotonicMs()) {}

bool ProgressPacer::due() {
    const qint64 now = monotonicMs();
    // With the last stamp at 0 ms, a call at 20 ms is refused and one at 40 ms is due. The next is
    // then due from 73 ms on.
    if (now - last_ < kIntervalMs) return false;
    last_ = now;
    return true;
}

bool RunFramed(EffectDialog* dialog, const FrameOptions& options, const FrameEffect& effect,
               const FrameWriteBack& writeBack) {
    // A lambda with three parameters fits FrameEffectFrom alone, so this reaches the other
    // overload and does not call itself. The captured reference holds because that call ends
    // before this one returns.
    return RunFramed(
        dialog, options,
        [&effect](const QImage&, QImage& work, const UnitDone& done) { return effect(work, done); },
        writeBack);
}

bool RunFramed(EffectDialog* dialog, const FrameOptions& options, const FrameEffectFrom& effect,
               const FrameWriteBack& writeBack) {
    OperationGuard guard;
    if (!guard.acquired()) return false;
    QPointer<frmDocument> doc = EffectDialog::activeDocument();
    if (!doc) {
        if (dialog) dialog->unload();
        return false;
    }
    if (dialog) dialog->hide();
    // The undo picture that the new snapshot replaces becomes the working copy's memory.
    if (options.takeUndo) mdlMain::SaveUndo();
    frmProccessing* progress = frmProccessing::instance();
    progress->setWindowTitle(options.caption);
    progress->setValue(0);
    setMainWindowEnabled(false);
    // Cleared before the window comes up, so that a Cancel pressed while it is being
    // painted counts.
    ProcessCancelled = false;
    // It never stands blank while the work runs.
    showAndWaitUntilMapped(progress, 1000);
    if (!doc) {  // closed while the progress window came up
        setMainWindowEnabled(true);
        if (dialog) dialog->unload();
        if (frmProccessing* p = frmProccessing::loaded()) p->unload();
        return false;
    }

    doc->DrawIMG.setScaleMode(platform::picturebox::kScalePixels);
    bool completed = false;
    {
        // The picture as it stands, held apart from the document (which may go while the
        // effect lets messages run).
        const QImage original = doc->DrawIMG.image();
        // A null copy counts as a lack of memory when the original has pixels. A null original
        // also copies to null, and that run goes on.
        QImage work = BitmapReserve::copyOf(original);
        // Without memory for the copy the effect would work on nothing.
        const bool copied = !work.isNull() || original.isNull();
        if (!copied) MsgBox(QStringLiteral("Out of memory"));
        ProgressPacer pacer;
        const UnitDone done = [&doc, &pacer](float value) {
            if (pacer.due()) {
                if (frmProccessing* p = frmProccessing::loaded()) p->setValue(value);
                DoEvents();
            }
            // Tested at each report, whether or not a redraw was due, so a cancel already noted
            // stops the effect at the next unit.
            return !ProcessCancelled && !doc.isNull();
        };
        // The document is tested once more because it may have closed during the effect's
        // messages, even if the effect itself returned true.
        completed = copied && effect(original, work, done) && doc;
        if (completed) {
            if (writeBack) {
                writeBack(*doc, work);
            } else {
                // The undo picture keeps the old pixels.
                WriteResult(doc->DrawIMG, work);
                doc->DrawIMG.Refresh();
            }
        }
        // A cancelled run's copy is memory for the next one.
        BitmapReserve::give(std::move(work));
    }
    if (completed && doc) doc->ReserveForNextCommand();
    // Without resetCancel the flag stays true after a cancelled run, so the command that started
    // it can still tell.
    if (options.resetCancel) ProcessCancelled = false;
    // Input comes back before the progress window unloads and passes the focus to the main window.
    setMainWindowEnabled(true);
    if (dialog) dialog->unload();
    if (frmProccessing* p = frmProccessing::loaded()) p->unload();
    return completed;
}

}  // namespace effects

}  // namespace lumora
