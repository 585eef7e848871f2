/*
 * Places text, rules and column lines on the host's page in the host's units; while a text file is
 * open, text goes there instead. PrintInit comes first: it measures the cell and turns margins
 * given in rows and columns into units. After that the functions share one print position in
 * Geometry, where CurX 0 stands for a line not yet begun; WriteControlText moves it along the line
 * and NewLine ends the line. Separators are collected while lines print and drawn together when
 * the frame closes. WouldOverflow tells whether more lines fit, and MoveToFooter ends the body of
 * the page.
 */
#include "engine/programs/print_layer.h"

#include <algorithm>
#include <cstdlib>

#include "engine/programs/dot_commands.h"
#include "engine/programs/host_procedures.h"
#include "engine/programs/report_line_formatter.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/low_files.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

PrintGeometry Geometry;
int16_t MeasuredCellWidth = 1, MeasuredCellHeight = 1;
int16_t InitCellWidth = 1, InitCellHeight = 1;
// Set by MoveToFooter: WouldOverflow then answers no, or the footer's own lines would ask for a
// new page.
uint8_t PageFull = 0;
// The letters cross the numbers: StyleA is switched by characters 11 and 12 through
// FontStyle2Proc, StyleB by 6 and 7 through FontStyle1Proc.
uint8_t StyleA = 0;
uint8_t StyleB = 0;
std::vector<SeparatorPoint> Separators;
int16_t LastRuleY = 0, FrameBottomY = 0, LineEndX = 0;
uint8_t EchoToFile = 0;
uint8_t EchoAnsi = 1;
std::FILE* EchoFile = nullptr;
uint16_t OutputOn = 0;
std::array<TextSlot, kTextSlots> TextSlots;
uint8_t SlotsActive = 0;
uint16_t PrintError = 0;
std::string PendingText;
uint16_t LineCounter = 0;
uint8_t StatUpdatePending = 0;
uint32_t StatUpdateMask = 0;

namespace {

struct SavedSlots {
    uint8_t active;
    std::array<TextSlot, kTextSlots> slots;
};
std::vector<SavedSlots> SlotStack;
std::vector<std::pair<uint8_t, uint32_t>> StatStack;

// The height of the tallest font that drew text on the current line, 0 before any.
int16_t TallestOnLine = 0;

int16_t lineHeight() { return MeasuredCellHeight; }

void measure(const std::string& ansi, int16_t& width, int16_t& height) {
    width = 0;
    height = 0;
    HostProcedures.TextExtentProc(ansi.c_str(), &width, &height);
}

void echoText(const std::string& text) {
    if (EchoFile == nullptr) return;
    for (const char c : text) {
        if (static_cast<uint8_t>(c) >= 32) std::fputc(c, EchoFile);
    }
}

// A segment of text between control characters, drawn at the print position and cut at the
// right margin.
void DrawSegment(std::string text, std::optional<int16_t> knownWidth) {
    if (text.empty()) return;
    OemToAnsiStr(text);
    if (text.size() > 255) text.resize(255);
    ReplaceChar(text, '^', ' ');
    int16_t width = 0, height = 0;
    if (knownWidth) {
        width = *knownWidth;
    } else {
        measure(text, width, height);
    }
    const int32_t limit = Geometry.PageWidthUnits - Geometry.RightMarginUnits;
    if (Geometry.CurX + width > limit) {
        // Keeps the longest beginning that fits. With a page of 1000, a right margin of 100 and
        // CurX 850 there are 50 units left, so of characters 10 wide five remain. The last trial
        // need not be the one kept, so the width is measured again below.
        text.resize(FittingPrefixLength(text.size(), [&](std::size_t n) {
            measure(text.substr(0, n), width, height);
            return Geometry.CurX + width <= limit;
        }));
        measure(text, width, height);
    }
    if (text.empty()) return;
    HostProcedures.TextOutProc(Clamp16(Geometry.CurX + Geometry.TextOffsetX), Geometry.CurY, text.c_str());
    Geometry.CurX = Clamp16(Geometry.CurX + width);
    TallestOnLine = std::max(TallestOnLine, MeasuredCellHeight);
}

void moveTo(int32_t x, int32_t y) { HostProcedures.MoveToProc(Clamp16(x + Geometry.TextOffsetX), Clamp16(y)); }
void lineTo(int32_t x, int32_t y) { HostProcedures.LineToProc(Clamp16(x + Geometry.TextOffsetX), Clamp16(y)); }

// The separator within the rule gap of x, or x itself.
int32_t snapToSeparator(int32_t x) {
    for (const SeparatorPoint& p : Separators) {
        if (std::abs(p.x - x) <= Geometry.RuleGapX) return p.x;
    }
    return x;
}

}  // namespace

bool OpenTextOutput(const std::filesystem::path& path, uint8_t oem) {
    CloseTextOutput();
    // Never over a file that must not be cut, such as a file of the relation the job walks.
    if (LowOutputRefused(path) != 0) return false;
    EchoFile = std::fopen(path.c_str(), "wb");
    if (EchoFile == nullptr) return false;
    EchoToFile = 1;
    EchoAnsi = oem == 1 ? 0 : 1;
    return true;
}

// Also succeeds when no file is open. The error state is read before fclose, because the stream is
// gone afterwards.
bool CloseTextOutput() {
    EchoToFile = 0;
    if (EchoFile == nullptr) return true;
    // A write that failed on the way lost what the stream held, even when the writes after
    // it and the close succeed.
    const bool ok = std::ferror(EchoFile) == 0;
    const bool closed = std::fclose(EchoFile) == 0;
    EchoFile = nullptr;
    return ok && closed;
}

void EchoNewLine() {
    if (EchoToFile != 0 && EchoFile != nullptr) std::fputc('\n', EchoFile);
}

void EchoFormFeed() {
    if (EchoToFile != 0 && EchoFile != nullptr) std::fputc('\f', EchoFile);
}

int16_t FooterUnitsOf(uint16_t footerHeight) {
    // Rounds up to whole lines: a height of 250 gives (250 + 99) / 100 = 3 lines, each as high as
    // the measured cell.
    const int32_t lines = (footerHeight + kDefaultLineHeight - 1) / kDefaultLineHeight;
    return Clamp16(lines * static_cast<int32_t>(lineHeight()));
}

int16_t ColsToUnits(int32_t n) { return Clamp16(n * static_cast<int32_t>(CellWidth)); }
int16_t RowsToUnits(int32_t n) { return Clamp16(n * static_cast<int32_t>(CellHeight)); }

void MeasureCell() {
    int16_t w = 0, h = 0;
    measure("A", w, h);
    MeasuredCellWidth = std::max<int16_t>(w, 1);
    MeasuredCellHeight = std::max<int16_t>(h, 1);
}

void PrintInit(int16_t pageWidth, int16_t pageHeight, int16_t topRows, int16_t leftCols,
               int16_t bottomRows, int16_t rightCols, int16_t footerHeight) {
    Geometry.PageWidthUnits = Geometry.SheetWidthUnits = pageWidth;
    Geometry.PageHeightUnits = Geometry.SheetHeightUnits = pageHeight;
    Geometry.CurX = Geometry.CurY = 0;
    TallestOnLine = 0;
    MeasureCell();
    InitCellWidth = MeasuredCellWidth;
    InitCellHeight = MeasuredCellHeight;
    // A cell size set before stays; 0 is replaced by the measured one. This has to precede the
    // margin conversions, which multiply by it.
    if (CellWidth == 0) CellWidth = static_cast<uint16_t>(MeasuredCellWidth);
    if (CellHeight == 0) CellHeight = static_cast<uint16_t>(MeasuredCellHeight);
    Geometry.TopMarginUnits = RowsToUnits(topRows);
    Geometry.BottomMarginUnits = RowsToUnits(bottomRows);
    Geometry.LeftMarginUnits = ColsToUnits(leftCols);
    Geometry.RightMarginUnits = ColsToUnits(rightCols);
    Geometry.FooterUnits = FooterUnitsOf(static_cast<uint16_t>(footerHeight));
    Geometry.RuleGapY = 10;
    Geometry.RuleGapX = 20;
    Geometry.TextOffsetX = 0;
    Separators.clear();
    OutputOn = 1;
}

void SetTopRows(int16_t n) {
    Geometry.TopMarginUnits = RowsToUnits(n);
    // Unlike the other margin setters this one also moves the print position, to the new top.
    Geometry.CurY = Geometry.TopMarginUnits;
}
void SetLeftCols(int16_t n) { Geometry.LeftMarginUnits = ColsToUnits(n); }
void SetBottomRows(int16_t n) { Geometry.BottomMarginUnits = RowsToUnits(n); }
void SetRightCols(int16_t n) { Geometry.RightMarginUnits = ColsToUnits(n); }
void SetRuleGapY(int16_t n) { Geometry.RuleGapY = n; }
void SetRuleGapX(int16_t n) { Geometry.RuleGapX = n; }
// What the host's page cannot hold is laid out on it: a longer page would put lines and
// footers below the sheet, a wider one text beside it.
int16_t SetPageWidthCols(int16_t n) {
    const int16_t units = ColsToUnits(n);
    return Geometry.PageWidthUnits = Geometry.SheetWidthUnits > 0 ? std::min(units, Geometry.SheetWidthUnits) : units;
}
int16_t SetPageHeightRows(int16_t n) {
    const int16_t units = RowsToUnits(n);
    return Geometry.PageHeightUnits = Geometry.SheetHeightUnits > 0 ? std::min(units, Geometry.SheetHeightUnits) : units;
}

void GotoCell(int16_t col, int16_t row) {
    // Columns and rows count from 0. Column 0 leaves CurX at 0, so the next text still starts at
    // the left margin.
    Geometry.CurX = ColsToUnits(col);
    Geometry.CurY = RowsToUnits(row);
}

int16_t CurrentColumn() {
    const int16_t w = static_cast<int16_t>(CellWidth);
    return w <= 0 ? 0 : static_cast<int16_t>(Geometry.CurX / w);
}

int16_t CurrentRow() {
    const int16_t h = static_cast<int16_t>(CellHeight);
    return h <= 0 ? 0 : static_cast<int16_t>(Geometry.CurY / h);
}

// A line is as high as the tallest font that drew on it (a title switched back to the
// text font before the line ends), else as the selected font.
void NewLine() {
    Geometry.CurY = Clamp16(Geometry.CurY + (TallestOnLine > 0 ? TallestOnLine : lineHeight()));
    Geometry.CurX = 0;
    TallestOnLine = 0;
}

void TopOfPage() {
    TallestOnLine = 0;
    Geometry.CurY = Geometry.TopMarginUnits;
    Geometry.CurX = 0;
    LastRuleY = 0;
    FrameBottomY = 0;
}

bool WouldOverflow(int16_t lines) {
    if (PageFull != 0) return false;
    // A line that ends exactly on the limit still fits: page 1000, footer 100 and bottom margin 50
    // give 850, so at CurY 800 with lines of 50 one fits and two do not.
    const int32_t bottom = Geometry.PageHeightUnits - Geometry.FooterUnits - Geometry.BottomMarginUnits;
    return Geometry.CurY + static_cast<int32_t>(lines) * lineHeight() > bottom;
}

void MoveToFooter() {
    // An open frame is closed before CurY moves away: the rule sets the frame's bottom at the
    // current line, then the column lines run down to it.
    if (!Separators.empty()) {
        DrawRule(-1);
        DrawColumnSeparators();
    }
    Geometry.CurX = 0;
    Geometry.CurY = Clamp16(Geometry.PageHeightUnits - Geometry.FooterUnits - Geometry.BottomMarginUnits);
    PageFull = 1;
}

void ClearPageFull() { PageFull = 0; }

void CheckLayout() {
    const int32_t height = Geometry.PageHeightUnits - Geometry.TopMarginUnits -
                           Geometry.BottomMarginUnits - Geometry.FooterUnits;
    const int32_t width = Geometry.PageWidthUnits - Geometry.LeftMarginUnits - Geometry.RightMarginUnits;
    // Two cells across and two lines down must remain. Margins larger than the page make the
    // 32-bit sums negative, which fails here too. A width error goes ahead of a height error.
    if (width < 2 * MeasuredCellWidth) {
        PrintError = kErrNoRoomRight;
    } else if (height < 2 * lineHeight()) {
        PrintError = kErrPageTooShort;
    }
}

void PushPrintState() {
    SlotStack.push_back({SlotsActive, std::move(TextSlots)});
    TextSlots = {};
    SlotsActive = 0;
}

void PopPrintState() {
    if (SlotStack.empty()) return;
    SlotsActive = SlotStack.back().active;
    TextSlots = std::move(SlotStack.back().slots);
    SlotStack.pop_back();
}

void PushStatUpdate(uint32_t relations) {
    StatStack.emplace_back(StatUpdatePending, StatUpdateMask);
    StatUpdatePending = relations != 0 ? 1 : 0;
    StatUpdateMask = relations;
}

void PopStatUpdate() {
    if (StatStack.empty()) return;
    StatUpdatePending = StatStack.back().first;
    StatUpdateMask = StatStack.back().second;
    StatStack.pop_back();
}

bool AnySlotUsed() {
    return std::any_of(TextSlots.begin(), TextSlots.end(), [](const TextSlot& s) { return s.used; });
}

void FreeTextSlots() {
    TextSlots = {};
    SlotsActive = 0;
}

void StartLine() {
    if (Geometry.CurX != 0) return;
    Geometry.CurX = Geometry.LeftMarginUnits;
    if (EchoToFile != 0 && MeasuredCellWidth > 0) {
        // In a text file the margin becomes blanks: 40 units with a cell of 8 give 5.
        echoText(std::string(static_cast<std::size_t>(std::max(0, Geometry.LeftMarginUnits / MeasuredCellWidth)), ' '));
    }
}

void WriteControlText(const std::string& text, std::optional<int16_t> knownWidth) {
    if (OutputOn == 0) return;
    StartLine();
    if (EchoToFile != 0) {
        std::string ansi = text;
        OemToAnsiStr(ansi);
        if (ansi.size() > 255) ansi.resize(255);
        int16_t width = 0, height = 0;
        measure(ansi, width, height);
        if (EchoAnsi == 0) AnsiToOemStr(ansi);
        echoText(ansi);
        Geometry.CurX = Clamp16(Geometry.CurX + width);
        return;
    }
    // The caller measured the text without its control characters: the width belongs to a
    // text of one segment that has none, and that the segment does not cut.
    const bool plain = text.size() <= 255 && std::none_of(text.begin(), text.end(), [](char ch) {
        const uint8_t c = static_cast<uint8_t>(ch);
        return (c >= 1 && c <= 20) || c == 26;
    });
    if (!plain) knownWidth.reset();
    std::string segment;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        switch (c) {
            // These characters end a segment and are not printed; 2, 9 and 10 do no more than
            // that. The text before a switch is drawn first, still in the old style or font.
            case 6: case 7: case 11: case 12: case 26: case 9: case 10: case 2:
                break;
            default:
                segment += text[i];
                continue;
        }
        DrawSegment(segment, std::nullopt);
        segment.clear();
        if (c == 6 || c == 7) {
            StyleB = c == 6 ? 1 : 0;
            HostProcedures.FontStyle1Proc(StyleB);
        } else if (c == 11 || c == 12) {
            StyleA = c == 11 ? 1 : 0;
            HostProcedures.FontStyle2Proc(StyleA);
        } else if (c == 26 && i + 1 < text.size()) {
            // The byte after 26 is the font number and is consumed here, so it is neither printed
            // nor read as a control character. A 26 at the very end selects nothing.
            SelectPrintFont(true, static_cast<uint8_t>(text[++i]));
        }
    }
    DrawSegment(segment, knownWidth);
}

// Switches off at the host only what is on and hands both marks to the caller, who passes them to
// ResumeStyles in the same order.
void SuspendStyles(uint8_t& a, uint8_t& b) {
    a = StyleA;
    b = StyleB;
    if (StyleA != 0) HostProcedures.FontStyle2Proc(0);
    if (StyleB != 0) HostProcedures.FontStyle1Proc(0);
    StyleA = StyleB = 0;
}

void ResumeStyles(uint8_t a, uint8_t b) {
    if (a != 0) HostProcedures.FontStyle2Proc(1);
    if (b != 0) HostProcedures.FontStyle1Proc(1);
    StyleA = a;
    StyleB = b;
}

// The mode picks the end of the rule: -1 to -32766 run to the line end, 0 stops at the next
// separator to the right, a positive mode is a length in units, and -32767 only settles the height
// without drawing. Mode -2 also makes the current x the line end for later rules.
void DrawRule(int16_t mode) {
    const int16_t gapX = Geometry.RuleGapX, gapY = Geometry.RuleGapY;
    int32_t y = LastRuleY;
    bool fresh = false;
    // A rule close to the last one joins it. With a gap of 10 and no rule near, CurY 100 draws at
    // 105 and moves to 110; a second call there is 5 away, within 10 / 2 + 1, and continues at 105
    // without moving down.
    if (Geometry.CurY == 0 || std::abs(Geometry.CurY - LastRuleY) > gapY / 2 + 1) {
        y = Geometry.CurY + gapY / 2;
        fresh = true;
    }
    const int32_t x0 = snapToSeparator(Geometry.CurX != 0 ? Geometry.CurX : Geometry.LeftMarginUnits + gapX / 2);
    moveTo(x0, y);
    const int32_t lineEnd = LineEndX != 0 ? LineEndX - gapX / 2
                                          : Geometry.PageWidthUnits - Geometry.RightMarginUnits + gapX / 2;
    if (mode >= -32766 && mode <= -1) {
        lineTo(lineEnd, y);
    } else if (mode == 0) {
        int32_t next = lineEnd;
        bool found = false;
        for (const SeparatorPoint& p : Separators) {
            if (p.x > x0 && (!found || p.x < next)) {
                next = p.x;
                found = true;
            }
        }
        lineTo(next, y);
        Geometry.CurX = Clamp16(next + gapX / 2);
    } else if (mode > 0) {
        lineTo(snapToSeparator((Geometry.CurX != 0 ? Geometry.CurX : Geometry.LeftMarginUnits) + mode), y);
    }
    FrameBottomY = LastRuleY = Clamp16(y);
    if (fresh) Geometry.CurY = Clamp16(Geometry.CurY + gapY);
    if (mode == -2) LineEndX = Geometry.CurX;
}

void AddColumnSeparator() {
    if (Geometry.CurX == 0) Geometry.CurX = Geometry.LeftMarginUnits;
    // The line runs in the middle of the gap: CurX 200 and a gap of 20 put it at 210, and text
    // goes on at 220. A position already known is not added again, so rows with the same columns
    // share one line that keeps its first start.
    const int16_t x = Clamp16(Geometry.CurX + Geometry.RuleGapX / 2);
    const bool known = std::any_of(Separators.begin(), Separators.end(),
                                   [x](const SeparatorPoint& p) { return p.x == x; });
    if (!known && Separators.size() < kMaxSeparators) {
        // Near a rule the line starts on the rule itself so that the two meet: CurY 110 with a
        // rule at 105 starts at 105.
        const bool onRule = std::abs(Geometry.CurY - LastRuleY) <= Geometry.RuleGapY;
        Separators.push_back({x, onRule ? LastRuleY : Geometry.CurY});
    }
    Geometry.CurX = Clamp16(Geometry.CurX + Geometry.RuleGapX);
}

// Builds column lines from widths instead of from printed text, with LineEndX as the running right
// edge. From a left margin of 50 and a cell of 10, widths 8 and 5 put lines at 50 and 130 and
// leave the edge at 180.
void AddSeparatorAfter(int16_t cols) {
    if (LineEndX == 0) {
        const int16_t savedX = Geometry.CurX;
        DrawRule(-32767);
        LineEndX = savedX != 0 ? savedX : Geometry.LeftMarginUnits;
        Geometry.CurX = savedX;
    }
    if (Separators.size() < kMaxSeparators) Separators.push_back({LineEndX, LastRuleY});
    LineEndX = Clamp16(LineEndX + ColsToUnits(cols));
}

void DrawColumnSeparators() {
    if (FrameBottomY == 0) FrameBottomY = Geometry.CurY;
    for (const SeparatorPoint& p : Separators) {
        moveTo(p.x, p.yStart);
        lineTo(p.x, FrameBottomY + 2);
    }
    Separators.clear();
    FrameBottomY = 0;
    LineEndX = 0;
}

// Drops the frame undrawn and, unlike DrawColumnSeparators, also forgets the height of the last
// rule.
void ResetFrame() {
    Separators.clear();
    FrameBottomY = 0;
    LastRuleY = 0;
    LineEndX = 0;
}

void InitPrintLayer() {
    RegisterErrorText(kErrPageTooShort);
    Geometry = {};
    PendingText.clear();
    StatUpdatePending = 0;
    StatUpdateMask = 0;
    OutputOn = 0;
    StyleA = StyleB = 0;
    LineEndX = 0;
    FreeTextSlots();
    SlotStack.clear();
    StatStack.clear();
    ResetFrame();
    PageFull = 0;
    TallestOnLine = 0;
    PrintError = 0;
    LineCounter = 0;
    MeasuredCellWidth = MeasuredCellHeight = InitCellWidth = InitCellHeight = 1;
    // The cursor hooks speak in cells, not in units; their casts only carry 16 bits between signed
    // and unsigned.
    PrintHookSet hooks;
    hooks.CursorToHook = [](uint16_t x, uint16_t y) -> uint16_t {
        GotoCell(static_cast<int16_t>(x), static_cast<int16_t>(y));
        return 0;
    };
    hooks.CursorXHook = [] { return static_cast<uint16_t>(CurrentColumn()); };
    hooks.CursorYHook = [] { return static_cast<uint16_t>(CurrentRow()); };
    hooks.PrintItemHook = [](const std::string& tokens, uint16_t collect) -> int16_t {
        return FormatReportLine(tokens, collect != 0);
    };
    // The two unnamed text functions copy their text and answer 0.
    hooks.TextModeProc = [](std::string&, uint16_t) -> uint16_t { return 0; };
    InstallPrintHooks(hooks);
}

}  // namespace vortelle
