/*
 * Shifts the columns, the rows or both of the active document's picture by a width typed into the
 * dialog. OK and Preview share run, which checks the width, takes the operation guard and calls
 * Wobbly; Preview draws in the dialog's own box, while OK works on a memory context and blits it
 * to the document once the run has succeeded. Form_Load fills the controls from the stored
 * settings and Form_Unload writes them back. Wobbly's progress callback handles window messages,
 * so the OK and Preview handlers test the busy flag before they start.
 */
#include "imageapp/effects/wobbly_dialog.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "imageapp/document/document_host.h"
#include "imageapp/document/document_window.h"
#include "imageapp/document/prompts.h"
#include "imageapp/document/settings_store.h"
#include "imageapp/effects/progress.h"
#include "imageapp/effects/wobbly.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

namespace {

const QString kSection = QStringLiteral("Wobbly");

void focusMain() {
    if (DocumentHost* host = Host()) host->hostWindow()->setFocus();
}

}  // namespace

frmEffectsWobbly::frmEffectsWobbly() : EffectDialog(kFormName, true) {
    setWindowTitle(QStringLiteral("Effects: Wobbly"));
    Picture1 = new DialogPicture(this, 177, 209);
    Option1 = new QRadioButton(QStringLiteral("Top"), this);
    Option2 = new QRadioButton(QStringLiteral("Left"), this);
    Option3 = new QRadioButton(QStringLiteral("Both"), this);
    Option3->setChecked(true);
    Text1 = new QLineEdit(QStringLiteral("10"), this);
    Command1 = DialogButton(this, QStringLiteral("OK"), [this] { Command1_Click(); });
    Command3 = DialogButton(this, QStringLiteral("Preview"), [this] { Command3_Click(); });
    Command2 = DialogButton(this, QStringLiteral("Cancel"), [this] { Command2_Click(); });
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    auto* side = new QVBoxLayout;
    side->addWidget(Option1);
    side->addWidget(Option2);
    side->addWidget(Option3);
    side->addWidget(new QLabel(QStringLiteral("Width:"), this));
    side->addWidget(Text1);
    side->addWidget(Command1);
    side->addWidget(Command3);
    side->addWidget(Command2);
    side->addWidget(ProgressBar1);
    side->addStretch();
    auto* layout = new QGridLayout(this);
    layout->addWidget(Picture1, 0, 0, Qt::AlignTop);
    layout->addLayout(side, 0, 1);
}

void frmEffectsWobbly::Form_Load() {
    if (frmDocument* doc = activeDocument()) Picture1->box.setPicture(doc->DrawIMG.Image());
    Text1->setText(GetSetting(kSection, QStringLiteral("Width"), QStringLiteral("10")));
    // A stored value other than "0", "1" or "2" checks no button here, so the constructor's choice
    // of "Both" stands.
    const QString stored =
        GetSetting(kSection, QStringLiteral("Mode"), QStringLiteral("2")).trimmed();
    if (stored == "0")
        Option1->setChecked(true);
    else if (stored == "1")
        Option2->setChecked(true);
    else if (stored == "2")
        Option3->setChecked(true);
}

void frmEffectsWobbly::Form_Unload() {
    // The width is stored as typed, number or not; run tests it each time it is used.
    SaveSetting(kSection, QStringLiteral("Width"), Text1->text());
    SaveSetting(kSection, QStringLiteral("Mode"), QString::number(mode()));
}

int frmEffectsWobbly::mode() const {
    if (Option1->isChecked()) return kTop;
    if (Option2->isChecked()) return kLeft;
    return kBoth;
}

// Returns false before anything is drawn when the width is no number or the guard is not acquired.
// Both exits come before setBusy(true), so the flag needs no reset there.
bool frmEffectsWobbly::run(pb::Dc& dc, int W, int H) {
    const auto width = TextNumber(Text1->text());
    if (!width) {
        MsgBox(QStringLiteral("The width must be a number."));
        return false;
    }
    OperationGuard guard;
    if (!guard.acquired()) return false;
    setBusy(true);
    ProgressPacer pacer;
    Wobbly(dc, W, H, *width, mode(), [this, &pacer](int value) {
        // A step that is not due skips the bar and the messages alike, so the cost of DoEvents is
        // not paid at each step.
        if (!pacer.due()) return;
        ProgressBar1->setValue(value);
        DoEvents();
    });
    setBusy(false);
    return true;
}

void frmEffectsWobbly::Command1_Click() {
    if (isBusy()) return;
    frmDocument* doc = activeDocument();
    if (!doc) {
        Command2_Click();
        return;
    }
    pb::PictureBox& draw = doc->DrawIMG;
    draw.setScaleMode(pb::kScalePixels);
    pb::Dc memory = pb::Dc::memory(draw.image());
    const int W = memory.width(), H = memory.height();
    // After a failed run the dialog stays open, so that the user can correct the width and try
    // again.
    if (!run(memory, W, H)) return;
    // Messages ran during the effect, so the active document is looked up afresh; doc may have
    // been closed and deleted by now.
    if (frmDocument* now = activeDocument(); now && OwnPicture(now->DrawIMG)) {
        pb::BitBlt(now->DrawIMG.hDC(), 0, 0, W, H, &memory, 0, 0, pb::SRCCOPY);
        now->DrawIMG.Refresh();
    }
    hide();
    focusMain();
    unload();
}

void frmEffectsWobbly::Command3_Click() {
    if (isBusy()) return;
    pb::PictureBox& box = Picture1->box;
    // Clears what the last preview drew, so that a second preview does not shift an already
    // shifted picture.
    box.Cls();
    run(box.hDC(), box.innerWidth(), box.innerHeight());
    box.Refresh();
}

void frmEffectsWobbly::Command2_Click() {
    hide();
    focusMain();
    unload();
}

}  // namespace lumora::effects
