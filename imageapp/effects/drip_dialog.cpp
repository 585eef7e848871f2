/*
 * Lets the user set the amount, block size and direction of a drip effect and try them on a
 * reduced picture. Loading paints the active document into a visible and a hidden box; each change
 * of the scroll value resets the visible one and drips on it afresh. OK draws straight on the
 * document's own box with sizes worked out again for its dimensions, under an OperationGuard, and
 * then unloads the form.
 */
#include "imageapp/effects/drip_dialog.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "imageapp/document/document_window.h"
#include "imageapp/document/prompts.h"
#include "imageapp/effects/effect_support.h"
#include "imageapp/effects/progress.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

namespace {

// A box's outer size in pixels.
int pixelsOf(double twips) {
    return static_cast<int>(std::nearbyint(twips / pb::kTwipsPerPixel));
}

// Draws a picture stretched over the box's outer size, in twips as the box measures it.
void paintFilling(pb::PictureBox& box, const QImage& picture) {
    // PaintPicture measures in the box's current scale, so the mode is switched to match Width and
    // Height and then put back for the caller.
    const int mode = box.ScaleMode();
    box.setScaleMode(pb::kScaleTwips);
    box.PaintPicture(picture, 0, 0, box.Width(), box.Height());
    box.setScaleMode(mode);
}

}  // namespace

frmEffectsDrip::frmEffectsDrip() : EffectDialog(kFormName, true) {
    setWindowTitle(QStringLiteral("Effects: Drip"));
    Picture1 = new DialogPicture(this, 264, 199);
    Picture2 = new DialogPicture(this, 264, 199);
    Picture2->hide();
    HScroll1 = new QScrollBar(Qt::Horizontal, this);
    HScroll1->setRange(0, 1000);
    HScroll1->setSingleStep(10);
    HScroll1->setPageStep(50);
    HScroll1->setValue(0);
    // Without tracking, valueChanged waits until the slider is released; during a drag only
    // sliderMoved fires, which updates the label without redrawing the preview.
    HScroll1->setTracking(false);
    connect(HScroll1, &QScrollBar::valueChanged, this, [this] { HScroll1_Change(); });
    connect(HScroll1, &QScrollBar::sliderMoved, this, [this] { HScroll1_Scroll(); });
    Label4 = new QLabel(QStringLiteral("(0)"), this);
    Text1 = new QLineEdit(QStringLiteral("50"), this);
    Text2 = new QLineEdit(QStringLiteral("10"), this);
    const char* names[] = {"Up", "Down", "Left", "Right"};
    auto* options = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        Option1[i] = new QRadioButton(QString::fromLatin1(names[i]), this);
        options->addWidget(Option1[i]);
    }
    Option1[1]->setChecked(true);
    // Drip moves blocks only vertically, and direction() gives -1 for these two.
    Option1[2]->setEnabled(false);
    Option1[3]->setEnabled(false);
    Command1 = DialogButton(this, QStringLiteral("OK"), [this] { Command1_Click(); });
    Command2 = DialogButton(this, QStringLiteral("Cancel"), [this] { Command2_Click(); });
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Drip:"), this), 0, 0);
    grid->addWidget(HScroll1, 0, 1);
    grid->addWidget(Label4, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Width:"), this), 1, 0);
    grid->addWidget(Text1, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Height:"), this), 2, 0);
    grid->addWidget(Text2, 2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Picture1, 0, Qt::AlignHCenter);
    layout->addLayout(grid);
    layout->addLayout(options);
    layout->addLayout(ButtonRow({Command1, Command2}));
}

void frmEffectsDrip::Form_Load() {
    frmDocument* doc = activeDocument();
    if (!doc) return;
    const QImage image = doc->DrawIMG.Image();
    paintFilling(Picture2->box, image);
    paintFilling(Picture1->box, image);
    // The stretched image becomes the box's Picture, so that Cls in HScroll1_Change goes back to
    // it and not to an empty box.
    Picture1->box.setPicture(Picture1->box.Image());
    Picture1->box.setScaleMode(pb::kScalePixels);
    Picture2->box.setScaleMode(pb::kScalePixels);
}

int frmEffectsDrip::direction() const {
    if (Option1[0]->isChecked()) return 0;
    if (Option1[1]->isChecked()) return 1;
    return -1;
}

// The divisors make blocks scale with the target: 50 and 10 give 5 x 20 pixels on the 264 x 199
// preview, but 20 x 80 on a 1000 x 800 document.
std::optional<DripSize> frmEffectsDrip::sizes(int W, int H) const {
    const auto w = TextNumber(Text1->text()), h = TextNumber(Text2->text());
    if (!w || !h) return std::nullopt;
    return DripSizes(W, H, *w, *h);
}

void frmEffectsDrip::HScroll1_Change() {
    pb::PictureBox& box = Picture1->box;
    box.Cls();
    const int W = pixelsOf(box.Width()), H = pixelsOf(box.Height());
    const int dir = direction();
    if (dir >= 0) {
        // Unusable divisors show the plain picture here without a message; only OK complains.
        if (const auto size = sizes(W, H)) {
            // The first block comes from the hidden copy and is drawn even at value 0; the rest,
            // ten per scroll unit, are taken from the preview itself.
            Drip(box.hDC(), Picture2->box.hDC(), W, H, *size, dir == 0);
            Drips(box.hDC(), W, H, *size, dir == 0, HScroll1->value() * 10);
        }
        box.Refresh();
    }
    // Arrow keys and clicks on the bar change the value without a sliderMoved signal, so the label
    // is updated here too.
    HScroll1_Scroll();
}

void frmEffectsDrip::HScroll1_Scroll() {
    Label4->setText(QStringLiteral("(%1)").arg(HScroll1->sliderPosition()));
}

void frmEffectsDrip::Command1_Click() {
    OperationGuard guard;
    if (!guard.acquired()) return;
    frmDocument* doc = documentOrUnload();
    if (!doc) return;
    pb::PictureBox& draw = doc->DrawIMG;
    const int W = pixelsOf(draw.Width()), H = pixelsOf(draw.Height());
    const int dir = direction();
    std::optional<DripSize> size;
    if (dir >= 0) {
        size = sizes(W, H);
        // Checked before anything is drawn, so the picture is untouched and the form stays open
        // for a correction.
        if (!size) {
            MsgBox(QStringLiteral("The width and the height must be numbers other than 0."));
            return;
        }
    }
    draw.setScaleMode(pb::kScalePixels);
    // These drips draw new random positions, so the result resembles the preview but does not
    // repeat it.
    if (size) Drips(draw.hDC(), W, H, *size, dir == 0, HScroll1->value() * 10);
    draw.Refresh();
    unload();
}

}  // namespace lumora::effects
