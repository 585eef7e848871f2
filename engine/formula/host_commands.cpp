/*
 * Carries out the formula functions that have the host act on records, forms, views and the
 * clipboard. A code in the table of plain commands is answered by a single host message; for the
 * rest a switch picks a case, and small helpers read its arguments from the token stream through
 * the factor's scratch value. Arguments are parsed whether or not the write gate is open, so the
 * evaluation position moves on alike, and the gate decides only whether the host is then called.
 * GETPAGE alone asks the host with the gate closed. The result is a real number in every case.
 */
#include "engine/formula/host_commands.h"

#include <string>
#include <vector>

#include "engine/formula/formeln.h"
#include "engine/formula/rynvars.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/records.h"

namespace vortelle {

namespace {

// A command without arguments: one message with numbers.
struct PlainCommand {
    uint8_t code;
    uint16_t message;
    int32_t wParam;
    int32_t lParam;
    // False takes the low 16 bits of the host's result as an unsigned number: a result of -1 is
    // then 65535, with true it stays -1.
    bool isSigned;
};

// Searched before the switch in HostCommandFunction, so a code entered here never reaches a case
// there, and no argument list is read for it.
constexpr PlainCommand kPlainCommands[] = {
    {0x01, kMsgRecordMove, 0, -1, true},   {0x02, kMsgRecordMove, 0, -2, true},
    {0x03, kMsgRecordMove, 0, -3, true},   {0x04, kMsgRecordMove, 0, -4, true},
    {0x2E, kMsgRecordMove, 0, -5, true},   {0x2F, kMsgRecordMove, 0, -6, true},
    {0x05, kMsgPageMove, 0, -4, true},     {0x06, kMsgPageMove, 0, -3, true},
    {0x07, kMsgPageMove, 0, -2, true},     {0x08, kMsgPageMove, 0, -1, true},
    {0x17, kMsgRefresh, 0, 0, false},      {0x36, kMsgEditMode, 1, 0, true},
    {0x37, kMsgEditMode, 2, 0, true},      {0x2C, kMsgLinks, 0, 0, false},
    {0x1E, kMsgCloseWindow, -26, 0, true}, {0x33, kMsgMarks, 0, 0, true},
    {0x34, kMsgMarks, 1, 0, true},         {0x35, kMsgMarks, 2, 0, true},
    {0x0E, kMsgDelete, 0, 0, true},        {0x14, kMsgDelete, 1, 0, true},
    {0x32, kMsgSearch, 100, 0, true},      {0x2A, kMsgPrinterSetup, 1, 0, false},
    {0x40, kMsgView, 65535, 0, false},     {0x3C, kMsgMasterPassword, 0, 0, true},
};

double answer(int32_t result, bool isSigned) {
    return isSigned ? result : static_cast<uint16_t>(result);
}

// "(n)"; false when the list did not close.
bool numberArgument(int32_t& n) {
    if (!OpenArg(kValueReal)) return false;
    // Stored before the list is known to close, so callers must test the return value before they
    // use n.
    n = ScratchToInt();
    return CloseArgs();
}

// "(text)".
bool oneText(Factor& factor, std::string& text) {
    if (!OpenArg(kValueText)) return false;
    text = ValueText(factor.scratch);
    return CloseArgs();
}

// "(t1 [, t2])".
bool twoTexts(Factor& factor, std::string& t1, std::string& t2) {
    if (!OpenArg(kValueText)) return false;
    // Copied at once, because a second text is evaluated into the same scratch value.
    t1 = ValueText(factor.scratch);
    if (OptCommaArg(kValueText)) t2 = ValueText(factor.scratch);
    return CloseArgs();
}

// "(text [, w])".
bool textAndNumber(Factor& factor, std::string& text, uint16_t& w) {
    if (!OpenArg(kValueText)) return false;
    text = ValueText(factor.scratch);
    // The outcome is not looked at: without a number the list may still close, and w keeps the 0
    // its callers start with.
    OptNumberOrChar(kValueReal, w);
    return CloseArgs();
}

// DRUCKEN/RUN, ACTIVATEFORM, OPENFORM: with w other than 0 the host's handling reads no
// records from files.
double formCommand(Factor& factor, uint16_t message, int32_t wParam) {
    std::string t1, t2;
    uint16_t w = 0;
    bool closed = false;
    if (OpenArg(kValueText)) {
        t1 = ValueText(factor.scratch);
        if (OptCommaArg(kValueText)) {
            t2 = ValueText(factor.scratch);
            // Looked for only after a second text, so a call with one text leaves w at 0.
            OptNumberOrChar(kValueReal, w);
        }
        closed = CloseArgs();
    }
    double value = 0;
    // Holds for the one send below: w = 0 sets 1, w = 5 sets 0. Afterwards the switch goes to 1,
    // whatever it was before.
    RecordReadSwitch = w == 0 ? 1 : 0;
    if (closed && WriteGate != 0) value = SendHostTexts(t1, t2, message, wParam);
    RecordReadSwitch = 1;
    return value;
}

// "(" REAL array ")" for PUTSTARS and GETSTARS.
double viewMarks(bool put, uint16_t view) {
    if (!ExpectToken('(') || !AcceptToken(kTokArray)) return 0;
    // The reference takes three bytes from a position counted from 1: a word and one byte that is
    // skipped. With 10 tokens, position 8 still fits and leaves 11, one behind the end; position 9
    // is an error.
    if (EvalPos + 2u > EvalTokens->size()) {
        EvalStatus = kErrIncompleteExpression;
        return 0;
    }
    const uint16_t ref = TokenWordAt(*EvalTokens, EvalPos);
    EvalPos = static_cast<uint16_t>(EvalPos + 3);
    if (!CloseArgs()) return 0;
    const uint16_t index = ResolveVarIndex(ref);
    VariableRec* rec = VariableRecord(index);
    // The index is tested before VariableEntryAt uses it, so the order of these conditions
    // matters. The -44 is the function's value, not an evaluation status, and comes with the gate
    // closed too.
    if (rec == nullptr || index > kMaxVariables ||
        (VariableEntryAt(index).flags & kVarArray) == 0 || rec->valueType != kValueReal) {
        return -44;
    }
    if (WriteGate == 0) return 0;
    // Elements are stored as six-byte reals, whatever the dimensions: a block of 36 bytes gives 6
    // elements. The hooks work on a temporary array of doubles, which is gone after the call.
    const std::size_t count = rec->block.size() / 6;
    std::vector<double> elements(count, 0.0);
    if (put) {
        for (std::size_t i = 0; i < count; ++i) {
            elements[i] = SixByteRealToDouble(rec->block.data() + 6 * i);
        }
        if (FormulaHooks.ViewSetMarks != nullptr) {
            FormulaHooks.ViewSetMarks(view, elements.data(), static_cast<uint32_t>(count));
        }
        return 0;
    }
    if (FormulaHooks.ViewGetMarks != nullptr)
        FormulaHooks.ViewGetMarks(view, elements.data(), static_cast<uint32_t>(count));
    // Every element is written back, so without a hook the array is filled with zeros.
    for (std::size_t i = 0; i < count; ++i) {
        DoubleToSixByteReal(elements[i], rec->block.data() + 6 * i);
    }
    return 0;
}

}  // namespace

uint16_t HostCommandFunction(Factor& factor, ValueBuffer& value) {
    const uint8_t code = factor.code;
    const uint16_t view = factor.objectHandle;
    const bool gate = WriteGate != 0;
    for (const PlainCommand& c : kPlainCommands) {
        if (c.code != code) continue;
        double v = 0;
        if (gate) v = answer(SendHostMessage(c.message, c.wParam, c.lParam), c.isSigned);
        return SetResultReal(value, v);
    }
    SetResultReal(value, 0);
    std::string t1, t2;
    uint16_t w = 0;
    int32_t n = 0;
    double v = 0;
    switch (code) {
        case 0x38:  // SHOWREC
            // Shares its message with the plain record moves: SHOWREC(-1) sends just what code
            // 0x01 sends.
            if (numberArgument(n) && gate) v = SendHostMessage(kMsgRecordMove, 0, n);
            break;
        case 0x29:  // VIEWPAGE
            if (numberArgument(n) && gate) {
                v = SendHostMessage(kMsgPageMove, 0, n);
                // The value stays the message's answer; what the hook returns is dropped.
                if (FormulaHooks.ViewPage != nullptr) FormulaHooks.ViewPage(view, n);
            }
            break;
        case 0x19:  // SETVIEW
            if (numberArgument(n) && gate) {
                v = static_cast<uint16_t>(SendHostMessage(kMsgView, n, 0));
            }
            break;
        case 0x09:  // DRUCKEN, RUN
            v = formCommand(factor, kMsgPrint, 0);
            break;
        case 0x1C:  // ACTIVATEFORM
            v = formCommand(factor, kMsgForm, 1);
            break;
        case 0x1D:  // OPENFORM
            v = formCommand(factor, kMsgForm, 0);
            break;
        case 0x0A:  // EXECUTE
            // Remains the answer when the arguments fail or the gate is closed, where the other
            // cases start from 0.
            v = 99;
            if (textAndNumber(factor, t1, w) && gate) v = SendHostText(t1, kMsgExecute, w);
            break;
        case 0x0B:  // SETSORTORDER
            if (oneText(factor, t1) && gate) v = SendHostText(t1, kMsgSortOrder, 0);
            break;
        case 0x31:  // SUCHEN
        case 0x2B:  // ERSETZEN
            if (twoTexts(factor, t1, t2) && gate) {
                // 99 and 98 tell searching from replacing; code 0x32 sends 100 with the same
                // message, and MITBEDINGUNG passes the caller's own number there.
                v = SendHostTexts(t1, t2, kMsgSearch, code == 0x31 ? 99 : 98);
            }
            break;
        case 0x30:  // MITBEDINGUNG
            if (textAndNumber(factor, t1, w) && gate) v = SendHostText(t1, kMsgSearch, w);
            break;
        case 0x1B: {  // VERKNÜPFTEDATENSÄTZE: (t1 [, w [, t2]])
            bool closed = false;
            if (OpenArg(kValueText)) {
                t1 = ValueText(factor.scratch);
                // The second text is tried only once the number has been accepted, so it cannot
                // follow the first text directly.
                if (OptNumberOrChar(kValueReal, w) && OptCommaArg(kValueText)) {
                    t2 = ValueText(factor.scratch);
                }
                closed = CloseArgs();
            }
            if (closed && gate) v = SendHostTexts(t1, t2, kMsgLinkedRecords, w);
            break;
        }
        case 0x1A:  // APPENDLINKEDRECS
            if (twoTexts(factor, t1, t2) && gate) v = SendHostTexts(t1, t2, kMsgAppendLinked, 0);
            break;
        case 0x39:  // COPYSTRTOCLIPBOARD
        case 0x3F:  // ADDSTRTOCLIPBOARD
            if (oneText(factor, t1) && gate) {
                v = SendHostText(t1, kMsgClipboard, code == 0x39 ? 1 : 2);
            }
            break;
        case 0x0C:  // CHOOSEFILE
            if (oneText(factor, t1) && gate && RunnerHooks.ChooseFileHook != nullptr) {
                v = RunnerHooks.ChooseFileHook(t1);
            }
            break;
        case 0x3D:  // STARNUM
            if (gate && FormulaHooks.ViewMarkCount != nullptr) v = FormulaHooks.ViewMarkCount(view);
            break;
        case 0x3E: {  // ISSTAR [(n)]
            // Starts true because the list may be missing altogether; the hook is then asked about
            // 0. A negative n wraps in the cast below: -1 becomes 4294967295.
            bool closed = true;
            if (AcceptToken('(')) {
                closed = EvalArg(kValueReal) && CloseArgs();
                if (closed) n = ScratchToInt();
            }
            if (closed && gate && FormulaHooks.ViewIsMarked != nullptr) {
                v = FormulaHooks.ViewIsMarked(view, static_cast<uint32_t>(n)) ? 1 : 0;
            }
            break;
        }
        case 0x44:  // PUTSTARS
        case 0x3B:  // GETSTARS
            v = viewMarks(code == 0x44, view);
            break;
        case 0x49:  // GETPAGE, also with the gate closed
            // Passes 0 as the page, the same hook call that VIEWPAGE(0) makes, but sends no
            // message.
            if (FormulaHooks.ViewPage != nullptr)
                v = static_cast<uint16_t>(FormulaHooks.ViewPage(view, 0));
            break;
        // Gives 0 and reads no tokens, so an argument list after such a code is left to the
        // caller.
        default:  // SETPRINTER and the codes without an action
            break;
    }
    return SetResultReal(value, v);
}

}  // namespace vortelle
