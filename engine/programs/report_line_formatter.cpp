/*
 * Turns one tokenised report line into print output. `FormatReportLine` walks the tokens from
 * position 1: layout tokens act at once, and anything else is an item that `formatItem` evaluates,
 * formats and adds to `PendingText`, which is flushed to the print position at breaks and when an
 * unjoined item begins. A sub-list token runs a linked record loop that calls `FormatReportLine`
 * again for its entries, so the shared state (`Geometry`, `PendingText`, `Header`,
 * `PreviousValue`) is saved and restored around that nesting. Column text that does not fit is
 * kept in `TextSlots`, and a later pass over the same tokens prints it.
 */
#include "engine/programs/report_line_formatter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#include "engine/formula/evaluator.h"
#include "engine/formula/formeln.h"
#include "engine/storage/line_list.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/selections.h"
#include "engine/formula/stat_functions.h"
#include "engine/formula/text_support.h"
#include "engine/formula/token_lister.h"
#include "engine/interface/relation_layer.h"
#include "engine/programs/dot_commands.h"
#include "engine/programs/host_procedures.h"
#include "engine/programs/print_layer.h"
#include "engine/programs/program_state.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

// Read and cleared at the start of `FormatReportLine`, so it holds for one line; on that line a
// soft line end breaks nothing.
uint8_t FirstLineFlag = 0;
// The last text printed by an item marked "!". A sub-list starts with it empty and puts the outer
// value back at its end.
std::string PreviousValue;

namespace {

// Line-control and layout tokens of a report line.
constexpr uint8_t kTokNewLine = '/';
constexpr uint8_t kTokBackslash = '\\';
// Stands behind an item and its format: a value equal to the previous one prints as blanks.
constexpr uint8_t kTokRepeat = '!';
// Breaks the line only when something has been printed on it and it is not the first line.
constexpr uint8_t kTokSoftNewLine = 0x80;
constexpr uint8_t kTokRule = 0x49;        // HL
constexpr uint8_t kTokSeparator = 0x4A;   // VL
constexpr uint8_t kTokSeparators = 0x4B;  // EVL
constexpr uint8_t kTokRuleGap = 0x4C;     // VX
constexpr uint8_t kTokNothing = 0xD4;
// A width that `ReadWidthSpec` returns for "up to the right margin". Read as a signed 16-bit
// number it is -2, so it must be tested before the cast.
constexpr uint16_t kToRightMargin = 0xFFFE;

// The header of a running sub-list: the part of the line before it, printed again after
// a page break.
bool HeaderSet = false;
// Tokens, not text: the header is formatted anew after a page break. A nested sub-list appends its
// own part to that of the list around it.
TokenString Header;
// The left margin in force when the sub-list began; the repeated header is printed from there.
int16_t HeaderLeft = 0;
// True from the first accepted entry of a sub-list until its record loop ends; `NewLineChecked`
// uses it to tell a line end between entries from the final one.
bool MoreEntries = false;
bool ItemPrinted = false;
// The left margin with which the current `FormatReportLine` began. The page break runs with it
// rather than with the indented margin of a column or sub-list.
int16_t LineStartLeft = 0;
// The sort lists of the running sub-lists that collect their entries.
std::vector<std::vector<std::string>*> CollectLists;
// The lowest point that the line being formatted has reached (multi-line columns); a page
// break inside the line starts it afresh on the new page.
int16_t* LineLowestY = nullptr;
// The line position that a multi-line column with a return returns to.
int16_t RememberedY = 0;
// Goes with `RememberedY`; both are put back together so that the line count matches the position.
uint16_t RememberedLine = 0;

// `CurX` 0 means that nothing stands on the line yet, so the text will begin at the left margin.
int16_t lineStartX() { return Geometry.CurX != 0 ? Geometry.CurX : Geometry.LeftMarginUnits; }

bool outputOpen() { return Report.settings.outputOpen != 0 || OutputIsOpen != 0; }

// True for text that is nothing but one control: a style byte, or 26 followed by a font number. It
// has no width, so `FlushPendingText` writes it without splitting.
bool isStyleControl(const std::string& t) {
    if (t.size() == 1) {
        const uint8_t c = static_cast<uint8_t>(t[0]);
        return c == 6 || c == 7 || c == 11 || c == 12;
    }
    return t.size() == 2 && t[0] == 26;
}

// A number as report output shows it: decimal comma, "." groups with the F flag.
std::string numberText(double x, int decimals, bool grouping) {
    // Negative means "as many as the number has". If `RealToStr10` gives "1234.5", the text
    // becomes "1234,5"; without grouping that is the result, with grouping its one decimal is
    // counted and `FormatReal` formats the number again with "." between the groups.
    if (decimals < 0) {
        std::string s = RealToStr10(x);
        ReplaceChar(s, '.', ',');
        if (!grouping) return s;
        const std::size_t comma = s.find(',');
        const int d = comma == std::string::npos ? 0 : static_cast<int>(s.size() - comma - 1);
        decimals = d;
    }
    // More than 11 decimals are cut to 11.
    return FormatReal(1, static_cast<uint16_t>(std::min(decimals, 11)), grouping ? '.' : 0, ',', ' ', x);
}

// `kNone` stays when an item was only stepped over or its value is neither a number nor a text.
enum class ItemKind { kText, kNumber, kMemo, kPicture, kNone };

// One evaluated item. `kind` tells which members count: `text`, `number`, `memoLines`, or
// `relation` with `fieldNumber` for a picture.
struct Item {
    ItemKind kind = ItemKind::kNone;
    std::string text;
    double number = 0;
    bool field = false;
    // The decimals of the field's own definition, used when the line's format does not settle
    // them; 0 for the whole-number types.
    int fieldDecimals = 0;
    std::vector<std::string> memoLines;
    uint8_t relation = 0;  // a picture: the blob field, or (relation 0) the file `text`
    uint16_t fieldNumber = 0;
};

// A text that names an existing picture file.
bool namesPictureFile(const std::string& text) {
    // The extension is compared first, without regard to case, so the disk is asked only for texts
    // that could name a picture. A text without a dot never does.
    const std::size_t dot = text.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string extension = text.substr(dot);
    UpperCaseOem(extension);
    static const char* const kPictures[] = {".BMP", ".DIB", ".JPG", ".JPEG", ".GIF", ".PCX", ".WMF",
                                            ".PNG", ".TGA", ".TIF", ".TIFF"};
    if (std::none_of(std::begin(kPictures), std::end(kPictures), [&](const char* e) { return extension == e; })) {
        return false;
    }
    return FileExistsOem(text);
}

// Places a picture at the print position: width w, height p rows (w when p is not above
// 0); then right by w and down by q rows when q is given, else down by the height.
void placePicture(const Item& item, int16_t width, int32_t p, int32_t q) {
    // `StartLine` comes first because the picture is placed at `CurX` and `CurY`, which must be
    // those of a line already begun.
    StartLine();
    const int16_t height = p > 0 ? RowsToUnits(p) : width;
    const int16_t x = Clamp16(Geometry.CurX + Geometry.TextOffsetX);
    if (item.relation != 0) {
        CallFieldPicture(item.relation, item.fieldNumber, x, Geometry.CurY, width, height);
    } else {
        CallFilePicture(item.text, x, Geometry.CurY, width, height);
    }
    // `q` is -1 when the format has none, so a given 0 counts: the print position moves right
    // beside the picture and stays on the same row.
    if (q >= 0) {
        Geometry.CurX = Clamp16(Geometry.CurX + width);
        Geometry.CurY = Clamp16(Geometry.CurY + RowsToUnits(q));
    } else {
        Geometry.CurY = Clamp16(Geometry.CurY + height);
    }
}

// An assignment or a substring makes a field operand an expression.
bool continuesExpression(uint8_t b) { return b == kTokAssign || b == '['; }

// One item of the line, evaluated on the current records.
uint16_t readItem(const TokenString& tokens, uint16_t& pos, Item& item, uint8_t mode) {
    // Reads a plain field operand directly, because its type decides the kind of item and its
    // decimals; everything else goes through `Evaluate`. On success `pos` stands behind the
    // operand. A positive status is returned as the error.
    const uint8_t b = TokenAt(tokens, pos);
    // A field operand takes three bytes, the relation and a two-byte field number, so the byte at
    // `pos + 3` shows whether an expression goes on. In a pass that only steps over the tokens
    // this shortcut is not taken.
    if (b >= kTokFirstRelation && b <= kTokLastRelation && pos + 2u <= tokens.size() &&
        !continuesExpression(TokenAt(tokens, pos + 3u)) && mode == kModeEvaluate) {
        const uint16_t field = TokenWordAt(tokens, pos + 1u);
        const TableDesc* t = TableOf(b);
        if (t != nullptr && t->recordBuffer != nullptr && field >= 1 && field <= t->fields.size()) {
            pos = static_cast<uint16_t>(pos + 3);
            const FieldDesc& f = t->fields[field - 1u];
            item.field = true;
            ValueBuffer value = {};
            uint16_t type = 0;
            switch (f.fieldType()) {
                case kFieldS:
                case kFieldC: {
                    const int16_t status = GetFieldOperand(kModeEvaluate, b, field, value, type);
                    if (status > 0) return static_cast<uint16_t>(status);
                    item.kind = ItemKind::kText;
                    item.text = ValueText(value);
                    return 0;
                }
                case kFieldF:
                case kFieldI:
                case kFieldB:
                case kFieldN: {
                    const int16_t status = GetFieldOperand(kModeEvaluate, b, field, value, type);
                    if (status > 0) return static_cast<uint16_t>(status);
                    // An empty numeric field prints as empty text instead of 0 when
                    // `FieldSetByteFlag` is on.
                    if (FieldSetByteFlag != 0 && FieldEmptyFlag != 0) {
                        item.kind = ItemKind::kText;
                        return 0;
                    }
                    item.kind = ItemKind::kNumber;
                    item.number = ValueReal(value);
                    item.fieldDecimals = f.fieldType() == kFieldF ? (f.width & 0x0F) : 0;
                    return 0;
                }
                case kFieldM: {
                    const int16_t status = GetFieldOperand(kModeEvaluate, b, field, value, type);
                    if (status > 0) return static_cast<uint16_t>(status);
                    item.kind = ItemKind::kMemo;
                    LineList lines;
                    const uint32_t ref = ValueReference(value);
                    // Reference 0 means that there is no memo. A memo that cannot be read prints
                    // as empty and does not fail the line.
                    if (ref != 0 && ReadMemo(b, ref, lines) != 0) lines = {};
                    for (TextLine& l : lines.lines) item.memoLines.push_back(std::move(l.text));
                    return 0;
                }
                case kFieldP:
                    // Pictures of blob fields are placed by the host's picture procedure.
                    item.kind = ItemKind::kPicture;
                    item.relation = b;
                    item.fieldNumber = field;
                    return 0;
                case kFieldR:
                    // Undoes the step over the operand, so that `Evaluate` below reads it from its
                    // first byte.
                    pos = static_cast<uint16_t>(pos - 3);
                    break;
                default:
                    item.kind = ItemKind::kText;
                    FieldToStr(*t, field, t->recordBuffer, t->fields.data(), item.text);
                    return 0;
            }
        }
    }
    ValueBuffer value = {};
    uint16_t type = 0, depth = 0;
    const uint16_t before = pos;
    // An item ends after its first operand: "+" and "," start the next one.
    const uint8_t savedSingle = SingleOperandMode;
    // `SingleOperandMode` is global, so the former value is put back straight after the call,
    // before the status is looked at.
    SingleOperandMode = 1;
    const int16_t status = Evaluate(tokens, pos, mode, value, type, depth);
    SingleOperandMode = savedSingle;
    if (status > 0) return static_cast<uint16_t>(status);
    // An evaluator that consumed nothing would keep the loop in `FormatReportLine` at the same
    // token for ever, so this is an error.
    if (pos <= before) {
        pos = before;
        return kErrUnknownCharacter;
    }
    // When the tokens are only stepped over there is no value; the caller takes the item from its
    // slot.
    if (mode != kModeEvaluate) return 0;
    if (type == kValueReal) {
        item.kind = ItemKind::kNumber;
        item.number = ValueReal(value);
    } else if (type == kValueText) {
        item.kind = ItemKind::kText;
        item.text = ValueText(value);
    }
    return 0;
}

// The format behind an item. -1 means "not given" for `w`, `p`, `q` and `r`. `p` is the decimals
// of a number, the number of lines of a text column or the height of a picture; `q` moves a
// picture's end position; `r` returns to the line where the column began.
struct Format {
    uint8_t letter = 0;  // ':', 0x58 centred, 0x59 left, 0x5A right; 0 none
    int32_t w = -1;
    bool wToMargin = false;
    int32_t p = -1, q = -1, r = -1;
    char fill = ' ';
    bool grouping = false;
};

// Without a format letter nothing is consumed and `f.letter` stays 0, which is no error. Otherwise
// the parts are read in a fixed order: width, up to three suffixes, fill character.
uint16_t readFormat(const TokenString& tokens, uint16_t& pos, Format& f) {
    const uint8_t letter = TokenAt(tokens, pos);
    if (letter != kTokWidth && letter != kTokCenterForm && letter != kTokLeftForm && letter != kTokRightForm) {
        return 0;
    }
    f.letter = letter;
    ++pos;
    // The grouping flag may stand behind the width, behind a suffix or behind the fill character,
    // so it is looked for at each of these places.
    const auto flag = [&] {
        if (TokenAt(tokens, pos) == kTokFixFlag) {
            f.grouping = true;
            ++pos;
        }
    };
    const uint8_t next = TokenAt(tokens, pos);
    if (next == kTokByte || next == kTokWord || next == kTokVariable) {
        uint16_t error = 0;
        const uint16_t raw = ReadWidthSpec(tokens, pos, error);
        if (error != 0) return error;
        f.wToMargin = raw == kToRightMargin;
        f.w = static_cast<int16_t>(raw);
    }
    flag();
    // The suffixes fill `p`, `q` and `r` in this order and the first missing one ends them.
    // `ParseWidthSuffix` returns the value plus one, so 3 means 2 and a given 0 (returned as 1)
    // differs from none.
    for (int32_t* v : {&f.p, &f.q, &f.r}) {
        const uint16_t n = ParseWidthSuffix(pos, tokens);
        if (n == 0) break;
        *v = n - 1;
        flag();
    }
    const uint8_t fill = TokenAt(tokens, pos);
    if (fill == '.' || fill == '_') {
        f.fill = static_cast<char>(fill);
        ++pos;
    }
    flag();
    return 0;
}

// To the margin, the width is what is left of the line. With a page of 800, a right margin of 50
// and a left margin of 100, it is 450 at `CurX` 300 and 650 at the line start, where `CurX` is 0
// and the left margin must be taken off as well.
int16_t widthUnits(const Format& f) {
    if (!f.wToMargin) return ColsToUnits(f.w);
    int32_t w = Geometry.PageWidthUnits - Geometry.RightMarginUnits - Geometry.CurX;
    if (Geometry.CurX == 0) w -= Geometry.LeftMarginUnits;
    return Clamp16(w);
}

// Called before a column with a width is printed, so that `restoreLinePosition` can take the next
// item back to the column's first line.
void rememberLinePosition() {
    RememberedY = Geometry.CurY;
    RememberedLine = LineCounter;
}

void restoreLinePosition() {
    Geometry.CurY = RememberedY;
    LineCounter = RememberedLine;
    // System variable 4 holds the number of the line being printed, one more than the lines ended;
    // it must follow whenever `LineCounter` changes.
    SetSystemVarNumber(4, LineCounter + 1);
}

// A column of up to `lines` lines at the current x: each paragraph (a text, or the lines of
// a memo) is split to the column width; what does not fit goes to the item's text slot for
// the next pass.
void multiLineColumn(std::deque<std::string> paragraphs, int16_t width, int32_t lines, std::size_t slot,
                     bool keepEmptyLines, int16_t& lowestY, bool memo = false) {
    // The first paragraph is cut piece by piece: `SplitToWidth` leaves one line in `text`, and the
    // rest replaces the paragraph until it is used up. An empty paragraph still takes one line.
    StartLine();
    const int16_t x = Geometry.CurX;
    const int16_t savedLeft = Geometry.LeftMarginUnits;
    const int16_t startY = Geometry.CurY;
    int32_t used = 0;
    while (!paragraphs.empty() && used < lines) {
        std::string& text = paragraphs.front();
        std::string rest;
        Geometry.CurX = x;
        SplitToWidth(text, rest, width, false);
        // At least one character is taken per line; otherwise a column narrower than a character
        // would never get shorter.
        if (text.empty() && !rest.empty()) {  // not even one character fits
            text = rest.substr(0, 1);
            rest.erase(0, 1);
        }
        if (used > 0 && !text.empty()) {
            // A further line starts at the column, also in a text file.
            Geometry.CurX = 0;
            Geometry.LeftMarginUnits = x;
            WriteControlText(text);
            Geometry.LeftMarginUnits = savedLeft;
        } else if (!text.empty()) {
            WriteControlText(text);
        }
        // `text` refers to the front paragraph itself, so this leaves the unprinted rest in the
        // deque, where the slot code below finds it.
        text = std::move(rest);
        if (text.empty()) paragraphs.pop_front();
        ++used;
        lowestY = std::max(lowestY, Geometry.CurY);
        if (used < lines && !paragraphs.empty()) {
            // Stops before the page is full, so that the column does not break the page in the
            // middle of the line; the rest goes to the slot.
            if (WouldOverflow(2)) break;
            // The column's x serves as left margin during the line end, and the real margin is put
            // back at once because the other items rely on it.
            Geometry.LeftMarginUnits = x;
            NewLineNotLast();
            Geometry.LeftMarginUnits = savedLeft;
        }
    }
    // What is left, through the line limit or the page end, waits under the item's index with the
    // styles in force. A text has a single paragraph, so its front is the whole rest; a memo keeps
    // all its lines.
    if (!paragraphs.empty() && slot < TextSlots.size()) {
        TextSlot& s = TextSlots[slot];
        s.used = true;
        if (memo) {
            s.memoLines.assign(paragraphs.begin(), paragraphs.end());
        } else {
            s.text = paragraphs.front();
        }
        s.styleA = StyleA;
        s.styleB = StyleB;
        s.font = CurrentFont;
    }
    // Reserves the full height even when the text is shorter: 3 lines of height 40 from y 100
    // reach down to 180.
    if (keepEmptyLines && lines > 0) {
        const int32_t bottom = startY + (lines - 1) * static_cast<int32_t>(MeasuredCellHeight);
        lowestY = std::max<int16_t>(lowestY, Clamp16(bottom));
    }
    Geometry.CurY = std::max(Geometry.CurY, startY);
    // The next item begins at the column's right edge, however short the text was.
    Geometry.CurX = Clamp16(x + width);
}

// A memo as flowing text: its lines one below the other, the last one left pending.
void flowMemo(const Item& item) {
    // The line end is printed between lines and not after the last, so that a "+" item can join
    // the last line.
    for (std::size_t i = 0; i < item.memoLines.size(); ++i) {
        if (i > 0) {
            FlushPendingText();
            NewLineNotLast();
        }
        AppendStr(PendingText, item.memoLines[i]);
    }
}

// A text as the one paragraph of a column (none when it is empty).
std::deque<std::string> paragraph(std::string text) {
    if (text.empty()) return {};
    return {std::move(text)};
}

uint16_t subList(const TokenString& tokens, uint16_t start, uint16_t& pos, int16_t& lowestY);

}  // namespace

// Control characters and blanks count as blank, and so does an empty text. The cast to unsigned
// matters: OEM letters above 127 would otherwise be negative where `char` is signed, and pass as
// blank.
bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) <= 32; });
}

// Measures what will be seen: style bytes and font changes with their number byte are left out,
// "^" is measured as a blank, and the text is converted to ANSI before the host is asked. A font
// change inside the text does not alter the measurement.
void MeasureText(const std::string& text, int16_t& width, int16_t& height) {
    std::string visible;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == 26) {
            ++i;  // the font number byte
            continue;
        }
        if (c >= 1 && c <= 20) continue;
        visible += text[i];
    }
    OemToAnsiStr(visible);
    ReplaceChar(visible, '^', ' ');
    width = 0;
    height = 0;
    HostProcedures.TextExtentProc(visible.c_str(), &width, &height);
}

// Leaves in `text` what goes on the current line and in `rest` what follows; an empty `rest`
// normally means that all of it fitted. `text` can come back empty with a full `rest`, and a
// caller that loops must then take a character or begin a new line, or it makes no progress.
void SplitToWidth(std::string& text, std::string& rest, int16_t maxWidth, bool moveWord,
                  std::optional<int16_t> knownWidth) {
    rest.clear();
    int16_t width = 0, height = 0;
    if (knownWidth) {
        width = *knownWidth;
    } else {
        MeasureText(text, width, height);
    }
    const std::size_t lineFeed = text.find('\n');
    if (width <= maxWidth && lineFeed == std::string::npos) return;
    // The first character whose prefix is too wide, searched before the first line feed.
    const std::size_t end = lineFeed == std::string::npos ? text.size() : lineFeed;
    const auto fits = [&](std::size_t n) {
        MeasureText(text.substr(0, n), width, height);
        return width <= maxWidth;
    };
    // The line feed decides when the part before it fits; if that part is too wide, it is split by
    // width below and the line feed stays in `rest` for a later call.
    if (lineFeed != std::string::npos && (end == 0 || width <= maxWidth || fits(end))) {
        // The line feed ends the line; a control character right after it (the CR of a CR LF
        // pair turned round, or a second line end) goes with it.
        std::size_t next = lineFeed + 1;
        if (next < text.size() && static_cast<uint8_t>(text[next]) < 32 && text[next] != '\n') ++next;
        rest = text.substr(next);
        text.resize(lineFeed);
        return;
    }
    const std::size_t i = FittingPrefixLength(end, fits);
    // The search includes position `i`, so a blank just behind the fitting part counts: "ab cd"
    // with two fitting characters gives "ab" and "cd". The blank itself is dropped.
    const std::size_t lastBlank = text.rfind(' ', i);
    if (lastBlank != std::string::npos) {
        rest = text.substr(lastBlank + 1);
        text.resize(lastBlank);
    } else if (moveWord && Geometry.CurX > Geometry.LeftMarginUnits) {
        rest = std::move(text);
        text.clear();
    } else {
        // A dash is looked for inside the fitting part and stays on the line: "foo-bar" with five
        // fitting characters gives "foo-" and "bar". For `i` 0 the search is skipped, since `i -
        // 1` would wrap round and search the whole text.
        const std::size_t dash = i == 0 ? std::string::npos : text.rfind('-', i - 1);
        const std::size_t cut = dash != std::string::npos ? dash + 1 : i;
        rest = text.substr(cut);
        text.resize(cut);
    }
}

// Fills right and left in turn, beginning on the right, so an odd blank ends up there: "ab" to
// width 5 gets one before and two behind. The limit of 255 bytes ends the loop even when the width
// is not reached.
void PadCentered(std::string& text, int width, char fill) {
    bool right = true;
    while (VisibleLength(text) < width && text.size() < 255) {
        if (right) {
            text += fill;
        } else {
            text.insert(text.begin(), fill);
        }
        right = !right;
    }
}

void NewLineNotLast() { NewLineChecked(false); }

// Ends the line and breaks the page when the next one would not fit. `last` marks the line ends
// that `finishLine` adds behind a line's text.
void NewLineChecked(bool last) {
    Geometry.CurX = 0;
    // The closing line end of a sub-list's last line is left out on a full page, since no further
    // entry needs a new line.
    if (WouldOverflow(1) && last && HeaderSet && !MoreEntries) return;
    EchoNewLine();
    NewLine();
    ++LineCounter;
    SetSystemVarNumber(4, LineCounter + 1);
    // Behind the last line no page is broken here unless a sub-list still has entries to come;
    // otherwise an empty page could follow the report's last line.
    if (last && (!HeaderSet || !MoreEntries)) return;
    if (!WouldOverflow(1)) return;
    const int16_t savedLeft = Geometry.LeftMarginUnits;
    Geometry.LeftMarginUnits = LineStartLeft;
    // The page break prints through the same print state as this line, so that state is set aside
    // around the call.
    PushPrintState();
    if (PrintHooks.PageBreakProc != nullptr) PrintHooks.PageBreakProc(LineCounter);
    PopPrintState();
    // The lowest point belonged to the old page; kept, it would make `finishLine` push the new
    // page's text down to it.
    if (LineLowestY != nullptr) *LineLowestY = Geometry.CurY;
    Geometry.LeftMarginUnits = 0;
    Geometry.CurX = 0;
    if ((ItemPrinted || MoreEntries) && HeaderSet) {
        // A copy, because a sub-list inside the header tokens assigns `Header` while they are
        // being read.
        const TokenString header = Header;
        const bool savedMore = MoreEntries;
        Geometry.LeftMarginUnits = HeaderLeft;
        HeaderSet = false;  // the header's own lines break no page again
        FormatReportLine(header, false);
        HeaderSet = true;
        MoreEntries = savedMore;
    }
    Geometry.LeftMarginUnits = savedLeft;
}

// Writes the pending text, wrapped between the print position and the right margin. `knownWidth`
// is the width of the whole text when the caller has already measured it.
void FlushPendingText(std::optional<int16_t> knownWidth) {
    if (PendingText.empty()) return;
    if (isStyleControl(PendingText)) {
        WriteControlText(PendingText);
        PendingText.clear();
        return;
    }
    // The text is taken out of `PendingText` first, because a line end below may break the page
    // and run other lines that use the same variable.
    std::string text = std::move(PendingText);
    PendingText.clear();
    int guard = 0;
    // The guard ends the loop after 999 pieces, whatever the widths are.
    while (!text.empty() && ++guard < 1000) {
        std::string rest;
        const int32_t available = Geometry.PageWidthUnits - Geometry.RightMarginUnits - lineStartX();
        SplitToWidth(text, rest, Clamp16(available), true, knownWidth);
        if (!rest.empty()) knownWidth.reset();  // the width was the whole text's
        // Elsewhere on the line an empty `text` is right: nothing is written, the line ends and
        // the whole word is tried again at the left margin.
        if (text.empty() && !rest.empty() && Geometry.CurX <= Geometry.LeftMarginUnits) {
            // Not one character fits at the start of a line: it is cut there.
            text = rest.substr(0, 1);
            rest.erase(0, 1);
        }
        WriteControlText(text, knownWidth);
        text = std::move(rest);
        if (!text.empty()) NewLineNotLast();
    }
}

// Prints the pending text in a column: alignment 1 is left, 2 right, 3 centred. Text that is too
// wide is cut, not wrapped. A width of 0 or less drops the text.
void OutputColumn(int16_t width, char fill, uint8_t alignment, bool repeatBlank) {
    if (width <= 0) {
        PendingText.clear();
        return;
    }
    std::string text = std::move(PendingText);
    PendingText.clear();
    if (EchoToFile != 0) {
        // With an echo to a file the column is counted in characters: 400 units with a cell width
        // of 20 are 20 characters. The text is then padded out in full, as there are no positions
        // to move to.
        const int chars = MeasuredCellWidth > 0 ? width / MeasuredCellWidth : 0;
        while (VisibleLength(text) > chars && !text.empty()) text.pop_back();
        if (alignment == 3) {
            PadCentered(text, chars, fill);
        } else if (alignment == 2) {
            PadLeft(text, chars, fill);
        } else {
            PadRight(text, chars, fill);
        }
        PendingText = std::move(text);
        FlushPendingText();
        return;
    }
    int16_t tw = 0, th = 0;
    MeasureText(text, tw, th);
    if (tw > width) {
        text.resize(FittingPrefixLength(text.size(), [&](std::size_t n) {
            MeasureText(text.substr(0, n), tw, th);
            return tw <= width;
        }));
        // The search above leaves the width of its last trial in `tw`, so the cut text is measured
        // again.
        MeasureText(text, tw, th);
    }
    if (fill == '.' && !repeatBlank) {
        int16_t dotWidth = 0;
        MeasureText(".", dotWidth, th);
        if (dotWidth > 0) {
            // Whole dots only: in a width of 200 with a text of 50 and dots of 10 there are 15.
            // Centred, 7 go behind the text and the other 8 before it. A repeated value that
            // prints as blanks gets none.
            const int dots = (width - tw) / dotWidth;
            if (alignment == 2) {
                text.insert(0, static_cast<std::size_t>(dots), '.');
            } else if (alignment == 3) {
                const int after = dots / 2;
                text.insert(0, static_cast<std::size_t>(dots - after), '.');
                text.append(static_cast<std::size_t>(after), '.');
            } else {
                text.append(static_cast<std::size_t>(dots), '.');
            }
            MeasureText(text, tw, th);
        }
    }
    StartLine();
    const int16_t start = Geometry.CurX;
    const int16_t startY = Geometry.CurY;
    if (alignment == 2) Geometry.CurX = Clamp16(start + width - tw);
    if (alignment == 3) Geometry.CurX = Clamp16(start + (width - tw) / 2);
    PendingText = std::move(text);
    FlushPendingText(tw);
    // The position moves by the column's width, not the text's, so that the next column lines up.
    // If the flush went to another line, the old start no longer holds and the left margin takes
    // its place.
    Geometry.CurX = Geometry.CurY != startY ? Clamp16(Geometry.LeftMarginUnits + width) : Clamp16(start + width);
}

namespace {

// The report line being formatted.
struct LineState {
    // A reference: the caller's tokens must stay unchanged until the line is finished.
    const TokenString& tokens;
    bool firstLine = false;
    // Token positions are 1-based, so the line ends when `pos` exceeds the size.
    uint16_t pos = 1;
    uint16_t error = 0;
    bool blank = true;  // nothing printed since the line began
    // Backslashes met while the line was still blank; `finishLine` turns them into line ends
    // behind the text.
    int backslashes = 0;
    // The item's slot in `TextSlots`. It must count the same way in each pass over the line, or
    // the rest of one column would print in another.
    std::size_t itemIndex = 0;
    // The lowest y of the line's columns and sub-lists, where the line ends even if its last item
    // stands higher.
    int16_t lowestY = 0;
};

void lineBreak(LineState& s) {
    FlushPendingText();
    NewLineChecked(false);
    s.blank = true;
}

void formatSubList(LineState& s) {
    // Pending text is printed first because the entries are indented to the position behind it.
    FlushPendingText();
    // `s.pos` goes in twice: by value as the start of the list, which bounds the header, and by
    // reference to be moved behind it.
    s.error = subList(s.tokens, s.pos, s.pos, s.lowestY);
    s.blank = false;
}

// A condition on the line (LIKE SEL): when it does not hold, what the line has gathered so
// far is dropped.
void formatLineCondition(LineState& s) {
    // The condition's length byte stands at `pos + 6` and its tokens follow. With LIKE at 1 and a
    // length of 10 they take positions 8 to 17, and reading goes on at 18.
    const TokenString& tokens = s.tokens;
    if (TokenAt(tokens, s.pos + 1u) != kTokSel) {
        s.error = kErrUnknownCharacter;
        return;
    }
    const uint8_t n = TokenAt(tokens, s.pos + 6u);
    if (s.pos + 6u + n > tokens.size()) {
        s.error = kErrIncompleteExpression;
        return;
    }
    std::string condition = tokens.substr(s.pos + 6u, n);
    s.pos = static_cast<uint16_t>(s.pos + 7 + n);
    uint16_t e = 0, position = 0;
    // An empty condition holds.
    const bool holds = condition.empty() || EvalSelection(condition, kModeEvaluate, e, position);
    if (e != 0) {
        s.error = e;
    } else if (!holds) {
        // Only text still pending is dropped; what was flushed before stays printed. The line
        // counts as blank again, so a following backslash or soft line end does not break it.
        s.blank = true;
        PendingText.clear();
    }
}

void formatFontChange(LineState& s) {
    if (s.pos + 2u > s.tokens.size()) {
        s.error = kErrIncompleteExpression;
        return;
    }
    // The change travels inside the pending text as 26 and the low byte of the font number, so it
    // takes effect at its place in the text.
    PendingText += '\x1a';
    PendingText += static_cast<char>(TokenWordAt(s.tokens, s.pos + 1u) & 0xFF);
    s.pos = static_cast<uint16_t>(s.pos + 3);
}

// A rule: to the end of the line, one table cell (width 0) or a width.
void formatRule(LineState& s) {
    ++s.pos;
    FlushPendingText();
    int32_t mode = -1;
    if (TokenAt(s.tokens, s.pos) == kTokWidth) ++s.pos;
    const uint8_t next = TokenAt(s.tokens, s.pos);
    if (next == kTokByte || next == kTokWord || next == kTokVariable) {
        const int16_t w = static_cast<int16_t>(ReadWidthSpec(s.tokens, s.pos, s.error));
        // A positive width is converted from columns to units; 0 and negative values are passed on
        // unchanged, because `DrawRule` takes them as modes. -1 is the mode without a width.
        mode = w > 0 ? ColsToUnits(w) : w;
    }
    if (s.error == 0) DrawRule(static_cast<int16_t>(mode));
}

void formatSeparator(LineState& s) {
    ++s.pos;
    FlushPendingText();
    Format f;
    if (TokenAt(s.tokens, s.pos) == kTokWidth) s.error = readFormat(s.tokens, s.pos, f);
    if (s.error == 0 && f.w > 0) {
        AddSeparatorAfter(static_cast<int16_t>(f.w));
    } else if (s.error == 0) {
        AddColumnSeparator();
    }
}

// The line-control and layout tokens; false for the start of an item.
bool formatLayoutToken(LineState& s, uint8_t b) {
    // Whatever is handled here must move `pos` forward or set an error, since the caller's loop
    // ends on nothing else.
    switch (b) {
        case kTokNewLine:
            ++s.pos;
            lineBreak(s);
            return true;
        case kTokBackslash:
        case kTokHas:
            ++s.pos;
            // After printed text a backslash ends the line at once. Before it, it is only counted:
            // two backslashes and then a name print the name followed by two line ends.
            if (!s.blank) {
                lineBreak(s);
            } else {
                ++s.backslashes;
            }
            return true;
        // These have no effect of their own at this place; a "!" that belongs to an item was
        // already taken by `blanksRepeatedValue`.
        case kTokRepeat:
        case kTokNothing:
        case '(':
        case ')':
            ++s.pos;
            return true;
        case kTokRelation:
            s.pos = static_cast<uint16_t>(s.pos + 2);
            return true;
        case kTokSoftNewLine:
            ++s.pos;
            if (!s.blank && !s.firstLine) lineBreak(s);
            return true;
        case kTokLike: formatLineCondition(s); return true;
        case kTokFont: formatFontChange(s); return true;
        case kTokRule: formatRule(s); return true;
        case kTokSeparator: formatSeparator(s); return true;
        case kTokSeparators:
            ++s.pos;
            FlushPendingText();
            DrawColumnSeparators();
            return true;
        case kTokRuleGap:
            ++s.pos;
            FlushPendingText();
            StartLine();
            Geometry.CurX = Clamp16(Geometry.CurX + Geometry.RuleGapX);
            return true;
        case kTokExists: formatSubList(s); return true;
        default: return false;
    }
}

// In a pass over the text slots an item prints what its slot kept of the previous pass:
// the rest of a text or of a memo column, in its print styles.
Item slotItem(std::size_t index) {
    Item item;
    item.kind = ItemKind::kText;
    // A slot without a rest gives an empty text: the item prints nothing, but its column still
    // takes its width and the columns behind it stay in place.
    if (index >= TextSlots.size() || !TextSlots[index].used) return item;
    TextSlot& s = TextSlots[index];
    item.text = std::move(s.text);
    if (!s.memoLines.empty()) {
        // The rest of a memo column.
        item.kind = ItemKind::kMemo;
        item.memoLines = std::move(s.memoLines);
    }
    std::string& first = item.kind == ItemKind::kMemo ? item.memoLines.front() : item.text;
    // The styles are put back as control bytes at the front of the text, so they take effect when
    // it is written.
    if (s.styleA != 0) first.insert(0, 1, '\x0b');
    if (s.styleB != 0) first.insert(0, 1, '\x06');
    // The slot is freed as it is read. If the text is still too long, the column fills it again;
    // once no slot is used, `FormatReportLine` evaluates the items afresh.
    s = {};
    return item;
}

// A text or a number joins the pending text.
void appendItemText(const Item& item, const Format& f) {
    if (item.kind == ItemKind::kText) {
        AppendStr(PendingText, item.text);
    } else if (item.kind == ItemKind::kNumber) {
        int decimals = f.p;
        // A field with 2 decimals and only a width in its format prints 2. An expression without
        // decimals keeps -1, and `numberText` then shows as many as it has.
        if (item.field && (f.p < 0 || f.w < 0)) decimals = item.fieldDecimals;
        if (f.letter == kTokWidth && f.p >= 0 && item.kind == ItemKind::kNumber) decimals = f.p;
        AppendStr(PendingText, numberText(item.number, decimals, f.grouping));
    }
}

// "!" after an item: a value equal to the previous one prints as blanks (true).
bool blanksRepeatedValue(LineState& s) {
    if (TokenAt(s.tokens, s.pos) != kTokRepeat) return false;
    ++s.pos;
    // The whole pending text is compared, including parts joined by "+". The blanks have its
    // visible length, so whatever follows keeps its place.
    if (PendingText == PreviousValue) {
        PendingText.assign(static_cast<std::size_t>(VisibleLength(PendingText)), ' ');
        return true;
    }
    PreviousValue = PendingText;
    return false;
}

// An item with a width and no alignment letter: a number right-aligned, a memo in a
// column (or flowing into the next item), a text in a column of one or more lines.
void outputWidthItem(LineState& s, const Item& item, const Format& f, bool repeatBlank) {
    const int16_t width = widthUnits(f);
    if (item.kind == ItemKind::kNumber) {
        // For a number `p` was already used as decimals, so it never means lines here.
        OutputColumn(width, f.fill, 2, repeatBlank);
    } else if (item.kind == ItemKind::kMemo && TokenAt(s.tokens, s.pos) == '+') {
        flowMemo(item);  // the next item joins the memo's last line
    } else if (item.kind == ItemKind::kMemo) {
        int16_t w = width;
        if (f.q > 0) w = Clamp16(w - (f.q - Geometry.LeftMarginUnits));
        // Every line of the memo, each wrapped to the column; a page break
        // leaves the rest to the next pass.
        multiLineColumn({item.memoLines.begin(), item.memoLines.end()}, w, INT32_MAX, s.itemIndex,
                        false, s.lowestY, true);
    } else if (f.w < 0 && !f.wToMargin) {
        // flowing text
    } else {
        rememberLinePosition();
        // With a number of lines the text wraps in its column and its rest waits in the slot;
        // without one it is cut to a single line.
        if (f.p >= 0) {
            std::string text = std::move(PendingText);
            PendingText.clear();
            // A line that ends with a backslash does not reserve the column's unused lines.
            const bool endsWithBackslash =
                !s.tokens.empty() && TokenAt(s.tokens, s.tokens.size()) == kTokBackslash;
            multiLineColumn(paragraph(std::move(text)), width, f.p, s.itemIndex, !endsWithBackslash,
                            s.lowestY);
        } else {
            OutputColumn(width, f.fill, 1, repeatBlank);
        }
        if (f.r >= 0) restoreLinePosition();
    }
}

void outputItem(LineState& s, const Item& item, const Format& f, bool repeatBlank) {
    switch (f.letter) {
        case kTokLeftForm: OutputColumn(widthUnits(f), f.fill, 1, repeatBlank); break;
        case kTokRightForm: OutputColumn(widthUnits(f), f.fill, 2, repeatBlank); break;
        case kTokCenterForm: OutputColumn(widthUnits(f), f.fill, 3, repeatBlank); break;
        case kTokWidth: outputWidthItem(s, item, f, repeatBlank); break;
        default:
            // Without a format a text or number stays pending, so that a following "+" can join
            // it.
            if (item.kind == ItemKind::kMemo) flowMemo(item);
            break;
    }
}

// An item: "+" joins it to the pending text, "," (AND) with a comma; otherwise the pending
// text is printed first.
void formatItem(LineState& s, uint8_t b) {
    const bool plus = b == '+';
    const bool comma = b == kTokAnd;
    if (plus || comma) {
        ++s.pos;
        // A sub-list behind "+" or a comma prints by itself; no comma is added for it here.
        if (TokenAt(s.tokens, s.pos) == kTokExists) return formatSubList(s);
    }
    Item item;
    const bool fromSlot = SlotsActive != 0;
    // While slots are active the tokens are only stepped over, in mode 0, so that `pos` advances
    // without evaluating again.
    s.error = readItem(s.tokens, s.pos, item, fromSlot ? 0 : kModeEvaluate);
    if (s.error != 0) return;
    if (fromSlot) item = slotItem(s.itemIndex);
    Format f;
    s.error = readFormat(s.tokens, s.pos, f);
    if (s.error != 0) return;
    // Printed only after item and format were read without error, and before the new item is
    // placed, since `CurX` then gives the place and the width to the margin.
    if (!plus && !comma) FlushPendingText();
    if (comma) AppendStr(PendingText, ", ");
    // The rest of a text from a slot is not tested, so a piece that happens to read like a file
    // name stays text.
    if (item.kind == ItemKind::kText && !fromSlot && namesPictureFile(item.text)) {
        item.kind = ItemKind::kPicture;
    }
    if (item.kind == ItemKind::kPicture) {
        if (!fromSlot) placePicture(item, widthUnits(f), f.p, f.q);
        ItemPrinted = true;
        ++s.itemIndex;
        s.blank = false;
        return;
    }
    appendItemText(item, f);
    const bool repeatBlank = blanksRepeatedValue(s);
    // Memo lines are not in the pending text yet, so they are asked for separately.
    if (!repeatBlank && (!IsBlank(PendingText) || !item.memoLines.empty())) s.blank = false;
    outputItem(s, item, f, repeatBlank);
    ItemPrinted = true;
    ++s.itemIndex;
}

// The end of the line: its text goes to the running sub-list's sort list when it collects,
// else to the output, followed by the line ends of its leading backslashes.
void finishLine(LineState& s, bool collect) {
    // The innermost collecting sub-list takes the entry as text instead of printing it; `subList`
    // prints it after its loop.
    if (collect && !CollectLists.empty()) {
        CollectLists.back()->push_back(PendingText);
        PendingText.clear();
        return;
    }
    FlushPendingText();
    // Moves below the longest column before the line ends, so that the next line does not print
    // over it.
    if (s.lowestY > Geometry.CurY) Geometry.CurY = s.lowestY;
    for (int i = 0; i < s.backslashes; ++i) {
        NewLineChecked(true);
        Geometry.CurX = 0;
    }
}

}  // namespace

// Formats one line and returns 0 or the error. It runs inside itself for sub-list entries and
// repeated headers, so whatever it changes for the line is set aside here and put back below, also
// after an error.
int16_t FormatReportLine(const TokenString& tokens, bool collect) {
    SlotsActive = AnySlotUsed() ? 1 : 0;
    const uint16_t savedError = PrintError;
    // Cleared so that `s.error` below starts with an error of this line's preparation and not with
    // an earlier one.
    PrintError = 0;
    CheckLayout();
    // `subList` asks for this update for each entry it accepts; it is done here, before the items
    // are evaluated, so that they see the entry counted.
    if (StatUpdatePending != 0) {
        UpdateStatFunctions(StatUpdateMask);
        StatUpdatePending = 0;
    }
    const std::string savedPending = std::move(PendingText);
    PendingText.clear();
    const int16_t savedLeft = Geometry.LeftMarginUnits;
    const int16_t savedLineStart = LineStartLeft;
    LineStartLeft = Geometry.LeftMarginUnits;
    LineState s{tokens};
    s.firstLine = FirstLineFlag != 0;
    FirstLineFlag = 0;
    s.error = PrintError;
    s.lowestY = Geometry.CurY;
    int16_t* const savedLowest = LineLowestY;
    // Points into this call's `s`, so it must be put back before returning.
    LineLowestY = &s.lowestY;
    while (s.error == 0 && s.pos <= tokens.size()) {
        const uint8_t b = TokenAt(tokens, s.pos);
        if (!formatLayoutToken(s, b)) formatItem(s, b);
    }
    if (s.error == 0) finishLine(s, collect);
    LineLowestY = savedLowest;
    PendingText = savedPending;
    Geometry.LeftMarginUnits = savedLeft;
    LineStartLeft = savedLineStart;
    PrintError = savedError;
    // An aborted evaluation would also end the record loop of a sub-list; with `EvalErrorContinue`
    // set, error 3 lets it go on. The error is still reported and returned.
    if (s.error == 3 && EvalErrorContinue != 0) AbortFlag = 0;
    if (s.error != 0) ReportTokenErrorIfEnabled(s.error, tokens, 1, s.pos);
    return static_cast<int16_t>(s.error);
}

namespace {

// Runs a sub-list: reads its token block, loops over the linked records and formats the entry line
// for each one whose condition holds. Errors of the read, the condition or an entry do not reach
// the caller; only an incomplete token block does.
uint16_t subList(const TokenString& tokens, uint16_t start, uint16_t& pos, int16_t& lowestY) {
    const uint32_t mask = TokenDwordAt(tokens, pos + 1u);
    const uint8_t n = TokenAt(tokens, pos + 5u);
    // The block is the token, a four-byte relation mask, a length and the entry's tokens. From
    // position 1 with length 20 the entry takes 7 to 26, and `pos` moves to 27.
    if (pos + 5u + n > tokens.size()) return kErrIncompleteExpression;
    TokenString line = tokens.substr(pos + 5u, n);
    pos = static_cast<uint16_t>(pos + 6 + n);
    const bool sorted = TokenAt(tokens, pos) == kTokGroupFlag;
    if (sorted) ++pos;

    const bool savedHeaderSet = HeaderSet;
    const TokenString savedHeader = Header;
    const int16_t savedHeaderLeft = HeaderLeft;
    const bool savedMore = MoreEntries;
    TokenString before = tokens.substr(0, start - 1u);
    // A joining token at the end has nothing left to join in the repeated header, so it is cut
    // off.
    if (!before.empty() && (before.back() == '+' || static_cast<uint8_t>(before.back()) == kTokAnd)) {
        before.pop_back();
    }
    Header = (HeaderSet ? Header : TokenString()) + before;
    HeaderLeft = Geometry.LeftMarginUnits;
    HeaderSet = true;
    const int16_t savedLeft = Geometry.LeftMarginUnits;
    // Entries start where the list starts, so further lines are indented below the first.
    Geometry.LeftMarginUnits = lineStartX();
    const std::string savedPrevious = PreviousValue;
    PreviousValue.clear();

    TokenString condition;
    if (TokenAt(line, 1) == kTokLike && TokenAt(line, 2) == kTokSel) line.erase(0, 1);
    if (TokenAt(line, 1) == kTokSel && line.size() >= 6) {
        const uint8_t k = TokenAt(line, 6);
        condition = line.substr(6, k);
        // The entry line may begin with its own condition, which is taken off so that it is
        // evaluated before the line is formatted. The length is clamped because `k` is not checked
        // against the line.
        line.erase(0, std::min<std::size_t>(line.size(), 6u + k));
    }
    bool slashMode = false, commaMode = false;
    if (!line.empty() && (line[0] == '/' || static_cast<uint8_t>(line[0]) == kTokAnd)) {
        slashMode = line[0] == '/';
        commaMode = !slashMode;
        line.erase(0, 1);
    }
    // Commas go between entries and sorting needs all of them, so in both cases the entries are
    // gathered first and printed after the loop.
    const bool collecting = sorted || commaMode;
    std::vector<std::string> entries;
    // The list holds a pointer to the local `entries`, so it must be popped before this function
    // returns.
    if (collecting) CollectLists.push_back(&entries);

    ResetStatFunctions(0, mask, false);
    const uint8_t current = CurrentTable;
    const uint32_t all = AddMasterTables(mask);
    // Relation set, tables and lock are taken in this order and released in the reverse one. `all`
    // adds the master tables to the mask, and both sides must use the same value.
    PushRelationSet();
    PushTablesInMask(all);
    NetLockSharedSet(all);
    uint16_t status = ReadSetRecord(current, mask, false);
    // A missing link in the list's relations means that there are no entries.
    bool atEnd = (MissingLinkSet & mask) != 0;
    bool first = true;
    while (status == 0 && !atEnd && AbortFlag == 0) {
        if ((ReadLockedSet | WriteLockedSet) != 0) NetHeartbeat();
        const uint8_t before = CurrentTable;
        // The condition is evaluated from the first set relation of the mask. `CurrentTable` is
        // put back before the next record is read.
        CurrentTable = FirstSetTableInMask(mask);
        uint16_t e = 0, position = 0;
        // A fresh copy for each record keeps `condition` as it was read, whatever the evaluation
        // does with its argument.
        TokenString c = condition;
        const bool holds = condition.empty() || EvalSelection(c, kModeEvaluate, e, position);
        if (holds && e == 0) {
            MoreEntries = true;
            StatUpdatePending = 1;
            StatUpdateMask = mask;
            // The line end comes before an entry, not after it, so the list begins on the current
            // line and leaves none open at its end.
            if (slashMode && !collecting && !first) {
                FlushPendingText();
                NewLineNotLast();
            }
            FormatReportLine(line, collecting);  // errors of an entry are dropped
            first = false;
        }
        CurrentTable = before;
        atEnd = !ReadNextLinked(SetPosition(0));
    }
    NetUnlockSharedSet(all);
    PopTablesInMask(all);
    PopRelationSet();
    CurrentTable = current;
    UpdateStatFunctions(mask);
    StatUpdatePending = 0;
    MoreEntries = false;
    if (collecting) {
        CollectLists.pop_back();
        if (sorted) {
            // A stable sort: entries that compare equal stay in the order in which they were read.
            std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
                return CollateCompare(a, b) < 0;
            });
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The separator goes before each entry but the first: "A" and "B" print as "A, B".
            if (i > 0 && commaMode) AppendStr(PendingText, ", ");
            if (i > 0 && slashMode) {
                FlushPendingText();
                NewLineNotLast();
            }
            AppendStr(PendingText, entries[i]);
            FlushPendingText();
        }
    }
    // Lets the line around the list end below its last entry.
    lowestY = std::max(lowestY, Geometry.CurY);
    PreviousValue = savedPrevious;
    Geometry.LeftMarginUnits = savedLeft;
    Header = savedHeader;
    HeaderLeft = savedHeaderLeft;
    HeaderSet = savedHeaderSet;
    MoreEntries = savedMore;
    return 0;
}

}  // namespace

void CheckPageBeforeLine() {
    // Does nothing while the output is closed, so no page break runs for a line that will not be
    // printed.
    if (!outputOpen() || !WouldOverflow(1) || PrintHooks.PageBreakProc == nullptr) return;
    PrintHooks.PageBreakProc(LineCounter);
}

void PrintTextLine(const std::string& text) {
    if (outputOpen()) WriteControlText(text);
}

uint16_t PrintFormattedLine(const TokenString& tokens) {
    // With the output closed the line is not evaluated at all, so its expressions have no effect,
    // and 0 is returned.
    if (!outputOpen()) return 0;
    return static_cast<uint16_t>(FormatReportLine(tokens, false));
}

void EndLine() {
    // The line end is held back by one call: the first call only marks it as pending and each
    // further one prints the end of the line before. Three calls from a cleared flag print two
    // line ends.
    if (Report.settings.linePending != 0) {
        EchoNewLine();
        ++LineCounter;
        NewLine();
    }
    Report.settings.linePending = 1;
    SetSystemVarNumber(4, LineCounter + 1);
}

}  // namespace vortelle
