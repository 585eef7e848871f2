/*
 * Connects the formula language to its host and to the storage layer, and brings the whole unit to
 * its start state. Messages for the host go out through SendHostMessage, texts converted to ANSI
 * first, and the wait window uses the same path. Next to these stand record operations that put
 * the table's position back when they are done, and readers of integer and width tokens that hand
 * the position on to the next token. InitFormulaLanguage resets the parts of the language and
 * installs hooks and operand handlers; a static object runs it while the library loads.
 */
#include "engine/formula/formeln.h"

#include <cstring>
#include <string>

#include "engine/formula/bitarray.h"
#include "engine/formula/cgi_input.h"
#include "engine/formula/evaluator.h"
#include "engine/formula/functions.h"
#include "engine/formula/host_commands.h"
#include "engine/formula/listings.h"
#include "engine/formula/registered_commands.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/selections.h"
#include "engine/formula/serial_functions.h"
#include "engine/formula/text_files.h"
#include "engine/formula/stat_functions.h"
#include "engine/formula/token_lister.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/netware.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"

namespace vortelle {

namespace {


// The key builder's expression parts name a variable.
void expressionKey(uint16_t expression, uint16_t kind, uint8_t* buffer, uint16_t& type,
                   uint16_t& depth) {
    // The whole 256-byte value is copied whatever its length, so buffer must have room for all of
    // it.
    ValueBuffer value = {};
    GetVariableValue(expression, static_cast<uint8_t>(kind), value, type, depth);
    std::memcpy(buffer, value.data(), value.size());
}

// An index whose formula compiles to the same tokens serves a wanted formula key.
bool sameFormula(uint8_t slot, const std::string& indexFormula, const std::string& wanted) {
    return CompareFormulaTexts(slot, indexFormula, wanted);
}

void showWait(const std::string& text) {
    ShowWaitWindow(text);
}

void hideWait() {
    HideWaitWindow();
}

}  // namespace

int32_t SendHostMessage(uint16_t message, int32_t wParam, intptr_t lParam) {
    return HostHooks.HostWindowMessageProc != nullptr
               ? HostHooks.HostWindowMessageProc(message, wParam, lParam)
               : 0;
}

int32_t SendHostText(std::string_view text, uint16_t message, int32_t wParam) {
    // The converted text lives only until this function returns, so the host must use or copy it
    // during the call.
    const std::string ansi = OemToAnsiText(text);
    return SendHostMessage(message, wParam, reinterpret_cast<intptr_t>(ansi.c_str()));
}

int32_t SendHostTexts(std::string_view text1, std::string_view text2, uint16_t message,
                      int32_t wParam) {
    // Two texts travel behind one pointer: AB and C become A, B, 0, C, 0, 0. The last zero marks
    // the end of the list.
    std::string block = OemToAnsiText(text1);
    block.push_back('\0');
    block += OemToAnsiText(text2);
    block.push_back('\0');
    block.push_back('\0');
    return SendHostMessage(message, wParam, reinterpret_cast<intptr_t>(block.c_str()));
}

int32_t ShowWaitWindow(std::string_view text) {
    const int32_t result = SendHostText(text, kWaitWindowMessage, 1);
    // A plain switch, not a counter: after two shows a single HideWaitWindow sets it back to 0.
    MessagePumpSwitch = 1;
    return result;
}

int32_t HideWaitWindow() {
    const int32_t result = SendHostMessage(kWaitWindowMessage, 0, 0);
    MessagePumpSwitch = 0;
    return result;
}

uint16_t LinkOverCurrentRelation(TokenString& tokens, long double& value) {
    const uint8_t slot = CurrentTable;
    TableDesc* t = TableOf(slot);
    if (t == nullptr) return 0;
    uint32_t bit = 0;
    BitInclude(bit, slot);
    // Position, lock and index choice are undone in reverse order after the loop; errors leave the
    // loop by break so that they pass through that part too.
    SaveTablePosition(slot);
    ResetStatFunctions(0, bit, false);
    NetLockShared(slot);
    uint8_t savedIndex = 0, savedAccess = 0;
    ChooseSelectionIndex(tokens, savedIndex, savedAccess);
    uint16_t result = 0;
    uint16_t status = 0;
    for (uint32_t n = EndRecNo(slot, true, status); status == 0;
         n = StepRecNo(slot, true, status)) {
        t->currentRecord = static_cast<int32_t>(n);
        result = RereadCurrentRecord(slot);
        if (result != 0) break;
        uint16_t error = 0, position = 0;
        if (EvalSelection(tokens, kModeEvaluate, error, position)) {
            // One fitting record is enough to make value 1; with none it keeps what the caller put
            // there.
            value = 1.0L;
            UpdateStatFunctions(bit);
        }
        result = error;
        if (result != 0) break;
    }
    RestoreSelectionIndex(savedIndex, savedAccess);
    NetUnlockShared(slot);
    RestoreTablePosition(slot);
    return result;
}

uint16_t StoreIntoLinkedRecord(uint8_t relation, uint16_t field, const ValueBuffer& value,
                               uint32_t recordNumber, uint16_t valueType) {
    TableDesc* t = TableOf(relation);
    if (t == nullptr || field < 1 || field > t->fields.size()) return kErrNotDataField;
    SaveTablePosition(relation);
    t->currentRecord = static_cast<int32_t>(recordNumber);
    uint16_t status = ReadRecord(relation, recordNumber);
    if (status == 0) {
        // The old bytes must be copied before PutFieldValue changes the record buffer, because
        // UpdateRecord is handed the record as it was.
        const std::vector<uint8_t> old(t->recordBuffer, t->recordBuffer + t->recordSize);
        PutFieldValue(relation, field, value, valueType);
        bool keyChanged = false;
        status = UpdateRecord(relation, old.data(), keyChanged, 0, true, true, false);
    }
    RestoreTablePosition(relation);
    return status;
}

int32_t BlobSizeOfField(uint8_t relation, uint16_t field) {
    const TableDesc* t = TableOf(relation);
    if (t == nullptr || t->recordBuffer == nullptr || field < 1 || field > t->fields.size()) {
        return -2;
    }
    ValueBuffer value = {};
    GetFieldValue(field, t->recordBuffer, t->fields.data(), value);
    // The result is the length given here less 2: a length of 12 gives 10. A length of 0 gives -2,
    // the same answer as for a missing table or field.
    const uint32_t length = BlobGetInit(relation, ValueReference(value));
    BlobGetDone();
    return static_cast<int32_t>(length) - 2;
}

uint16_t ReadTokenInteger(const TokenString& tokens, uint16_t& position, uint16_t& error) {
    if (position >= tokens.size()) return 0;
    // The tag and its operand are consumed together: a byte constant moves position from 5 to 7, a
    // word from 5 to 8. Any other tag is an error and leaves position alone.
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
    error = kErrIncompleteExpression;
    return 0;
}

uint16_t ReadWidthSpec(const TokenString& tokens, uint16_t& position, uint16_t& error) {
    if (position >= tokens.size()) {
        error = kErrIncompleteExpression;
        return 0;
    }
    const uint8_t tag = TokenAt(tokens, position);
    if (tag == kTokByte || tag == kTokWord) return ReadTokenInteger(tokens, position, error);
    if (tag == kTokVariable && position + 2u <= tokens.size()) {
        ValueBuffer value = {};
        uint16_t type = 0, depth = 0;
        const uint16_t e =
            GetVariableValue(TokenWordAt(tokens, position + 1), kModeEvaluate, value, type, depth);
        // 65535 is the undetermined status -1 seen as 16 bits; it does not count as an error here.
        if (e != 0 && e != 65535) {
            error = e;
            return 0;
        }
        if (type != kValueReal) {
            error = kErrTypeMismatch;
            return 0;
        }
        position = static_cast<uint16_t>(position + 3);
        return static_cast<uint16_t>(RealToLongInt(ValueReal(value)));
    }
    error = kErrIncompleteExpression;
    return 0;
}

uint16_t ParseWidthSuffix(uint16_t& position, const TokenString& tokens) {
    if (TokenAt(tokens, position) != kTokWidth) return 0;
    const uint8_t next = TokenAt(tokens, position + 1);
    // Reading goes on in a copy, so a suffix that ends in an error leaves position where it was;
    // the error itself is dropped and the result is 0, as if there were no suffix.
    uint16_t p = static_cast<uint16_t>(position + 1);
    uint16_t error = 0;
    if (next == kTokByte || next == kTokWord) {
        const uint16_t width = ReadTokenInteger(tokens, p, error);
        if (error != 0) return 0;
        position = p;
        // One more than the width, which keeps 0 free for no suffix: a width of 0 gives 1, a width
        // of 8 gives 9.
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
    InitSelections();
    InitStatFunctions();
    InitCgi();
    InitListings();
    FreeCommandTree();
    InitBuiltinFunctions();
    SingleOperandMode = 0;
    WriteEnabled = 0;
    HostHookSet host;
    host.HostExecProc = DefaultExecProc;
    InstallHostHooks(host);
    FormulaServiceHookSet services;
    services.ExpressionKeyProc = expressionKey;
    services.ShowWaitHook = showWait;
    services.HideWaitHook = hideWait;
    services.IndexChoiceProc = sameFormula;
    InstallFormulaServiceHooks(services);
    OperandHandlers[kClassSerial] = SerialFunction;
    OperandHandlers[kClassTextFiles] = TextFileFunction;
    OperandHandlers[kTokHostCommand] = HostCommandFunction;
}

namespace {

// Runs the module start when the library loads.
struct FormulaLanguageStart {
    // Objects of other source files that are filled here must already be constructed, since the
    // language leaves the order of dynamic initialisation between source files open; one
    // constructed later would lose what this call wrote.
    FormulaLanguageStart() { InitFormulaLanguage(); }
} formulaLanguageStart;

}  // namespace

}  // namespace vortelle
