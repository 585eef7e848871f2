// Exports of the formula language: compiling formulas and selections to token strings,
// checking and classifying them, evaluating them against a table's current record
// (solve, macro, selection), checking link and index descriptions and output formats, and
// listing the built-in function names.
//
// Token buffers of the host hold a length byte and the token bytes (256 bytes for the
// compiling exports, which write into them).

#include "engine/interface/expression_exports.h"

#include <cstring>
#include <optional>

#include "engine/formula/evaluator.h"
#include "engine/formula/formeln.h"
#include "engine/formula/function_tables.h"
#include "engine/formula/selections.h"
#include "engine/formula/token_lister.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/export_support.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/tables.h"

using namespace vortelle;

namespace vortelle {

// Carries formulas over the C boundary in two stages: host text is compiled to a token string, and
// tokens are later evaluated against a table's record. Compiling exports pass through `compile`,
// which works relative to the current relation, so they make the table's relation current first
// and put the old one back. Evaluating exports run inside an `EvaluationBracket` and leave their
// value in the shared `ResultValue`, which is turned into text before the next evaluation
// overwrites it. In most results 0 is success, a positive number is a text position and a negative
// one an error.
uint8_t EvaluationSwitch = 0;

EvaluationBracket::EvaluationBracket() : switch_(EvaluationSwitch), write_(WriteEnabled) {
    EvaluationSwitch = 1;
    WriteEnabled = 1;
}

// Also runs when an exception leaves the evaluation. `ExportFailed` does not restore these two
// switches, so this destructor is what brings them back.
EvaluationBracket::~EvaluationBracket() {
    EvaluationSwitch = switch_;
    WriteEnabled = write_;
}

uint16_t EvaluateExpressionList(const TokenString& tokens, uint16_t& type) {
    // Held in an optional so that it can end before the function does: flushing and closing below
    // then run with the caller's switches again.
    std::optional<EvaluationBracket> bracket(std::in_place);
    // Slots are numbered from 1, so everything above this count was opened by the formulas. With 3
    // open before and 5 afterwards, slots 4 and 5 are closed.
    const uint8_t openBefore = OpenTableCount;
    uint16_t error = 0;
    uint16_t pos = 1;
    // An empty token string never enters the loop and gives an empty text with error 0.
    type = kValueText;
    SetValueText(ResultValue, {});
    while (error == 0 && pos <= tokens.size()) {
        uint16_t depth = 0;
        // `Evaluate` moves pos behind the expression it read and overwrites value and type, so the
        // last expression's result remains. Only a positive status counts as an error.
        const int16_t status = Evaluate(tokens, pos, kModeEvaluate, ResultValue, type, depth);
        if (status > 0) {
            error = static_cast<uint16_t>(status);
        } else if (pos <= tokens.size()) {
            // A ";" at the very end is accepted: pos then lies behind the last token and the loop
            // stops.
            if (TokenAt(tokens, pos) == ';') {
                ++pos;
            } else {
                ExpectedChar = ';';
                error = kErrExpected;
                SetEngineError(kErrExpected);
            }
        }
    }
    bracket.reset();
    MessagePumpSwitch = 0;
    FlushAllTables();
    CloseRelationsFrom(static_cast<uint8_t>(openBefore + 1));
    return error;
}

std::string ResultValueText(uint16_t type, uint16_t decimals) {
    // The type must be the one delivered together with the present `ResultValue`, since it alone
    // decides how the buffer is read.
    if (type == kValueReal) return FormatReal(1, decimals, 0, ',', ' ', ValueReal(ResultValue));
    return ValueText(ResultValue);
}

}  // namespace vortelle

namespace {

// A token string handed in by the host: its length byte and that many bytes.
TokenString hostTokens(const void* tokens) {
    // The host must provide as many readable bytes behind the length byte as that byte says. Nil
    // counts as an empty token string.
    if (tokens == nullptr) return {};
    const auto* p = static_cast<const uint8_t*>(tokens);
    return TokenString(reinterpret_cast<const char*>(p + 1), p[0]);
}

void writeTokens(void* dest, const TokenString& tokens) {
    if (dest == nullptr) return;
    auto* p = static_cast<uint8_t*>(dest);
    // The length has to fit one byte, so at most 255 token bytes are written, 256 with the length.
    // Longer strings are cut without an error.
    const std::size_t n = std::min<std::size_t>(tokens.size(), 255);
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p + 1, tokens.data(), n);
}

// The relation of a valid table, 0 otherwise.
uint8_t tableRelation(int table) {
    const TableCursor* c = CursorOf(table);
    return c != nullptr && CursorRelation(*c) != nullptr ? c->relation : 0;
}

// The scanner's error as the compiling exports answer it: its position, at least 1.
int16_t scanFailure() {
    // A position of 0 would read as success to the host.
    return static_cast<int16_t>(std::max<uint16_t>(FormulaError.position, 1));
}

// Makes a relation current for the time of a compile (when it is not already) and goes
// back afterwards when the current relation changed.
class RelationSwitch {
public:
    // Relation 0, from an invalid table, switches nothing: the text is then compiled against
    // whatever relation is current.
    explicit RelationSwitch(uint8_t relation) : before_(CurrentTable) {
        if (relation != 0 && relation != CurrentTable) SelectRelation(relation);
    }
    ~RelationSwitch() {
        // The earlier relation may be 0 or closed by now; in that case the current one stays.
        if (CurrentTable != before_ && TableOf(before_) != nullptr) SelectRelation(before_);
    }
    RelationSwitch(const RelationSwitch&) = delete;
    RelationSwitch& operator=(const RelationSwitch&) = delete;

private:
    uint8_t before_;
};

// Compiles the host's text: 0, or the error position.
int16_t compile(const char* text, TokenString& tokens, uint32_t& mask) {
    ScratchStr = TextIn(text);
    tokens = ScratchStr;
    // Cleared first, so that a position left by an earlier compile is not reported for this one.
    FormulaError.position = 0;
    LastErrorPosition = 0;
    mask = 0;
    // `Tokenize` replaces the text by its tokens in place, which is why tokens starts as a copy of
    // the source.
    return Tokenize(tokens, mask) != 0 ? scanFailure() : int16_t{0};
}

// The solve and macro bracket.
int16_t solve(int8_t table, char* result, const void* tokenPtr, uint16_t size, uint16_t decimals,
              bool macro) {
    const TokenString tokens = hostTokens(tokenPtr);
    // Table 0 stands for the primary table. If that is 0 as well, the formula is evaluated without
    // a table and the block below is skipped.
    if (table == 0) table = PrimaryTable;
    const uint8_t before = CurrentTable;
    bool context = false;
    if (table != 0) {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        // Shortcut for a formula that is just one field: a relation byte and a two-byte field
        // number, 3 bytes in all. The value comes straight from the cursor's record, with no
        // context entered and no evaluation. A number outside 1 to the field count falls through
        // to the full evaluation.
        if (!macro && tokens.size() == 3 && TokenAt(tokens, 1) >= kTokFirstRelation &&
            TokenAt(tokens, 1) <= OpenTableCount) {
            const uint16_t field = TokenWordAt(tokens, 2);
            if (field >= 1 && field <= t->fields.size()) {
                const uint16_t type =
                    GetFieldValue(field, c->record.data(), t->fields.data(), ResultValue);
                TextOut(result, size, ResultValueText(type, decimals));
                return 0;
            }
        }
        // Only solving enters the table's context; a macro just gets the relation selected below.
        // The flag keeps the leave call paired with an enter call.
        if (!macro) {
            EnterTableContext(table);
            context = true;
        }
        if (c->relation != CurrentTable) SelectRelation(c->relation);
    }
    uint16_t type = kValueText;
    const uint16_t error = EvaluateExpressionList(tokens, type);
    // The caller's relation comes back when a formula moved elsewhere.
    if (before != 0 && TableOf(before) != nullptr && CurrentTable != before) SelectRelation(before);
    if (context) LeaveTableContext();
    // Engine errors leave negated, so a missing ";" (56) returns -56, and the result buffer is not
    // written.
    if (error != 0) return static_cast<int16_t>(-static_cast<int32_t>(error));
    TextOut(result, size, ResultValueText(type, decimals));
    return 0;
}

// The check of an output format: 0 or the error.
uint16_t checkFormat(const TokenString& tokens) {
    uint16_t pos = 1;
    uint16_t error = 0;
    while (error == 0 && pos <= tokens.size()) {
        const uint8_t b = TokenAt(tokens, pos);
        const uint16_t start = pos;
        if ((b >= kTokFirstRelation && b <= kTokLastRelation) || b == kTokVariable) {
            pos = static_cast<uint16_t>(pos + 3);
        } else if (b == kTokLinkPath) {
            // Passes just the link token and its count byte; the three-byte groups behind them go
            // through the loop as items of their own.
            pos = static_cast<uint16_t>(pos + 2);
        } else if (b == kTokText) {
            // Token, length byte and text: a text of 5 characters moves pos by 7.
            pos = static_cast<uint16_t>(pos + TokenAt(tokens, pos + 1) + 2);
        } else if (b == '(') {
            ++pos;
            ValueBuffer value{};
            uint16_t type = 0, depth = 0;
            // Mode 0 instead of `kModeEvaluate`; value and type are thrown away and only the
            // status matters.
            const int16_t status = Evaluate(tokens, pos, 0, value, type, depth);
            if (status > 0) error = static_cast<uint16_t>(status);
            ++pos;
        } else {
            error = kErrUnknownCharacter;
            ReportTokenError(error, tokens, 1, start);
        }
        // An item may carry up to two width suffixes; the first one missing ends the search.
        for (int i = 0; i < 2 && error == 0 && pos <= tokens.size(); ++i) {
            if (ParseWidthSuffix(pos, tokens) == 0) break;
        }
    }
    return error;
}

}  // namespace

// Returns 0, the error position, or -1 after an exception. The tokens are written even when
// compiling fails, and a nil dest makes this a mere syntax check.
RYN_EXPORT int16_t RynTokenize(TableHdl table, void* dest, const char* text) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        const uint8_t relation = tableRelation(table);
        const uint8_t before = CurrentTable;
        if (relation != 0) SetCurrentTable(relation);
        TokenString tokens;
        uint32_t mask = 0;
        const int16_t result = compile(text, tokens, mask);
        writeTokens(dest, tokens);
        if (relation != 0) CurrentTable = before;
        return result;
    });
}

RYN_EXPORT int16_t RynTokenizeSelection(TableHdl table, void* dest, const char* text) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        RelationSwitch relationSwitch(tableRelation(table));
        TokenString tokens;
        uint32_t mask = 0;
        int16_t result = compile(text, tokens, mask);
        if (result == 0) {
            const uint16_t rating = AnalyzeSelection(tokens, kSelectionAnalysis);
            // The sign tells the two stages apart: positive is a scanner position, negative an
            // analysis error. A rating of 12 returns -12, while 0 or a rating with the top bit
            // set, negative as a signed number, counts as success.
            if (static_cast<int16_t>(rating) > 0) result = static_cast<int16_t>(-rating);
        }
        writeTokens(dest, tokens);
        return result;
    });
}

RYN_EXPORT int16_t RynEvalSelection(TableHdl table, const void* tokens) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        if (tableRelation(table) == 0) return kBadTable;
        // Evaluated on a copy: the skip markers the evaluation adds need not fit the host's
        // buffer.
        TokenString selection = hostTokens(tokens);
        LoadCursorIntoRelation(table);
        uint16_t error = 0, position = 0;
        bool match = false;
        {
            EvaluationBracket bracket;
            match = EvalSelection(selection, kModeEvaluate, error, position);
            // Done before the error is looked at, so the cursor is loaded again after a failed
            // evaluation too.
            LoadCursorForRead(table);
        }
        if (error != 0) return static_cast<int16_t>(-static_cast<int32_t>(error));
        if (match) return 0;
        // No match returns the position, at least 1, because 0 already means that the record
        // matches.
        return static_cast<int16_t>(std::max<uint16_t>(position, 1));
    });
}

RYN_EXPORT int16_t RynCheckExpression(TableHdl table, const char* text) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        // Lives until the return, so the trial evaluation sees the same relation as the compile.
        RelationSwitch relationSwitch(tableRelation(table));
        TokenString tokens;
        uint32_t mask = 0;
        const int16_t result = compile(text, tokens, mask);
        if (result != 0) return result;
        uint16_t pos = 1, type = 0, depth = 0;
        ValueBuffer value{};
        const int16_t status = Evaluate(tokens, pos, 0, value, type, depth);
        return status > 0 ? static_cast<int16_t>(-status) : int16_t{0};
    });
}

RYN_EXPORT int16_t RynAnalizeExpression(TableHdl table, const char* text, uint16_t* kind,
                                        uint32_t* relations) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        std::string source = TextIn(text);
        const std::size_t first = source.find_first_not_of(' ');
        source = first == std::string::npos
                     ? std::string()
                     : source.substr(first, source.find_last_not_of(' ') - first + 1);
        // 3 is the kind of everything that is neither a single field (1) nor a link path (2), and
        // also the answer when the text does not compile.
        uint16_t k = 3;
        uint32_t mask = 0;
        const uint8_t relation = tableRelation(table);
        const uint8_t before = CurrentTable;
        if (relation != 0) SetCurrentTable(relation);
        bool nameOnly = !source.empty();
        for (const char ch : source) nameOnly = nameOnly && IsNameChar(static_cast<uint8_t>(ch));
        TokenString tokens;
        uint16_t error = 1;
        // A text made only of name characters is first tried with a "$" in front. The limit leaves
        // room for it: 254 characters plus "$" make 255.
        if (nameOnly && source.size() < 255) {
            tokens = "$" + source;
            error = Tokenize(tokens, mask);
        }
        // Also reached directly when the text is no plain name, as error starts at 1. Tokens and
        // mask are set anew because the first attempt may have changed both.
        if (error != 0) {
            tokens = source;
            mask = 0;
            error = Tokenize(tokens, mask);
        }
        if (relation != 0) CurrentTable = before;
        if (relations != nullptr) *relations = mask;
        if (error != 0) {
            if (kind != nullptr) *kind = k;
            return scanFailure();
        }
        const uint8_t b = TokenAt(tokens, 1);
        if (b >= kTokFirstRelation && b <= kTokLastRelation && tokens.size() == 3) {
            // The length test rules out anything behind the path. A count byte of 1 means two
            // groups of three bytes, so the whole string must be 2 + 3 * 2 = 8 bytes.
            k = 1;
        } else if (b == kTokLinkPath && tokens.size() == 2u + 3u * (TokenAt(tokens, 2) + 1u)) {
            k = 2;
        }
        if (kind != nullptr) *kind = k;
        return 0;
    });
}

RYN_EXPORT int16_t RynSolve(TableHdl table, char* result, const void* tokens, uint16_t size,
                            uint16_t decimals) {
    return Guarded<int16_t>(-1,
                            [&] { return solve(table, result, tokens, size, decimals, false); });
}

RYN_EXPORT int16_t RynExecMacro(TableHdl table, char* result, const void* tokens, uint16_t size,
                                uint16_t decimals) {
    return Guarded<int16_t>(-1, [&] { return solve(table, result, tokens, size, decimals, true); });
}

RYN_EXPORT int16_t RynCheckStaticLink(const char* description) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        ParseStaticLink(TextIn(description), true);
        // The parser leaves its outcome in `LinkError`; 0 means the description is valid.
        return static_cast<int16_t>(-LinkError);
    });
}

RYN_EXPORT int16_t RynCheckIndexDescription(uint8_t rltn, const char* description) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        FormulaError.position = 0;
        const int16_t lastBefore = LastErrorNumber;
        // Zeroed so that a number found afterwards comes from this parse. The old one returns only
        // on success; a failure reports the scanner position first, then the error number, then
        // -1.
        LastErrorNumber = 0;
        KeyDef parts{};
        if (ParseIndexDescription(rltn, TextIn(description), parts)) {
            LastErrorNumber = lastBefore;
            return 0;
        }
        if (FormulaError.position != 0) return static_cast<int16_t>(FormulaError.position);
        return LastErrorNumber != 0 ? LastErrorNumber : int16_t{-1};
    });
}

RYN_EXPORT int16_t RynCheckFormat(const char* format) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        TokenString tokens;
        uint32_t mask = 0;
        if (compile(format, tokens, mask) != 0) {
            // Unlike the other compiling exports this one answers with the negated error code, not
            // the position.
            return static_cast<int16_t>(-static_cast<int32_t>(FormulaError.code));
        }
        return static_cast<int16_t>(-static_cast<int32_t>(checkFormat(tokens)));
    });
}

RYN_EXPORT int16_t RynGetFunctionCount(uint16_t tokenClass) {
    return Guarded<int16_t>(
        0, [&] { return CountFunctionsOfClass(static_cast<uint8_t>(tokenClass & 0xFF)); });
}

RYN_EXPORT void RynGetFunctionName(uint16_t tokenClass, uint16_t index, char* buffer,
                                   uint16_t size) {
    GuardedVoid([&] {
        TextOut(buffer, size,
                FunctionNameOfClass(static_cast<uint8_t>(tokenClass & 0xFF),
                                    static_cast<int16_t>(index)));
    });
}
