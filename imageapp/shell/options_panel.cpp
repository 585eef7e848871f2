/*
 * Turns edits and clicks in the two drawing panels into changes of the shared drawing state, and
 * shows that state again. A handler writes to the active document, to drawingSettings() or to the
 * main window's swatch records; the colour handlers then call refreshPanels on the main window.
 * Each panel's refresh copies the records back into its widgets. Because setting a widget's value
 * emits the same signal as a user's edit, refreshing_ is raised meanwhile and the colour handlers
 * return at once.
 */
#include "imageapp/shell/options_panel.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "imageapp/document/document_window.h"
#include "imageapp/document/drawing_settings.h"
#include "imageapp/document/prompts.h"
#include "imageapp/shell/main_window.h"

namespace lumora {

namespace {

// Colours are packed with red in the lowest byte, then green, then blue, so 255 is pure red. This
// is not the order of Qt's own QRgb, hence the unpacking by hand.
QColor qColorOf(unsigned c) {
    return QColor(static_cast<int>(c & 255), static_cast<int>((c >> 8) & 255),
                  static_cast<int>((c >> 16) & 255));
}

// The reverse of qColorOf: {255, 128, 0} gives 255 + 128 * 256 = 33023. The parts are not masked,
// so each must be within 0 to 255 or it spills into its neighbour.
unsigned rgb(const std::array<int, 3>& parts) {
    return static_cast<unsigned>(parts[0]) | (static_cast<unsigned>(parts[1]) << 8) |
           (static_cast<unsigned>(parts[2]) << 16);
}

// Typing anywhere in the line width box and pasting into it go through the same rule.
class LineWidthValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Invalid, never Intermediate, makes the line edit refuse the keystroke or paste outright, so
    // the user cannot leave a half-accepted text in the box.
    State validate(QString& input, int&) const override {
        return DrawingSettings::lineWidthTextAccepted(input) ? Acceptable : Invalid;
    }
};

QLineEdit* textBox(const QString& text, QWidget* parent) {
    auto* box = new QLineEdit(text, parent);
    box->setMaximumWidth(60);
    return box;
}

}  // namespace

// The size must be at least one pixel each way, since the clamp needs an upper bound of 1 or more.
QPixmap widthPreview(QSize size, int width) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // The dot never outgrows the shorter side: in the 54 by 41 preview a width of 100 is drawn as
    // 41, starting at x = 6 and y = 0.
    const int d = std::clamp(width, 1, std::min(size.width(), size.height()));
    p.drawEllipse(QRect((size.width() - d) / 2, (size.height() - d) / 2, d, d));
    return pixmap;
}

void setActivePenColor(frmMain& main, unsigned color) {
    if (frmDocument* doc = main.ActiveDocument()) doc->DrawIMG.setForeColor(color);
}

// --- Swatch

Swatch::Swatch(QWidget* parent) : QWidget(parent) {
    setMinimumSize(14, 14);
}

// update() only schedules the repaint, so several calls in a row can end in one painting.
void Swatch::setColor(unsigned color, bool bordered) {
    color_ = color;
    bordered_ = bordered;
    update();
}

void Swatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), qColorOf(color_));
    if (bordered_) {
        p.setPen(Qt::black);
        // A one-pixel outline reaches one pixel beyond its rectangle to the right and below, so
        // the rectangle is shrunk by one to keep those two sides inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void Swatch::mousePressEvent(QMouseEvent* e) {
    // Calling an empty std::function throws, so a swatch without a callback has to be tested for
    // here.
    if (e->button() == Qt::LeftButton && onClick) onClick();
}

// Qt sends a normal press before the double click, so onClick has already run by the time
// onDoubleClick does.
void Swatch::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && onDoubleClick) onDoubleClick();
}

// --- Options panel

OptionsPanel::OptionsPanel(frmMain& main) : QWidget(&main), main_(main) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    LineWidthPreview = new QLabel(this);
    LineWidthPreview->setFixedSize(54, 41);
    LineWidthText = textBox(drawingSettings().LineWidthText, this);
    LineWidthText->setValidator(new LineWidthValidator(LineWidthText));
    column->addWidget(LineWidthPreview);
    column->addWidget(LineWidthText);

    framOptions = new QStackedWidget(this);
    // Eight blank pages take the indexes 0 to 7, which puts Zoom at 8, Eraser at 9 and Text at 10.
    // OptionsPage is used as this index, so the order of the addWidget calls must stay.
    for (int k = 0; k < 8; ++k) framOptions->addWidget(new QWidget(framOptions));
    // Zoom
    auto* zoom = new QWidget(framOptions);
    auto* frame2 = new QGroupBox(QStringLiteral("Level:"), zoom);
    auto* zoomRow = new QHBoxLayout(frame2);
    VScroll1 = new QScrollBar(Qt::Vertical, frame2);
    // No range is set, so the bar has Qt's default of 0 to 99.
    VScroll1->setValue(drawingSettings().ZoomLevel);
    Text2 = textBox(QString::number(drawingSettings().ZoomLevel), frame2);
    zoomRow->addWidget(VScroll1);
    zoomRow->addWidget(Text2);
    (new QVBoxLayout(zoom))->addWidget(frame2);
    static_cast<QVBoxLayout*>(zoom->layout())->addStretch();
    framOptions->addWidget(zoom);
    // Eraser
    auto* eraser = new QWidget(framOptions);
    auto* eraserColumn = new QVBoxLayout(eraser);
    Picture5 = new QLabel(eraser);
    Picture5->setFixedSize(46, 41);
    Text4 = textBox(drawingSettings().EraserWidthText, eraser);
    eraserColumn->addWidget(Picture5);
    eraserColumn->addWidget(Text4);
    eraserColumn->addStretch();
    framOptions->addWidget(eraser);
    // Text
    auto* text = new QWidget(framOptions);
    auto* textColumn = new QVBoxLayout(text);
    Command8 = new QPushButton(QStringLiteral("Font"), text);
    Check1 = new QCheckBox(QStringLiteral("Shadow"), text);
    Frame1 = new QGroupBox(text);
    Text1 = textBox(drawingSettings().ShadowOffsetText, Frame1);
    (new QVBoxLayout(Frame1))->addWidget(Text1);
    Check2 = new QCheckBox(QStringLiteral("Angle"), text);
    Frame3 = new QGroupBox(text);
    Text3 = textBox(drawingSettings().AngleText, Frame3);
    (new QVBoxLayout(Frame3))->addWidget(Text3);
    auto* line0 = new QFrame(text);
    line0->setFrameShape(QFrame::HLine);
    auto* line1 = new QFrame(text);
    line1->setFrameShape(QFrame::HLine);
    for (QWidget* w :
         std::initializer_list<QWidget*>{Command8, line0, Check1, Frame1, line1, Check2, Frame3})
        textColumn->addWidget(w);
    textColumn->addStretch();
    // The hidden frame and disabled box match a check box that starts unchecked; Check1_Click
    // switches both together.
    Frame1->hide();
    Frame3->hide();
    Text1->setEnabled(false);
    Text3->setEnabled(false);
    Check2->hide();  // nothing in the program reads the angle
    framOptions->addWidget(text);
    column->addWidget(framOptions, 1);

    for (int i = 0; i < 3; ++i) {
        RGBText[i] = textBox(QStringLiteral("0"), this);
        column->addWidget(RGBText[i]);
        connect(RGBText[i], &QLineEdit::textChanged, this, [this, i] { RGBText_Change(i); });
    }

    // The signals are connected after the boxes got their first texts, so filling them in does not
    // write back to the settings.
    connect(LineWidthText, &QLineEdit::textChanged, this, [this] { LineWidthText_Change(); });
    connect(Text4, &QLineEdit::textChanged, this, [this] { Text4_Change(); });
    connect(Text1, &QLineEdit::textChanged, this,
            [this] { drawingSettings().setShadowOffsetText(Text1->text()); });
    connect(Text3, &QLineEdit::textChanged, this,
            [this] { drawingSettings().AngleText = Text3->text(); });
    connect(VScroll1, &QScrollBar::valueChanged, this, [this](int v) {
        drawingSettings().ZoomLevel = v;
        Text2->setText(QString::number(v));
    });
    connect(Command8, &QPushButton::clicked, this, [this] { Command8_Click(); });
    connect(Check1, &QCheckBox::clicked, this, [this] { Check1_Click(); });
    connect(Check2, &QCheckBox::clicked, this, [this] { Check2_Click(); });
    LineWidthPreview->setPixmap(widthPreview(LineWidthPreview->size(), 2));
    Picture5->setPixmap(widthPreview(Picture5->size(), 2));
    refresh();
}

// The settings turn the text into the width to draw with, and that one number goes to both the
// preview and the active document. Without a document the setting is still stored.
void OptionsPanel::LineWidthText_Change() {
    const int drawWidth = drawingSettings().setLineWidthText(LineWidthText->text());
    LineWidthPreview->setPixmap(widthPreview(LineWidthPreview->size(), drawWidth));
    if (frmDocument* doc = main_.ActiveDocument()) doc->DrawIMG.setDrawWidth(drawWidth);
}

// The settings may store another form of the text than was typed, and the box is made to show the
// stored form. That setText runs this method a second time, which ends there because text and
// setting now agree.
void OptionsPanel::Text4_Change() {
    drawingSettings().setEraserWidthText(Text4->text());
    const QString shown = drawingSettings().EraserWidthText;
    if (Text4->text() != shown) Text4->setText(shown);  // its own change finds it in form
    const double w = DrawingSettings::leadingNumber(shown);
    // The dot is one wider than the number: 5 shows as 6. The cap at 1000 comes before the cast
    // because converting a double too large for int is undefined; widthPreview then cuts the dot
    // to the box.
    Picture5->setPixmap(widthPreview(Picture5->size(), static_cast<int>(std::min(w + 1, 1000.0))));
}

// One edited part is put into the main window's Slider1 record, and the whole colour is mixed
// again from all three parts.
void OptionsPanel::RGBText_Change(int index) {
    if (refreshing_) return;
    const QString typed = RGBText[index]->text();
    // The decimal text of its number, cut to the sliders' range 0 to 255.
    const double v = DrawingSettings::leadingNumber(typed);
    const int part = DrawingSettings::rgbPartOf(typed);
    const QString shown =
        v > 255 || v < 0 ? QString::number(part) : DrawingSettings::numberText(typed);
    // The corrected text would otherwise call this method again from within setText and do the
    // work below twice.
    refreshing_ = true;
    if (shown != typed) RGBText[index]->setText(shown);
    refreshing_ = false;
    main_.Slider1[index] = part;
    // Slider1 and Picture8.BackColor describe the same colour, so both are written before
    // refreshPanels shows them.
    main_.Picture8.BackColor = rgb(main_.Slider1);
    setActivePenColor(main_, main_.Picture8.BackColor);
    main_.refreshPanels();
}

void OptionsPanel::Command8_Click() {
    frmDocument* doc = main_.ActiveDocument();
    if (!doc) return;
    // The dialog starts from the picture's present font, and the result goes to the document's
    // text box and its picture alike, so the two do not drift apart.
    const QFont chosen = prompts().chooseFont(doc->DrawIMG.font());
    doc->Text1->setFont(chosen);
    doc->DrawIMG.setFont(chosen);
}

// Connected to clicked, which setChecked does not emit, so ticking the box from code would change
// neither the setting nor the frame.
void OptionsPanel::Check1_Click() {
    const bool on = Check1->isChecked();
    drawingSettings().Shadow = on;
    Frame1->setVisible(on);
    Text1->setEnabled(on);
}

void OptionsPanel::Check2_Click() {
    const bool on = Check2->isChecked();
    drawingSettings().Angle = on;
    Frame3->setVisible(on);
    Text3->setEnabled(on);
}

// A page number outside the stack leaves the current page showing.
void OptionsPanel::refresh() {
    if (main_.OptionsPage >= 0 && main_.OptionsPage < framOptions->count())
        framOptions->setCurrentIndex(main_.OptionsPage);
    refreshing_ = true;
    for (int i = 0; i < 3; ++i) {
        const QString t = QString::number(main_.Slider1[i]);
        // Equal text is left alone because setText moves the cursor to the end, which would
        // disturb someone typing in the box.
        if (RGBText[i]->text() != t) RGBText[i]->setText(t);
    }
    refreshing_ = false;
}

// --- Colours panel

ColorsPanel::ColorsPanel(frmMain& main) : QWidget(&main), main_(main) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    auto* grid = new QGridLayout;
    grid->setSpacing(1);
    for (int i = 0; i < 40; ++i) {
        Picture2[i] = new Swatch(this);
        Picture2[i]->setFixedSize(14, 16);
        Picture2[i]->onClick = [this, i] { Picture2_Click(i); };
        // Five swatches to a row give eight rows; swatch 7 lands in row 1, column 2. The index is
        // also the one used in the main window's Picture2 records.
        grid->addWidget(Picture2[i], i / 5, i % 5);
    }
    column->addLayout(grid);
    Picture7 = new QFrame(this);
    auto* custom = new QVBoxLayout(Picture7);
    custom->setContentsMargins(2, 2, 2, 2);
    Picture8 = new Swatch(Picture7);
    Picture8->setFixedHeight(17);
    Picture8->onClick = [this] { Picture8_Click(); };
    Picture8->onDoubleClick = [this] { Picture8_DblClick(); };
    custom->addWidget(Picture8);
    for (int i = 0; i < 3; ++i) {
        Slider1[i] = new QSlider(Qt::Horizontal, Picture7);
        Slider1[i]->setRange(0, 255);
        Slider1[i]->setMaximumWidth(75);
        custom->addWidget(Slider1[i]);
        connect(Slider1[i], &QSlider::sliderPressed, this, [this, i] { Slider1_MouseDown(i); });
        // valueChanged covers the keyboard and the wheel as well as dragging, but also setValue
        // from code, which is why refresh has to raise refreshing_.
        connect(Slider1[i], &QSlider::valueChanged, this, [this, i] { Slider1_Scroll(i); });
    }
    Picture7->installEventFilter(this);
    column->addWidget(Picture7);
    column->addStretch();
    refresh();
}

// Picture7 is a plain frame without a click callback, so a press on its bare area is caught here
// and selects the custom colour, whichever mouse button it was. Returning true stops the event
// there.
bool ColorsPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Picture7 && event->type() == QEvent::MouseButtonPress) {
        Picture8_Click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Moves the selection mark: all swatch marks and the custom colour's frame are cleared before this
// one is set, so a single mark remains. The index is checked against the main window's records,
// which are what gets read.
void ColorsPanel::Picture2_Click(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= main_.Picture2.size()) return;
    setActivePenColor(main_, main_.Picture2[index].BackColor);
    for (ColorSwatch& s : main_.Picture2) s.BorderStyle = 0;
    main_.Picture7.BorderStyle = 0;
    main_.Picture2[index].BorderStyle = 1;
    main_.refreshPanels();
}

void ColorsPanel::Picture8_Click() {
    for (ColorSwatch& s : main_.Picture2) s.BorderStyle = 0;
    setActivePenColor(main_, main_.Picture8.BackColor);
    main_.Picture7.BorderStyle = 1;
    main_.refreshPanels();
}

void ColorsPanel::Picture8_DblClick() {
    // isHidden reports whether the panel itself was hidden, not whether it can be seen at the
    // moment, so the toggle is right even when a parent window is not showing.
    main_.Options->setVisible(main_.Options->isHidden());
}

// Taking hold of a slider selects the custom colour before its value changes: the pen gets the
// colour as last mixed, and Slider1_Scroll mixes a new one once the slider moves.
void ColorsPanel::Slider1_MouseDown(int index) {
    for (ColorSwatch& s : main_.Picture2) s.BorderStyle = 0;
    setActivePenColor(main_, main_.Picture8.BackColor);
    main_.Picture7.BorderStyle = 1;
    main_.Slider1[index] = Slider1[index]->value();
    main_.refreshPanels();
}

// Changes the colour only and leaves the selection marks as they are.
void ColorsPanel::Slider1_Scroll(int index) {
    if (refreshing_) return;
    main_.Slider1[index] = Slider1[index]->value();
    main_.Picture8.BackColor = rgb(main_.Slider1);
    setActivePenColor(main_, main_.Picture8.BackColor);
    main_.refreshPanels();
}

// Without the flag each setValue that changes a slider would run Slider1_Scroll, which mixes
// Picture8.BackColor anew from half-shown values and calls refreshPanels in the middle of this
// refresh.
void ColorsPanel::refresh() {
    refreshing_ = true;
    for (std::size_t i = 0; i < Picture2.size() && i < main_.Picture2.size(); ++i)
        Picture2[i]->setColor(main_.Picture2[i].BackColor, main_.Picture2[i].BorderStyle == 1);
    Picture7->setFrameShape(main_.Picture7.BorderStyle == 1 ? QFrame::Box : QFrame::NoFrame);
    Picture8->setColor(main_.Picture8.BackColor, false);
    for (int i = 0; i < 3; ++i) Slider1[i]->setValue(main_.Slider1[i]);
    refreshing_ = false;
}

}  // namespace lumora
