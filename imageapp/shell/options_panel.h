#pragma once
// The two drawing panels at the main window's right edge: the options panel (line width,
// one page of options per drawing tool, the custom colour as RGB text) and the colours
// panel (40 swatches and the custom colour mixed from three sliders).
//
// The panels hold no drawing state of their own: the pen colour, line width and font are
// written straight into the active document's picture box, the eraser width and the text
// shadow into drawingSettings(), and the colour marks live in the main window's swatch
// records (Picture2, Picture7, Picture8, Slider1), which the documents and the colour
// picker also write.  refresh() shows those records again.

#include <QtWidgets/QWidget>
#include <array>
#include <functional>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QSlider;
class QStackedWidget;

namespace lumora {

class frmMain;
class frmDocument;

// A square that shows one colour and a one-pixel border when selected.
class Swatch : public QWidget {
public:
    explicit Swatch(QWidget* parent);
    void setColor(unsigned color, bool bordered);
    std::function<void()> onClick, onDoubleClick;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    unsigned color_ = 0;
    bool bordered_ = false;
};

// The options panel (`Options`).
class OptionsPanel : public QWidget {
public:
    explicit OptionsPanel(frmMain& main);

    QLabel* LineWidthPreview;
    QLineEdit* LineWidthText;
    QStackedWidget* framOptions;  // pages 0 to 10, one per tool
    std::array<QLineEdit*, 3> RGBText{};
    // Zoom page
    QScrollBar* VScroll1;
    QLineEdit* Text2;
    // Eraser page
    QLabel* Picture5;
    QLineEdit* Text4;
    // Text page
    QPushButton* Command8;
    QCheckBox* Check1;
    QGroupBox* Frame1;
    QLineEdit* Text1;
    QCheckBox* Check2;
    QGroupBox* Frame3;
    QLineEdit* Text3;

    void LineWidthText_Change();
    void Text4_Change();
    void RGBText_Change(int index);
    void Command8_Click();
    void Check1_Click();
    void Check2_Click();
    // Shows the main window's page and custom colour again.
    void refresh();

private:
    frmMain& main_;
    bool refreshing_ = false;
};

// The colours panel (`Picture1`).
class ColorsPanel : public QWidget {
public:
    explicit ColorsPanel(frmMain& main);

    std::array<Swatch*, 40> Picture2{};
    QFrame* Picture7;
    Swatch* Picture8;
    std::array<QSlider*, 3> Slider1{};

    void Picture2_Click(int index);
    void Picture8_Click();  // the custom colour (Picture7 as well)
    void Picture8_DblClick();
    void Slider1_MouseDown(int index);
    void Slider1_Scroll(int index);
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    frmMain& main_;
    bool refreshing_ = false;
};

// The pen colour of the active document, when there is one.
void setActivePenColor(frmMain& main, unsigned color);

// A dot of the given width centred in a preview box, as the line width and eraser show it.
QPixmap widthPreview(QSize size, int width);

}  // namespace lumora
