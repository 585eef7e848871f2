#include "imageapp/effects/progress.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "imageapp/document/document_window.h"
#include "imageapp/effects/effect_dialog.h"
#include "imageapp/shell/main_window.h"

namespace lumora {

namespace {

QPointer<frmProccessing>& progressSlot() {
    static QPointer<frmProccessing> slot;
    return slot;
}

}  // namespace

frmProccessing::frmProccessing() : QDialog(MainForm()) {
    setObjectName(QStringLiteral("frmProccessing"));
    setWindowTitle(QStringLiteral("Proccessing..."));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Command1 = new QPushButton(QStringLiteral("Cancel"), this);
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
    value_ = value;
    ProgressBar1->setValue(static_cast<int>(std::lround(std::clamp(value, 0.0f, 100.0f))));
}

void frmProccessing::Command1_Click() {
    ProcessCancelled = true;
}

void frmProccessing::unload() {
    if (progressSlot() == this) progressSlot() = nullptr;
    hide();
    deleteLater();
    if (frmMain* main = MainForm()) {
        main->activateWindow();
        main->setFocus();
    }
}

void frmProccessing::closeEvent(QCloseEvent* event) {
    event->ignore();
    Command1_Click();
}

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
    frmMain* main = MainForm();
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
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool RunFramed(EffectDialog* dialog, const FrameOptions& options, const FrameEffect& effect,
               const FrameWriteBack& writeBack) {
    OperationGuard guard;
    if (!guard.acquired()) return false;
    QPointer<frmDocument> doc = EffectDialog::activeDocument();
    if (!doc) {
        if (dialog) dialog->unload();
        return false;
    }
    if (dialog) dialog->hide();
    if (options.takeUndo) mdlMain::SaveUndo();
    frmProccessing* progress = frmProccessing::instance();
    progress->setWindowTitle(options.caption);
    progress->setValue(0);
    progress->show();
    progress->repaint();
    setMainWindowEnabled(false);

    doc->DrawIMG.setScaleMode(platform::picturebox::kScalePixels);
    QImage work = doc->DrawIMG.image().copy();
    ProcessCancelled = false;
    const UnitDone done = [&doc](float value) {
        if (frmProccessing* p = frmProccessing::loaded()) p->setValue(value);
        DoEvents();
        return !ProcessCancelled && !doc.isNull();
    };
    const bool completed = effect(work, done) && doc;
    if (completed) {
        if (writeBack) {
            writeBack(*doc, work);
        } else {
            platform::picturebox::Dc result(&work);
            platform::picturebox::BitBlt(doc->DrawIMG.hDC(), 0, 0, work.width(), work.height(),
                                         &result, 0, 0, platform::picturebox::SRCCOPY);
            doc->DrawIMG.Refresh();
        }
    }
    if (options.resetCancel) ProcessCancelled = false;
    setMainWindowEnabled(true);
    if (dialog) dialog->unload();
    if (frmProccessing* p = frmProccessing::loaded()) p->unload();
    return completed;
}

}  // namespace effects

}  // namespace lumora
