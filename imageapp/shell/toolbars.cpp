/*
 * Holds the fixed data of the toolbars and draws their icons in code, so no image files are read.
 * One table gives each drawing tool its key, tip, picture number and tool name, and two small
 * lookups turn a key into a tool name and a button position into an options page. The icons come
 * from a single entry point that prepares a 16 by 16 canvas with a default pen and brush, then
 * passes the painter to the routine for the chosen set. Picture numbers count from 1 separately in
 * each set, so the same number means a different drawing in another set.
 */
#include "imageapp/shell/toolbars.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>

namespace lumora::toolbars {

// The table is built on the first call and shared by later ones, so the returned reference stays
// valid. A row's picture number is independent of its place: Chalk is the sixth row but uses
// picture 11.
const std::array<ToolButton, 13>& toolButtons() {
    static const std::array<ToolButton, 13> buttons = {{
        {"Freedraw", "Freeform", 1, "FreeDraw"},
        {"Ellipse", "Ellipse", 2, "Circle"},
        {"Rect", "Rectangle", 3, "Rectangle"},
        {"FillRect", "Filled rectangle", 4, "FillRectangle"},
        {"Line", "Line", 5, "Line"},
        {"Chalk", "Chalk", 11, "Chalk"},
        {"Fill", "Fill", 6, "Fill"},
        {"Color", "Pick color", 7, "PickColor"},
        {"Zoom", "Zoom", 10, "Zoom"},
        {"Delete", "Delete", 8, "Eraser"},
        {"Text", "Text", 9, "Text"},
        {"Effcts", "Effects toolbar", 12, "Effects"},
        {"Polygon", "Polygon", 13, nullptr},
    }};
    return buttons;
}

// Compares exactly, letter case included, so "Freedraw" gives "FreeDraw" but "freedraw" gives
// nothing. An unknown key and the Polygon row, whose name is null, both return an empty optional,
// and a caller cannot tell them apart.
std::optional<QString> toolNameForKey(const QString& key) {
    for (const ToolButton& b : toolButtons()) {
        // The explicit optional type is needed because a QString and nullopt have no common type
        // for the conditional.
        if (key == QLatin1String(b.key))
            return b.toolName ? std::optional<QString>(QString::fromLatin1(b.toolName))
                              : std::nullopt;
    }
    return std::nullopt;
}

// Button positions count from 1 and pages from 0, so button 6 gives page 5. Zero, negative
// positions and everything from kEffectsButton on have no page.
std::optional<int> optionsPageOf(int buttonIndex) {
    if (buttonIndex >= 1 && buttonIndex < kEffectsButton) return buttonIndex - 1;
    return std::nullopt;
}

namespace {

// Starts with the black pen and white brush set by picture(), so shapes are filled unless a case
// changes the brush. An unknown number draws nothing and the icon stays transparent.
void drawMain(QPainter& p, int image) {
    switch (image) {
        case 1:  // new: a sheet with a folded corner
            p.drawPolygon(QPolygon({{4, 2}, {10, 2}, {13, 5}, {13, 14}, {4, 14}}));
            p.drawPolyline(QPolygon({{10, 2}, {10, 5}, {13, 5}}));
            break;
        case 2:  // open: a folder
            p.setBrush(QColor(230, 200, 90));
            p.drawPolygon(QPolygon({{1, 4}, {6, 4}, {7, 6}, {14, 6}, {14, 13}, {1, 13}}));
            break;
        case 3:  // save: a disk
            p.setBrush(QColor(60, 90, 160));
            p.drawRect(2, 2, 12, 12);
            p.setBrush(Qt::white);
            p.drawRect(5, 2, 6, 4);
            break;
        // The order matters: the lower sheet comes last so that it covers part of the grey body.
        case 4:  // print: a printer
            p.drawRect(4, 2, 8, 4);
            p.setBrush(Qt::lightGray);
            p.drawRect(1, 6, 14, 6);
            p.setBrush(Qt::white);
            p.drawRect(4, 10, 8, 4);
            break;
        case 5:  // view menu: an eye
            p.drawEllipse(1, 4, 14, 8);
            p.setBrush(Qt::black);
            p.drawEllipse(6, 6, 4, 4);
            break;
        case 6:  // tools: a pencil
            p.setBrush(QColor(240, 190, 60));
            p.drawPolygon(QPolygon({{3, 13}, {4, 10}, {11, 3}, {13, 5}, {6, 12}}));
            break;
        case 7:  // close: a cross
            p.setPen(QPen(QColor(170, 20, 20), 2));
            p.drawLine(4, 4, 12, 12);
            p.drawLine(12, 4, 4, 12);
            break;
        default:
            break;
    }
}

// Shapes here start hollow, so a case that needs a filling sets its own brush; pictures 3 and 4
// differ in nothing else.
void drawTool(QPainter& p, int image) {
    switch (image) {
        // The braces keep the path local, since a jump to a later case may not skip its
        // initialization.
        case 1: {  // free drawing
            QPainterPath path({2, 12});
            path.cubicTo(5, 2, 9, 15, 14, 4);
            p.drawPath(path);
            break;
        }
        case 2:
            p.drawEllipse(2, 4, 12, 8);
            break;
        case 3:
            p.drawRect(2, 4, 12, 8);
            break;
        case 4:
            p.setBrush(Qt::black);
            p.drawRect(2, 4, 12, 8);
            break;
        case 5:
            p.drawLine(2, 13, 13, 2);
            break;
        case 6:  // fill: a tipped bucket
            p.setBrush(QColor(60, 120, 220));
            p.drawPolygon(QPolygon({{3, 7}, {8, 2}, {13, 7}, {8, 12}}));
            break;
        case 7:  // pick colour: a dropper
            p.setPen(QPen(Qt::black, 2));
            p.drawLine(3, 13, 11, 5);
            p.drawEllipse(10, 2, 4, 4);
            break;
        case 8:  // eraser
            p.setBrush(QColor(240, 150, 170));
            p.drawPolygon(QPolygon({{2, 10}, {8, 4}, {13, 8}, {7, 14}}));
            break;
        case 9: {  // text
            QFont f = p.font();
            f.setPixelSize(13);
            f.setBold(true);
            p.setFont(f);
            p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("A"));
            break;
        }
        // The lens is drawn before the pen is widened, which leaves a thin ring with a thick
        // handle.
        case 10:  // zoom: a magnifier
            p.drawEllipse(2, 2, 8, 8);
            p.setPen(QPen(Qt::black, 2));
            p.drawLine(9, 9, 14, 14);
            break;
        case 11:  // chalk: a dotted stroke
            // The remainder is 2 or 0 in turn, so the dots alternate between rows 10 and 12.
            for (int x = 2; x < 15; x += 2) p.drawPoint(x, 12 - (x % 4));
            break;
        case 12:  // effects: a star
            p.setBrush(QColor(250, 210, 40));
            p.drawPolygon(QPolygon({{8, 1},
                                    {10, 6},
                                    {15, 6},
                                    {11, 9},
                                    {13, 14},
                                    {8, 11},
                                    {3, 14},
                                    {5, 9},
                                    {1, 6},
                                    {6, 6}}));
            break;
        case 13:
            p.drawPolygon(QPolygon({{2, 12}, {5, 3}, {13, 5}, {11, 13}}));
            break;
        default:
            break;
    }
}

void drawEffect(QPainter& p, int image) {
    switch (image) {
        case 1:  // diffuse: scattered dots
            // The multipliers share no factor with 13, so the twelve dots fall in different
            // columns and rows, from 2 to 14: (2, 2), (9, 7), (3, 12) and so on. The pattern is
            // the same on each call.
            for (int i = 0; i < 12; ++i) p.drawPoint((i * 7) % 13 + 2, (i * 5) % 13 + 2);
            break;
        // White on the left and top with dark grey on the right and bottom reads as light from the
        // upper left.
        case 2:  // emboss: raised square
            p.setPen(Qt::white);
            p.drawLine(3, 12, 3, 3);
            p.drawLine(3, 3, 12, 3);
            p.setPen(Qt::darkGray);
            p.drawLine(12, 3, 12, 12);
            p.drawLine(12, 12, 3, 12);
            break;
        case 3:  // sharpen: a peak
            p.drawPolyline(QPolygon({{1, 13}, {8, 2}, {15, 13}}));
            break;
        case 4: {  // smooth: a wave
            QPainterPath path({1, 8});
            path.cubicTo(5, 2, 10, 14, 15, 8);
            p.drawPath(path);
            break;
        }
        default:
            break;
    }
}

}  // namespace

// Needs a running QGuiApplication, as QPixmap does. The transparent fill must come first because a
// new pixmap's contents are undefined.
QIcon picture(Pictures set, int image) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    switch (set) {
        case Pictures::Main:
            drawMain(p, image);
            break;
        case Pictures::Tools:
            p.setBrush(Qt::NoBrush);
            drawTool(p, image);
            break;
        case Pictures::Effects:
            p.setBrush(Qt::NoBrush);
            drawEffect(p, image);
            break;
    }
    return QIcon(pixmap);
}

}  // namespace lumora::toolbars
