#include "engine/formula/formeln.h"

#include <cstring>
#include <string>

#include "engine/formula/bitarray.h"
#include "engine/formula/evaluator.h"
#include "engine/formula/registered_commands.h"
#include "engine/formula/rynvars.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/netware.h"
#include "engine/storage/oem_code_page.h"

namespace vortelle {

namespace {

int32_t sendMessage(uint16_t message, uint16_t wParam, intptr_t lParam) {
    return HostWindowMessageProc != nullptr ? HostWindowMessageProc(message, wParam, lParam) : 0;
}

// The key builder's expression parts name a variable.
void expressionKey(uint16_t expression, uint16_t kind, uint8_t* buffer, uint16_t& type,
                   uint16_t& depth) {
    ValueBuffer value = {};
    GetVariableValue(expression, static_cast<uint8_t>(kind), value, type, depth);
    std::memcpy(buffer, value.data(), value.size());
}

void showWait(const std::string& text) {
    ShowWaitWindow(text);
}

void hideWait() {
    HideWaitWindow();
}

}  // namespace

int32_t SendHostText(std::string_view text, uint16_t message, uint16_t wParam) {
    const std::string ansi = OemToAnsiText(text);
    return sendMessage(message, wParam, reinterpret_cast<intptr_t>(ansi.c_str()));
}

int32_t SendHostTexts(std::string_view text1, std::string_view text2, uint16_t message,
                      uint16_t wParam) {
    std::string block = OemToAnsiText(text1);
    block.push_back('\0');
    block += OemToAnsiText(text2);
    block.push_back('\0');
    block.push_back('\0');
    return sendMessage(message, wParam, reinterpret_cast<intptr_t>(block.c_str()));
}

int32_t ShowWaitWindow(std::string_view text) {
    const int32_t result = SendHostText(text, kWaitWindowMessage, 1);
    MessagePumpSwitch = 1;
    return result;
}

int32_t HideWaitWindow() {
    const int32_t result = sendMessage(kWaitWindowMessage, 0, 0);
    MessagePumpSwitch = 0;
    return result;
}

uint16_t ReadTokenInteger(const TokenString& tokens, uint16_t& position, uint16_t& error) {
    if (position >= tokens.size()) return 0;
    const uint8_t tag = TokenAt(tokens, position);
    if (tag == kTokByte) {
        const uint8_t n = TokenAt(tokens, position + 1);
        position = static_cast<uint16_t>(position + 2);
        return n;
    }
    if (tag == kTokWord && position + 2u <= tokens.size()) {
        const uint16_t n = TokenWordAt(tokens, position + 1);
        position = static_cast<uint16_t>(position + 3);
        return n;
    }
    error = 41;
    return 0;
}

uint16_t ReadWidthSpec(const TokenString& tokens, uint16_t& position, uint16_t& error) {
    if (position >= tokens.size()) {
        error = 41;
        return 0;
    }
    const uint8_t tag = TokenAt(tokens, position);
    if (tag == kTokByte || tag == kTokWord) return ReadTokenInteger(tokens, position, error);
    if (tag == kTokVariable && position + 2u <= tokens.size()) {
        ValueBuffer value = {};
        uint16_t type = 0, depth = 0;
        const uint16_t e =
            GetVariableValue(TokenWordAt(tokens, position + 1), kModeEvaluate, value, type, depth);
        if (e != 0 && e != 65535) {
            error = e;
            return 0;
        }
        if (type != kValueReal) {
            error = 44;
            return 0;
        }
        position = static_cast<uint16_t>(position + 3);
        return static_cast<uint16_t>(RealToLongInt(ValueReal(value)));
    }
    error = 41;
    return 0;
}

uint16_t ParseWidthSuffix(uint16_t& position, const TokenString& tokens) {
    if (TokenAt(tokens, position) != kTokWidth) return 0;
    const uint8_t next = TokenAt(tokens, position + 1);
    uint16_t p = static_cast<uint16_t>(position + 1);
    uint16_t error = 0;
    if (next == kTokByte || next == kTokWord) {
        const uint16_t width = ReadTokenInteger(tokens, p, error);
        if (error != 0) return 0;
        position = p;
        return static_cast<uint16_t>(width + 1);
    }
    if (next == kTokVariable) {
        const uint16_t width = ReadWidthSpec(tokens, p, error);
        if (error != 0) return 0;
        position = p;
        return static_cast<uint16_t>(width + 1);
    }
    return 0;
}

void InitFormulaLanguage() {
    InitEvaluator();
    InitVariables();
    InitBitArraySlots();
    FreeCommandTree();
    SingleOperandMode = 0;
    WriteEnabled = 0;
    HostExecProc = DefaultExecProc;
    ExpressionKeyProc = expressionKey;
    ShowWaitHook = showWait;
    HideWaitHook = hideWait;
    // SEAM: the index finder's index-choice procedure := `CompareFormulaTexts`, once the
    // index-file unit offers the procedure variable.
}

namespace {

// Runs the module start when the library loads.
struct ModuleStart {
    ModuleStart() { InitFormulaLanguage(); }
} moduleStart;

}  // namespace

}  // namespace vortelle
