/*
 * Lets the user set up a grid or a two-colour gradient and draws it on the active document's
 * picture. Both OK handlers take an OperationGuard first, so a click while the guard can't be
 * acquired changes nothing. The grid dialog checks its text fields before passing them to
 * DrawGrid. The gradient dialog loads its mode and colours from the settings in Form_Load and
 * saves them in Form_Unload; its preview and its OK button draw through the same fill() helper, so
 * both follow the same mode rules.
 */
#include "imageapp/effects/fill_dialogs.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "imageapp/document/document_window.h"
#include "imageapp/document/prompts.h"
#include "imageapp/document/settings_store.h"
#include "imageapp/effects/fills.h"
#include "imageapp/effects/progress.h"

namespace lumora::CommDlgs {

namespace pb = platform::picturebox;

// Returned by reference, so assigning to the result changes what later ShowColorDialog calls do.
// While the function is empty, the Qt dialog is used.
std::function<pb::Color(pb::Color)>& colorDialogRunner() {
    static std::function<pb::Color(pb::Color)> runner;
    return runner;
}

pb::Color ShowColorDialog(QWidget* owner, pb::Color color) {
    if (colorDialogRunner()) return colorDialogRunner()(color);
    // Red sits in the low byte: 16711680 is 0xFF0000, which unpacks to red 0, green 0, blue 255.
    const pb::Color c = pb::translateColor(color);
    const QColor chosen =
        QColorDialog::getColor(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF), owner);
    if (!chosen.isValid()) return 0;
    return pb::RGB(chosen.red(), chosen.green(), chosen.blue());
}

}  // namespace lumora::CommDlgs

namespace lumora::effects {

namespace pb = platform::picturebox;

// --- Grid

frmEditGrid::frmEditGrid() : EffectDialog(kFormName, true) {
    setWindowTitle(QStringLiteral("Grid"));
    Text1 = new QLineEdit(QStringLiteral("3"), this);
    Text2 = new QLineEdit(QStringLiteral("3"), this);
    Check1 = new QCheckBox(QStringLiteral("3D"), this);
    Text3 = new QLineEdit(QStringLiteral("1"), this);
    Text3->setEnabled(false);
    // clicked is not emitted by setChecked, so code that sets the box itself must also call
    // Check1_Click to keep Text3 in step.
    connect(Check1, &QCheckBox::clicked, this, [this] { Check1_Click(); });
    Command1 = DialogButton(this, QStringLiteral("OK"), [this] { Command1_Click(); });
    Command2 = DialogButton(this, QStringLiteral("Cancel"), [this] { Command2_Click(); });
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Rows:"), Text1);
    form->addRow(QStringLiteral("Clomns:"), Text2);
    form->addRow(Check1, Text3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(ButtonRow({Command1, Command2}));
}

void frmEditGrid::Check1_Click() {
    Text3->setEnabled(Check1->isChecked());
}

void frmEditGrid::Command1_Click() {
    OperationGuard guard;
    if (!guard.acquired()) return;
    // DrawGrid draws rows - 1 and columns - 1 lines, so 3 gives two lines and a value below 2
    // gives none.
    const auto rows = TextNumber(Text1->text()), columns = TextNumber(Text2->text());
    const auto width = TextNumber(Text3->text());
    // The range test sees the rounded width: 0.6 becomes 1 and passes, 0.4 becomes 0 and is
    // refused. Text that is no number also ends up refused.
    const double lineWidth = width ? std::nearbyint(*width) : 0;
    if (!rows || !columns || !width || lineWidth < 1 || lineWidth > 32767) {
        MsgBox(QStringLiteral(
            "Rows and columns must be numbers, and the line width a number from 1 to 32767."));
        // Returning here keeps the dialog open with the entries intact.
        return;
    }
    if (frmDocument* doc = activeDocument()) {
        DrawGrid(doc->DrawIMG, *rows, *columns, Check1->isChecked(), static_cast<int>(lineWidth));
        doc->DrawIMG.Refresh();
    }
    // OK closes through the Cancel handler, even when there was no document to draw on.
    Command2_Click();
}

void frmEditGrid::Command2_Click() {
    hide();
    unload();
}

// --- Gradient

namespace {

const QString kSection = QStringLiteral("Gradient");

// Settings hold colours as signed 32-bit decimals, so 0x8000000F is stored as -2147483633 and the
// casts bring the same bits back. Text that doesn't parse, or lies outside that range, yields the
// default.
pb::Color storedColor(const QString& key, pb::Color defaultValue) {
    bool ok = false;
    const QString text = GetSetting(kSection, key, QString::number(defaultValue)).trimmed();
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX) return defaultValue;
    return static_cast<pb::Color>(static_cast<std::int32_t>(v));
}

// Fills a picture box in the mode of the list's position; false when nothing was drawn.
bool fill(pb::PictureBox& box, int mode, pb::Color from, pb::Color to) {
    if (mode == 0 || mode == 1) {
        // GradientFill expects twips and divides by 15 to get pixels, so the scale is switched
        // before Width and Height are read. It stays in twips afterwards; a caller needing another
        // scale must set it.
        box.setScaleMode(pb::kScaleTwips);
        // Mode 0, "Horizontal", passes direction 1: flat bands whose colour changes down the
        // height. Mode 1 passes 0 for upright bands.
        DrawTools::GradientFill(box.hDC(), static_cast<int>(box.Width()),
                                static_cast<int>(box.Height()), from, to, mode == 0 ? 1 : 0);
        box.Refresh();
        return true;
    }
    // This mode ignores both colours, and SpecialGradient puts the scale mode back itself.
    if (mode == 2) {
        DrawTools::SpecialGradient(box);
        box.Refresh();
        return true;
    }
    return false;
}

}  // namespace

frmGradient::frmGradient() : EffectDialog(kFormName, true) {
    setWindowTitle(QStringLiteral("Fill: Gradient"));
    Picture1 = new DialogPicture(this, 249, 161);
    Picture2 = new ColorBox(this, 16711680);
    Picture3 = new ColorBox(this, 16776960);
    Picture2->onClick = [this] { Picture2_Click(); };
    Picture3->onClick = [this] { Picture3_Click(); };
    Combo1 = new QComboBox(this);
    // The order matters, as fill() takes the list position as its mode. The texts matter too,
    // since the chosen one is stored in the settings and looked up again on load.
    Combo1->addItems(
        {QStringLiteral("Horizontal"), QStringLiteral("Vertical"), QStringLiteral("Special")});
    Command2 = DialogButton(this, QStringLiteral("OK"), [this] { Command2_Click(); });
    Command3 = DialogButton(this, QStringLiteral("Cancel"), [this] { Command3_Click(); });
    Command1 = DialogButton(this, QStringLiteral("Preview"), [this] { Command1_Click(); });
    // Enter therefore previews instead of applying the fill.
    Command1->setDefault(true);
    auto* grid = new QGridLayout(this);
    grid->addWidget(Picture1, 0, 0, 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("From:"), this), 0, 1);
    grid->addWidget(Picture2, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("To:"), this), 1, 1);
    grid->addWidget(Picture3, 1, 2);
    grid->addWidget(Combo1, 2, 1, 1, 2);
    grid->addLayout(ButtonRow({Command2, Command3, Command1}), 4, 0, 1, 3);
}

void frmGradient::Form_Load() {
    // A stored text that matches no entry gives index -1, which leaves nothing selected and makes
    // fill() return false.
    Combo1->setCurrentIndex(Combo1->findText(
        GetSetting(kSection, QStringLiteral("Mode"), QStringLiteral("Horizontal"))));
    Picture2->setBackColor(storedColor(QStringLiteral("Color1"), 16711680));
    Picture3->setBackColor(storedColor(QStringLiteral("Color2"), 16776960));
}

void frmGradient::Form_Unload() {
    SaveSetting(kSection, QStringLiteral("Mode"), Combo1->currentText());
    // The signed cast keeps colours with the top bit set inside the range storedColor accepts.
    SaveSetting(kSection, QStringLiteral("Color1"),
                QString::number(static_cast<std::int32_t>(Picture2->BackColor())));
    SaveSetting(kSection, QStringLiteral("Color2"),
                QString::number(static_cast<std::int32_t>(Picture3->BackColor())));
}

void frmGradient::Command1_Click() {
    fill(Picture1->box, Combo1->currentIndex(), Picture2->BackColor(), Picture3->BackColor());
}

void frmGradient::Command2_Click() {
    OperationGuard guard;
    if (!guard.acquired()) return;
    if (frmDocument* doc = activeDocument()) {
        const int mode = Combo1->currentIndex();
        if (fill(doc->DrawIMG, mode, Picture2->BackColor(), Picture3->BackColor())) {
            // Modes 0 and 1 left the document in twips, so it is set to pixels here.
            if (mode != 2) doc->DrawIMG.setScaleMode(pb::kScalePixels);
            doc->Changed = true;
        }
    }
    unload();
}

void frmGradient::Picture2_Click() {
    const pb::Color c = CommDlgs::ShowColorDialog(this, Picture2->BackColor());
    // 0 stands for a cancelled dialog, so the box keeps its colour.
    if (c != 0) Picture2->setBackColor(c);
}

void frmGradient::Picture3_Click() {
    const pb::Color c = CommDlgs::ShowColorDialog(this, Picture3->BackColor());
    if (c != 0) Picture3->setBackColor(c);
}

}  // namespace lumora::effects
