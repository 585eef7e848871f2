// Functions of one text argument (class 0xC9): text conversions, file tests, formulas from
// text, key presses, and calls into the program and print layers.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "engine/formula/cgi_input.h"
#include "engine/formula/formeln.h"
#include "engine/formula/functions.h"
#include "engine/formula/functions_support.h"
#include "engine/formula/memo_functions.h"
#include "engine/formula/registered_commands.h"
#include "engine/formula/text_files.h"
#include "engine/formula/text_support.h"
#include "engine/formula/tokenizer.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"
#include "platform/fs/win_error.h"

namespace vortelle::builtin {

namespace {

// Handed to ParseCommandDefinition by code 45 in `effect`, its one use here.
constexpr uint16_t kCommandClass = 230;

// Only the space character counts, so tabs and line ends stay. A text that is empty or all spaces
// gives an empty text.
std::string trimLeft(const std::string& s) {
    const std::size_t first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first);
}

// `last` is an index, so one is added to make it a length: "ab  " has its last non-space at 1 and
// keeps 2 characters.
std::string trimRight(const std::string& s) {
    const std::size_t last = s.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

// The result is -1 when no size can be had, which keeps 0 free for a file that exists and is
// empty. RAM text names are answered first and never turned into a path.
double sizeOf(const std::string& name) {
    if (IsRamTextName(name)) return RamTextLength();
    const std::filesystem::path path = OemNameToPath(name);
    std::error_code ec;
    const auto size = path.empty() ? 0 : std::filesystem::file_size(path, ec);
    return path.empty() || ec ? -1.0 : static_cast<double>(size);
}

// Functions that compute in every mode; false for other codes.
bool pureFunction(uint8_t code, const std::string& text, ValueBuffer& value, uint16_t& type) {
    // Starting from the argument lets some cases change it in place, and a missing HTML hook then
    // simply returns the text unchanged.
    std::string result = text;
    switch (code) {
        case 1:
            result = PhoneticCode(text);
            break;
        case 3:
            UpperCaseOem(result);
            break;
        case 5:
            type = SetResultReal(value, static_cast<double>(text.size()));
            return true;
        case 6:
            RotateAtCaret(result);
            break;
        case 7:
            result = trimLeft(text);
            break;
        case 8:
            result = trimRight(text);
            break;
        case 9:
            // The unsigned cast keeps upper-half characters positive: byte 0xE4 gives 228, not -28
            // where char is signed. An empty text gives 0.
            type = SetResultReal(value, text.empty() ? 0 : static_cast<uint8_t>(text[0]));
            return true;
        case 26:
            result = OemToAnsiText(text);
            break;
        case 27:
            result = AnsiToOemText(text);
            break;
        case 31:
            if (FormulaHooks.HtmlDecodeProc != nullptr) FormulaHooks.HtmlDecodeProc(result);
            break;
        case 34:
            break;
        case 36:
            if (FormulaHooks.HtmlEncodeProc != nullptr)
                FormulaHooks.HtmlEncodeProc(result, std::string());
            break;
        case 37:
            result = trimLeft(trimRight(text));
            // The line end is added only when something is left after trimming, so a blank
            // argument produces no blank line.
            if (!result.empty()) result += "\r\n";
            break;
        case 38:
            type = SetResultReal(value, sizeOf(text));
            return true;
        case 40:
            result = CgiParamValue(text);
            break;
        default:
            // Neither `value` nor `type` has been touched here, so `textClass` can go on to the
            // functions that depend on the mode.
            return false;
    }
    type = SetResultText(value, result);
    return true;
}

// MAKEDIR, CHDIR and REMDIR: the operation's result kept for `FileOpStatus`, which gives
// the function's value.
double directoryOperation(uint8_t code, const std::string& text) {
    const std::filesystem::path path = OemNameToPath(text);
    int failed = 0;
    if (path.empty()) {
        // No system call is made for an empty path, so errno would say nothing about it and the
        // result is set directly.
        LastFileResult = 3;
        return FileOpStatus();
    }
    switch (code) {
        case 17:
            // The mode is the widest possible; the umask of the process takes bits away from it.
            failed = ::mkdir(path.c_str(), 0777);
            break;
        case 18:
            // This changes the directory of the whole process, so every relative path used
            // afterwards resolves against the new one.
            failed = ::chdir(path.c_str());
            break;
        default:
            // Only code 19 gets here, because `effect` passes on just 17, 18 and 19. rmdir refuses
            // a directory that still has entries.
            failed = ::rmdir(path.c_str());
            break;
    }
    // errno means something only after a failed call and must be read before another call can
    // replace it. Success stores 0, which clears the result of an earlier failure.
    LastFileResult =
        failed != 0 ? static_cast<uint16_t>(platform::fs::winErrorFromErrno(errno, path)) : 0;
    return FileOpStatus();
}

// VAL and VALSTR: the text tokenized and evaluated in the running mode.
uint16_t valueOfText(uint8_t code, const std::string& text, ValueBuffer& value) {
    // The scanner takes a modifiable string, and the evaluator then reads that same string; the
    // copy leaves the caller's text alone.
    std::string tokens = text;
    uint16_t position = 0, error = 0;
    uint32_t mask = 0;
    ScanFormula(tokens, position, mask, error);
    uint16_t type = 0;
    if (error == 0) {
        // This evaluation runs inside that of an outer formula. The switch is cleared for the
        // inner text and restored straight after, before the status is looked at, so an error
        // cannot leave it changed for the outer one.
        const uint8_t savedSingle = SingleOperandMode;
        SingleOperandMode = 0;
        uint16_t pos = 1, depth = 0;
        const int16_t status = Evaluate(tokens, pos, EvalMode, value, type, depth);
        SingleOperandMode = savedSingle;
        RaiseDepthTo(depth);
        // A positive status is an error code. A negative one is no error: the value and type
        // stand, and the result is only marked undetermined.
        if (status > 0) {
            error = static_cast<uint16_t>(status);
        } else if (status < 0) {
            MarkUndetermined();
        }
    }
    if (error == 0) return type;
    // Errors of the scanner and of the evaluator both end here. The outer formula still gets a
    // value of the kind the function promises, 0 for code 22 and an empty text for 23, while the
    // error travels in EvalStatus.
    EvalStatus = static_cast<int16_t>(error);
    return code == 22 ? SetResultReal(value, 0) : SetResultText(value, "");
}

// TESTKEYS: the waiting key press when the text names it (or is empty) and it is down.
uint16_t testKeys(const std::string& text, ValueBuffer& value) {
    uint8_t key = 0;
    const FormulaHookSet& host = FormulaHooks;
    if (host.TakeKeyProc == nullptr || !host.TakeKeyProc(key)) return SetResultText(value, "");
    const char c = static_cast<char>(key);
    // The text is a set of accepted characters, not a sequence: "JN" accepts either J or N.
    const bool wanted = text.empty() || text.find(c) != std::string::npos;
    if (wanted && host.KeyDownProc != nullptr && host.KeyDownProc(key)) {
        return SetResultText(value, std::string(1, c));
    }
    // The key was already taken above, so one that is not reported must be handed back or the
    // press would be lost.
    if (host.ReturnKeyProc != nullptr) host.ReturnKeyProc(key);
    return SetResultText(value, "");
}

// The functions with effects, while writing.
double effect(uint8_t code, std::string& text) {
    switch (code) {
        case 4:
            // The erase result is both the function's value and the state kept in LastFileResult.
            LastFileResult = EraseFile(text);
            return LastFileResult;
        case 15:
            return FileExistsOem(text) ? 1 : 0;
        case 17:
        case 18:
        case 19:
            return directoryOperation(code, text);
        case 41:
            CgiWriteText(text);
            return FileOpStatus();
        case 42:
            CgiWriteLine(text);
            return FileOpStatus();
        case 44:
            CgiWriteHtml(text);
            return FileOpStatus();
        case 21:
            if (RunnerHooks.SetParaProc != nullptr) RunnerHooks.SetParaProc(0, 0, text, 0);
            return 0;
        case 24:
            // Without a hook for the program layer the value is 0; the other hook calls in this
            // switch do the same.
            return RunnerHooks.CompileProgramProc != nullptr ? RunnerHooks.CompileProgramProc(text)
                                                             : 0;
        case 25:
            return RunnerHooks.GetParaProc != nullptr ? RunnerHooks.GetParaProc(text) : 0;
        case 32:
            return PrintHooks.TextModeProc != nullptr ? PrintHooks.TextModeProc(text, 2) : 0;
        case 33:
            return PrintHooks.TextModeProc != nullptr ? PrintHooks.TextModeProc(text, 1) : 0;
        case 35:
            return RunnerHooks.InitFontProc != nullptr ? RunnerHooks.InitFontProc(text) : 0;
        case 43:
            return ShowWaitWindow(text);
        case 45:
            return ParseCommandDefinition(text, kCommandClass, 1, 2);
        default:  // ISTASK and the codes without a function
            return 0;
    }
}

// Handles every code of the class. The argument is parsed first in all modes, then the pure
// functions get their try, and only the remaining codes look at EvalMode or WriteGate. A return of
// 0 means the argument did not parse.
uint16_t textClass(Factor& factor, ValueBuffer& value) {
    if (!OpenArg(kValueText) || !CloseArgs()) return 0;
    std::string text = ScratchText();
    uint16_t type = 0;
    if (pureFunction(factor.code, text, value, type)) return type;
    const bool executed = EvalMode == kModeEvaluate;
    switch (factor.code) {
        case 22:
        case 23:
            // Outside evaluation the text is not tokenized, so only the kind of the result is
            // settled: real for 22, text for 23.
            if (!executed) return NeutralValue(value, factor.code == 22 ? kValueReal : kValueText);
            return valueOfText(factor.code, text, value);
        case 30:
            // In other modes no key is taken and the argument itself is the value.
            return executed ? testKeys(text, value) : SetResultText(value, text);
        case 11:
            return SetResultText(value, executed ? EnvironmentValue(text) : "");
        default:
            // With the gate closed nothing is carried out, but the value is still a real. Unknown
            // codes also end here and give 0 instead of being rejected.
            return SetResultReal(value, WriteGate != 0 ? effect(factor.code, text) : 0);
    }
}

}  // namespace

void RegisterTextFunctions() {
    OperandHandlers[kClassText] = textClass;
}

}  // namespace vortelle::builtin
