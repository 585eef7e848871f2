/*
 * Builds the two dialogs and turns their controls into effect runs. Each dialog's constructor
 * creates its settings box and hands it to the shared layout; Form_Load then draws the reduced
 * picture and keeps a backup of it. Each preview starts again from that backup, so repeated
 * previews do not add up. OK passes the same settings to RunFramed with a callback that works on
 * full images.
 */
#include "imageapp/effects/waving_dialogs.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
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
#include "imageapp/effects/progress.h"
#include "imageapp/effects/waving.h"
#include "platform/picturebox/vb_numbers.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

namespace {

constexpr int kPreviewWidth = 153, kPreviewHeight = 121;

// A reduced picture wider than any whole number can say is cut at that width all the same.
int round(double v) {
    return pb::toWholeClamped<int>(v);
}

// The range is set before the value because QScrollBar forces a value into the range it has at
// that moment. The parent widget owns the bar.
QScrollBar* bar(QWidget* parent, int min, int max, int value) {
    auto* b = new QScrollBar(Qt::Horizontal, parent);
    b->setRange(min, max);
    b->setValue(value);
    b->setSingleStep(1);
    b->setPageStep(1);
    b->setMinimumWidth(120);
    return b;
}

}  // namespace

QString GeneralNumber(double value) {
    // Fifteen significant digits hide the binary tail of a quotient such as 7 / 100.0, which would
    // otherwise show up after 0.07.
    return QString::number(value, 'g', 15);
}

// The height alone sets the scale, so small pictures are enlarged: in a 153 x 121 box, 60 x 60
// becomes 121 x 121 at left 16. An 800 x 600 picture becomes 161 wide, more than the box, so its
// left is held at 0 and 8 columns are cut. A picture of height 0 keeps a size of 0 x 0, which
// avoids the division.
PreviewPlace PlacePreview(int boxWidth, int boxHeight, int pictureWidth, int pictureHeight) {
    PreviewPlace p;
    if (pictureHeight > 0) {
        const double r = double(boxHeight) / double(pictureHeight);
        p.PreviewHeight = round(r * pictureHeight);
        p.PreviewWidth = round(r * pictureWidth);
    }
    p.PreviewLeft = std::max(0, round(double(boxWidth - p.PreviewWidth) / 2));
    p.PreviewTop = std::max(0, round(double(boxHeight - p.PreviewHeight) / 2));
    return p;
}

ReducedPreviewDialog::ReducedPreviewDialog(const char* formName) : EffectDialog(formName, true) {
    picPreview = new DialogPicture(this, kPreviewWidth, kPreviewHeight);
    picPreviewBak.setBorderStyle(1);
    picPreviewBak.setVisible(false);
    // The handlers are virtual and run only on a click, by which time the derived dialog is
    // complete; calling them from this constructor would not reach the derived versions.
    cmdOK = DialogButton(this, QStringLiteral("OK"), [this] { cmdOK_Click(); });
    cmdOK->setDefault(true);
    cmdPreview = DialogButton(this, QStringLiteral("Preview"), [this] { cmdPreview_Click(); });
    cmdCancel = DialogButton(this, QStringLiteral("Cancel"), [this] { cmdCancel_Click(); });
}

// Called once, at the end of each derived constructor, when the settings box exists. The button
// row spans both columns.
void ReducedPreviewDialog::layOut(QWidget* settings) {
    auto* layout = new QGridLayout(this);
    layout->addWidget(picPreview, 0, 0, Qt::AlignTop);
    layout->addWidget(settings, 0, 1);
    layout->addLayout(ButtonRow({cmdOK, cmdPreview, cmdCancel}), 1, 0, 1, 2);
}

void ReducedPreviewDialog::loadPreview() {
    frmDocument* doc = activeDocument();
    // Without a document WaveSource stays null and place stays 0 x 0. The waving preview then
    // finds an empty area and draws nothing.
    if (!doc) return;
    doc->DrawIMG.setScaleMode(pb::kScalePixels);
    WaveSource = doc->DrawIMG.Image();
    pb::PictureBox& box = picPreview->box;
    place = PlacePreview(static_cast<int>(box.ScaleWidth()), static_cast<int>(box.ScaleHeight()),
                         WaveSource.width(), WaveSource.height());
    box.PaintPicture(WaveSource, place.PreviewLeft, place.PreviewTop, place.PreviewWidth,
                     place.PreviewHeight);
    // The backup is taken after the reduced picture is drawn and covers the whole box, margins
    // included, so a position in the box is the same position in the backup.
    picPreviewBak.Move(0, 0, box.Width(), box.Height());
    picPreviewBak.setPicture(box.Image());
    box.Refresh();
}

// --- Waving

frmEffectsWaveing::frmEffectsWaveing() : ReducedPreviewDialog(kFormName) {
    setWindowTitle(QStringLiteral("Effects: Waving"));
    frmSetting = new QGroupBox(QStringLiteral("Settings"), this);
    // The range stays 0 to 0 until Form_Load knows the picture's size.
    HScroll1 = bar(frmSetting, 0, 0, 0);
    Label2 = new QLabel(QStringLiteral("0"), frmSetting);
    HScroll2 = bar(frmSetting, 0, 10, 4);
    Label3 = new QLabel(QStringLiteral("0.4"), frmSetting);
    auto* grid = new QGridLayout(frmSetting);
    grid->addWidget(new QLabel(QStringLiteral("Angle:"), frmSetting), 0, 0);
    grid->addWidget(HScroll1, 0, 1);
    grid->addWidget(Label2, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Freq:"), frmSetting), 1, 0);
    grid->addWidget(HScroll2, 1, 1);
    grid->addWidget(Label3, 1, 2);
    // Connected after the starting values are set, so the constructor gives the labels their
    // matching first texts itself.
    connect(HScroll1, &QScrollBar::valueChanged, this, [this] { HScroll1_Change(); });
    connect(HScroll2, &QScrollBar::valueChanged, this, [this] { HScroll2_Change(); });
    layOut(frmSetting);
}

void frmEffectsWaveing::Form_Load() {
    loadPreview();
    // Must follow loadPreview, which fills WaveSource. The phase is subtracted from a distance in
    // pixels, so the bar can reach past the picture's farthest corner.
    HScroll1->setMaximum(WaveMaxRadius(WaveSource.width(), WaveSource.height()));
    Label2->setText(QStringLiteral("0"));
}

void frmEffectsWaveing::HScroll1_Change() {
    // Only the label is divided by 100. At 150 it reads 1.5, while the effect receives a phase of
    // 150 pixels.
    Label2->setText(GeneralNumber(HScroll1->value() / 100.0));
}

void frmEffectsWaveing::HScroll2_Change() {
    Label3->setText(GeneralNumber(HScroll2->value() / 10.0));
}

void frmEffectsWaveing::cmdPreview_Click() {
    pb::PictureBox& box = picPreview->box;
    // Phase, frequency and the 15-column reach are not scaled to the reduced picture, so on a
    // large picture the preview shows coarser ripples than the full run gives.
    WavingPreview(
        box.image(), picPreviewBak.image(),
        QRect(place.PreviewLeft, place.PreviewTop, place.PreviewWidth, place.PreviewHeight),
        HScroll1->value(), HScroll2->value());
    box.Refresh();
}

void frmEffectsWaveing::cmdOK_Click() {
    if (OperationGuard::running()) return;
    // Read once and captured by value, so the run does not depend on the bars.
    const int phase = HScroll1->value(), frequency = HScroll2->value();
    RunFramed(this, {QStringLiteral("Waving..."), true},
              [phase, frequency](QImage& work, const UnitDone& done) {
                  return Waving(work, phase, frequency, done);
              });
}

// --- Round wobbly

frmEffectsWobbly2::frmEffectsWobbly2() : ReducedPreviewDialog(kFormName) {
    setWindowTitle(QStringLiteral("Effects: Round wobbly"));
    auto* frmSetting = new QGroupBox(QStringLiteral("Settings"), this);
    auto* frame1 = new QGroupBox(QStringLiteral("Direction"), frmSetting);
    auto* directions = new QVBoxLayout(frame1);
    const char* names[] = {"Top", "Left", "Both"};
    // The index of a button is its WobbleDirection value, and settings() stores it as the
    // direction; the names must keep the order of that enum.
    for (int i = 0; i < 3; ++i) {
        Option1[i] = new QRadioButton(QString::fromLatin1(names[i]), frame1);
        directions->addWidget(Option1[i]);
    }
    Option1[kBoth]->setChecked(true);
    auto* frame2 = new QGroupBox(QStringLiteral("Angle"), frmSetting);
    Text1 = new QLineEdit(QStringLiteral("180"), frame2);
    // Key presses for the angle box now pass through eventFilter before the box sees them.
    Text1->installEventFilter(this);
    VScroll1 = new QScrollBar(Qt::Vertical, frame2);
    VScroll1->setRange(0, 360);
    // Puts 0 at the bottom, since a vertical QScrollBar normally has its minimum at the top.
    VScroll1->setInvertedAppearance(true);
    VScroll1->setValue(0);
    auto* angle = new QHBoxLayout(frame2);
    angle->addWidget(Text1);
    angle->addWidget(VScroll1);
    auto* frame3 = new QGroupBox(QStringLiteral("Width"), frmSetting);
    Text2 = new QLineEdit(QStringLiteral("10"), frame3);
    (new QVBoxLayout(frame3))->addWidget(Text2);
    auto* frame4 = new QGroupBox(QStringLiteral("Height"), frmSetting);
    Text3 = new QLineEdit(QStringLiteral("10"), frame4);
    (new QVBoxLayout(frame4))->addWidget(Text3);
    auto* settingsGrid = new QGridLayout(frmSetting);
    settingsGrid->addWidget(frame1, 0, 0, 2, 1);
    settingsGrid->addWidget(frame2, 0, 1);
    settingsGrid->addWidget(frame3, 1, 1);
    settingsGrid->addWidget(frame4, 2, 1);
    layOut(frmSetting);
}

void frmEffectsWobbly2::Form_Load() {
    loadPreview();
}

bool frmEffectsWobbly2::Text1_KeyPress(const QString& text, QChar key) {
    if (key == QChar(8)) return true;
    // isDigit also accepts digits of other scripts, hence the ASCII limit. With "36" in the box, 0
    // passes (360) and 1 is refused (361).
    if (!key.isDigit() || key.unicode() > 127) return false;
    return Val(text) <= 360 && Val(text + key) <= 360;
}

bool frmEffectsWobbly2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Text1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString typed = key->text();
        if (key->key() == Qt::Key_Backspace) return false;
        // Only a single printable character is tested, so arrow keys and control combinations go
        // on as usual. Returning true swallows the key.
        if (typed.size() == 1 && typed[0].isPrint() && !Text1_KeyPress(Text1->text(), typed[0]))
            return true;
    }
    return EffectDialog::eventFilter(watched, event);
}

std::optional<RoundWobblySettings> frmEffectsWobbly2::settings() {
    const auto a = TextNumber(Text1->text()), w = TextNumber(Text2->text()),
               h = TextNumber(Text3->text());
    // The missing values are tested first, since the comparisons dereference them. Zero must be
    // stopped here because the preview calls RoundWobblyPasses directly, which divides by the
    // angle and has no test of its own for it.
    if (!a || !w || !h || *a == 0 || *w == 0 || *h == 0) {
        MsgBox(QStringLiteral("The angle, the width and the height must be numbers other than 0."));
        return std::nullopt;
    }
    RoundWobblySettings s;
    // With angle 180 and strip width 10, the column strip at 90 moves by 10 * sin(pi / 2) = 10,
    // the one at 180 by 0 and the one at 270 by -10.
    s.angle = *a;
    s.stripWidth = *w;
    s.stripHeight = *h;
    for (int i = 0; i < 3; ++i)
        if (Option1[i]->isChecked()) s.direction = i;
    return s;
}

void frmEffectsWobbly2::cmdPreview_Click() {
    const auto s = settings();
    if (!s) return;
    pb::PictureBox& box = picPreview->box;
    const int W = box.innerWidth(), H = box.innerHeight();
    // Cut to the inner size of the box, because the passes need all their pictures equally large.
    // The strips cover the whole box, margins included, and not just the area in place.
    QImage source = picPreviewBak.image().copy(0, 0, W, H);
    toSurface(source);
    QImage between(W, H, QImage::Format_RGB32);
    // For "Both", places the column pass leaves uncovered show the background colour here, whereas
    // the full run shows the unaltered picture there.
    between.fill(pb::toPixel(pb::translateColor(box.BackColor())));
    // Must come before the passes, which leave the box's old content wherever no strip lands.
    box.Cls();
    RoundWobblyPasses(box.image(), source, between, *s);
    box.Refresh();
}

void frmEffectsWobbly2::cmdOK_Click() {
    // Tested before settings(), so no message about the boxes appears while another operation
    // runs.
    if (OperationGuard::running()) return;
    const auto s = settings();
    if (!s) return;
    const RoundWobblySettings chosen = *s;
    RunFramed(this, {QStringLiteral("Round wobbly..."), true},
              [chosen](const QImage& original, QImage& work, const UnitDone& done) {
                  // Takes the original as well as the work image, because strips overlap and must
                  // be read from unaltered pixels.
                  return RoundWobbly(original, work, chosen, done);
              });
}

}  // namespace lumora::effects
