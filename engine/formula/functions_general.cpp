// The general built-in functions (class 0xCF): text building, rounding and number texts,
// notes, host dialogs and print positions, engine settings, bit tests and field sums.

#include <algorithm>

#include "engine/formula/cgi_input.h"
#include "engine/formula/formeln.h"
#include "engine/formula/functions.h"
#include "engine/formula/functions_support.h"
#include "engine/formula/listings.h"
#include "engine/formula/memo_functions.h"
#include "engine/formula/relation_slots.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/text_support.h"
#include "engine/storage/datum.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/netware.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/records.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {
extern uint8_t EvalEmptyField;
}

namespace vortelle::builtin {

namespace {

// Longest text that NTIMES and FILLSTR build; both cut their results to it.
constexpr std::size_t kTextMax = 255;
constexpr uint16_t kGetModeMessage = 1231;

// Empty until `RegisterGeneralFunctions` fills it. Being `constinit`, it is zeroed before any code
// runs, so no later constructor can wipe handlers that were entered while the library was loading.
constinit CodeTable general{};

// Functions without arguments.
uint16_t noArguments(Factor& factor, ValueBuffer& value) {
    // Cases that act on the host window or the clipboard do so only while `WriteGate` is not 0.
    // Otherwise they still return a value of their usual type, so that an expression around them
    // finds a typed operand.
    switch (factor.code) {
        case 0x09:
            return SetResultReal(value, CurrentTable);
        case 0x0E:
            return SetResultReal(value, OpenTableCount);
        case 0x18:
            return SetResultReal(value, 2147483647.0);
        case 0x19:
            return SetResultReal(value, NetStationId);
        case 0x1F:
            // Copies the gate instead of setting 1: with the gate at 0 no halt is requested,
            // though the result is 1 either way.
            HaltRequest = WriteGate;
            return SetResultReal(value, 1);
        case 0x21:
            return SetResultReal(value, PackedDateToDayNumber(TodayPackedDate()));
        case 0x22:
            return SetResultReal(value, NowInMinutes());
        case 0x27:
            // The print hooks are optional; without one the position is reported as 0.
            return SetResultReal(value,
                                 PrintHooks.CursorXHook != nullptr ? PrintHooks.CursorXHook() : 0);
        case 0x28:
            return SetResultReal(value,
                                 PrintHooks.CursorYHook != nullptr ? PrintHooks.CursorYHook() : 0);
        case 0x2C:
            return SetResultReal(value, WriteGate != 0 ? HideWaitWindow() : 0);
        case 0x2D:
            return SetResultReal(value,
                                 WriteGate != 0 ? SendHostMessage(kGetModeMessage, 0, 0) : 0);
        case 0x32:
            return SetResultText(value, WriteGate != 0 ? NetUserName : std::string());
        case 0x34:
            return SetResultText(value, NetDirectory);
        case 0x38:
            return SetResultReal(
                value, FormulaHooks.NHandlesHook != nullptr ? FormulaHooks.NHandlesHook() : 0);
        case 0x3D:
            if (WriteGate != 0) RamTextToClipboard(HostWindow);
            return SetResultReal(value, 0);
        case 0x3E:
            if (WriteGate != 0) ClipboardToRamText(HostWindow);
            return SetResultReal(value, 0);
        case 0x40:
            return SetResultText(value, ProjectDirectory);
        default:
            return 0;
    }
}

// NOTE (0x02) and its one-shot twin (0x48): "(text)" stores and gives the text; without
// it the stored text is given.
uint16_t note(Factor& factor, ValueBuffer& value) {
    std::string& slot = factor.code == 0x02 ? NoteText : OneShotNoteText;
    if (OpenArg(kValueText) && CloseArgs()) {
        const std::string text = ScratchText();
        // While a selection is being analysed, the text is returned but not stored, so the
        // analysis leaves the slot as it was.
        if (SelectionAnalysis == 0) slot = text;
        return SetResultText(value, text);
    }
    // A bare NOTE is valid, so the status left by the failed attempt to read an argument is
    // cleared before the stored text is given.
    EvalStatus = 0;
    if (factor.code == 0x02) return SetResultText(value, slot);
    // Analysis must not use up the one-shot text; it gets an empty text and the slot stays filled
    // for the real evaluation.
    if (SelectionAnalysis != 0) return SetResultText(value, "");
    // A string that was moved from has unspecified contents, hence the explicit `clear`. A second
    // read then gives the empty text.
    const std::string text = std::move(slot);
    slot.clear();
    return SetResultText(value, text);
}

uint16_t high(Factor&, ValueBuffer& value) {
    uint16_t ref = 0;
    if (!OpenArg(kValueReal)) return 0;
    // Only the low byte of the number is used as the dimension, so 257 asks for dimension 1.
    const uint16_t dimension = static_cast<uint8_t>(ScratchToInt());
    if (!ExpectToken(kTokAnd) || !ArrayArgument(ref) || !CloseArgs()) return 0;
    return SetResultReal(value, ArrayBound(dimension, ref));
}

uint16_t clearArray(Factor&, ValueBuffer& value) {
    uint16_t ref = 0;
    if (!ExpectToken('(') || !ArrayArgument(ref) || !CloseArgs()) return 0;
    // The gate is handed on as a flag and not tested here, and the routine's status becomes the
    // evaluator's.
    EvalStatus = static_cast<int16_t>(ClearArray(WriteGate != 0, ResolveVarIndex(ref)));
    return SetResultReal(value, 0);
}

uint16_t testBit(Factor&, ValueBuffer& value) {
    if (!OpenArg(kValueReal)) return 0;
    const int32_t v = ScratchToInt();
    int32_t b = v;
    if (OptCommaArg(kValueReal)) b = ScratchToInt();
    if (!CloseArgs()) return 0;
    // Brings any number into 0..31, since a shift by 32 or more, or by a negative count, is
    // undefined. The second `%` is needed because C++ keeps the sign of the remainder: -1 becomes
    // 31, and 33 becomes 1. TESTBIT of 6 and 1 gives 1, of 6 and 0 gives 0.
    const int bit = ((b % 32) + 32) % 32;
    return SetResultReal(value, (static_cast<uint32_t>(v) >> bit) & 1u);
}

// MESSAGE (text [, caption [, style]]) and INPUT (prompt [, caption [, kind]]).
uint16_t dialog(Factor& factor, ValueBuffer& value) {
    if (!OpenArg(kValueText)) return 0;
    const std::string text = ScratchText();
    std::string caption;
    uint16_t style = 0;
    // The style can be given only behind a caption; without a caption both keep their defaults,
    // the empty text and 0.
    if (OptCommaArg(kValueText)) {
        caption = ScratchText();
        OptNumberOrChar(kValueReal, style);
    }
    if (!CloseArgs()) return 0;
    // Tested only after `CloseArgs`, so that `EvalPos` stands behind the whole call even when no
    // dialog appears. The other gated functions with arguments keep the same order.
    if (WriteGate == 0) return SetResultReal(value, 0);
    // The caption is cut to 80 characters for both dialogs. INPUT also cuts its prompt to 80,
    // while MESSAGE passes its text in full.
    caption.resize(std::min<std::size_t>(caption.size(), 80));
    if (factor.code == 0x14) {
        return SetResultReal(value, RunnerHooks.MessageProc != nullptr
                                        ? RunnerHooks.MessageProc(text, caption, style)
                                        : 0);
    }
    return SetResultReal(value, RunnerHooks.InputHook != nullptr
                                    ? RunnerHooks.InputHook(text.substr(0, 80), caption, style)
                                    : 0);
}

uint16_t round(Factor&, ValueBuffer& value) {
    if (!OpenArg(kValueReal)) return 0;
    double x = ValueReal(CurrentFactor->scratch);
    int32_t n = 1;
    if (OptCommaArg(kValueReal)) n = ScratchToInt();
    if (!CloseArgs()) return 0;
    // Without a second argument n is 1. The limit is applied before the cast: 20 becomes 11 and -1
    // becomes 0, whereas a cast alone would turn -1 into 65535.
    RoundDecimals(x, static_cast<uint16_t>(std::clamp(n, 0, 11)));
    return SetResultReal(value, x);
}

uint16_t calc(Factor&, ValueBuffer& value) {
    // The 0 asks for no particular type, so CALC returns its argument with whatever type it has.
    if (!OpenArg(0) || !CloseArgs()) return 0;
    return CopyScratchToResult(value);
}

uint16_t ntimes(Factor&, ValueBuffer& value) {
    int32_t n = 0;
    if (!OpenArg(kValueText)) return 0;
    const std::string text = ScratchText();
    if (!CommaInt(n) || !CloseArgs()) return 0;
    std::string result;
    const uint16_t times = static_cast<uint16_t>(n);
    // Stops once 255 characters are reached, and at once for an empty text, which would otherwise
    // be appended up to 65535 times without any growth. NTIMES of "ab" and 3 gives "ababab".
    for (uint16_t i = 0; i < times && result.size() < kTextMax && !text.empty(); ++i) {
        result += text;
    }
    // The last copy can overshoot: 64 copies of a four-letter text make 256 characters, of which
    // 255 remain.
    result.resize(std::min(result.size(), kTextMax));
    return SetResultText(value, result);
}

uint16_t exchange(Factor&, ValueBuffer& value) {
    if (!OpenArg(kValueText)) return 0;
    std::string text = ScratchText();
    if (!CommaArg(kValueText)) return 0;
    // Each argument is evaluated into the same scratch buffer, so the first two texts are copied
    // out before the next one is read. The third can be taken from the buffer directly.
    const std::string old = ScratchText();
    if (!CommaArg(kValueText) || !CloseArgs()) return 0;
    ReplaceAll(text, old, ScratchText());
    return SetResultText(value, text);
}

uint16_t gotoXY(Factor&, ValueBuffer& value) {
    int32_t y = 0;
    if (!OpenArg(kValueReal)) return 0;
    const int32_t x = ScratchToInt();
    if (!CommaInt(y) || !CloseArgs()) return 0;
    // With the gate closed the cursor stays where it is and the result is 1; with it open but no
    // hook present, the result is 0.
    if (WriteGate == 0) return SetResultReal(value, 1);
    return SetResultReal(
        value, PrintHooks.CursorToHook != nullptr
                   ? PrintHooks.CursorToHook(static_cast<uint16_t>(x), static_cast<uint16_t>(y))
                   : 0);
}

// STR (x [, width [, decimals [, group [, fill [, separator]]]]]).
uint16_t str(Factor&, ValueBuffer& value) {
    if (!ExpectToken('(')) return 0;
    // Looks at the argument before it is evaluated, while `EvalPos` still points to its first
    // token. Relation and field are copied at once because the evaluation that follows works on
    // the same factor.
    const int16_t kind = FieldTypeAt(EvalPos);
    const uint8_t relation = CurrentFactor->relation;
    const uint16_t field = CurrentFactor->field;
    if (!EvalArg(kValueReal)) return 0;
    const double x = ValueReal(CurrentFactor->scratch);
    // Defaults for the arguments left out. Each further argument is read only if the one before it
    // was given, so a fill character, for example, needs width, decimals and group in front of it.
    uint16_t width = 1, decimals = 0, group = 0, fill = ' ', separator = ',';
    if (OptCommaArg(kValueReal)) {
        width = static_cast<uint16_t>(ScratchToInt());
        if (OptCommaArg(kValueReal)) {
            decimals = static_cast<uint16_t>(ScratchToInt());
            if (OptNumberOrChar(kValueText, group) && OptNumberOrChar(kValueText, fill)) {
                OptNumberOrChar(kValueText, separator);
            }
        }
    }
    if (!CloseArgs()) return 0;
    // With the empty-field flag set the result is an empty text and not a formatted number; the
    // arguments have been read by then, so the position is right.
    if (EvalEmptyField != 0) return SetResultText(value, "");
    // Width is limited to 80 and decimals to 11, whatever the formula asks for.
    std::string text = FormatReal(std::min<uint16_t>(width, 80), std::min<uint16_t>(decimals, 11),
                                  static_cast<char>(group), static_cast<char>(separator),
                                  static_cast<char>(fill), x);
    // For a `kFieldA` field the number is used as an item number, and the formatted text is passed
    // by reference so that the item's text can take its place.
    if (kind == kFieldA) {
        const TableDesc* t = TableOf(relation);
        if (t != nullptr) ChoiceItemText(*t, field, static_cast<uint16_t>(RealToLongInt(x)), text);
    }
    return SetResultText(value, text);
}

// LEFTSTR and RIGHTSTR (text, n).
uint16_t leftRight(Factor& factor, ValueBuffer& value) {
    int32_t n = 0;
    if (!OpenArg(kValueText)) return 0;
    const std::string text = ScratchText();
    if (!CommaInt(n) || !CloseArgs()) return 0;
    // `LeftStr` handles the left part for any n; the right part is cut out here.
    if (factor.code == 0x23) return SetResultText(value, LeftStr(text, n));
    // These two tests keep the subtraction below from wrapping around. A negative n gives an empty
    // text, and an n of at least the length gives the whole text. For "Vertrag" and 3 the cut
    // starts at offset 7 - 3 = 4 and gives "rag".
    if (n < 0) return SetResultText(value, "");
    if (static_cast<std::size_t>(n) >= text.size()) return SetResultText(value, text);
    return SetResultText(value, text.substr(text.size() - static_cast<std::size_t>(n)));
}

// FSUM (field, n): the REAL fields from that field on, n of them.
uint16_t fieldSum(Factor&, ValueBuffer& value) {
    if (!ExpectToken('(')) return 0;
    // The answer also decides whether the factor's relation may be used; an argument that does not
    // start with a field leaves relation 0.
    const bool isField = FieldTypeAt(EvalPos) >= 0;
    const uint8_t relation = isField ? CurrentFactor->relation : 0;
    uint16_t field = CurrentFactor->field;
    int32_t n = 0;
    if (!EvalArg(kValueReal) || !CommaInt(n) || !CloseArgs()) return 0;
    long double sum = 0;
    const TableDesc* t = TableOf(relation);
    // Field numbers start at 1, so the last one equals the size. n counts REAL fields only: with
    // REAL, text, REAL and n = 2, three fields are read and two are added. The loop also ends at
    // the last field, even if n is not used up, and after a read that sets the status.
    while (t != nullptr && n > 0 && EvalStatus == 0 && field <= t->fields.size()) {
        ValueBuffer v = {};
        uint16_t type = 0;
        EvalStatus = GetFieldOperand(kModeEvaluate, relation, field, v, type);
        if (type == kValueReal) {
            sum += SixByteRealToExtended(v.data());
            --n;
        }
        ++field;
    }
    // A sum that cannot be converted to the six-byte format is returned as 0.
    if (!ExtendedToSixByteReal(sum, value.data())) SetValueReal(value, 0);
    return kValueReal;
}

// FILLSTR (text [, fill [, n]]): never longer than a text can be.
uint16_t fillStr(Factor&, ValueBuffer& value) {
    if (!OpenArg(kValueText)) return 0;
    std::string text = ScratchText();
    std::string fill;
    int16_t n = 0;
    if (OptCommaArg(kValueText)) {
        fill = ScratchText();
        int32_t w = 0;
        if (AcceptComma()) {
            if (!EvalArg(kValueReal)) return 0;
            w = ScratchToInt();
        }
        n = static_cast<int16_t>(w);
    }
    if (!CloseArgs()) return 0;
    // Without a fill text the argument comes back unchanged. This test also protects the loop
    // below, which would never end if it appended an empty text.
    if (fill.empty()) return SetResultText(value, text);
    // The wanted length is kept within 0..255, so a negative n gives an empty text. The fill is
    // added on the right and the result cut to exactly that length: "7" filled with "0" to 3 gives
    // "700", and "abcdef" filled with "." to 4 gives "abcd".
    const std::size_t target =
        n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), kTextMax);
    while (text.size() < target) text += fill;
    text.resize(target);
    return SetResultText(value, text);
}

uint16_t toHtml(Factor&, ValueBuffer& value) {
    if (!OpenArg(kValueText)) return 0;
    std::string text = ScratchText();
    std::string extra;
    if (OptCommaArg(kValueText)) extra = ScratchText();
    if (!CloseArgs()) return 0;
    // The hook changes the text in place; without one the text is returned as it came.
    if (FormulaHooks.HtmlTextHook != nullptr) FormulaHooks.HtmlTextHook(text, extra);
    return SetResultText(value, text);
}

// The codes that the memo, blob, array and program routines carry out.
uint16_t memoRoutine(Factor& factor, ValueBuffer& value) {
    uint16_t type = 0;
    // The routine reports the value's type through the reference; if it sets none, the 0 tells the
    // evaluator that there is no value.
    GeneralClassFunction(factor, value, type);
    return type;
}

uint16_t nextDir(Factor&, ValueBuffer& value) {
    if (WriteGate == 0) return SetResultText(value, "");
    uint16_t status = 0;
    SetResultText(value, DirNext(status));
    // Taken over after the call, because `DirNext` fills in the status while producing the text.
    EvalStatus = static_cast<int16_t>(status);
    return kValueText;
}

uint16_t flush(Factor&, ValueBuffer& value) {
    // Runs with the gate closed as well; the routine is told of the gate through its argument.
    return SetResultReal(value, FlushIndexesAndHandles(WriteGate != 0));
}

uint16_t openDb(Factor&, ValueBuffer& value) {
    if (!OpenArg(kValueText)) return 0;
    const std::string file = ScratchText();
    std::string code;
    int32_t key = 0, rights = 0;
    if (OptCommaArg(kValueText)) {
        code = ScratchText();
        // The rights can follow only a key, and the key only a code; whatever is missing is passed
        // on as empty or 0.
        if (OptCommaInt(key)) OptCommaInt(rights);
    }
    if (!CloseArgs()) return 0;
    if (WriteGate == 0) return SetResultReal(value, 0);
    uint16_t error = 0;
    const uint16_t relation = OpenNextRelation(file, code, static_cast<uint32_t>(key), error,
                                               static_cast<uint16_t>(rights));
    // An error in opening becomes the evaluator's status, while the relation number is still
    // stored as the result.
    EvalStatus = static_cast<int16_t>(error);
    return SetResultReal(value, relation);
}

uint16_t closeDb(Factor&, ValueBuffer& value) {
    if (!OpenArg(kValueReal)) return 0;
    const int32_t n = ScratchToInt();
    if (!CloseArgs()) return 0;
    if (WriteGate == 0) return SetResultReal(value, 0);
    uint16_t error = 0;
    // Limited before it is narrowed to 8 bits: 300 becomes 127, where a bare cast would give 44
    // and so address a different relation.
    CloseRelationSlot(static_cast<int8_t>(std::clamp(n, -128, 127)), error);
    EvalStatus = static_cast<int16_t>(error);
    return SetResultReal(value, 0);
}

// SUBST(placeholder, text [, mode]) or SUBST(placeholder, relation, field [, mode]).
uint16_t subst(Factor& factor, ValueBuffer& value) {
    if (!OpenArg(kValueText)) return 0;
    const std::string placeholder = ScratchText();
    if (!ExpectToken(kTokAnd) || !EvalArg(0)) return 0;
    int32_t mode = 0, field = 0;
    // The type of the second argument selects the form. A text is inserted as it is; a number is
    // taken as the relation and must be followed by a field number. Either form accepts a mode at
    // the end, 0 if missing.
    if (factor.scratchType == kValueText) {
        const std::string text = ScratchText();
        OptCommaInt(mode);
        if (!CloseArgs()) return 0;
        const int32_t done =
            WriteGate != 0 ? TextIntoRamText(placeholder, text, static_cast<uint16_t>(mode)) : 0;
        return SetResultReal(value, done);
    }
    if (factor.scratchType != kValueReal) return 0;
    const int32_t relation = ScratchToInt();
    if (!CommaInt(field)) return 0;
    OptCommaInt(mode);
    if (!CloseArgs()) return 0;
    if (WriteGate == 0) return SetResultReal(value, 0);
    // Relation and field are limited before narrowing, so that 256 becomes 255 and does not wrap
    // around to relation 0.
    return SetResultReal(
        value, FieldTextIntoRamText(static_cast<uint8_t>(std::clamp(relation, 0, 255)),
                                    static_cast<uint16_t>(std::clamp(field, 0, 65535)), placeholder,
                                    static_cast<uint16_t>(mode)));
}

uint16_t initCgi(Factor&, ValueBuffer& value) {
    if (WriteGate != 0) CgiInit();
    return SetResultReal(value, 0);
}

// `OperandHandlers` has one entry for the whole class; the choice by code is made here in a second
// step.
uint16_t generalClass(Factor& factor, ValueBuffer& value) {
    return RunCode(general, factor, value);
}

}  // namespace

// Enters each code's handler and then the class itself. Calling it again stores the same pointers,
// so the language can be started afresh. A code that is left out ends in the empty case of
// `RunCode` and yields no value.
void RegisterGeneralFunctions() {
    CodeHandler* h = general.handlers;
    for (uint8_t code : {0x09, 0x0E, 0x18, 0x19, 0x1F, 0x21, 0x22, 0x27, 0x28, 0x2C, 0x2D, 0x32,
                         0x34, 0x38, 0x3D, 0x3E, 0x40}) {
        h[code] = noArguments;
    }
    h[0x01] = high;
    h[0x02] = note;
    h[0x0A] = testBit;
    h[0x14] = dialog;
    h[0x15] = dialog;
    h[0x16] = round;
    h[0x1A] = calc;
    h[0x1B] = ntimes;
    h[0x1C] = exchange;
    h[0x1D] = gotoXY;
    h[0x1E] = str;
    h[0x23] = leftRight;
    h[0x24] = leftRight;
    h[0x29] = fieldSum;
    h[0x31] = clearArray;
    // The function table has no name for this code, so `LookupFunction` never writes it; it can
    // come only from tokens made in another way.
    h[0x48] = note;
    h[0x49] = fillStr;
    h[0x4B] = toHtml;
    // Memo and blob fields, arrays, relation indexes and programs.
    for (uint8_t code : {0x03, 0x05, 0x11, 0x25, 0x26, 0x2E, 0x2F, 0x30, 0x33, 0x39, 0x3A,
                         0x3B, 0x3F, 0x42, 0x43, 0x44, 0x46, 0x47, 0x4C, 0x4D, 0x4E, 0x50}) {
        h[code] = memoRoutine;
    }
    h[0x10] = nextDir;
    h[0x17] = flush;
    h[0x35] = openDb;
    h[0x36] = closeDb;
    h[0x4A] = subst;
    h[0x4F] = initCgi;
    OperandHandlers[kClassGeneral] = generalClass;
}

}  // namespace vortelle::builtin
