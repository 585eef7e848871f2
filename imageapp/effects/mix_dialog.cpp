/*
 * Lets the user lay an overlay file over the active document and shows the result small
 * beforehand. The handlers that load a picture or move the level end in Picture3_Paint, which
 * rebuilds the preview from the base box, the overlay box, the level and the direction switch. The
 * base box serves the preview alone: OK loads the overlay again from MixFile at its own size and
 * draws it straight into the document. MixFile must have been set by the overlay's Browse button
 * before OK does its work.
 */
#include "imageapp/effects/mix_dialog.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include "imageapp/document/document_host.h"
#include "imageapp/document/document_window.h"
#include "imageapp/document/file_format.h"
#include "imageapp/document/prompts.h"
#include "imageapp/effects/mix.h"
#include "imageapp/effects/progress.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

namespace {

constexpr int kBoxWidth = 113, kBoxHeight = 105;
const char* const kFilter = "Bitmap (*.bmp)|*.bmp|JPEG (*.jpg)|*.jpg|Gif (*.gif)|*.gif";

}  // namespace

frmEffectsMix::frmEffectsMix() : EffectDialog(kFormName, true) {
    setWindowTitle(QStringLiteral("Effects: Mix"));
    Picture3 = new DialogPicture(this, kBoxWidth, kBoxHeight);
    Slider1 = new QSlider(Qt::Horizontal, this);
    Slider1->setRange(0, 100);
    Slider1->setValue(0);
    // Connected after the range and value are set, because Slider1_Scroll paints into boxes that
    // are created further down.
    connect(Slider1, &QSlider::valueChanged, this, [this] { Slider1_Scroll(); });
    Text1 = new QLineEdit(QStringLiteral("100"), this);
    Text1->setToolTip(QStringLiteral("Maximum number"));
    Text1->setMaximumWidth(60);
    connect(Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
    Picture2 = new DialogPicture(this, kBoxWidth, kBoxHeight);
    Picture2->box.setTag(QStringLiteral("Window"));
    // The switch has no handler of its own. A change of direction shows at the next repaint, for
    // example from the Preview button.
    HScroll1 = new QScrollBar(Qt::Horizontal, this);
    HScroll1->setRange(0, 1);
    HScroll1->setFixedSize(25, 17);
    Picture1 = new DialogPicture(this, kBoxWidth, kBoxHeight);
    Option1 = new QRadioButton(QStringLiteral("File"), this);
    Option2 = new QRadioButton(QStringLiteral("Window"), this);
    Option2->setChecked(true);
    // Qt emits clicked for a press but not for setChecked, so selecting an option from code
    // repaints nothing.
    connect(Option1, &QRadioButton::clicked, this, [this] { Option1_Click(); });
    connect(Option2, &QRadioButton::clicked, this, [this] { Option2_Click(); });
    Check1 = new QCheckBox(QStringLiteral("Resize"), this);
    Command1 = DialogButton(this, QStringLiteral("Browse"), [this] { Command1_Click(); });
    Command1->setEnabled(false);
    Command2 = DialogButton(this, QStringLiteral("Browse"), [this] { Command2_Click(); });
    Command4 = DialogButton(this, QStringLiteral("OK"), [this] { Command4_Click(); });
    Command3 = DialogButton(this, QStringLiteral("Preview"), [this] { Command3_Click(); });
    Command5 = DialogButton(this, QStringLiteral("Cancel"), [this] { Command5_Click(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Picture3, 0, Qt::AlignHCenter);
    auto* level = new QHBoxLayout;
    level->addWidget(Slider1);
    level->addWidget(Text1);
    layout->addLayout(level);
    auto* grid = new QGridLayout;
    grid->addWidget(Picture2, 0, 0);
    grid->addWidget(HScroll1, 0, 1, Qt::AlignCenter);
    grid->addWidget(Picture1, 0, 2);
    auto* base = new QHBoxLayout;
    base->addWidget(Option1);
    base->addWidget(Option2);
    grid->addLayout(base, 1, 0);
    grid->addWidget(Check1, 1, 2);
    grid->addWidget(Command1, 2, 0);
    grid->addWidget(Command2, 2, 2);
    layout->addLayout(grid);
    layout->addLayout(ButtonRow({Command4, Command3, Command5}));
}

void frmEffectsMix::Form_Load() {
    MixMaximum = 100;
    MixOrder = LoadMixOrder();
    MixLevel = 0;
    if (frmDocument* doc = activeDocument()) doc->DrawIMG.setScaleMode(pb::kScaleTwips);
    paintDocumentInto(Picture2);
    Picture3_Paint();
}

void frmEffectsMix::paintFileInto(DialogPicture* target, const QImage& picture) {
    pb::PictureBox& box = target->box;
    // The box's size is read while it counts in twips. The former mode is put back afterwards, so
    // callers see no change of scale.
    const int mode = box.ScaleMode();
    box.setScaleMode(pb::kScaleTwips);
    box.PaintPicture(picture, 0, 0, box.Width(), box.Height());
    box.setScaleMode(mode);
    box.Refresh();
}

void frmEffectsMix::paintDocumentInto(DialogPicture* target) {
    if (frmDocument* doc = activeDocument()) paintFileInto(target, doc->DrawIMG.Image());
}

void frmEffectsMix::Picture3_Paint() {
    pb::PictureBox& preview = Picture3->box;
    // Starting from the base picture each time keeps earlier mixes from piling up in the preview.
    // Check1 is not consulted here, because paintFileInto has already fitted the overlay to its
    // box.
    preview.setPicture(Picture2->box.Image());
    for (DialogPicture* p : {Picture3, Picture2, Picture1}) p->box.setScaleMode(pb::kScaleTwips);
    const pb::Brush brush = CreateMixBrush(MixLevel, MixMaximum, HScroll1->value() != 0);
    const pb::Brush old = preview.hDC().selectBrush(brush);
    pb::BitBlt(preview.hDC(), 0, 0, static_cast<int>(preview.ScaleWidth()),
               static_cast<int>(preview.ScaleHeight()), &Picture1->box.hDC(), 0, 0, kMixRop);
    preview.hDC().selectBrush(old);
    preview.Refresh();
}

void frmEffectsMix::Slider1_Scroll() {
    // The narrowing to 16 bits loses nothing, since MixMaximumOf holds the slider's maximum to
    // 32767.
    MixLevel = static_cast<std::int16_t>(Slider1->value());
    Picture3->box.Cls();
    Picture3_Paint();
}

void frmEffectsMix::Command3_Click() {
    Slider1_Scroll();
}

void frmEffectsMix::Text1_Change() {
    const auto maximum = MixMaximumOf(Text1->text());
    // Text that MixMaximumOf refuses, such as 0, leaves the last accepted maximum in force without
    // a message. With 200 accepted, a slider at 100 gives 100 * 0.32 = 32 cells.
    if (!maximum) return;
    Slider1->setMaximum(*maximum);
    MixMaximum = *maximum;
}

void frmEffectsMix::Option2_Click() {
    Command1->setEnabled(false);
    Picture2->box.setTag(QStringLiteral("Window"));
    paintDocumentInto(Picture2);
    Picture3_Paint();
}

void frmEffectsMix::Option1_Click() {
    Command1->setEnabled(true);
    bool painted = false;
    // The file chosen earlier is read again, because the box may have held the document's picture
    // in the meantime. If none was chosen, or it no longer loads, the base is cleared instead.
    if (!Command1Tag.isEmpty()) {
        const QImage picture = LoadPicture(Command1Tag);
        if (!picture.isNull()) {
            paintFileInto(Picture2, picture);
            painted = true;
        }
    }
    if (!painted) Picture2->box.Cls();
    Picture2->box.setTag(Command1Tag);
    Picture3_Paint();
}

QString frmEffectsMix::browseInto(DialogPicture* target) {
    const QString path =
        FileFormat::ShowOpenDialog(QString(), QString::fromLatin1(kFilter), QString(), 0);
    // A cancelled choice and a file that does not load both return before the target is painted,
    // so the box and the path its caller stored stay as they were.
    if (path.isEmpty()) return path;
    const QImage picture = LoadPicture(path);
    if (picture.isNull()) return QString();
    paintFileInto(target, picture);
    return path;
}

void frmEffectsMix::Command1_Click() {
    const QString path = browseInto(Picture2);
    if (path.isEmpty()) return;
    Command1Tag = path;
    Picture2->box.setTag(path);
    Picture3_Paint();
}

void frmEffectsMix::Command2_Click() {
    const QString path = browseInto(Picture1);
    if (path.isEmpty()) return;
    // This is the path that OK checks and loads. It changes after a successful load, so a failed
    // browse keeps the previous overlay.
    MixFile = path;
    Command2Tag = path;
    Picture3_Paint();
}

void frmEffectsMix::Command4_Click() {
    // Taken before anything else, so a press that arrives while another operation lets messages
    // run leaves the dialog as it is.
    OperationGuard guard;
    if (!guard.acquired()) return;
    frmDocument* doc = documentOrUnload();
    if (!doc) return;
    // This check and the load below come before hide(), so a missing or unreadable overlay leaves
    // the dialog open for another choice.
    if (MixFile.isEmpty()) {
        MsgBox(QStringLiteral("Choose the picture to mix in with the right-hand Browse button."));
        return;
    }
    const QImage overlay = LoadPicture(MixFile);
    if (overlay.isNull()) return;
    const int level = Slider1->value();
    hide();
    pb::PictureBox& draw = doc->DrawIMG;
    draw.setScaleMode(pb::kScaleTwips);
    const int W = draw.innerWidth(), H = draw.innerHeight();
    pb::Dc source = pb::Dc::memory(overlay);
    // Without Resize a 4 x 4 overlay reaches just the top-left 4 x 4 pixels. With it the overlay
    // is first stretched to W x H, so the transfer covers the whole picture.
    if (Check1->isChecked()) {
        pb::Dc stretched = pb::Dc::memory(W, H);
        pb::StretchBlt(stretched, 0, 0, W, H, &source, 0, 0, source.width(), source.height(),
                       pb::SRCCOPY);
        source = std::move(stretched);
    }
    Mix(draw.hDC(), W, H, source, CreateMixBrush(level, MixMaximum, HScroll1->value() != 0));
    draw.Refresh();
    unload();
    if (DocumentHost* host = Host()) host->hostWindow()->setFocus();
}

}  // namespace lumora::effects
