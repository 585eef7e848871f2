#include "imageapp/document/prompts.h"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFontDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QMessageBox>

#include "imageapp/document/dialog_fit.h"
#include "imageapp/document/document_host.h"
#include "imageapp/document/file_format.h"
#include "imageapp/document/jpg_quality_dialog.h"
#include "imageapp/document/settings_store.h"

namespace lumora {

namespace {

// Longer names are shown shortened in a message box.
constexpr qsizetype kLongestShownWord = 160;

// The host's window (the main window) once it is on screen; before that (messages of the
// start) none, so that the message is centred on the screen instead of on a window not yet
// shown.
QWidget* owner() {
    QWidget* main = Host() ? Host()->hostWindow() : nullptr;
    return main && main->isVisible() ? main : nullptr;
}

QPointer<QWidget>& splashWindow() {
    static QPointer<QWidget> splash;
    return splash;
}

int showMessage(const QString& text, int buttons, int icon, const QString& title) {
    const std::unique_ptr<QMessageBox> box = MessageBox(text, buttons, icon, title, owner());
    // A message of the start comes up in place of the splash window, which would cover it
    // and keep the keyboard from it; the splash returns while the loading goes on.
    QPointer<QWidget> splash = splashWindow();
    const bool splashShown = splash && splash->isVisible();
    if (splashShown) splash->hide();
    QTimer::singleShot(0, box.get(), [b = box.get()] {
        b->raise();
        b->activateWindow();
    });
    const int answer = box->exec();
    if (splashShown && splash) splash->show();
    switch (answer) {
        case QMessageBox::Yes:
            return vbYes;
        case QMessageBox::No:
            return vbNo;
        case QMessageBox::Cancel:
            return vbCancel;
        default:
            return buttons == vbYesNoCancel ? vbCancel : vbOK;
    }
}

QString openDialog(const FileDialogRequest& r) {
    return QFileDialog::getOpenFileName(owner(), r.title, QDir::currentPath(),
                                        FileFormat::toQtFilter(r.filter));
}

QString saveDialog(const FileDialogRequest& r) {
    QFileDialog dialog(owner(), r.title, QDir::currentPath(), FileFormat::toQtFilter(r.filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(r.defaultExtension);
    if (!r.fileName.isEmpty()) dialog.selectFile(r.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
}

Prompts defaults() {
    return Prompts{showMessage,
                   openDialog,
                   saveDialog,
                   [] { return frmJPGQuality::ask(owner()); },
                   [](QDialog& dialog) { dialog.exec(); },
                   [](const QFont& font) {
                       bool ok = false;
                       const QFont chosen = QFontDialog::getFont(&ok, font, owner());
                       return ok ? chosen : font;
                   }};
}

}  // namespace

void setSplashWindow(QWidget* splash) {
    splashWindow() = splash;
}

Prompts& prompts() {
    static Prompts p = defaults();
    return p;
}

void resetPrompts() {
    prompts() = defaults();
}

void answerPromptsUnasked() {
    prompts() = Prompts{[](const QString&, int buttons, int, const QString&) {
                            return buttons == vbYesNoCancel || buttons == vbYesNo ? int(vbNo)
                                                                                 : int(vbOK);
                        },
                        [](const FileDialogRequest&) { return QString(); },
                        [](const FileDialogRequest&) { return QString(); },
                        [] { return frmJPGQuality::kDesignQuality; },
                        [](QDialog&) {},
                        [](const QFont& font) { return font; }};
}

std::unique_ptr<QMessageBox> MessageBox(const QString& text, int buttons, int icon,
                                        const QString& title, QWidget* owner) {
    auto box = std::make_unique<QMessageBox>(owner);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    // A name of hundreds of characters (a path can have thousands) is shortened in its
    // middle, so that the box stays on the screen; the details show the whole text.
    static const QRegularExpression kWord(QStringLiteral("\\S+"));
    QString shown = text;
    for (qsizetype at = 0;;) {
        const QRegularExpressionMatch m = kWord.match(shown, at);
        if (!m.hasMatch()) break;
        const qsizetype length = m.capturedLength();
        if (length > kLongestShownWord) {
            const qsizetype keep = kLongestShownWord / 2;
            shown = shown.left(m.capturedStart() + keep) + QChar(0x2026) +
                    shown.mid(m.capturedEnd() - keep);
            at = m.capturedStart() + 2 * keep + 1;
        } else {
            at = m.capturedEnd();
        }
    }
    box->setText(wrappable(shown));
    if (shown != text) box->setDetailedText(text);
    switch (icon) {
        case vbCritical:
            box->setIcon(QMessageBox::Critical);
            break;
        case vbExclamation:
            box->setIcon(QMessageBox::Warning);
            break;
        case vbInformation:
            box->setIcon(QMessageBox::Information);
            break;
        default:
            box->setIcon(QMessageBox::NoIcon);
            break;
    }
    switch (buttons) {
        case vbYesNoCancel:
            box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case vbYesNo:
            box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        default:
            box->setStandardButtons(QMessageBox::Ok);
            break;
    }
    // The box sizes itself by its text, wrapped beyond a sensible width; a row as wide as the
    // caption needs keeps a short message's title uncut.  (Added last: the icon rebuilds the
    // box's layout.)
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const QMargins m = grid->contentsMargins();
        grid->addItem(new QSpacerItem(captionWidth(title) - m.left() - m.right(), 0,
                                      QSizePolicy::Fixed, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}

int MsgBox(const QString& text, int buttons, int icon) {
    return prompts().msgBox(text, buttons, icon, QString::fromLatin1(kProgramTitle));
}

int MsgBox(const QString& text, int buttons, int icon, const QString& title) {
    return prompts().msgBox(text, buttons, icon, title);
}

}  // namespace lumora
