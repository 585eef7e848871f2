/*
 * Collects a step and two anchors, then runs the feedback effect through RunFramed. The form shows
 * a column and a row of option buttons, whose clicks go to Option1_Click and Option2_Click.
 * Form_Load sets the starting anchors, and OK checks the step before it starts the run.
 */
#include "imageapp/effects/video_feedback_dialog.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "imageapp/document/prompts.h"
#include "imageapp/effects/progress.h"
#include "imageapp/effects/video_feedback.h"

namespace lumora::effects {

frmEffectsVideoFeedback::frmEffectsVideoFeedback() : EffectDialog(kFormName, true) {
    setWindowTitle(QStringLiteral("Effects: Video Feedback"));
    Text1 = new QLineEdit(QStringLiteral("0.1"), this);
    auto* picH = new QWidget(this);
    auto* column = new QVBoxLayout(picH);
    auto* picW = new QWidget(this);
    auto* row = new QHBoxLayout(picW);
    auto* groupY = new QButtonGroup(this);
    auto* groupX = new QButtonGroup(this);
    // Counting down puts button 5 at the top of the column and first in the row, with button 0
    // last in both.
    for (int i = 5; i >= 0; --i) {
        Option1[i] = new QRadioButton(picH);
        column->addWidget(Option1[i]);
        groupY->addButton(Option1[i]);
        connect(Option1[i], &QRadioButton::clicked, this, [this, i] { Option1_Click(i); });
        Option2[i] = new QRadioButton(picW);
        row->addWidget(Option2[i]);
        groupX->addButton(Option2[i]);
        connect(Option2[i], &QRadioButton::clicked, this, [this, i] { Option2_Click(i); });
    }
    // setChecked does not emit clicked, so the option handlers do not run here; the starting
    // anchors come from Form_Load.
    Option1[0]->setChecked(true);
    Option2[0]->setChecked(true);
    Command1 = DialogButton(this, QStringLiteral("OK"), [this] { Command1_Click(); });
    Command2 = DialogButton(this, QStringLiteral("Cancel"), [this] { Command2_Click(); });
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Step:"), this), 0, 0);
    grid->addWidget(Text1, 0, 1);
    grid->addWidget(picH, 1, 2);
    grid->addWidget(picW, 2, 1);
    grid->addWidget(Command1, 3, 0);
    grid->addWidget(Command2, 3, 1);
}

void frmEffectsVideoFeedback::Form_Load() {
    // An anchor of 2 halves the space left beside a copy, so the tunnel runs towards the centre.
    FeedbackAnchorY = 2;
    FeedbackAnchorX = 2;
}

void frmEffectsVideoFeedback::Command1_Click() {
    if (OperationGuard::running()) return;
    const double step = Val(Text1->text());
    if (!FeedbackStepValid(step)) {
        MsgBox(QStringLiteral("The step must be a number above 0."));
        return;
    }
    // Locals let the lambda capture the numbers themselves; naming the members there would capture
    // this, and the run would read whatever they held by then.
    const int ax = FeedbackAnchorX, ay = FeedbackAnchorY;
    RunFramed(this, {QStringLiteral("Feedbacking video..."), false, true},
              [=](QImage& work, const UnitDone& done) {
                  return VideoFeedback(work, step, ax, ay, done);
              });
}

}  // namespace lumora::effects
