// The drawing tools of a document window (its picture box's mouse events), the text tool,
// and the shape routines they draw with.

#include "imageapp/document/drawing_tools.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QLineEdit>
#include <cmath>
#include <cstdlib>

#include "imageapp/document/document_host.h"
#include "imageapp/document/document_window.h"
#include "imageapp/document/drawing_settings.h"
#include "imageapp/document/prompts.h"
#include "imageapp/document/rgb_parts.h"
#include "platform/picturebox/vb_numbers.h"
#include "platform/picturebox/vb_random.h"

namespace lumora {

using platform::picturebox::Color;
using platform::picturebox::Int;
using platform::picturebox::kDrawCopyPen;
using platform::picturebox::kDrawNotXorPen;
using platform::picturebox::kFillSolid;
using platform::picturebox::kFillTransparent;
using platform::picturebox::kInvalidColor;
using platform::picturebox::kScalePixels;
using platform::picturebox::LineBox;
using platform::picturebox::PictureBox;
using platform::picturebox::Rnd;
using platform::picturebox::roundHalfEven;
using platform::picturebox::toWholeClamped;

namespace DrawTools {

// Works out the centre, radius and aspect that the box's Circle method needs from two corners in
// either order. Corners (0, 0) and (10, 5) give w = 10 and h = 5, so centerX is 5.0, centerY is
// 2.5 rounded to the even 2, radius is 5 and aspect is 0.5.
EllipseGeometry ellipseGeometry(std::int16_t x1, std::int16_t y1, std::int16_t x2,
                                std::int16_t y2) {
    // The sums and differences are taken in 32 bits, so corners far apart never overflow.
    const std::int32_t w = std::abs(std::int32_t(x2) - x1), h = std::abs(std::int32_t(y2) - y1);
    EllipseGeometry g;
    g.centerX = (std::int32_t(x1) + x2) / 2.0;
    g.centerY = static_cast<std::int32_t>(roundHalfEven((std::int32_t(y1) + y2) / 2.0));
    g.radius = static_cast<std::int32_t>(roundHalfEven(w < h ? h / 2.0 : w / 2.0));
    // A zero width would divide by zero, so a tall fixed aspect stands in for it; this also covers
    // two equal corners, where the radius is 0.
    g.aspect = w != 0 ? static_cast<float>(h) / static_cast<float>(w) : 10000.0f;
    return g;
}

void DrawEllipse(PictureBox& picture, std::int16_t x1, std::int16_t y1, std::int16_t x2,
                 std::int16_t y2) {
    const EllipseGeometry g = ellipseGeometry(x1, y1, x2, y2);
    // The three empty optionals skip the arguments that come before the aspect.
    picture.Circle(g.centerX, g.centerY, g.radius, std::nullopt, std::nullopt, std::nullopt,
                   static_cast<double>(g.aspect));
}

// A kind of 0, which shapeKindOf gives for a tool that is no shape, falls through to the default
// and leaves the picture untouched.
void DrawShape(PictureBox& picture, std::int16_t kind, std::int16_t x1, std::int16_t y1,
               std::int16_t x2, std::int16_t y2) {
    switch (kind) {
        case kEllipse:
            DrawEllipse(picture, x1, y1, x2, y2);
            break;
        case kLine:
            picture.Line(x1, y1, x2, y2);
            break;
        case kBox:
            picture.Line(x1, y1, x2, y2, std::nullopt, LineBox::B);
            break;
        case kFilledBox:
            picture.Line(x1, y1, x2, y2, std::nullopt, LineBox::BF);
            break;
        default:
            break;
    }
}

// Red is the lowest byte of c, so pure red, 0x0000FF, gives 76 and pure green, 0x00FF00, gives
// 150. The weights add up to 254, so a colour of 0 or more stays within 0 to 254. A negative c
// would give negative remainders.
std::int16_t GrayLevel(std::int32_t c) {
    const std::int32_t r = c % 256, g = (c / 256) % 256, b = ((c / 256) / 256) % 256;
    const double v = g * 150 / 255.0 + r * 76 / 255.0 + b * 28 / 255.0;
    return static_cast<std::int16_t>(roundHalfEven(v));
}

}  // namespace DrawTools

namespace {

// Matches the tool name exactly, case included. The kinds start at 2, so callers can test the
// result as a flag: 0 means the tool draws no shape.
std::int16_t shapeKindOf(const QString& tool) {
    if (tool == QLatin1String("Circle")) return DrawTools::kEllipse;
    if (tool == QLatin1String("Line")) return DrawTools::kLine;
    if (tool == QLatin1String("Rectangle")) return DrawTools::kBox;
    if (tool == QLatin1String("FillRectangle")) return DrawTools::kFilledBox;
    return 0;
}

std::int16_t coord(float v) {
    return toWholeClamped<std::int16_t>(v);
}

// Whether an outline of the rubber band is on the picture.  The first move of a drag has
// none to remove: drawing the never-drawn outline of the anchor point would leave a dot
// (a circle of radius 0) behind.
bool bandShown = false;

// Takes the corners from the shared variables, so a band can be removed only while they still hold
// the values it was drawn with.
void drawBand(PictureBox& box, std::int16_t kind) {
    DrawTools::DrawShape(box, kind, ShapeX1, ShapeY1, ShapeX2, ShapeY2);
}

// Whether a tool draws on the picture (the colour picker and the zoom only look at it).
bool toolDraws(const QString& tool) {
    return tool != QLatin1String("PickColor") && tool != QLatin1String("Zoom");
}

}  // namespace

// --- Mouse events of the picture

void frmDocument::DrawIMG_MouseDown(int Button, int, float X, float Y) {
    // Other buttons leave before the document is marked as changed and before a snapshot is taken.
    if (Button != 1) return;
    Changed = true;
    // Taken once per press and before anything is drawn, so one undo takes back a whole stroke.
    mdlMain::SaveUndo();
    // The tools that draw get a picture of their own first (a stroke on the picture the undo
    // snapshot shares needs memory for a copy); without memory for it nothing is drawn.
    if (toolDraws(ToolName) && !OwnPicture(DrawIMG)) return;

    // The tools that switch the picture to its pixel scale take the point along: it came
    // in the scale the picture had (twips after a file was opened).
    const auto inPixels = [this, X, Y] {
        // Converted before the switch, because toPixelX and toPixelY work from the scale the box
        // has at the time of the call.
        const QPointF p(DrawIMG.toPixelX(X), DrawIMG.toPixelY(Y));
        DrawIMG.setScaleMode(kScalePixels);
        return p;
    };
    if (ToolName == QLatin1String("FreeDraw") || ToolName == QLatin1String("Eraser")) {
        // Sets where the first LineTo of the drag begins. These two tools leave the scale alone,
        // so X and Y are used as they came.
        DrawIMG.setCurrentX(X);
        DrawIMG.setCurrentY(Y);
    } else if (ToolName == QLatin1String("Chalk")) {
        const QPointF p = inPixels();
        DrawIMG.setCurrentX(p.x());
        DrawIMG.setCurrentY(p.y());
    } else if (ToolName == QLatin1String("Fill")) {
        DrawIMG.setFillStyle(kFillSolid);
        DrawIMG.setFillColor(DrawIMG.ForeColor());
        const QPointF p = inPixels();
        // Read before the fill changes it: the flood spreads over the connected area of exactly
        // this colour. Outside the picture it is kInvalidColor, which keeps the memory message
        // below from showing.
        const Color under = DrawIMG.Point(p.x(), p.y());
        const bool filled = platform::picturebox::ExtFloodFill(
            DrawIMG.hDC(), toWholeClamped<std::int32_t>(p.x()), toWholeClamped<std::int32_t>(p.y()),
            under, platform::picturebox::FLOODFILLSURFACE);
        // A fill from a point of the picture stops short only for want of memory.
        if (!filled && under != kInvalidColor) MsgBox(QStringLiteral("Out of memory"));
        // The fill went through the device context, not through the box's own drawing methods, so
        // the box is told to show it.
        DrawIMG.Refresh();
    } else if (ToolName == QLatin1String("PickColor")) {
        pickColor(X, Y, true);
    } else if (ToolName == QLatin1String("Text")) {
        const QPointF p = inPixels();
        textBoxTo(p.x(), p.y());
        Text1->show();
        Text1->setFocus(Qt::MouseFocusReason);
    } else if (ToolName == QLatin1String("Zoom")) {
        DrawIMG.setScaleMode(kScalePixels);
    } else if (shapeKindOf(ToolName) != 0) {
        // The Fill tool leaves the style solid; without this the ellipse and the rectangle outline
        // would come out filled.
        DrawIMG.setFillStyle(kFillTransparent);
        if (ShapeState == 0) {
            // The corners are kept in pixels, and the drag goes on in that scale.
            const QPointF p = inPixels();
            ShapeState = 1;
            // With this pen, drawing the same outline a second time restores the pixels beneath
            // it, which is how the band is moved without a copy of the picture.
            DrawIMG.setDrawMode(kDrawNotXorPen);
            // Both corners start at the anchor, so a click without a move ends as a shape whose
            // corners coincide.
            ShapeX1 = ShapeX2 = coord(static_cast<float>(p.x()));
            ShapeY1 = ShapeY2 = coord(static_cast<float>(p.y()));
            bandShown = false;
        }
    }
    ButtonPressed = true;
}

void frmDocument::DrawIMG_MouseMove(int Button, int, float X, float Y) {
    // If the picture can't be made the window's own in mid-drag, the drag is given up: with both
    // states cleared, later moves and the release draw nothing.
    if (ButtonPressed.value_or(false) && toolDraws(ToolName) && !OwnPicture(DrawIMG)) {
        ButtonPressed = false;
        ShapeState = 0;
        bandShown = false;
    }
    if (ButtonPressed.value_or(false)) {
        if (ToolName == QLatin1String("FreeDraw")) {
            // LineTo starts at the current position and leaves it at its end, so successive moves
            // join into one stroke.
            if (Button == 1) DrawIMG.LineTo(X, Y);
        } else if (ToolName == QLatin1String("Eraser")) {
            // The eraser is a white stroke of its own width. The pen's width and colour are put
            // back after each move, so the other tools find them unchanged.
            const int width = DrawIMG.DrawWidth();
            const Color color = DrawIMG.ForeColor();
            DrawIMG.setDrawWidth(drawingSettings().EraserWidth);
            DrawIMG.setForeColor(0xFFFFFF);
            if (Button == 1) DrawIMG.LineTo(X, Y);
            DrawIMG.setDrawWidth(width);
            DrawIMG.setForeColor(color);
        } else if (ToolName == QLatin1String("Chalk")) {
            if (Button == 1) {
                const int width = DrawIMG.DrawWidth();
                DrawIMG.setScaleMode(kScalePixels);
                DrawIMG.setDrawWidth(10);
                DrawIMG.LineTo(X, Y);
                DrawIMG.setDrawWidth(1);
                for (int round = 0; round < 4; ++round) {
                    // The random numbers are drawn in separate statements because C++ doesn't fix
                    // the order in which arguments are evaluated. Each offset is a whole number
                    // from 0 to 12: 0.5 gives Int(6.5) = 6. A round puts one speck right of and
                    // below the pointer and one left of and above it.
                    const float r1 = Rnd(), r2 = Rnd();
                    DrawIMG.PSet(X + Int(13 * double(r1)), Y + Int(13 * double(r2)));
                    const float r3 = Rnd(), r4 = Rnd();
                    DrawIMG.PSet(X - Int(13 * double(r3)), Y - Int(13 * double(r4)));
                }
                // PSet moves the current position, so it is set back to the pointer; otherwise the
                // next segment would start at the last speck.
                DrawIMG.setCurrentX(X);
                DrawIMG.setCurrentY(Y);
                DrawIMG.setDrawWidth(width);
            }
        } else if (ToolName == QLatin1String("PickColor")) {
            if (Button & 1) pickColor(X, Y, false);
        } else if (const std::int16_t kind = shapeKindOf(ToolName)) {
            if (ShapeState == 1) {
                // The old band must go before the corner moves. With the anchor at (10, 10), a
                // move to (20, 15) draws that band; a move to (30, 25) draws it again, which
                // removes it, and then draws the new one.
                if (bandShown) drawBand(DrawIMG, kind);
                ShapeX2 = coord(X);
                ShapeY2 = coord(Y);
                drawBand(DrawIMG, kind);
                bandShown = true;
            }
        }
    }
    // Runs on moves without a button too, and after the drawing, so the panel shows the colour the
    // move has just left under the pointer.
    if (host_) {
        const RGBParts p = mdlUsflFnctn::SplitRGB(static_cast<std::int32_t>(DrawIMG.Point(X, Y)));
        host_->setStatusPanel(
            4, QStringLiteral("Color: R: %1. G: %2. B: %3").arg(p.R).arg(p.G).arg(p.B));
    }
}

void frmDocument::DrawIMG_MouseUp(int Button, int, float, float) {
    if (const std::int16_t kind = shapeKindOf(ToolName)) {
        if (ShapeState == 1 && (Button & 1)) {
            ShapeState = 0;
            bandShown = false;
            // Without a picture of its own the final shape is skipped, but the draw mode still
            // returns to normal for the next tool.
            if (!OwnPicture(DrawIMG)) {
                DrawIMG.setDrawMode(kDrawCopyPen);
                ButtonPressed = false;
                return;
            }
            // The corners haven't changed since the last band, so the shape in the normal pen
            // covers that band, which needs no removal first.
            DrawIMG.setDrawMode(kDrawCopyPen);
            drawBand(DrawIMG, kind);
            bandShown = false;
        }
    }
    ButtonPressed = false;
}

// The press passes markSwatches as true and the moves pass false, so the swatch borders change
// once per pick while the colour follows the pointer. The pen colour is set even when there is no
// host.
void frmDocument::pickColor(float X, float Y, bool markSwatches) {
    const Color c = DrawIMG.Point(X, Y);
    // Outside the picture there is no colour to take: the pen and the panel stay as they are.
    if (c == kInvalidColor) return;
    DrawIMG.setForeColor(c);
    if (!host_) return;
    host_->Picture8.BackColor = c;
    if (markSwatches) {
        for (ColorSwatch& swatch : host_->Picture2) swatch.BorderStyle = 0;
        host_->Picture7.BorderStyle = 1;
    }
    const RGBParts p = mdlUsflFnctn::SplitRGB(static_cast<std::int32_t>(c));
    host_->Slider1 = {p.R, p.G, p.B};
    // Called last, so that a listener finds the swatch and the sliders already updated.
    if (drawingSettings().colorsChanged) drawingSettings().colorsChanged();
}

// --- Text tool

void frmDocument::textBoxTo(double x, double y) {
    // The text box is placed in widget pixels counted from the outer edge, so the border is added:
    // with a border of 2, a point at pixel 30 puts it at 32. Text1Left and Text1Top take the
    // border off again.
    const int b = DrawIMG.borderPixels();
    Text1->move(b + static_cast<int>(roundHalfEven(DrawIMG.toPixelX(x))),
                b + static_cast<int>(roundHalfEven(DrawIMG.toPixelY(y))));
}

double frmDocument::Text1Left() const {
    // The result is in the scale the box has now, so a caller that wants pixels must switch the
    // scale first.
    return DrawIMG.fromPixelX(Text1->x() - DrawIMG.borderPixels());
}

double frmDocument::Text1Top() const {
    return DrawIMG.fromPixelY(Text1->y() - DrawIMG.borderPixels());
}

void frmDocument::Text1_Change() {
    // The text is measured in pixels because resize takes pixels; the previous scale is put back
    // at the end.
    const int mode = DrawIMG.ScaleMode();
    DrawIMG.setScaleMode(kScalePixels);
    const double w = DrawIMG.TextWidth(Text1->text()) + 40;
    Text1->resize(static_cast<int>(roundHalfEven(w)), Text1->height());
    DrawIMG.setScaleMode(mode);
}

void frmDocument::Text1_KeyPress(int& KeyAscii) {
    if (KeyAscii == 13) {
        // Zero tells eventFilter that the key was used up. It is set before the memory check, so
        // on failure Enter is still swallowed and the text stays in the box.
        KeyAscii = 0;
        if (!OwnPicture(DrawIMG)) return;
        const int mode = DrawIMG.ScaleMode();
        DrawIMG.setScaleMode(kScalePixels);
        // Text and position are read before the box is hidden, since hiding it can take the focus
        // away, and Text1_LostFocus clears the text.
        const QString text = Text1->text();
        const double left = Text1Left(), top = Text1Top();
        const DrawingSettings& settings = drawingSettings();
        // The shadow is printed first so that the text lies over it. ShadowOffset counts in pixels
        // here because of the scale set above.
        if (settings.Shadow) {
            DrawIMG.setCurrentX(left + settings.ShadowOffset);
            DrawIMG.setCurrentY(top + settings.ShadowOffset);
            const Color pen = DrawIMG.ForeColor();
            DrawIMG.setForeColor(kShadowColor);
            DrawIMG.Print(text);
            DrawIMG.setForeColor(pen);
        }
        // Print moves the current position, so it is set afresh for the text itself.
        DrawIMG.setCurrentX(left);
        DrawIMG.setCurrentY(top);
        DrawIMG.Print(text);
        Text1->hide();
        Text1->setText(QString());
        Text1->resize(0, Text1->height());
        DrawIMG.setScaleMode(mode);
    } else if (KeyAscii == 27) {
        KeyAscii = 0;
        Text1->hide();
        Text1->setText(QString());
    }
}

// Text not confirmed with Enter is dropped when the focus goes elsewhere.
void frmDocument::Text1_LostFocus() {
    Text1->hide();
    Text1->setText(QString());
}

bool frmDocument::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Text1) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Stays -1 for other keys, which then go on to the line edit as usual.
            int ascii = -1;
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                ascii = 13;
            else if (key->key() == Qt::Key_Escape)
                ascii = 27;
            if (ascii >= 0) {
                Text1_KeyPress(ascii);
                // Returning true keeps the key from the line edit. The loss of focus below is
                // passed on, since the line edit must handle that too.
                if (ascii == 0) return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            Text1_LostFocus();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace lumora
