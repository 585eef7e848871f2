#include "imageapp/shell/dialog_fit.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>

namespace lumora {

namespace {
// Icon, three buttons and the frame's borders, as common window managers draw them.
constexpr int kFrameRoom = 140;
}  // namespace

int captionWidth(const QString& caption) {
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    // Title fonts run a little larger than the dialog font.
    const int text = static_cast<int>(std::ceil(metrics.horizontalAdvance(caption) * 1.15));
    return text + kFrameRoom;
}

void fitCaption(QWidget* dialog) {
    if (!dialog) return;
    if (QLayout* layout = dialog->layout()) layout->activate();
    const int need =
        std::max(dialog->minimumSizeHint().width(), captionWidth(dialog->windowTitle()));
    if (dialog->minimumWidth() < need) dialog->setMinimumWidth(need);
    if (dialog->width() < need) dialog->resize(need, dialog->height());
}

}  // namespace lumora
