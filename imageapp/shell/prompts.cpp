/*
 * Puts every question to the user behind a table of replaceable functions. MsgBox looks its
 * function up in prompts() at each call, so a test that swaps an entry catches the question before
 * a real dialog opens. resetPrompts() brings the Qt dialogs of defaults() back.
 */
#include "imageapp/shell/prompts.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFontDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QStyle>

#include "imageapp/shell/dialog_fit.h"
#include "imageapp/shell/file_format.h"
#include "imageapp/shell/jpg_quality_dialog.h"
#include "imageapp/shell/main_window.h"
#include "imageapp/shell/settings_store.h"

namespace lumora {

namespace {

// Asked afresh for each dialog: while there is no main window the owner is null and the dialog
// stands on its own.
QWidget* owner() {
    return MainForm();
}

int showMessage(const QString& text, int buttons, int icon, const QString& title) {
    QMessageBox box(owner());
    box.setWindowTitle(title);
    box.setText(text);
    // A message box sizes itself by its text; a text at least as wide as the caption keeps
    // a short message's title uncut.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setMinimumWidth(captionWidth(title) -
                               2 * box.style()->pixelMetric(QStyle::PM_LayoutLeftMargin));
    switch (icon) {
        case vbCritical:
            box.setIcon(QMessageBox::Critical);
            break;
        case vbExclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case vbInformation:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    switch (buttons) {
        case vbYesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case vbYesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Yes:
            return vbYes;
        case QMessageBox::No:
            return vbNo;
        case QMessageBox::Cancel:
            return vbCancel;
        default:
            // For an OK box this is the normal way out. With three buttons, anything but Yes or No
            // counts as Cancel, so no caller mistakes it for a decision.
            return buttons == vbYesNoCancel ? vbCancel : vbOK;
    }
}

// Uses only the request's title and filter. A cancelled dialog gives an empty string, as in
// saveDialog.
QString openDialog(const FileDialogRequest& r) {
    return QFileDialog::getOpenFileName(owner(), r.title, QDir::currentPath(),
                                        FileFormat::toQtFilter(r.filter));
}

QString saveDialog(const FileDialogRequest& r) {
    QFileDialog dialog(owner(), r.title, QDir::currentPath(), FileFormat::toQtFilter(r.filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added to a name typed without an extension: "photo" with the suffix "bmp" comes back as
    // "photo.bmp".
    dialog.setDefaultSuffix(r.defaultExtension);
    if (!r.fileName.isEmpty()) dialog.selectFile(r.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
}

Prompts defaults() {
    // The entries are matched by position, so their order must follow the fields of Prompts.
    return Prompts{showMessage,
                   openDialog,
                   saveDialog,
                   [] { return frmJPGQuality::ask(owner()); },
                   [](QDialog& dialog) { dialog.exec(); },
                   [](const QFont& font) {
                       bool ok = false;
                       const QFont chosen = QFontDialog::getFont(&ok, font, owner());
                       // Cancel hands back the font that came in, so the caller can apply the
                       // result without asking whether one was chosen.
                       return ok ? chosen : font;
                   }};
}

}  // namespace

Prompts& prompts() {
    static Prompts p = defaults();
    return p;
}

// Assigns into the same object, so references got from prompts() earlier stay valid.
void resetPrompts() {
    prompts() = defaults();
}

int MsgBox(const QString& text, int buttons, int icon) {
    return prompts().msgBox(text, buttons, icon, QString::fromLatin1(kProgramTitle));
}

int MsgBox(const QString& text, int buttons, int icon, const QString& title) {
    return prompts().msgBox(text, buttons, icon, title);
}

}  // namespace lumora
