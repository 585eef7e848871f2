#include "imageapp/document/prompts.h"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFontDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <algorithm>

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

// A text too long for the screen (the names of hundreds of files) shortened in its middle
// until, wrapped as a message box wraps it (at about half the screen's width, 500 pixels
// at the most, less its icon and margins), it leaves the box's caption and buttons room on
// the screen; a text that fits as it is.
QString fittedToScreen(const QString& text, const QFont& font, const QScreen* screen) {
    if (!screen) return text;
    const QRect area = screen->availableGeometry();
    const int width = std::max(100, std::min(area.width() / 2, 500) - 120);
    const int room = std::max(100, area.height() - 200);
    const QFontMetrics metrics(font);
    const auto fits = [&](const QString& t) {
        return metrics.boundingRect(QRect(0, 0, width, 1 << 24), Qt::TextWordWrap, wrappable(t))
                   .height() <= room;
    };
    if (fits(text)) return text;
    // `keep` characters of the text: half from its start, half from its end (a pair of
    // surrogates stays whole).
    const auto cut = [&text](qsizetype keep) {
        qsizetype head = keep - keep / 2, tail = keep / 2;
        if (head > 0 && text.at(head - 1).isHighSurrogate()) --head;
        if (tail > 0 && text.at(text.size() - tail).isLowSurrogate()) --tail;
        return text.left(head) + QChar(0x2026) + text.right(tail);
    };
    qsizetype fitting = 0, tooMany = text.size();
    while (tooMany - fitting > 1) {
        const qsizetype keep = fitting + (tooMany - fitting) / 2;
        (fits(cut(keep)) ? fitting : tooMany) = keep;
    }
    return cut(fitting);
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
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    shown = fittedToScreen(shown, label ? label->font() : box->font(),
                           owner ? owner->screen() : QGuiApplication::primaryScreen());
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
