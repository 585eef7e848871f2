/*
 * Collects colour settings in dialogs and passes them to the pixel routines at OK. The two
 * scroll-bar forms differ only in the Design they give their shared base, which holds the range,
 * the captions and the effect to call. An OK handler copies the control values into a lambda,
 * which RunFramed receives with a progress caption; Cancel unloads the form.
 */
#include "imageapp/effects/color_dialogs.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "imageapp/effects/color_effects.h"
#include "imageapp/effects/progress.h"

namespace lumora::effects {

ScrollEffectDialog::ScrollEffectDialog(const char* formName, const Design& design)
    : EffectDialog(formName, false), design_(design) {
    setWindowTitle(QString::fromLatin1(design.caption));
    HScroll1 = new QScrollBar(Qt::Horizontal, this);
    // The range goes in before the value because QScrollBar clamps a value to the range in force.
    HScroll1->setRange(design.min, design.max);
    HScroll1->setValue(design.value);
    HScroll1->setSingleStep(1);
    HScroll1->setPageStep(design.largeChange);
    HScroll1->setMinimumWidth(240);
    Command1 = DialogButton(this, QStringLiteral("OK"), [this] { Command1_Click(); });
    Command2 = DialogButton(this, QStringLiteral("Cancel"), [this] { Command2_Click(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(HScroll1);
    layout->addLayout(ButtonRow({Command1, Command2}));
}

void ScrollEffectDialog::Command1_Click() {
    // A modeless form leaves the other windows usable, so OK can be clicked during another
    // operation; the click is then dropped and the form stays open.
    if (OperationGuard::running()) return;
    const int value = HScroll1->value();
    const Effect effect = design_.effect;
    RunFramed(
        this, {QString::fromLatin1(design_.progressCaption), true},
        [value, effect](QImage& work, const UnitDone& done) { return effect(work, value, done); });
}

frmBrithnest::frmBrithnest()
    : ScrollEffectDialog(kFormName, {"Brithnest", -100, 100, 0, 1, "Brithnest...", Brightness}) {}

// Contrast spreads the picture's range over setting + 200 levels centred on 128. With means from
// 50 to 150 and setting 0, K = 2 and O = -72, so 50 becomes 28 and 150 becomes 228.
frmContrast::frmContrast()
    : ScrollEffectDialog(kFormName, {"Contrast", -200, 200, 1, 16, "Contrast...", Contrast}) {}

frmEffectsInvert::frmEffectsInvert() : EffectDialog(kFormName, true) {
    setWindowTitle(QStringLiteral("Effects: Invert"));
    Option1 = new QRadioButton(QStringLiteral("Invert"), this);
    Option2 = new QRadioButton(QStringLiteral("Color separation"), this);
    Option1->setChecked(true);
    Check1 = new QCheckBox(QStringLiteral("Red"), this);
    Check2 = new QCheckBox(QStringLiteral("Green"), this);
    Check3 = new QCheckBox(QStringLiteral("Blue"), this);
    for (QCheckBox* c : {Check1, Check2, Check3}) c->setChecked(true);
    Command1 = DialogButton(this, QStringLiteral("OK"), [this] { Command1_Click(); });
    Command2 = DialogButton(this, QStringLiteral("Cancel"), [this] { Command2_Click(); });
    auto* grid = new QGridLayout(this);
    grid->addWidget(Option1, 0, 0);
    grid->addWidget(Option2, 1, 0);
    grid->addWidget(Check1, 0, 1);
    grid->addWidget(Check2, 1, 1);
    grid->addWidget(Check3, 2, 1);
    grid->addWidget(Command1, 3, 0);
    grid->addWidget(Command2, 3, 1);
}

// With only red checked, the parts (200, 10, 30) become (55, 255, 255) under "Invert" and (200, 0,
// 0) under "Color separation".
void frmEffectsInvert::Command1_Click() {
    InvertChoice choice;
    // The radio buttons share a parent and so exclude each other; reading one is enough.
    choice.invert = Option1->isChecked();
    choice.red = Check1->isChecked();
    choice.green = Check2->isChecked();
    choice.blue = Check3->isChecked();
    RunFramed(this, {QStringLiteral("Inverting..."), false},
              [choice](QImage& work, const UnitDone& done) { return Invert(work, choice, done); });
}

}  // namespace lumora::effects
