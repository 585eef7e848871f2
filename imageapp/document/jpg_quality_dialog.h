#pragma once
// The JPEG quality dialog: a slider from 0 to 100 (85 when the dialog is loaded) with its
// value shown beside it, and OK.

#include <QtWidgets/QDialog>

class QLabel;
class QSlider;

namespace lumora {

class frmJPGQuality : public QDialog {
public:
    explicit frmJPGQuality(QWidget* owner);

    // The quality a freshly loaded dialog shows.
    static constexpr int kDesignQuality = 85;

    QSlider* Slider1;
    QLabel* Label1;

    // Shows the dialog modal and returns the slider's value when it closes: the chosen
    // value after OK, 85 (a freshly loaded dialog's) after the close box.
    static int ask(QWidget* owner);
};

}  // namespace lumora
