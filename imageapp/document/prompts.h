#pragma once
// The dialogs that commands wait on: message boxes, the file dialogs and the JPEG quality
// dialog.  By default they show the real dialogs; tests install scripted answers.

#include <QtCore/QString>
#include <QtGui/QFont>
#include <functional>
#include <memory>

class QDialog;
class QMessageBox;
class QWidget;

namespace lumora {

// Buttons and answers of message boxes, numbered as the run time numbers them.
enum MsgBoxButtons { vbOKOnly = 0, vbYesNoCancel = 3, vbYesNo = 4 };
enum MsgBoxIcon { vbNoIcon = 0, vbCritical = 16, vbExclamation = 48, vbInformation = 64 };
enum MsgBoxResult { vbOK = 1, vbCancel = 2, vbYes = 6, vbNo = 7 };

struct FileDialogRequest {
    QString title;
    QString filter;  // the run time's form: "Description|*.a;*.b|..."
    QString fileName;
    QString defaultExtension;  // without the dot
};

struct Prompts {
    std::function<int(const QString& text, int buttons, int icon, const QString& title)> msgBox;
    // The chosen path, or "" when cancelled.
    std::function<QString(const FileDialogRequest&)> openFile;
    std::function<QString(const FileDialogRequest&)> saveFile;
    // The quality the JPEG dialog ends with (85 when it is closed by its close box).
    std::function<int()> jpegQuality;
    // Shows a dialog of the main window modal and returns when it has closed.
    std::function<void(QDialog&)> showModal;
    // The font dialog, started from the given font; the font it ends with (the given one
    // when it is cancelled).
    std::function<QFont(const QFont&)> chooseFont;
};

// The prompts in use; the defaults show the program's dialogs over the main window.
Prompts& prompts();
// Puts the default dialogs back.
void resetPrompts();
// From now on no dialog waits for an answer (the program is ending and nobody may be there to
// give one): a message box answers No, or OK where it has no No; the file dialogs are
// cancelled; the JPEG quality is the one its dialog starts with; other dialogs close at once.
void answerPromptsUnasked();

// The splash window of the start while it shows (null when it has gone): the default
// message box comes up in its place, since the splash would cover the box and keep the
// keyboard from it, and the splash returns when the box closes.
void setSplashWindow(QWidget* splash);

// The message box MsgBox shows, not yet shown: the text wrapped to a sensible width (long
// file names break at their separators) and the box as wide as its caption needs.
std::unique_ptr<QMessageBox> MessageBox(const QString& text, int buttons, int icon,
                                        const QString& title, QWidget* owner);

// A message box with the program's title, as the commands show errors.
int MsgBox(const QString& text, int buttons = vbOKOnly, int icon = vbNoIcon);
// The same with a title of its own.
int MsgBox(const QString& text, int buttons, int icon, const QString& title);

}  // namespace lumora
