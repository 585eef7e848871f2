#pragma once
// What the effect and fill dialogs share: one instance per form, created on first use and
// destroyed when it unloads (so each launch starts from the design values), the modal and
// modeless ways of showing them, and the menu commands that open them.

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <functional>

#include "imageapp/document/document_host.h"
#include "platform/picturebox/picture_box.h"
#include "platform/picturebox/picture_box_widget.h"

class QHBoxLayout;
class QPushButton;
class QWidget;

namespace lumora {
class frmDocument;
}

namespace lumora::effects {

class EffectDialog : public QDialog {
public:
    // `formName` names the form ("frmBrithnest"); a modal form belongs to the host's window
    // (the main window), a modeless one to nobody.
    EffectDialog(const char* formName, bool modal);
    ~EffectDialog() override;

    // Runs when the instance is made; may unload it (a form that cannot work).
    virtual void Form_Load() {}
    // Saves what the form keeps, hides it and lets it go; the next use makes a new one.
    void unload();
    bool isUnloaded() const { return unloaded_; }
    // While a run inside the dialog lets messages through, its buttons are off and it
    // cannot be closed.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }

    // The document the dialog works on: the host's active one (null without one).
    static frmDocument* activeDocument();
    // The active document for an OK button; without one the dialog unloads (null).
    frmDocument* documentOrUnload();

protected:
    virtual void Form_Unload() {}
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    const char* formName_;
    bool unloaded_ = false;
    bool busy_ = false;
};

// A push button that runs `click`; never the default button unless made so.
QPushButton* DialogButton(QWidget* parent, const QString& caption, std::function<void()> click);

// Loads a picture file; shows what went wrong and gives a null image when it cannot.
QImage LoadPicture(const QString& path);

// Buttons side by side.
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons);

// A picture box on a dialog: `width` x `height` pixels outside, a single border, pixel
// scale, its drawing kept.
class DialogPicture : public QWidget {
public:
    DialogPicture(QWidget* parent, int width, int height);
    ~DialogPicture() override;
    platform::picturebox::PictureBox box;

private:
    platform::picturebox::PictureBoxWidget* view_;
};

// A small box showing a colour; a click runs `onClick`.
class ColorBox : public QWidget {
public:
    ColorBox(QWidget* parent, platform::picturebox::Color color);
    platform::picturebox::Color BackColor() const { return color_; }
    void setBackColor(platform::picturebox::Color color);
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    platform::picturebox::Color color_;
};

namespace detail {
QPointer<EffectDialog>& instanceSlot(const char* formName);
}

// The instance of a form, made (and loaded) when there is none.
template <class T>
T* Form() {
    QPointer<EffectDialog>& slot = detail::instanceSlot(T::kFormName);
    if (!slot) {
        auto* form = new T;
        slot = form;
        form->Form_Load();
        return form;
    }
    return static_cast<T*>(slot.data());
}

// The instance if one is loaded.
template <class T>
T* LoadedForm() {
    return static_cast<T*>(detail::instanceSlot(T::kFormName).data());
}

// How a modal dialog is shown: by default its own event loop until it closes; tests put in
// a script that works the dialog's controls instead.
std::function<void(EffectDialog&)>& modalRunner();

// Shows a form modal (returning when it has closed) or modeless.
void ShowModal(EffectDialog& dialog);
void ShowModeless(EffectDialog& dialog);

// Opens the dialog of a command: takes the undo snapshot first where the command does,
// then shows the dialog modal or modeless.  Nothing happens while a long operation runs.
void Launch(EffectCommand command);

}  // namespace lumora::effects
