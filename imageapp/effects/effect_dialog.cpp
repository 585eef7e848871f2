/*
 * Manages the life of the effect forms and supplies the small widgets they are built from. A slot
 * per form name holds the loaded instance; unload() empties it and defers the deletion, so a new
 * instance can exist before the old one is gone. Closing, Escape and the forms' own handlers end
 * in unload(), while the busy flag holds off the first two during a run. The show functions skip a
 * form that unloaded itself while loading.
 */
#include "imageapp/effects/effect_dialog.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <map>
#include <string>

#include "imageapp/document/dialog_fit.h"
#include "imageapp/document/document_window.h"
#include "imageapp/document/file_format.h"
#include "imageapp/document/prompts.h"

namespace lumora::effects {

namespace detail {

QPointer<EffectDialog>& instanceSlot(const char* formName) {
    // Kept for the whole run: dialogs may go after the program's statics.
    static auto* forms = new std::map<std::string, QPointer<EffectDialog>>;
    // The first lookup of a name creates a null slot; map references stay valid when other names
    // are added.
    return (*forms)[formName];
}

}  // namespace detail

EffectDialog::EffectDialog(const char* formName, bool modal)
    : QDialog(modal && Host() ? Host()->hostWindow() : nullptr), formName_(formName) {
    setObjectName(QString::fromLatin1(formName));
    if (modal) setWindowModality(Qt::ApplicationModal);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

EffectDialog::~EffectDialog() {
    QPointer<EffectDialog>& slot = detail::instanceSlot(formName_);
    // A newer instance may already hold the slot when this one is finally deleted, so only its own
    // entry is cleared.
    if (slot == this) slot = nullptr;
}

frmDocument* EffectDialog::activeDocument() {
    DocumentHost* host = Host();
    return host ? host->ActiveDocument() : nullptr;
}

frmDocument* EffectDialog::documentOrUnload() {
    frmDocument* doc = activeDocument();
    if (!doc) unload();
    return doc;
}

void EffectDialog::unload() {
    if (unloaded_) return;
    // Set before Form_Unload and done(), so that a nested call returns at once.
    unloaded_ = true;
    Form_Unload();
    QPointer<EffectDialog>& slot = detail::instanceSlot(formName_);
    if (slot == this) slot = nullptr;
    QDialog::done(QDialog::Rejected);
    hide();
    // Deletion is deferred because unload() often runs inside a click handler of one of the form's
    // own buttons.
    deleteLater();
}

void EffectDialog::setBusy(bool busy) {
    busy_ = busy;
    // Ending the busy state enables every push button, including those that were disabled before
    // it.
    for (QPushButton* b : findChildren<QPushButton*>()) b->setEnabled(!busy);
}

void EffectDialog::closeEvent(QCloseEvent* event) {
    if (busy_) {
        event->ignore();
        return;
    }
    event->accept();
    unload();
}

void EffectDialog::reject() {
    if (!busy_) unload();
}

QPushButton* DialogButton(QWidget* parent, const QString& caption, std::function<void()> click) {
    auto* b = new QPushButton(caption, parent);
    // Buttons in a QDialog are auto-default otherwise, and Enter in a text field would then click
    // one.
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, parent, [click] { click(); });
    return b;
}

DialogPicture::DialogPicture(QWidget* parent, int width, int height) : QWidget(parent) {
    box.setBorderStyle(1);
    box.setAutoRedraw(true);
    box.setBackColor(0x8000000Fu);
    box.Move(0, 0, double(width) * platform::picturebox::kTwipsPerPixel,
             double(height) * platform::picturebox::kTwipsPerPixel);
    box.setScaleMode(platform::picturebox::kScalePixels);
    view_ = new platform::picturebox::PictureBoxWidget(&box, this);
    setFixedSize(width, height);
}

DialogPicture::~DialogPicture() {
    // The box, a member, is destroyed before view_, which the QWidget base deletes; clearing the
    // callbacks keeps the box from calling out during that teardown.
    box.onChange = nullptr;
    box.onFocus = nullptr;
    box.onResize = nullptr;
}

ColorBox::ColorBox(QWidget* parent, platform::picturebox::Color color)
    : QWidget(parent), color_(color) {
    setFixedSize(33, 25);
}

void ColorBox::setBackColor(platform::picturebox::Color color) {
    color_ = color;
    update();
}

void ColorBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const platform::picturebox::Color c = platform::picturebox::translateColor(color_);
    // Red is in the low byte: 0x000000FF paints pure red.
    p.fillRect(rect(), QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    p.setPen(Qt::black);
    // A one-pixel pen draws the right and bottom edges just outside the rectangle, so it is shrunk
    // by one to stay visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ColorBox::mousePressEvent(QMouseEvent*) {
    if (onClick) onClick();
}

QImage LoadPicture(const QString& path) {
    const auto loaded = FileFormat::NViewLibLoad(path);
    if (!loaded.image.isNull()) return loaded.image;
    MsgBox(loaded.error.isEmpty() ? QStringLiteral("%1 cannot be opened as a picture.").arg(path)
                                  : loaded.error);
    return QImage();
}

// The row has no parent yet; the caller must add it to a layout, which then owns it.
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    for (QPushButton* b : buttons) row->addWidget(b);
    return row;
}

std::function<void(EffectDialog&)>& modalRunner() {
    static std::function<void(EffectDialog&)> runner;
    return runner;
}

void ShowModal(EffectDialog& dialog) {
    if (dialog.isUnloaded()) return;
    fitCaption(&dialog);
    if (modalRunner()) {
        modalRunner()(dialog);
        return;
    }
    dialog.exec();
}

void ShowModeless(EffectDialog& dialog) {
    if (dialog.isUnloaded()) return;
    fitCaption(&dialog);
    dialog.show();
    // Form() may return an instance that is already open behind other windows.
    dialog.raise();
    dialog.activateWindow();
}

}  // namespace lumora::effects
