// Browse columns and the APPEND and REPLACE statements over compiled token strings.

#include "engine/interface/record_statements.h"

#include <vector>

#include "engine/formula/evaluator.h"
#include "engine/formula/formeln.h"
#include "engine/formula/text_support.h"
#include "engine/formula/token_lister.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/low_files.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"

namespace vortelle {

// Turns compiled token strings into texts for browse columns and into appended or changed records.
// Positions in a token string count from 1, and each parser moves the position past what it read,
// so operands, suffixes and expressions must be taken in the order they stand. The APPEND and
// REPLACE statements find their relation first, then let the assignments fill its record buffer,
// and write the record only when all of them went through. A link path is loaded into the shared
// LinkPath array right before it is followed. A nonzero UnrestrictedWriteSwitch lets REPLACE
// change relations outside the caller's writable mask.
uint8_t UnrestrictedWriteSwitch = 0;

namespace {

constexpr uint8_t kTokOpen = '(';
constexpr uint8_t kTokClose = ')';

// The token byte of a field operand is the relation's number itself; the field number follows as a
// word, so the operand takes three bytes.
bool isFieldOperand(uint8_t b) {
    return b >= kTokFirstRelation && b <= kTokLastRelation;
}

const TableDesc* openRelation(uint8_t r) {
    return r <= OpenTableCount ? TableOf(r) : nullptr;
}

// The text of field `field` of relation r's record buffer for a column, with the width and
// decimals suffixes read from pos.
std::string fieldColumn(uint8_t r, uint16_t field, const TokenString& tokens, uint16_t& pos) {
    // The width is read just to bring pos to the decimals; it does not shape the text here.
    ParseWidthSuffix(pos, tokens);
    const uint16_t decimals = ParseWidthSuffix(pos, tokens);
    const TableDesc* t = openRelation(r);
    if (t == nullptr || field < 1 || field > t->fields.size() || t->recordBuffer == nullptr)
        return {};
    const FieldDesc& f = t->fields[field - 1];
    std::string text;
    if (f.fieldType() == kFieldL) {
        // The stored word goes to the LinkTextProc hook; without a hook, or with 0 in the field,
        // the column stays empty.
        const uint32_t id = FieldWordOf(field, t->recordBuffer, t->fields.data());
        if (StorageHooks.LinkTextProc != nullptr && id != 0)
            StorageHooks.LinkTextProc(LinkTargetOf(r, field), static_cast<int32_t>(id), text);
        return text;
    }
    // The decimals suffix is one more than the digits wanted: 3 gives two decimals, 1 gives none,
    // and 0 leaves the number to FieldToStr.
    if (f.fieldType() == kFieldF && decimals != 0) {
        uint8_t six[8] = {};
        GetFieldBytes(field, t->recordBuffer, t->fields.data(), six);
        return FormatReal(1, static_cast<uint16_t>(decimals - 1), 0, '.', ' ',
                          SixByteRealToDouble(six));
    }
    FieldToStr(*t, field, t->recordBuffer, t->fields.data(), text);
    return text;
}

// Copies a link path's entries (n hops and the final field) from the token string.
bool loadLinkPath(const TokenString& tokens, uint16_t pos, uint8_t& hops) {
    hops = TokenAt(tokens, pos + 1);
    // Entries 0 to hops are filled below, so hops itself must stay under kMaxLinkPath.
    if (hops == 0 || hops >= kMaxLinkPath) return false;
    // The last entry must end inside the string: with pos 1 and two hops it ends at byte 1 + 1 + 3
    // * 3 = 11.
    if (std::size_t{pos} + 1u + 3u * (hops + 1u) > tokens.size()) return false;
    uint16_t p = static_cast<uint16_t>(pos + 2);
    for (uint16_t i = 0; i <= hops; ++i, p = static_cast<uint16_t>(p + 3)) {
        LinkPath[i].slot = TokenAt(tokens, p);
        LinkPath[i].field = TokenWordAt(tokens, p + 1);
    }
    return CheckLinkPath(hops);
}

// The token byte and the hop count, then a slot byte and a field word for each entry: one hop
// gives 2 + 3 * 2 = 8 bytes.
uint16_t linkPathLength(uint8_t hops) {
    return static_cast<uint16_t>(2 + 3 * (hops + 1));
}

// Whether the field is a part of the key of the index the relation is walked by.
bool partOfCurrentIndex(const TableDesc& t, uint16_t field) {
    if (t.accessPath != kPathIndex || t.currentIndex >= kMaxIndexes || !t.indexes[t.currentIndex])
        return false;
    if (t.currentRecord < 1 || t.currentRecord > t.recordCount) return false;
    const uint8_t* parts = IndexKeyDef(*t.indexes[t.currentIndex]);
    for (int i = 0; i < kMaxKeyParts; ++i) {
        const KeyPart part = KeyPartAt(parts, i);
        if (part.field == 0) break;
        // The fields that a formula or an expression reads are not looked up, so whatever field is
        // asked for counts as part of such a key.
        if (part.field == kFormulaKeyField || (part.field & kExpressionBit) != 0) return true;
        // The two top bits of the word are masked off; the low 14 are compared as the field
        // number.
        if ((part.field & 0x3FFF) == field) return true;
    }
    return false;
}

}  // namespace

// Takes a field operand, a link path or an expression in brackets. Other input, and a path or
// expression that fails, gives an empty text and no error code.
std::string BrowseColumnText(const TokenString& column) {
    if (column.empty()) return {};
    const uint8_t b = TokenAt(column, 1);
    if (isFieldOperand(b)) {
        if (column.size() < 3) return {};
        uint16_t pos = 4;
        return fieldColumn(b, TokenWordAt(column, 2), column, pos);
    }
    if (b == kTokLinkPath) {
        uint8_t hops = 0;
        if (OpenTableCount == 0 || !loadLinkPath(column, 1, hops)) return {};
        uint8_t table = 0;
        uint16_t field = 0, status = 0;
        FollowLinkPath(hops, table, field, status);
        if (table == 0) return {};
        // The suffixes start right behind the path: one hop fills bytes 1 to 8, so pos is 9. The
        // text must be fetched before RestoreTablePosition, while the linked record is still in
        // the table's buffer.
        uint16_t pos = static_cast<uint16_t>(1 + linkPathLength(hops));
        std::string text = status == 0 ? fieldColumn(table, field, column, pos) : std::string();
        RestoreTablePosition(table);
        return text;
    }
    if (b != kTokOpen) return {};
    uint16_t pos = 1;
    ValueBuffer value{};
    uint16_t type = 0, depth = 0;
    const int16_t status = Evaluate(column, pos, kModeEvaluate, value, type, depth);
    if (status > 0) return {};
    // A closing bracket on which Evaluate stopped is stepped over; otherwise the suffixes would be
    // looked for at the bracket.
    if (TokenAt(column, pos) == kTokClose) ++pos;
    const uint16_t width = ParseWidthSuffix(pos, column);
    const uint16_t decimals = ParseWidthSuffix(pos, column);
    if (type == kValueReal) {
        // Decimals of 0 and 1 both give no decimals here, and a width of 0 becomes 1.
        return FormatReal(width != 0 ? width : 1, decimals != 0 ? decimals - 1 : 0, 0, '.', ' ',
                          ValueReal(value));
    }
    return type == kValueText ? ValueText(value) : std::string();
}

// Gives the relation a statement works on and the position of its first assignment. A leading
// field operand names the relation and is already part of the first assignment; the kTokRelation
// form has the number in byte 2 and its assignments from byte 4. A leading link path stands for
// the current table. Otherwise both results are 0.
uint8_t StatementRelation(const TokenString& tokens, uint16_t& firstPos) {
    const uint8_t b = TokenAt(tokens, 1);
    firstPos = 1;
    if (isFieldOperand(b)) return b;
    if (b == kTokRelation) {
        firstPos = 4;
        return TokenAt(tokens, 2);
    }
    if (b == kTokLinkPath) return CurrentTable;
    firstPos = 0;
    return 0;
}

// Works through the assignments from left to right and stops at the first error. Values for the
// target's own fields only reach its record buffer, which the caller writes afterwards. A check
// run still tests syntax, fields and value types, but stores nothing.
void ParseAssignments(const TokenString& tokens, uint8_t forbiddenTypeBits, bool checkOnly,
                      uint16_t& error) {
    error = 0;
    uint16_t pos = 0;
    const uint8_t target = StatementRelation(tokens, pos);
    // The "D" form's last byte is not read.
    const TokenString body = TokenAt(tokens, 1) == kTokRelation && !tokens.empty()
                                 ? tokens.substr(0, tokens.size() - 1)
                                 : tokens;
    // A statement may have no assignments: a kTokRelation form of 4 bytes leaves a body of 3, the
    // start position 4 lies behind it, and error stays 0.
    if (pos == 0 || pos > body.size()) return;
    const auto fail = [&](uint16_t code, uint16_t at) {
        error = code;
        ReportTokenError(code, body, 1, at);
    };
    while (true) {
        const uint16_t start = pos;
        const uint8_t b = TokenAt(body, pos);
        uint8_t table = 0;
        uint16_t field = 0;
        uint32_t record = 0;
        bool viaPath = false;
        if (b == kTokLinkPath) {
            uint8_t hops = 0;
            if (!loadLinkPath(body, pos, hops)) return fail(kErrUnknownError, start);
            uint16_t status = 0;
            FollowLinkPath(hops, table, field, status);
            // The table's position is restored whenever the path gave a table, even with an error
            // status. The record number is kept first, because the later store needs it when the
            // table no longer stands there.
            if (table != 0) {
                record = LinkPathRecord;
                RestoreTablePosition(table);
            }
            // A link that leads to no record is an error only when a value is to be stored; a
            // check run accepts it.
            if (table == 0 || status != 0 || (!checkOnly && record == 0))
                return fail(kErrUnknownError, start);
            viaPath = true;
            pos = static_cast<uint16_t>(pos + linkPathLength(hops));
        } else if (isFieldOperand(b) && std::size_t{pos} + 2 <= body.size()) {
            table = b;
            field = TokenWordAt(body, pos + 1);
            const TableDesc* t = openRelation(table);
            // A plain field must belong to the statement's relation; other relations are reached
            // through a link path only.
            if (table != target || t == nullptr || field < 1 || field > t->fields.size())
                return fail(kErrUnknownError, start);
            pos = static_cast<uint16_t>(pos + 3);
        } else {
            return fail(kErrUnknownError, start);
        }
        const uint8_t op = TokenAt(body, pos);
        if (pos > body.size() || (op != kTokEqual && op != kTokAssign))
            return fail(kErrEqualsMissing, pos);
        ++pos;
        ValueBuffer value{};
        uint16_t type = 0, depth = 0;
        // A check run passes mode 0, yet the type it gives back is needed for the field test
        // below.
        const int16_t status =
            Evaluate(body, pos, checkOnly ? uint8_t{0} : kModeEvaluate, value, type, depth);
        if (status > 0) {
            error = static_cast<uint16_t>(status);
            return;
        }
        TableDesc& t = *TableOf(table);
        const FieldDesc& f = t.fields[field - 1];
        if (t.fileMode == kModeReadShared || t.aliasSlot != 0) return fail(kErrNoFile, start);
        if (!FieldAcceptsValueType(f.fieldType(), type) || (f.type & forbiddenTypeBits) != 0)
            return fail(kErrTypeMismatch, start);
        // A number the field cannot hold is refused, not cut to the field's width.
        if (!checkOnly && type == kValueReal && !NumberFitsField(f.fieldType(), ValueReal(value)))
            return fail(kErrRangeOverflow, start);
        if (!checkOnly) {
            // A linked record is stored at once, before the next assignment is read; it does not
            // wait for the caller's append or rewrite.
            if (viaPath) {
                const uint16_t stored = StoreIntoLinkedRecord(table, field, value, record, type);
                if (stored != 0) return fail(stored, start);
            } else {
                // Nonzero forbidden bits come from REPLACE alone. It may not change a key field of
                // the index being walked, since a new key would move the record within that walk.
                // APPEND passes 0 and may fill such fields.
                if (forbiddenTypeBits != 0 && partOfCurrentIndex(t, field))
                    return fail(kErrIllegalAccess, start);
                PutFieldValue(table, field, value, type);
            }
        }
        if (pos > body.size()) return;
        if (TokenAt(body, pos) != kTokAnd) {
            ExpectedChar = ',';
            return fail(kErrExpected, pos);
        }
        ++pos;
    }
}

// Builds the new record in the relation's buffer and appends it. The order matters: the buffer is
// cleared, the auto number set, the assignments made and the formula fields computed from them,
// and then the record is written. Each way out after SaveTablePosition restores the position.
void ExecAppendStatement(const TokenString& tokens, bool checkOnly, uint32_t& relationMask,
                         uint16_t& error) {
    error = 0;
    uint16_t first = 0;
    const uint8_t r = StatementRelation(tokens, first);
    TableDesc* t = r != 0 ? TableOf(r) : nullptr;
    if (t == nullptr || r > OpenTableCount) {
        error = kErrNoFile;
        ReportTokenError(error, tokens, 1, 1);
        return;
    }
    SaveTablePosition(r);
    // The relation leaves the caller's mask even in a check run or when the append fails later.
    BitExclude(relationMask, r);
    t->currentRecord = 0;
    ClearRecordBuffer(r);
    // A record that gets no auto number of its own is not appended (the error is set).
    if (!checkOnly) error = AssignAutoNumber(r);
    if (error != 0) {
        RestoreTablePosition(r);
        return;
    }
    ParseAssignments(tokens, 0, checkOnly, error);
    if (!checkOnly && error == 0) {
        RecomputeFormulaFields(r, false);
        // Stays the result when neither call below obtains the lock.
        uint16_t appended = kErrLocking;
        // A lock call that failed leaves the record unwritten (the locking error is set).
        if (NetTryLockExclusive(r) || LockForChange(r)) {
            appended = AppendRecord(r, true, -1);
            NetUnlockExclusive(r);
        }
        if (appended != 0) {
            error = appended;
            // An error already set by the failing call is kept, as it can name the cause more
            // closely than the relation's file name.
            if (LastErrorNumber == 0) SetEngineError(appended, t->fileName);
        }
    }
    RestoreTablePosition(r);
}

void ExecReplaceStatement(const TokenString& tokens, bool checkOnly, uint8_t option,
                          uint32_t writableMask, [[maybe_unused]] uint16_t updateOption,
                          uint16_t& error) {
    error = 0;
    uint16_t first = 0;
    const uint8_t r = StatementRelation(tokens, first);
    TableDesc* t = r != 0 ? TableOf(r) : nullptr;
    if (t == nullptr || r > OpenTableCount || t->recordBuffer == nullptr) {
        error = kErrNoFile;
        ReportTokenError(error, tokens, 1, 1);
        return;
    }
    // The mask is tested for the statement's own relation, and not in a check run.
    if (!checkOnly && !BitIn(writableMask, r) && UnrestrictedWriteSwitch == 0) {
        error = kErrIllegalAccess;
        ReportTokenError(error, tokens, 1, 1);
        return;
    }
    // The record as it was must be copied before the assignments overwrite the buffer;
    // UpdateRecord gets both states, the old one from this copy.
    const std::vector<uint8_t> old(t->recordBuffer, t->recordBuffer + t->recordSize);
    // The formula bit makes an assignment to a computed field a type mismatch; the rewrite
    // computes those fields itself.
    ParseAssignments(tokens, kFieldFormulaBit, checkOnly, error);
    if (checkOnly || error != 0) return;
    bool keyChanged = false;
    // The rewrite keeps indexes and logs in step and computes the formula fields again.
    const uint16_t status = UpdateRecord(r, old.data(), keyChanged, -1, option != 0, true, true);
    if (status != 0) {
        error = status;
        if (LastErrorNumber == 0) SetEngineError(status, t->fileName);
    }
}

}  // namespace vortelle
