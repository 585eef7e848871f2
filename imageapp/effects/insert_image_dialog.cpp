/*
 * Lays a chosen picture file into the active document wherever the document shows the key colour.
 * Form_Load takes that colour from the document's fore colour, Browse keeps the file's path as the
 * text of Label1, and OK loads the file from that text and hands both to InsertImage.
 */
#include "imageapp/effects/insert_image_dialog.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "imageapp/document/document_host.h"
#include "imageapp/document/document_window.h"
#include "imageapp/document/file_format.h"
#include "imageapp/document/prompts.h"
#include "imageapp/effects/insert_image.h"
#include "imageapp/effects/progress.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

frmEffectsInsertImage::frmEffectsInsertImage() : EffectDialog(kFormName, true) {
    setWindowTitle(QStringLiteral("Effects: Insert Image"));
    Label1 = new QLabel(this);
    Label1->setMinimumWidth(280);
    Command2 = DialogButton(this, QStringLiteral("OK"), [this] { Command2_Click(); });
    Command3 = DialogButton(this, QStringLiteral("Cancel"), [this] { Command3_Click(); });
    // Black only holds until Form_Load sets the document's colour. No onClick is attached here.
    Shape1 = new ColorBox(this, 0x000000);
    Command1 = DialogButton(this, QStringLiteral("Browse"), [this] { Command1_Click(); });
    auto* grid = new QGridLayout(this);
    grid->addWidget(Label1, 0, 0, 1, 4);
    grid->addWidget(Shape1, 1, 0);
    grid->addWidget(Command1, 1, 1);
    grid->addWidget(Command2, 1, 2);
    grid->addWidget(Command3, 1, 3);
}

void frmEffectsInsertImage::Form_Load() {
    frmDocument* doc = activeDocument();
    if (!doc) {
        MsgBox(QStringLiteral("Effects cannot be applayed. Possibly becouse no image is open."));
        unload();
        // Without this return the null document would be used below.
        return;
    }
    Shape1->setBackColor(doc->DrawIMG.ForeColor());
}

void frmEffectsInsertImage::Form_Unload() {
    if (DocumentHost* host = Host()) host->hostWindow()->setFocus();
}

void frmEffectsInsertImage::Command1_Click() {
    Label1->setText(FileFormat::ShowOpenDialog(
        QString(),
        QStringLiteral("Bitmap (*.bmp)|*.bmp|JPEG (*.jpg)|*.jpg|CompuServe Gif (*.gif)|*.gif"),
        QString(), 0));
}

void frmEffectsInsertImage::Command2_Click() {
    OperationGuard guard;
    if (!guard.acquired()) return;
    frmDocument* doc = documentOrUnload();
    if (!doc) return;
    QImage picture;
    if (!Label1->text().isEmpty()) {
        picture = LoadPicture(Label1->text());
        // A file that can't be loaded ends the click before the document's scale is touched, and
        // the dialog stays open.
        if (picture.isNull()) return;
    }
    pb::PictureBox& draw = doc->DrawIMG;
    draw.setScaleMode(pb::kScalePixels);
    hide();
    if (!picture.isNull()) InsertImage(draw, picture, Shape1->BackColor());
    // InsertImage restores the pixel scale it was given, so the change to twips has to come after
    // it. It also happens when no file was chosen.
    draw.setScaleMode(pb::kScaleTwips);
    unload();
}

}  // namespace lumora::effects
