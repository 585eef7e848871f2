/*
 * Runs one of four neighbourhood filters on a working copy of the active document's picture and
 * writes the result back. Loading the form restores the last chosen filter and fills the copy; OK
 * filters that copy in place and drives the bar from the filter's reports. The list order must
 * match TypicalFilter, because the list index goes straight to Typical.
 */
#include "imageapp/effects/typical_dialog.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "imageapp/document/document_window.h"
#include "imageapp/document/settings_store.h"
#include "imageapp/effects/progress.h"
#include "imageapp/effects/typical_filters.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

frmEffectsTypical::frmEffectsTypical() : EffectDialog(kFormName, true) {
    setWindowTitle(QStringLiteral("Effects: Typical"));
    Combo1 = new QComboBox(this);
    Combo1->addItems({QStringLiteral("Emboss"), QStringLiteral("Diffuse"),
                      QStringLiteral("Sharpen"), QStringLiteral("Smooth")});
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    Command1 = DialogButton(this, QStringLiteral("OK"), [this] { Command1_Click(); });
    Command1->setDefault(true);
    Command2 = DialogButton(this, QStringLiteral("Cancel"), [this] { Command2_Click(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Combo1);
    layout->addWidget(ProgressBar1);
    layout->addLayout(ButtonRow({Command1, Command2}));
    Picture1.setBorderStyle(0);
    Picture1.setAutoSize(true);
    Picture1.setAutoRedraw(true);
    Picture1.setVisible(false);
}

void frmEffectsTypical::Form_Load() {
    const QString stored = GetSetting(QStringLiteral("TypicalEffcts"), QStringLiteral("Effect"),
                                      QStringLiteral("Emboss"));
    // findText gives -1 for a stored name that is not in the list; the box then shows no
    // selection, and Typical makes only its read pass.
    Combo1->setCurrentIndex(Combo1->findText(stored));
    if (frmDocument* doc = activeDocument()) Picture1.setPicture(doc->DrawIMG.Image());
}

void frmEffectsTypical::Form_Unload() {
    // Stored only when it changes: writing the settings file costs more than many runs.
    const QString section = QStringLiteral("TypicalEffcts"), key = QStringLiteral("Effect");
    const QString chosen = Combo1->currentText();
    // The default matches no list entry, so a missing setting counts as changed and even the
    // preselected Emboss is stored the first time.
    if (GetSetting(section, key, QStringLiteral("\x01")) != chosen)
        SaveSetting(section, key, chosen);
}

void frmEffectsTypical::Command1_Click() {
    // Diffuse calls DoEvents during the run, so a second click on OK can arrive here; it must
    // return before it touches the working copy.
    OperationGuard guard;
    if (!guard.acquired() || isBusy()) return;
    Picture1.setScaleMode(pb::kScalePixels);
    // The working copy is filtered where it stands: it is not shown, and the dialog goes
    // when the run has ended.
    QImage& work = Picture1.image();
    ProgressBar1->show();
    Combo1->hide();
    setBusy(true);
    const int filter = Combo1->currentIndex();
    ProgressBar1->setRange(0, 200);
    ProgressPacer pacer;
    float shown = 0;
    Typical(work, filter, [this, &pacer, &shown](float value, int running) {
        // Kept before the pacer check, so that the last value still reaches the bar after the run
        // when its own update was skipped.
        shown = value;
        if (!pacer.due()) return;
        ProgressBar1->setValue(static_cast<int>(value));
        if (running == kEmboss) repaint();
        if (running == kDiffuse) DoEvents();
    });
    ProgressBar1->setValue(static_cast<int>(shown));
    setBusy(false);
    hide();
    Picture1.setScaleMode(pb::kScaleTwips);
    // With no active document the result is dropped. The write has to come before unload, since
    // work refers to the image inside Picture1.
    if (frmDocument* doc = activeDocument()) {
        pb::PictureBox& draw = doc->DrawIMG;
        draw.setScaleMode(pb::kScalePixels);
        WriteResult(draw, work);
        draw.setScaleMode(pb::kScaleTwips);
        draw.Refresh();
    }
    unload();
}

}  // namespace lumora::effects
