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

namespace {

// A scroll bar across the dialog with OK and Cancel side by side below it.
QScrollBar* scrollDialog(EffectDialog* d, int min, int max, int value, int large, QPushButton*& ok,
                         QPushButton*& cancel, std::function<void()> onOk) {
    auto* bar = new QScrollBar(Qt::Horizontal, d);
    bar->setRange(min, max);
    bar->setValue(value);
    bar->setSingleStep(1);
    bar->setPageStep(large);
    bar->setMinimumWidth(240);
    ok = DialogButton(d, QStringLiteral("OK"), std::move(onOk));
    cancel = DialogButton(d, QStringLiteral("Cancel"), [d] { d->unload(); });
    auto* layout = new QVBoxLayout(d);
    layout->addWidget(bar);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    return bar;
}

}  // namespace

frmBrithnest::frmBrithnest() : EffectDialog(kFormName, false) {
    setWindowTitle(QStringLiteral("Brithnest"));
    HScroll1 =
        scrollDialog(this, -100, 100, 0, 1, Command1, Command2, [this] { Command1_Click(); });
}

void frmBrithnest::Command1_Click() {
    if (OperationGuard::running()) return;
    const int amount = HScroll1->value();
    RunFramed(
        this, {QStringLiteral("Brithnest..."), true},
        [amount](QImage& work, const UnitDone& done) { return Brightness(work, amount, done); });
}

frmContrast::frmContrast() : EffectDialog(kFormName, false) {
    setWindowTitle(QStringLiteral("Contrast"));
    HScroll1 =
        scrollDialog(this, -200, 200, 1, 16, Command1, Command2, [this] { Command1_Click(); });
}

void frmContrast::Command1_Click() {
    if (OperationGuard::running()) return;
    const int setting = HScroll1->value();
    RunFramed(
        this, {QStringLiteral("Contrast..."), true},
        [setting](QImage& work, const UnitDone& done) { return Contrast(work, setting, done); });
}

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

void frmEffectsInvert::Command1_Click() {
    InvertChoice choice;
    choice.invert = Option1->isChecked();
    choice.red = Check1->isChecked();
    choice.green = Check2->isChecked();
    choice.blue = Check3->isChecked();
    RunFramed(this, {QStringLiteral("Inverting..."), false},
              [choice](QImage& work, const UnitDone& done) { return Invert(work, choice, done); });
}

}  // namespace lumora::effects
