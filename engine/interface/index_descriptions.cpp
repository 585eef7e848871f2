// Index descriptions: "-NAME, ORT:10" (field and variable parts, each ascending or, after
// "-", descending, an optional width) or "(expression):width" (one formula key part that
// keeps the expression's text in the key definition).

#include <cstring>

#include "engine/formula/evaluator.h"
#include "engine/formula/formeln.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/token_string.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/btrees.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/netware.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

namespace {

// Turns an index description into a key definition and builds a new index file from it.
// ParseIndexDescription tokenizes the text and, by its first token, hands it to parseExpression
// (an opening bracket) or to parseFieldList. CreateIndexFromDescription checks the file name,
// parses under a shared lock, fills the index and enters it in the relation's list under an
// exclusive one. CurrentTable is switched to the relation while tokenizing and evaluating, and is
// put back afterwards. Failures of parsing leave the definition zeroed.
constexpr uint16_t kMaxKeyBytes = 256;
constexpr int kMaxDescriptionParts = 8;

// The text between the outer brackets of an expression key, and the width after ")".
bool bracketText(std::string_view text, std::string& inner, uint16_t& width) {
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos) return false;
    int depth = 0;
    // Counting the depth finds the bracket that closes the first one: "(UPPER(NAME)):20" gives the
    // text UPPER(NAME) and, from the digits 20, a width of 21.
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) {
            inner = std::string(text.substr(open + 1, i - open - 1));
            width = 0;
            std::size_t p = i + 1;
            while (p < text.size() && text[p] == ' ') ++p;
            if (p < text.size() && text[p] == ':') {
                uint32_t w = 0;
                bool digits = false;
                for (++p; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
                    // Capping at every digit keeps the sum within 32 bits and w + 1 within 16. For
                    // 99999 the last step is capped to 60000, and the width 60001 is then refused
                    // as too long for a text key.
                    w = std::min<uint32_t>(w * 10 + static_cast<uint32_t>(text[p] - '0'), 60000);
                    digits = true;
                }
                // Width 0 means that none was given, which is also the outcome of a colon without
                // digits.
                if (digits) width = static_cast<uint16_t>(w + 1);
            }
            return true;
        }
    }
    return false;
}

uint16_t parseFieldList(uint8_t relation, const TokenString& tokens, KeyDef& parts) {
    const TableDesc* t = TableOf(relation);
    uint16_t keySize = 0;
    // Positions in the token string start at 1. A field or variable takes three bytes, a tag and a
    // two-byte number, hence the steps of 3 below.
    uint16_t pos = 1;
    int part = 0;
    while (pos <= tokens.size()) {
        bool descending = false;
        if (TokenAt(tokens, pos) == '-' || TokenAt(tokens, pos) == '+') {
            descending = TokenAt(tokens, pos) == '-';
            ++pos;
        }
        if (part == kMaxDescriptionParts) return kErrExpressionTooComplex;
        KeyPart kp;
        const uint8_t tag = TokenAt(tokens, pos);
        if (tag == kTokVariable) {
            const uint16_t n = TokenWordAt(tokens, pos + 1);
            pos = static_cast<uint16_t>(pos + 3);
            const uint16_t width = ParseWidthSuffix(pos, tokens);
            kp.field = static_cast<uint16_t>(n | kExpressionBit);
            kp.type = static_cast<uint8_t>(GetVariableType(n));
            if (kp.type == kValueReal) {
                kp.length = 6;
            } else if (kp.type == kValueText && width != 0) {
                kp.length = width;
            } else {
                // Without a width a variable that is not a real takes 255 of the 256 key bytes, so
                // adding a real of 6 bytes makes the key too long.
                kp.length = 255;
            }
        } else if (tag == relation && t != nullptr) {
            const uint16_t field = TokenWordAt(tokens, pos + 1);
            pos = static_cast<uint16_t>(pos + 3);
            const uint16_t width = ParseWidthSuffix(pos, tokens);
            // Checked before the number is used as an index into the fields; field numbers start
            // at 1.
            if (field < 1 || field > t->fields.size()) return kErrNotDataField;
            const FieldDesc& f = t->fields[field - 1];
            if (f.fieldType() == kFieldM || f.fieldType() == kFieldR) return kErrTypeMismatch;
            kp.field = field;
            kp.type = f.fieldType();
            // A width counts only for a kFieldS field and only from 2 up; otherwise the part takes
            // the stored size, whatever width was written.
            kp.length = (width >= 2 && f.fieldType() == kFieldS) ? width : f.storedSize();
        } else {
            return kErrNotDataField;
        }
        // The direction is kept as a bit in the field number, so it may be added only after that
        // number has served to look up the field.
        if (descending) kp.field = static_cast<uint16_t>(kp.field | kDescendingBit);
        keySize = static_cast<uint16_t>(keySize + kp.length);
        SetKeyPart(parts.data(), part++, kp);
        ++pos;  // the separator between two parts, whatever it is
    }
    return keySize > kMaxKeyBytes ? kErrKeyTooLong : 0;
}

uint16_t parseExpression(uint8_t relation, const TokenString& tokens, std::string_view source,
                         KeyDef& parts) {
    TableDesc* t = TableOf(relation);
    uint16_t type = kValueText;
    if (t != nullptr) {
        // The expression is evaluated once on a zeroed record, just to learn whether it yields a
        // real or a text.
        std::vector<uint8_t> fresh(t->recordSize + 1u, 0);
        uint8_t* own = t->recordBuffer;
        t->recordBuffer = fresh.data();
        const int16_t status = EvaluateToResult(tokens, type);
        // The relation's own buffer must be back before any return, because fresh ends with this
        // block.
        t->recordBuffer = own;
        // An overflow on the zeroed record is let pass, since only the type of the result is
        // wanted here.
        if (status > 0 && status != kErrRealOverflow) return static_cast<uint16_t>(status);
    }
    std::string inner;
    uint16_t width = 0;
    if (!bracketText(source, inner, width)) {
        ExpectedChar = ')';
        return kErrExpected;
    }
    // The text goes into the definition from byte 11 on with its length in byte 10, so the longest
    // one allowed, 39 characters, ends at byte 49.
    if (inner.size() >= 40) return kErrExpressionTooComplex;
    KeyPart kp;
    kp.field = kFormulaKeyField;
    kp.type = static_cast<uint8_t>(type == kValueReal ? kValueReal : kValueText);
    // A real ignores the written width. For a text, ":255" gives 256 and just fits, ":256" gives
    // 257 and is refused.
    kp.length = kp.type == kValueReal ? 6 : (width != 0 ? width : 256);
    if (kp.length > kMaxKeyBytes) return kErrKeyTooLong;
    SetKeyPart(parts.data(), 0, kp);
    parts[10] = static_cast<uint8_t>(inner.size());
    std::memcpy(parts.data() + 11, inner.data(), inner.size());
    return 0;
}

}  // namespace

bool ParseIndexDescription(uint8_t relation, std::string_view description, KeyDef& parts) {
    parts.fill(0);
    // The source is kept apart because Tokenize works in place on its string. 50 characters hold
    // the longest expression of 39 with its brackets, 41 in all, and leave 9 for the width.
    const std::string kept(description.substr(0, 50));
    std::string tokens(description.substr(0, 255));
    uint32_t mask = 0;
    const uint8_t savedCurrent = CurrentTable;
    CurrentTable = relation;
    FormulaError.code = 0;
    const uint16_t scanError = Tokenize(tokens, mask);
    CurrentTable = savedCurrent;
    if (scanError != 0) return false;  // the tokenizer reported it with its position
    uint16_t error = 0;
    if (tokens.empty()) {
        error = kErrIncompleteExpression;
    } else if ((mask & ~(uint32_t{1} << relation)) != 0) {
        // Only the relation's own bit may be set: for relation 3 a mask of 10 leaves 2 after bit 3
        // is removed, and the description is refused.
        error = kErrIllegalAccess;
    } else if (TokenAt(tokens, 1) == '(') {
        CurrentTable = relation;
        error = parseExpression(relation, tokens, kept, parts);
        CurrentTable = savedCurrent;
    } else {
        error = parseFieldList(relation, tokens, parts);
    }
    if (error != 0) {
        parts.fill(0);
        SetEngineError(error);
        return false;
    }
    return true;
}

int16_t CreateIndexFromDescription(bool enabled, uint8_t relation, std::string_view description,
                                   std::string_view indexName, uint8_t unique,
                                   ProgressProcType progress) {
    TableDesc* t = TableOf(relation);
    if (!enabled || t == nullptr || (t->accessRights & 8) == 0) return 0;
    std::string base = FileBaseNameUpper(indexName);
    // Only eight characters of the name reach the file name, so two index names that agree in
    // their first eight stand for the same file.
    const std::string path = t->directory + base.substr(0, 8) + ".IND";
    // An index of the relation may already own that name while its file is gone: a second
    // entry of one file in the index list would keep the relation from being opened again.
    bool listed = false;
    for (uint8_t i = 0; i <= t->indexCount && i < kMaxIndexes; ++i) {
        if (!t->indexes[i]) continue;
        std::string listedName = t->indexes[i]->fileName;
        UpperCaseOem(listedName);
        listed = listed || listedName == base.substr(0, 8) + ".IND";
    }
    if (listed || FileExistsOem(path)) {
        SetEngineError(kErrFileExists, path);
        return 0;
    }
    // Without the lock no index is made (the locking error is set).
    if (!LockForReading(relation)) return 0;
    KeyDef parts{};
    int16_t result = 0;
    if (ParseIndexDescription(relation, description, parts) && t->indexCount < 15) {
        // The number is taken now, but indexCount is raised only after the index has been filled
        // and the exclusive lock obtained.
        const uint8_t number = static_cast<uint8_t>(t->indexCount + 1);
        uint16_t error = 0;
        InitIndexDesc(*t, number, base, error, ".IND");
        if (error != 0) {
            t->indexes[number].reset();
            SetEngineError(kErrOutOfMemory);
        } else {
            // RebuildIndex is given only the relation and the number, so the key definition and
            // the unique flag must be in the descriptor before it runs.
            std::memcpy(t->indexes[number]->stored.data(), parts.data(), parts.size());
            t->indexes[number]->unique = unique != 0 ? 1 : 0;
            RebuildIndex(relation, number, false, progress != nullptr ? progress : DefaultProgress,
                         0, 0);
            // The index is listed under the exclusive lock; without it (the locking error is
            // set) it is not made at all.
            const bool built = BTreeError == 0;
            if (!built || !LockForChange(relation)) {
                CloseIndex(relation, number, false);
                t->indexes[number].reset();
                // The file was made here (none stood under its name): an index that could
                // not be filled leaves nothing that would keep it from being made later.
                EraseFileOem(path);
                if (!built) SetEngineError(kErrIndexCreate, path);
            } else {
                // The count comes first, as WriteIndexList is told nothing about the new index but
                // the relation.
                t->indexCount = number;
                WriteIndexList(relation);
                NetUnlockExclusive(relation);
                result = number;
            }
        }
    }
    // Reached on success and failure alike once the shared lock is held; a return added above
    // would have to release it too.
    NetUnlockShared(relation);
    return result;
}

}  // namespace vortelle
