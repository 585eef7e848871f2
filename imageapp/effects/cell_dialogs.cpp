/*
 * Builds two effect dialogs and turns their typed settings into runs on the picture. An OK handler
 * gives up if an operation is already running, parses and checks the text boxes, then passes
 * RunFramed a progress title and a function that works on a QImage and reports through done. That
 * function returns false when the effect was stopped early. Stained glass repaints the image in
 * place; circlize builds a new one.
 */
#include "imageapp/effects/cell_dialogs.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "imageapp/document/document_window.h"
#include "imageapp/document/prompts.h"
#include "imageapp/effects/cell_effects.h"
#include "imageapp/effects/progress.h"

namespace lumora::effects {

// The text boxes belong to frmSetting and that to the dialog, so Qt deletes them all with it and
// the member pointers own nothing.
frmEffectsStainedGlass::frmEffectsStainedGlass() : EffectDialog(kFormName, true) {
    setWindowTitle(QStringLiteral("Effects: Stained glass"));
    frmSetting = new QGroupBox(QStringLiteral("Settings"), this);
    Text1 = new QLineEdit(QStringLiteral("5"), frmSetting);
    Text2 = new QLineEdit(QStringLiteral("5"), frmSetting);
    auto* form = new QFormLayout(frmSetting);
    form->addRow(QStringLiteral("Width:"), Text1);
    form->addRow(QStringLiteral("Height:"), Text2);
    cmdOK = DialogButton(this, QStringLiteral("OK"), [this] { cmdOK_Click(); });
    cmdOK->setDefault(true);
    cmdCancel = DialogButton(this, QStringLiteral("Cancel"), [this] { cmdCancel_Click(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frmSetting);
    layout->addLayout(ButtonRow({cmdOK, cmdCancel}));
}

void frmEffectsStainedGlass::Form_Load() {
    if (frmDocument* doc = activeDocument())
        doc->DrawIMG.setScaleMode(platform::picturebox::kScalePixels);
}

void frmEffectsStainedGlass::cmdOK_Click() {
    if (OperationGuard::running()) return;
    const auto w = TextNumber(Text1->text()), h = TextNumber(Text2->text());
    // TextNumber takes the whole text: "5,5" is 5.5, but "5 px" is no number and ends here. 0.5 or
    // -3 passes, and StainedGlass then leaves the pixels unchanged.
    if (!w || !h || *w == 0 || *h == 0) {
        MsgBox(
            QStringLiteral("The width and the height of the cells must be numbers other than 0."));
        return;
    }
    const double cellW = *w, cellH = *h;
    RunFramed(this, {QStringLiteral("Staning glass..."), true},
              [cellW, cellH](QImage& work, const UnitDone& done) {
                  return StainedGlass(work, cellW, cellH, done);
              });
}

frmEffectsCirclize::frmEffectsCirclize() : EffectDialog(kFormName, true) {
    setWindowTitle(QStringLiteral("Effects: Circlize"));
    Text1 = new QLineEdit(QStringLiteral("3.5"), this);
    Text2 = new QLineEdit(QStringLiteral("2"), this);
    Text3 = new QLineEdit(QStringLiteral("20"), this);
    Command1 = DialogButton(this, QStringLiteral("OK"), [this] { Command1_Click(); });
    Command2 = DialogButton(this, QStringLiteral("Cancel"), [this] { Command2_Click(); });
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Y Step:"), Text1);
    form->addRow(QStringLiteral("X Step:"), Text2);
    form->addRow(QStringLiteral("Circle:"), Text3);
    layout->addLayout(form);
    layout->addLayout(ButtonRow({Command1, Command2}));
}

void frmEffectsCirclize::Command1_Click() {
    if (OperationGuard::running()) return;
    // Val reads just the start of a text: "2px" is 2, "3,5" is 3, and "abc" is 0 and so meets the
    // message below. A negative step passes, but Circlize then draws no circles.
    const double stepY = Val(Text1->text()), stepX = Val(Text2->text());
    const double radius = Val(Text3->text());
    if (stepY == 0 || stepX == 0) {
        MsgBox(QStringLiteral("The steps must be numbers other than 0."));
        return;
    }
    RunFramed(
        this, {QStringLiteral("Circilizing..."), false},
        [=](QImage& work, const UnitDone& done) {
            // An empty result means the run was stopped; work is assigned only from a finished
            // picture.
            auto result = Circlize(work, stepY, stepX, radius, done);
            if (!result) return false;
            work = *result;
            return true;
        },
        [](frmDocument& doc, const QImage& work) { doc.DrawIMG.setPicture(work); });
}

}  // namespace lumora::effects
