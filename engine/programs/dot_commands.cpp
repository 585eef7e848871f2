/*
 * Parses short texts of two-letter layout commands and carries them out on the report's settings,
 * the engine's switches and the print layer; it also keeps the numbered table of print fonts and
 * rewrites markup tags into font and style calls. RunDotCommands splits a text into codes and
 * numbers, codeIndex turns a code into its enum value, and apply acts on it, leaving out drawing
 * and paging while a report is being compiled. GetDotParameter reads much of the same state back.
 * Fonts are defined first, then found and selected by a number that counts from 1.
 */
#include "engine/programs/dot_commands.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/formula/rynvars.h"
#include "engine/programs/host_procedures.h"
#include "engine/programs/print_layer.h"
#include "engine/programs/program_state.h"
#include "engine/programs/report_runner.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/records.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

// A font's number is its index here plus 1. Entries are appended or replaced in place, so a number
// stays good until FreeFonts empties the table.
std::vector<PrintFont> FontTable;
// Counts from 1; 0 means no font is selected, so 1 must be taken off before indexing FontTable.
uint16_t CurrentFont = 0;
uint16_t LineHeight = 0;
uint16_t CellWidth = 0;
uint16_t CellHeight = 0;
uint16_t PageNumber = 0;
uint8_t MarkupTags = 0;
uint8_t LineMode = 1;
uint8_t OutputIsOpen = 0;

namespace {

// The order must match DotCode, because offset / 3 is the enum value: "MT" stands at 6 and gives
// 2, which is kMT. The closing bar is needed too: without it the loop in codeIndex would stop
// before "DB".
constexpr std::string_view kDotCommandList =
    "PA|EC|MT|PO|PL|PW|PN|FF|CP|NL|ST|GP|HE|AK|NB|DE|RW|GC|HL|AB|PS|DF|MR|MB|MM|HF|FL|EV|DY|DX|VL|HT|DB|";
enum DotCode : uint8_t {
    kPA, kEC, kMT, kPO, kPL, kPW, kPN, kFF, kCP, kNL, kST, kGP, kHE, kAK, kNB, kDE, kRW, kGC,
    kHL, kAB, kPS, kDF, kMR, kMB, kMM, kHF, kFL, kEV, kDY, kDX, kVL, kHT, kDB, kUnknown,
};

// Takes its own copy to uppercase, so "mt" and "MT" are the same command. A single letter left at
// the end of a text fails the length test and is unknown. Stepping by 3 keeps a match from
// straddling a bar.
uint8_t codeIndex(std::string code) {
    UpperCaseOem(code);
    if (code.size() != 2) return kUnknown;
    for (std::size_t i = 0; i + 2 < kDotCommandList.size(); i += 3) {
        if (kDotCommandList.substr(i, 2) == code) return static_cast<uint8_t>(i / 3);
    }
    return kUnknown;
}

// Keeps the divisions in GetDotParameter from dividing by zero while no cell size is set.
uint16_t cell(uint16_t value) { return value == 0 ? 1 : value; }

// The character cell that the host measures.
void measureCell(uint16_t& width, uint16_t& height) {
    int16_t w = 0, h = 0;
    HostProcedures.TextExtentProc("A", &w, &h);
    // The lower limit is applied before the cast, as a negative measure would otherwise turn into
    // a huge unsigned one.
    width = static_cast<uint16_t>(std::max<int16_t>(w, 1));
    height = static_cast<uint16_t>(std::max<int16_t>(h, 1));
}

// Plain settings are stored in both passes, while drawing, page breaks and calls into the print
// layer wait for the run. A code written without a number arrives with n = 0, so a bare "HF"
// switches off.
void apply(uint8_t code, uint16_t n, bool compiling) {
    const bool flag = n != 0;
    PageParametersRec& page = Report.page;
    ReportSettingsRec& settings = Report.settings;
    const bool run = !compiling;
    // The print layer takes counts of rows, columns and units as signed 16-bit values.
    const auto count = static_cast<int16_t>(std::min<uint16_t>(n, 32767));
    switch (code) {
        case kPA:
            if (run) {
                settings.firstLetterPage = 0;
                settings.columnCounter = page.columns;
                NewPage();
            }
            break;
        case kEC: EvalErrorContinue = flag; break;
        case kMT:
            page.topMargin = n;
            if (run) {
                SetTopRows(count);
                NotePageLayoutPlace();
            }
            break;
        case kPO:
            page.leftOffset = n;
            if (run) SetLeftCols(count);
            break;
        // The page's size goes to the print layer at once: set while the output is open, it
        // moves the next page break; before that, the host's page size replaces it.
        case kPL:
            if (run) {
                // What is stored is the size the print layer returns, not n, with a negative
                // result taken as 0. GetDotParameter divides it by the cell height to report rows
                // again.
                page.pageLength = static_cast<uint16_t>(std::max<int16_t>(SetPageHeightRows(count), 0));
                NotePageLayoutPlace();
            }
            break;
        case kPW:
            if (run) page.pageWidth = static_cast<uint16_t>(std::max<int16_t>(SetPageWidthCols(count), 0));
            break;
        case kPN:
            PageNumber = n;
            // The system variable must follow PageNumber, so both are set together, in the compile
            // pass as well.
            SetSystemVarNumber(5, n);
            break;
        case kFF: page.formFeed = flag; break;
        case kNL: if (run) settings.linePending = 0; break;
        case kST:
            if (run) {
                // AbortFlag also makes later RunDotCommands calls return at once. The loop already
                // running doesn't test it, so codes after ST in the same text are still applied.
                AbortFlag = 1;
                BreakFlag = 1;
            }
            break;
        case kGP: settings.groupFooterPresent = flag; break;
        case kHE: settings.headerPending = flag; break;
        case kAK: FieldLookupSwitch = flag; break;
        // Stored inverted: NB 1 clears BreakEnabled, and GetDotParameter inverts it again. DE and
        // forward work the same way.
        case kNB: if (run) BreakEnabled = !flag; break;
        case kDE: page.forward = n == 0; break;
        case kRW: page.columns = static_cast<uint8_t>(n); break;
        case kGC: if (run) settings.groupsOn = flag; break;
        // The one command that acts in the compile pass alone; AB 1 sets LineMode to 0.
        case kAB: if (compiling) LineMode = !flag; break;
        case kPS: if (run) settings.pageStatistics = flag; break;
        case kMR:
            page.rightMargin = n;
            if (run) SetRightCols(count);
            break;
        case kMB:
            page.bottomMargin = n;
            if (run) {
                SetBottomRows(count);
                NotePageLayoutPlace();
            }
            break;
        case kMM:
            // Zero asks the host for the cell; another number makes a square cell of that size.
            if (n == 0) {
                measureCell(CellWidth, CellHeight);
            } else {
                CellWidth = CellHeight = n;
            }
            if (run) NotePageLayoutPlace();
            break;
        case kHF: if (run) settings.headerOn = flag; break;
        case kFL: if (run) settings.footerOn = flag; break;
        case kDY:
            if (run) {
                page.frameDY = n;
                SetRuleGapY(count);
            }
            break;
        case kDX:
            if (run) {
                page.frameDX = n;
                SetRuleGapX(count);
            }
            break;
        // A missing or zero number is passed on as -1, so DrawRule can tell it from a given count.
        case kHL: if (run) DrawRule(n == 0 ? int16_t{-1} : count); break;
        case kEV: if (run) DrawColumnSeparators(); break;
        case kVL: if (run) AddSeparatorAfter(count); break;
        case kHT: MarkupTags = flag; break;
        case kCP:
            if (run && settings.outputOpen != 0 && WouldOverflow(static_cast<int16_t>(n))) NewPage();
            break;
        // The storage layer's switches: DF is read back by GETPARA only; with DB 0 records
        // read as empty records until DB 1 (the job's end switches it on again).
        case kDF: if (run) ParameterSwitch = flag; break;
        case kDB: if (run) RecordReadSwitch = flag; break;
        default: break;
    }
}

// Strips blanks but not tabs. A text of blanks alone has no first letter and gives an empty
// string.
std::string trimmed(std::string_view s) {
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos) return {};
    const std::size_t b = s.find_last_not_of(' ');
    return std::string(s.substr(a, b - a + 1));
}

}  // namespace

// Runs the commands from left to right and returns 0 or an error code. Those before a faulty one
// have already taken effect. The column counts from 0 and marks the command last begun, or the
// character found where a comma was due: in ".MT 5,PL 60" it is 1 for MT and 6 for PL.
uint16_t RunDotCommands(const std::string& text, bool compiling, uint16_t& column) {
    int pos = 1;
    const std::size_t dot = text.find('.');
    // Text before the first dot is skipped; without a dot, reading starts at the first character.
    // As pos counts from 1, the character after the dot is at dot + 2.
    if (dot != std::string::npos) pos = static_cast<int>(dot) + 2;
    SkipBlanks(text, pos);
    if (AbortFlag != 0) return 0;
    const auto remaining = [&] { return static_cast<std::size_t>(pos) <= text.size(); };
    while (remaining()) {
        column = static_cast<uint16_t>(pos - 1);
        const std::string code = text.substr(static_cast<std::size_t>(pos - 1), 2);
        pos += static_cast<int>(code.size());
        SkipBlanks(text, pos);
        uint16_t n = 0;
        // The number is optional, so scanning starts only on a digit and n otherwise stays 0.
        if (remaining() && text[pos - 1] >= '0' && text[pos - 1] <= '9') ScanNumber(text, pos, n);
        const uint8_t index = codeIndex(code);
        if (index == kUnknown) return kErrUnknownCommand;
        apply(index, n, compiling);
        SkipBlanks(text, pos);
        if (!remaining()) break;
        if (text[pos - 1] != ',') {
            column = static_cast<uint16_t>(pos - 1);
            ExpectedChar = ',';
            return kErrExpected;
        }
        // A comma at the very end is accepted, since the loop then finds nothing left.
        ++pos;
        SkipBlanks(text, pos);
    }
    return 0;
}

// Only a dot in first place is skipped here. Codes that keep no readable value, such as PA or HL,
// give 0 just as unknown ones do.
uint16_t GetDotParameter(const std::string& text) {
    const std::size_t start = !text.empty() && text[0] == '.' ? 1 : 0;
    const PageParametersRec& page = Report.page;
    const ReportSettingsRec& settings = Report.settings;
    switch (codeIndex(text.substr(start, 2))) {
        case kEC: return EvalErrorContinue;
        case kMT: return page.topMargin;
        case kPO: return page.leftOffset;
        // Whole cells only: a length of 605 with a cell height of 10 gives 60.
        case kPL: return static_cast<uint16_t>(page.pageLength / cell(CellHeight));
        case kPW: return static_cast<uint16_t>(page.pageWidth / cell(CellWidth));
        case kFF: return page.formFeed;
        case kGP: return settings.groupFooterPresent;
        case kHE: return settings.headerPending;
        case kAK: return FieldLookupSwitch;
        case kNB: return BreakEnabled == 0;
        case kDE: return page.forward == 0;
        case kRW: return page.columns;
        case kGC: return settings.groupsOn;
        case kPS: return settings.pageStatistics;
        case kMR: return page.rightMargin;
        case kMB: return page.bottomMargin;
        case kMM: return CellWidth;
        case kHF: return settings.headerOn;
        case kFL: return settings.footerOn;
        case kDF: return ParameterSwitch;
        default: return 0;
    }
}

// Takes the same syntax as a command line, several commands included, and runs them as in a live
// report. The error column is dropped.
uint16_t SetDotParameter(uint16_t, uint16_t, const std::string& text, uint16_t) {
    uint16_t column = 0;
    return RunDotCommands(text, false, column);
}

// Reads "key=face,size,style". Returns 0 when the font is stored, 1 when the table is full and 2
// when "=" is missing. "h2=Arial,16,b" gives size 16 in bold, while "h2=Arial,b" has no second
// comma, so "b" is the style and the size keeps PrintFont's default.
uint16_t DefinePrintFont(const std::string& definition) {
    const std::size_t eq = definition.find('=');
    if (eq == std::string::npos) return 2;
    PrintFont font;
    font.key = trimmed(std::string_view(definition).substr(0, eq)).substr(0, 40);
    std::string_view rest = std::string_view(definition).substr(eq + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t comma = rest.find(',');
    font.face = trimmed(rest.substr(0, comma)).substr(0, 40);
    std::string style;
    if (comma != std::string_view::npos) {
        rest.remove_prefix(comma + 1);
        // The size counts only when another "," follows it.
        const std::size_t second = rest.find(',');
        if (second != std::string_view::npos) {
            int p = 1;
            const std::string number = trimmed(rest.substr(0, second));
            uint16_t size = 0;
            ScanNumber(number, p, size);
            font.size = size;
            style = std::string(rest.substr(second + 1));
        } else {
            style = std::string(rest);
        }
    }
    UpperCaseOem(style);
    // The style is a set of letters in no fixed order, so "bi" is bold and italic, and "n" sets
    // nothing.
    font.bold = style.find_first_of("BF") != std::string::npos;
    font.italic = style.find_first_of("IK") != std::string::npos;
    font.underline = style.find('U') != std::string::npos;
    // Looked up before the limit is tested, so a known key can be redefined in a full table and
    // keeps its number.
    for (PrintFont& f : FontTable) {
        if (f.key == font.key) {
            f = font;
            return 0;
        }
    }
    if (FontTable.size() >= kMaxFonts) return 1;
    FontTable.push_back(font);
    return 0;
}

// Returns the number for SelectPrintFont, or 0 when no key matches. Keys are matched by
// CollateCompare, not byte by byte as in DefinePrintFont.
uint16_t FindPrintFont(const std::string& key) {
    for (std::size_t i = 0; i < FontTable.size(); ++i) {
        if (CollateCompare(FontTable[i].key, key) == 0) return static_cast<uint16_t>(i + 1);
    }
    return 0;
}

// A number outside the table changes nothing. While the output is closed the host isn't told, but
// CurrentFont and LineHeight still follow.
void SelectPrintFont(bool tellHost, int16_t n) {
    if (n < 1 || static_cast<std::size_t>(n) > FontTable.size()) return;
    const PrintFont& f = FontTable[static_cast<std::size_t>(n - 1)];
    if (tellHost && OutputIsOpen != 0) {
        // Converted on a copy, so that the table keeps its OEM text for the next selection.
        std::string face = f.face;
        OemToAnsiStr(face);
        HostProcedures.SelectFontProc(face.c_str(), f.size, f.italic, f.bold, f.underline);
        MeasureCell();
    }
    CurrentFont = static_cast<uint16_t>(n);
    // Size 12 gives 68.4, rounded to 68.
    LineHeight = static_cast<uint16_t>(std::lround(f.size * 5.7));
}

// Key n1 has to stay among these, because ConvertMarkupTags falls back on it when no font is
// selected.
void DefineDefaultFonts() {
    for (const char* d : {"h1=Times New Roman,24,b", "h2=Arial,16,b", "n1=Times New Roman,12,n",
                          "n2=Arial,12,n", "f1=Courier New,12,n", "f2=FixedSys,9,b"}) {
        DefinePrintFont(d);
    }
}

void FreeFonts() {
    FontTable.clear();
    // The old number would point into an emptied table.
    CurrentFont = 0;
}

// Rewrites "<b>x</b>" as "$(bold(1))x$(bold(0))"; a tag with no meaning of its own is taken as a
// font key. Tags are matched in lower case, and a stray ">" is dropped.
void ConvertMarkupTags(std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '<') {
            if (line[i] != '>') out += line[i];
            continue;
        }
        const std::size_t close = line.find('>', i + 1);
        if (close == std::string::npos) break;  // the rest of the line is swallowed
        const std::string tag = line.substr(i + 1, std::min<std::size_t>(close - i - 1, 20));
        i = close;
        if (tag.empty()) continue;
        if (tag == "b") {
            out += "$(bold(1))";
        } else if (tag == "/b") {
            out += "$(bold(0))";
        } else if (tag == "i") {
            out += "$(italic(1))";
        } else if (tag == "/i") {
            out += "$(italic(0))";
        } else if (tag[0] == '/') {
            // Any other closing tag returns to the font selected when the line is converted,
            // whatever name it carries; tags aren't nested or paired.
            const std::string current =
                CurrentFont >= 1 && CurrentFont <= FontTable.size() ? FontTable[CurrentFont - 1u].key : "n1";
            out += "$(@" + current + ")";
        } else {
            out += "$(@" + tag + ")";
        }
    }
    // Cut after the rewriting because tags grow: "<b>" has 3 characters and its replacement 10.
    line = out.substr(0, 255);
}

}  // namespace vortelle
