#pragma once
// The drawing settings of the options and colours panels, as plain data.
//
// There is one set for the whole program (drawingSettings()); the panels of the main window
// write it and the drawing and text tools of every document read it.  The pen colour, the
// line width and the font are not kept here: each document's picture box carries them
// (ForeColor, DrawWidth = width + 1, its font), and the panels write them into the active
// document at each change.  What stays in the panel and is read by the tools when they draw
// is the eraser width and the text shadow.
//
// The text boxes of the panel hold what the user typed; the numbers the tools use are kept
// beside them and change only when a typed text is accepted, so a tool never meets a width
// or offset it cannot draw with.

#include <QtCore/QString>
#include <array>
#include <functional>
#include <optional>

#include "platform/picturebox/colors.h"

namespace lumora {

using platform::picturebox::Color;

// The 40 cells of the colours panel, 5 columns by 8 rows, in index order (cell i in column
// i mod 5, row i div 5), as 0x00BBGGRR.
inline constexpr std::array<Color, 40> kPalette = {
    0x000000, 0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040,  // greys
    0xC0C0FF, 0x8080FF, 0x0000FF, 0x0000C0, 0x000080,  // reds
    0xC0E0FF, 0x80C0FF, 0x0080FF, 0x0040C0, 0x004080,  // oranges
    0xC0FFFF, 0x80FFFF, 0x00FFFF, 0x00C0C0, 0x008080,  // yellows
    0xC0FFC0, 0x80FF80, 0x00FF00, 0x00C000, 0x008000,  // greens
    0xFFFFC0, 0xFFFF80, 0xFFFF00, 0xC0C000, 0x808000,  // cyans
    0xFFC0C0, 0xFF8080, 0xFF0000, 0xC00000, 0x800000,  // blues
    0xFFC0FF, 0xFF80FF, 0xFF00FF, 0xC000C0, 0x800080,  // magentas
};

// The colour of text shadows: the system's button-shadow colour.
inline constexpr Color kShadowColor = 0x80000010u;

struct DrawingSettings {
    // --- Limits
    static constexpr int kMaxLineWidth = 50;  // as typed into the line width box
    // Pen widths and offsets are whole pixels in the picture's 16-bit coordinate range.
    static constexpr int kMaxEraserWidth = 32767;
    static constexpr double kMaxShadowOffset = 32767;

    // --- Starting values of a new document's picture box
    static constexpr Color kDefaultPenColor = 0x000000;
    static constexpr const char* kDefaultFontName = "Arial";
    static constexpr double kDefaultFontSize = 8.25;

    // --- Line width page (the number is written into the active document's DrawWidth + 1)
    QString LineWidthText = QStringLiteral("1");

    // --- Eraser page
    QString EraserWidthText = QStringLiteral("1");  // Text4
    int EraserWidth = 1;                            // the width the eraser draws with

    // --- Text page
    bool Shadow = false;                             // Check1, "Shadow"
    QString ShadowOffsetText = QStringLiteral("1");  // Text1, pixels added to x and y
    double ShadowOffset = 1;                         // the offset the text tool uses
    bool Angle = false;                              // Check2, "Angle" (hidden)
    QString AngleText = QStringLiteral("0");         // Text3

    // --- Zoom page
    int ZoomLevel = 3;  // VScroll1, shown in Text2

    // Called after a tool changed the colours panel's state held by the main window (the
    // colour picker writes the custom colour, the sliders and the borders), so that the
    // panel can show it again.  Empty when no panel listens.
    std::function<void()> colorsChanged;

    // Takes a typed eraser width: the text is rewritten as the decimal text of its number;
    // a width below 1 or above the limit is refused (false) and the eraser keeps drawing
    // with the last accepted width.
    bool setEraserWidthText(const QString& text);
    // Takes a typed shadow offset; a text that is not a number (or lies beyond the limit) is
    // refused (false) and the text tool keeps the last accepted offset.
    bool setShadowOffsetText(const QString& text);
    // Takes a typed line width and returns the DrawWidth for the document: the leading
    // number + 1 (a text without a number counts as 0).
    int setLineWidthText(const QString& text);

    // --- Rules of the panel's text boxes, usable on their own
    // The key filter of the line width box: backspace (8) passes; other keys only when they
    // are digits and the text with the key appended stays at most kMaxLineWidth.
    static bool lineWidthKeyAccepted(const QString& text, int keyAscii);
    // The same rule for a whole new text of the box, as typing anywhere in it or pasting
    // makes it: digits only (or empty), and at most kMaxLineWidth.
    static bool lineWidthTextAccepted(const QString& text);
    // The leading number of a text as the line width and eraser boxes read it (0 without one).
    static double leadingNumber(const QString& text);
    // A text replaced by the decimal text of its own number ("" and "abc" give "0", "007" "7").
    static QString numberText(const QString& text);
    // The eraser width a text stands for, or nullopt when it is refused (below 1, too big).
    static std::optional<int> eraserWidthOf(const QString& text);
    // The shadow offset a text stands for, or nullopt when the text is no number.
    static std::optional<double> shadowOffsetOf(const QString& text);
    // A red, green or blue part typed as text: its number, above 255 giving 255 and below 0
    // giving 0; a text without a number gives 0.
    static int rgbPartOf(const QString& text);
};

// The program's one set of drawing settings.
DrawingSettings& drawingSettings();

}  // namespace lumora
