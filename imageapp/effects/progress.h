#pragma once
// The long operations of the image program: the cancel flag, the one progress window with
// its Cancel button, the rule that only one operation runs at a time, and the frame in
// which an effect works on a copy of the active document's picture.

#include <QtCore/QString>
#include <QtWidgets/QDialog>
#include <functional>

#include "imageapp/document/operation_frame.h"
#include "imageapp/effects/effect_support.h"
#include "platform/picturebox/picture_box.h"

class QProgressBar;
class QPushButton;

namespace lumora {

class frmDocument;

// True from a press of the progress window's Cancel until the next long operation starts
// its loop.
inline bool ProcessCancelled = false;

// The progress window: a bar from 0 to 100 and a Cancel button.  Closing it by its close
// box counts as Cancel.
class frmProccessing : public QDialog {
public:
    // The one instance, made on first use (it belongs to the main window).
    static frmProccessing* instance();
    // The instance if it is loaded.
    static frmProccessing* loaded();

    QProgressBar* ProgressBar1;
    QPushButton* Command1;

    float value() const { return value_; }
    void setValue(float value);
    void Command1_Click();
    // Closes and destroys the window; the main window gets the focus.
    void unload();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    frmProccessing();
    ~frmProccessing() override;
    float value_ = 0;
};

namespace effects {

class EffectDialog;

// Holds the right to run while it lives; only one holder at a time.
class OperationGuard {
public:
    OperationGuard();
    ~OperationGuard();
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;
    bool acquired() const { return acquired_; }
    static bool running();

private:
    bool acquired_ = false;
};

// The main window's Enabled: off blocks input to it and to every document window, while the
// progress window and the dialogs stay usable.
bool MainWindowEnabled();
void setMainWindowEnabled(bool enabled);

// Lets pending window messages run.
void DoEvents();

// Says when a long operation's progress is due to be shown and messages to run: at most
// about 30 times a second, the first time a pace after the operation started (its window
// is already painted then).  Painting a progress bar (and letting messages run) costs far
// more than a column or row of most effects, and showing it more often than the eye
// follows only slows the work.
class ProgressPacer {
public:
    static constexpr qint64 kIntervalMs = 33;
    ProgressPacer();
    bool due();

private:
    qint64 last_;
};

// The apply frame of a long operation on the active document's picture: hides the dialog
// (if any), takes the undo snapshot when asked, disables the main window, clears
// ProcessCancelled, shows the progress window and waits until it is painted, sets the
// picture's scale to pixels and copies it, and runs `effect` on the copy with a report that
// sets the progress and lets messages run (at the pace of ProgressPacer) and stops on
// Cancel.  Only a run that went to its end is written back (by `writeBack`, by default the
// copy becomes the picture, and a refresh).  Then the main window is enabled and the
// dialog and the progress window unload.  Returns true when the result was written; false
// when it was cancelled, or refused because another operation runs or no document is open.
bool RunFramed(EffectDialog* dialog, const FrameOptions& options, const FrameEffect& effect,
               const FrameWriteBack& writeBack = {});
// The same for an effect that reads the picture as it stands (`original`, which does not
// change while the effect runs) beside the copy it works on.
using FrameEffectFrom =
    std::function<bool(const QImage& original, QImage& work, const UnitDone& done)>;
bool RunFramed(EffectDialog* dialog, const FrameOptions& options, const FrameEffectFrom& effect,
               const FrameWriteBack& writeBack = {});

}  // namespace effects

}  // namespace lumora
