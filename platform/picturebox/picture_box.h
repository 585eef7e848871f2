#pragma once
// The picture box of the forms run time, without a window: a persistent image (the Image)
// with the loaded picture drawn as its background (the Picture), the drawing methods and
// properties the image program uses, and its place and size in its container.  A view
// (PictureBoxWidget) shows it on screen.
//
// Units.  The container's scale is twips: Left, Top, Width and Height are twips, and the
// screen has 15 twips per pixel.  Width and Height are the outer size, border included; a
// single border (BorderStyle 1) is 2 pixels on each side, so the inner area, which holds
// the Image, is 4 pixels narrower and lower.  Sizes are whole pixels: a width is rounded to
// pixels (halves to even) when it is set.  The box's own scale (ScaleMode) is 1 twips,
// 3 pixels, or 0 a user scale set through ScaleLeft/Top/Width/Height or Scale; changing it
// changes no pixel.
//
// Pixel rules chosen here (the run time leaves them open):
//  - A coordinate in the box's scale becomes a pixel by converting it to pixels and rounding
//    to the nearest, halves to even.  Circle keeps a fractional centre and radius.
//  - Line draws from its start up to, not including, its end point (a line whose ends
//    coincide draws nothing); the box forms (B, BF) include both corners.  B with FillStyle
//    0 fills the inside with FillColor first.
//  - A DrawWidth above 1 draws with a round dot of that many pixels across (see raster.h).
//  - Circle follows raster.h's ellipse rule; an aspect below 1 makes the radius the half
//    axis along x, above 1 the half axis along y.  Negative start or end angles draw the
//    radius to the centre as well (a pie), as in the run time.
//  - Every drawing method combines its pixels with the image by DrawMode (13 copy pen,
//    10 not-xor pen, ...); each pixel of one shape is changed once.  Print ignores DrawMode.
//  - Text is drawn without smoothing, so every text pixel has exactly ForeColor.  Fonts are
//    measured at 96 dots per inch; Arial, Times New Roman and Courier New come from the
//    system's font substitutes.
//  - A resize keeps the image at its top-left corner; an added area shows BackColor, and
//    pixels cut off by a smaller size do not come back.
//  - Cls fills the image with BackColor, draws the Picture over it and moves the current
//    point to the scale's top-left.  Assigning a Picture does the same with the new picture
//    (drawings are lost), after resizing the box to it when AutoSize is on.  Setting
//    BackColor clears the image the same way.
//  - A picture with transparent parts is drawn over what lies beneath it.
//  - AutoRedraw is kept as a property; drawing always goes to the persistent image.
// Colours are 0x00BBGGRR; system colours (high bit set) are translated when drawn.
// Point and the hDC's GetPixel report kInvalidColor (-1) outside the image.

#include <QtGui/QFont>
#include <QtGui/QImage>
#include <functional>
#include <optional>

#include "platform/picturebox/colors.h"
#include "platform/picturebox/gdi.h"

namespace platform::picturebox {

inline constexpr int kTwipsPerPixel = 15;

enum ScaleModeValue { kScaleUser = 0, kScaleTwips = 1, kScalePixels = 3 };
enum FillStyleValue { kFillSolid = 0, kFillTransparent = 1 };
enum DrawModeValue { kDrawNotXorPen = 10, kDrawCopyPen = 13 };

enum class LineBox { None, B, BF };

class PictureBox {
public:
    PictureBox();
    PictureBox(const PictureBox&) = delete;
    PictureBox& operator=(const PictureBox&) = delete;

    // --- Picture and persistent image
    const QImage& Picture() const { return picture_; }
    void setPicture(const QImage& picture);  // a null image is the empty picture
    QImage Image() const { return image_; }  // a picture object: a copy of the image
    QImage& image() { return image_; }       // the persistent bitmap itself
    const QImage& image() const { return image_; }
    Dc& hDC() { return dc_; }

    // --- Drawing properties
    Color BackColor() const { return backColor_; }
    void setBackColor(Color c);
    Color ForeColor() const { return foreColor_; }
    void setForeColor(Color c) { foreColor_ = c; }
    Color FillColor() const { return fillColor_; }
    void setFillColor(Color c);
    int FillStyle() const { return fillStyle_; }
    void setFillStyle(int style);
    int DrawWidth() const { return drawWidth_; }
    bool setDrawWidth(int width);  // refused below 1
    int DrawMode() const { return drawMode_; }
    bool setDrawMode(int mode);  // 1 to 16
    int BorderStyle() const { return borderStyle_; }
    void setBorderStyle(int style);  // 0 none, 1 single
    const QFont& font() const { return font_; }
    void setFont(const QFont& font);
    void setFont(const QString& name, double points, bool bold = false, bool italic = false);
    double CurrentX() const { return currentX_; }
    double CurrentY() const { return currentY_; }
    void setCurrentX(double x) { currentX_ = x; }
    void setCurrentY(double y) { currentY_ = y; }

    bool AutoRedraw() const { return autoRedraw_; }
    void setAutoRedraw(bool on) { autoRedraw_ = on; }
    bool AutoSize() const { return autoSize_; }
    void setAutoSize(bool on);
    bool Visible() const { return visible_; }
    void setVisible(bool on);
    const QString& Tag() const { return tag_; }
    void setTag(const QString& tag) { tag_ = tag; }

    // --- Place and size in the container (twips)
    double Left() const { return left_; }
    double Top() const { return top_; }
    double Width() const { return double(outerW_) * kTwipsPerPixel; }
    double Height() const { return double(outerH_) * kTwipsPerPixel; }
    void setLeft(double left);
    void setTop(double top);
    // Refused (false) below 0, and for a size whose image cannot be made.
    bool setWidth(double width);
    bool setHeight(double height);
    void Move(double left, double top, std::optional<double> width = std::nullopt,
              std::optional<double> height = std::nullopt);
    int borderPixels() const { return borderStyle_ == 1 ? 2 : 0; }
    int innerWidth() const { return image_.width(); }  // pixels
    int innerHeight() const { return image_.height(); }
    // Sets the inner size in pixels (the outer size follows).
    void setInnerSize(int width, int height);

    // --- The box's own scale
    int ScaleMode() const { return scaleMode_; }
    bool setScaleMode(int mode);  // 0, 1 or 3
    double ScaleLeft() const;
    double ScaleTop() const;
    double ScaleWidth() const;
    double ScaleHeight() const;
    void setScaleLeft(double v);
    void setScaleTop(double v);
    bool setScaleWidth(double v);   // refused when 0
    bool setScaleHeight(double v);  // refused when 0
    // User scale with (x1, y1) at the top-left and (x2, y2) at the bottom-right corner.
    bool Scale(double x1, double y1, double x2, double y2);
    double toPixelX(double x) const;  // exact, not rounded
    double toPixelY(double y) const;
    double fromPixelX(double px) const;
    double fromPixelY(double py) const;
    int pixelX(double x) const;  // rounded as the rules say
    int pixelY(double y) const;

    // --- Methods
    void Cls();
    void Refresh();
    Color Point(double x, double y) const;
    void PSet(double x, double y, std::optional<Color> color = std::nullopt);
    void Line(double x1, double y1, double x2, double y2, std::optional<Color> color = std::nullopt,
              LineBox box = LineBox::None);
    // Line from the current point.
    void LineTo(double x2, double y2, std::optional<Color> color = std::nullopt,
                LineBox box = LineBox::None);
    void Circle(double x, double y, double radius, std::optional<Color> color = std::nullopt,
                std::optional<double> start = std::nullopt,
                std::optional<double> end = std::nullopt,
                std::optional<double> aspect = std::nullopt);
    // Draws a picture at (x1, y1) with the size w1 x h1 (default: its own), from its part
    // (x2, y2, w2, h2) (default: all of it), all in the box's scale; negative sizes mirror.
    void PaintPicture(const QImage& picture, double x1, double y1,
                      std::optional<double> w1 = std::nullopt,
                      std::optional<double> h1 = std::nullopt,
                      std::optional<double> x2 = std::nullopt,
                      std::optional<double> y2 = std::nullopt,
                      std::optional<double> w2 = std::nullopt,
                      std::optional<double> h2 = std::nullopt, std::uint32_t opcode = SRCCOPY);
    // The picture as PaintPicture lays it: in the surface format, drawn over BackColor where
    // it is transparent.  A picture in the surface format comes back shared, not copied.
    QImage paintedForm(const QImage& picture) const;
    void Print(const QString& text);
    double TextWidth(const QString& text) const;
    double TextHeight(const QString& text) const;
    void SetFocus();

    // --- Notifications for the view
    std::function<void()> onResize;  // the outer size changed (the run time's Resize event)
    std::function<void()> onChange;  // pixels, place, size or look changed
    std::function<void()> onFocus;   // SetFocus

private:
    bool resizeOuter(int outerW, int outerH);  // false: refused, nothing changed
    void redraw();  // BackColor, then the Picture
    void drawPictureAt(const QImage& picture, int x, int y);
    void changed();
    double unitsPerPixelX() const;
    double unitsPerPixelY() const;
    Color penColor(std::optional<Color> c) const;

    QImage picture_;
    QImage image_;
    Dc dc_{&image_};
    Color backColor_ = 0x8000000Fu;
    Color foreColor_ = 0x80000012u;
    Color fillColor_ = 0;
    int fillStyle_ = kFillTransparent;
    int drawWidth_ = 1;
    int drawMode_ = kDrawCopyPen;
    int borderStyle_ = 1;
    QFont font_;
    double currentX_ = 0, currentY_ = 0;
    bool autoRedraw_ = false, autoSize_ = false, visible_ = true;
    QString tag_;
    double left_ = 0, top_ = 0;
    int outerW_ = 0, outerH_ = 0;
    int scaleMode_ = kScaleTwips;
    double userLeft_ = 0, userTop_ = 0, userWidth_ = 1, userHeight_ = 1;
};

}  // namespace platform::picturebox
