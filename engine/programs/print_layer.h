#pragma once
// The print layer: page geometry, the print position, text segments with their style and
// font switches, rules and column frames, and the echo of the output into a text file.  It
// never touches a device: every drawing and measuring call goes to the host procedures
// (host_procedures.h).  Coordinates are signed 16-bit print units as the host's page size
// defines them; column and row counts become units through the character cell.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vortelle {

// The page geometry: what every nested job, list or loaded program saves with its report
// state.
struct PrintGeometry {
    int16_t PageWidthUnits = 0;
    int16_t PageHeightUnits = 0;
    int16_t CurX = 0;  // 0: at the start of a line (the left margin comes with the text)
    int16_t CurY = 0;
    int16_t TopMarginUnits = 0;
    int16_t BottomMarginUnits = 0;
    int16_t LeftMarginUnits = 0;
    int16_t RightMarginUnits = 0;
    int16_t FooterUnits = 0;
    int16_t TextOffsetX = 0;  // added to x in every drawing call (multi-column pages)
    int16_t RuleGapX = 20;
    int16_t RuleGapY = 10;
    // The printable page as the host gave it when output opened (0 before): a page length
    // or width set in lines or columns (PL, PW) is laid out on it, never beyond it.
    int16_t SheetWidthUnits = 0;
    int16_t SheetHeightUnits = 0;
};
extern PrintGeometry Geometry;

// A position or size cut to the 16-bit range of the print procedures (at most 32767 either
// way).
inline int16_t Clamp16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32767, 32767));
}

// The text "A" as the host measures it: the live pair (changed by font selections) and
// the pair kept from `PrintInit`.  The measured height is the line height.
extern int16_t MeasuredCellWidth, MeasuredCellHeight;
extern int16_t InitCellWidth, InitCellHeight;

extern uint8_t PageFull;  // the footer area was reached: no further page break
extern uint8_t StyleA;    // control characters 11/12, second font-style procedure
extern uint8_t StyleB;    // control characters 6/7, first font-style procedure

// The column frame.
struct SeparatorPoint {
    int16_t x = 0;
    int16_t yStart = 0;
};
inline constexpr std::size_t kMaxSeparators = 100;
extern std::vector<SeparatorPoint> Separators;
extern int16_t LastRuleY, FrameBottomY, LineEndX;

// Echo into a text file: text of code 32 and above, a file line per print line, the left
// margin as blanks.  `EchoAnsi` 0 writes the text in the OEM code page.
extern uint8_t EchoToFile;
extern uint8_t EchoAnsi;
extern std::FILE* EchoFile;
// Creates (overwrites) the text file of a run and switches the echo on; false when it
// cannot be created.  `oem` 1 writes OEM text.
bool OpenTextOutput(const std::filesystem::path& path, uint8_t oem);
// Switches the echo off and closes the file; false when the close failed.
bool CloseTextOutput();
void EchoNewLine();
void EchoFormFeed();

extern uint16_t OutputOn;  // 0: text output does nothing

// Continuation of multi-line columns: slot i belongs to the i-th item of a line.
struct TextSlot {
    bool used = false;
    uint8_t styleA = 0;
    uint8_t styleB = 0;
    uint16_t font = 0;
    std::string text;
    std::vector<std::string> memoLines;
};
inline constexpr std::size_t kTextSlots = 20;
extern std::array<TextSlot, kTextSlots> TextSlots;
extern uint8_t SlotsActive;

// The layout error of the running format call: `kErrNoRoomRight` (too little room across
// the page) or `kErrPageTooShort` (down it).
extern uint16_t PrintError;
extern std::string PendingText;  // formatted text not yet drawn (OEM)
extern uint16_t LineCounter;     // the line on the page, shared with the report runner

// The statistics that the next formatted line adds first.
extern uint8_t StatUpdatePending;
extern uint32_t StatUpdateMask;

// The report runner's page break (`PrintHooks.PageBreakProc`) is called with the line
// counter when the next line does not fit; it prints footer, page change and header.  Nil:
// no page break.

// Geometry and position.
int16_t ColsToUnits(int32_t n);
// A footer's height in print units: it counts its lines in `kDefaultLineHeight` units,
// each a line of the host's measured height (a part of a line counts as a whole one).
int16_t FooterUnitsOf(uint16_t footerHeight);
int16_t RowsToUnits(int32_t n);
void PrintInit(int16_t pageWidth, int16_t pageHeight, int16_t topRows, int16_t leftCols,
               int16_t bottomRows, int16_t rightCols, int16_t footerHeight);
// Measures "A" into the live cell (after a font change).
void MeasureCell();
void SetTopRows(int16_t n);
void SetLeftCols(int16_t n);
void SetBottomRows(int16_t n);
void SetRightCols(int16_t n);
void SetRuleGapY(int16_t n);
void SetRuleGapX(int16_t n);
int16_t SetPageWidthCols(int16_t n);
int16_t SetPageHeightRows(int16_t n);
void GotoCell(int16_t col, int16_t row);
int16_t CurrentColumn();
int16_t CurrentRow();
void NewLine();
void TopOfPage();
bool WouldOverflow(int16_t lines);
void MoveToFooter();
void ClearPageFull();
void CheckLayout();
void PushPrintState();
void PopPrintState();
void PushStatUpdate(uint32_t relations);
void PopStatUpdate();
bool AnySlotUsed();
void FreeTextSlots();

// Text output.  A caller that has just measured the whole text (as `MeasureText` does)
// passes the width along; it is used when the text is one plain segment, so the host is
// not asked the same question again.
void WriteControlText(const std::string& text, std::optional<int16_t> knownWidth = std::nullopt);
void StartLine();
void SuspendStyles(uint8_t& a, uint8_t& b);
void ResumeStyles(uint8_t a, uint8_t b);

// The length of the longest prefix of a text of `length` characters that `fits` (0 when
// none does), given that the whole text does not fit.  Widths never shrink as characters
// are added, so a binary search finds the prefix that cutting one character after the
// other would, with a logarithmic number of measurements.
template <typename Fits>
std::size_t FittingPrefixLength(std::size_t length, Fits fits) {
    std::size_t fitting = 0, tooLong = length;
    while (tooLong - fitting > 1) {
        const std::size_t middle = fitting + (tooLong - fitting) / 2;
        if (fits(middle)) {
            fitting = middle;
        } else {
            tooLong = middle;
        }
    }
    return fitting;
}

// Frames and rules.
void DrawRule(int16_t mode);
void AddColumnSeparator();
void AddSeparatorAfter(int16_t cols);
void DrawColumnSeparators();
void ResetFrame();

// The layer's start state; plugs the print position into the formula language.
void InitPrintLayer();

}  // namespace vortelle
