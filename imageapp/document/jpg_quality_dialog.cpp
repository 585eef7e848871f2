/*
 * Runs a modal slider dialog and turns the way it closes into a number: the slider counts only
 * after OK, so a move followed by the close box is discarded.
 */
#include "imageapp/document/jpg_quality_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "imageapp/document/dialog_fit.h"

namespace lumora {

frmJPGQuality::frmJPGQuality(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("JPEG Save quality"));
    // A fixed dialog: caption and close box only, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    Slider1 = new QSlider(Qt::Horizontal, this);
    Slider1->setRange(0, 100);
    Slider1->setValue(kDesignQuality);
    Label1 = new QLabel(QString::number(kDesignQuality), this);
    Label1->setMinimumWidth(30);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addWidget(Slider1, 1);
    row->addWidget(Label1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // Connected after the first setValue, so the label's starting text comes from kDesignQuality
    // above and not from this signal.
    connect(Slider1, &QSlider::valueChanged, this,
            [this](int v) { Label1->setText(QString::number(v)); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->activate();
    // sizeHint() is frozen into a fixed size, so the layout is activated first; the caption's
    // width wins where the title needs more room than the controls.
    setFixedSize(std::max(sizeHint().width(), captionWidth(windowTitle())), sizeHint().height());
}

int frmJPGQuality::ask(QWidget* owner) {
    frmJPGQuality dialog(owner);
    return dialog.exec() == QDialog::Accepted ? dialog.Slider1->value() : kDesignQuality;
}

}  // namespace lumora
