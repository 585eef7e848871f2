/*
 * Walks a token string from left to right and writes readable formula text, noting where in that
 * text the token at a marked position begins. Lister::run decides by the first byte of each token,
 * lets field and variable look up names, and steps on by the token's length. Accumulators and IN
 * lists are listed by a nested Lister. ReportTokenError passes listing and position to the formula
 * error record, while CompareFormulaTexts goes the other way and tokenizes two texts to compare
 * them.
 */
#include "engine/formula/token_lister.h"

#include "engine/formula/function_tables.h"
#include "engine/formula/procedures.h"
#include "engine/formula/registered_commands.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/text_support.h"
#include "engine/formula/tokenizer.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

namespace {

// Accumulator names are listed as token strings; they may name further accumulators.
constexpr int kMaxListingDepth = 8;

class Lister {
public:
    Lister(const TokenString& tokens, uint16_t mark, int depth)
        : t_(tokens), mark_(mark), depth_(depth) {}

    std::string run(uint16_t from, uint16_t* markPosition);

private:
    // The class checks no length itself, so the limit of 255 characters rests on AppendStr and
    // AppendChar; text added to text_ directly would bypass it.
    void put(std::string_view s) { AppendStr(text_, s); }
    void field(std::size_t p);
    void variable(uint16_t ref, uint8_t token);

    // Held by reference, so the token string must outlive the Lister; here each Lister is a
    // temporary used within a single expression.
    const TokenString& t_;
    uint16_t mark_;
    int depth_;
    std::string text_;
};

void Lister::field(std::size_t p) {
    // The token's first byte is itself the relation number; the field number behind it counts from
    // 1.
    const uint8_t relation = TokenAt(t_, p);
    const uint16_t number = TokenWordAt(t_, p + 1);
    const TableDesc* table = TableOf(relation);
    if (table == nullptr || number < 1 || number > table->fields.size()) {
        put("undef");
        return;
    }
    put("$");
    put(FileBaseNameUpper(table->fileName));
    put(".");
    put(FieldNameOf(*table, number, false));
}

void Lister::variable(uint16_t ref, uint8_t token) {
    const uint16_t index = ResolveVarIndex(ref);
    if (ref > kFrameReference && index > VariableCount) {
        put("undef");
    } else {
        uint16_t type = 0;
        const std::string name = VariableName(ref, type);
        // The index is tested first, so that VariableEntryAt is not asked for the system
        // variables, which start at 513.
        const bool accumulator =
            index <= kMaxVariables && (VariableEntryAt(index).flags & kVarLongRecord) != 0;
        // The depth limit ends the recursion when accumulators name each other; at depth 8 the
        // name is put as it stands.
        if (accumulator && depth_ < kMaxListingDepth) {
            put(Lister(name, 0, depth_ + 1).run(1, nullptr));
        } else {
            put(name);
        }
    }
    if (token == kTokObject) put(".");
}

std::string Lister::run(uint16_t from, uint16_t* markPosition) {
    bool marked = false;
    uint8_t previous = 0;  // the first byte of the token before
    std::size_t p = from;
    const std::size_t length = t_.size();
    while (p <= length) {
        // Tested before the token is listed, so the position is the length of the text in front of
        // it. Nested listers get mark 0, which p never equals because they start at 1.
        if (!marked && p == mark_) {
            if (markPosition != nullptr) *markPosition = static_cast<uint16_t>(text_.size());
            marked = true;
        }
        const uint8_t b = TokenAt(t_, p);
        const std::size_t start = p;
        if (b >= kTokFirstRelation && b <= kTokLastRelation) {
            field(p);
            p += 3;
        } else if (b == kTokAnd) {
            put(",");
            ++p;
        } else if (b == kTokReal) {
            uint8_t six[6] = {};
            for (int i = 0; i < 6; ++i) six[i] = TokenAt(t_, p + 1 + i);
            put(RealToStr10(SixByteRealToDouble(six)));
            p += 7;
        } else if (b == kTokText) {
            const uint8_t n = TokenAt(t_, p + 1);
            // Position p + 2 is offset p + 1 in the string: 41 02 61 62 at p = 1 gives ab and
            // moves p to 5. The clamp keeps substr from throwing when the token is cut off at the
            // end.
            std::string s = t_.substr(std::min(p + 1, length), n);
            ReplaceChar(s, '\t', ' ');
            put("\"");
            put(s);
            put("\"");
            p += 2 + n;
        } else if (b == kTokBracket && previous == kTokIn) {
            // The same byte opens an IN list, which has a length, and an index, which has none;
            // only the token before tells them apart. A mark inside the list is not found here and
            // gives the whole length.
            const uint8_t n = TokenAt(t_, p + 1);
            const TokenString nested = t_.substr(std::min(p + 1, length), n);
            put("[");
            if (depth_ < kMaxListingDepth) put(Lister(nested, 0, depth_ + 1).run(1, nullptr));
            put("]");
            p += 2 + n;
        } else if (b == kTokBracket) {
            put("[");
            ++p;
        } else if (b == kTokWord) {
            put(std::to_string(TokenWordAt(t_, p + 1)));
            p += 3;
        } else if (b == kTokByte) {
            put(std::to_string(TokenAt(t_, p + 1)));
            p += 2;
        } else if (b == kTokRelation) {
            const uint8_t relation = TokenAt(t_, p + 1);
            const TableDesc* table = relation >= 1 ? TableOf(relation) : nullptr;
            put(table != nullptr ? table->directory + table->fileName : std::string("undef"));
            p += 2;
        } else if (b == kTokVariable || b == kTokArray || b == kTokObject) {
            variable(TokenWordAt(t_, p + 1), b);
            p += b == kTokArray ? 4 : 3;
        } else if (b == kTokChoice) {
            put("XVAL ");
            p += 2 + TokenAt(t_, p + 1);
        } else if (b == kTokProcedure) {
            put(ProcedureNameOf(TokenWordAt(t_, p + 1)));
            p += 3;
        } else if (b == kTokRegistered) {
            std::string name;
            if (RegisteredCommandName(TokenWordAt(t_, p + 1), name)) put(name);
            p += 5 + TokenAt(t_, p + 4);
        } else if (b == kTokNested || b == kTokSkip) {
            // Only the two-byte header is skipped, so the nested tokens are listed by this same
            // loop and a mark inside them is still found.
            p += 2;
        } else if (b == kTokAssign) {
            put(":=");
            ++p;
        } else if (b == kTokLinkPath) {
            put(">>");
            p += 2;
        } else if (b == kTokHostCommand || b == kTokHostCommand2) {
            if (const FunctionEntry* e = HostCommandByCode(b, TokenAt(t_, p + 1))) put(e->name);
            p += 2;
        } else if (b >= kTokFirstClass && b <= kTokLastClass) {
            const uint8_t code = TokenAt(t_, p + 1);
            if (const FunctionEntry* e = FunctionByCode(b, code)) {
                put(e->name);
            } else {
                AppendChar(text_, static_cast<char>(code));
            }
            p += 2;
        } else if (const FunctionEntry* e = FunctionByCode(0, b)) {
            const bool comparison = b >= kTokVon && b <= kTokIn;
            if (comparison) put(" ");
            put(e->name);
            put(" ");
            if ((b >= kTokSel && b <= kTokLinkCount) || b == kTokLinkSum) {
                p += 6;  // the relation mask and the length byte
            } else if (b == kTokPrint || b == kTokFields) {
                p += 2;  // the length byte
            } else {
                ++p;
            }
        } else {
            // Bytes without an entry stand for themselves. Each branch moves p by at least one, so
            // the loop ends: C8 05 28 CF 21 29 is passed in steps of 2, 1, 2 and 1.
            AppendChar(text_, static_cast<char>(b));
            ++p;
        }
        previous = TokenAt(t_, start);
    }
    if (!marked && markPosition != nullptr) *markPosition = static_cast<uint16_t>(text_.size());
    return text_;
}

}  // namespace

std::string ListTokens(const TokenString& tokens, uint16_t from, uint16_t mark,
                       uint16_t* markPosition) {
    if (AvailableMemory() < 2000) {
        if (markPosition != nullptr) *markPosition = 0;
        return {};
    }
    return Lister(tokens, mark, 0).run(from, markPosition);
}

void ReportTokenError(uint16_t code, const TokenString& tokens, uint16_t from,
                      uint16_t errorPosition) {
    uint16_t markPosition = 0;
    const std::string listing = ListTokens(tokens, from, errorPosition, &markPosition);
    // The mark counts the characters before the token, the error position starts at 1: after five
    // characters it is 6. When ListTokens gives up for lack of memory, the code is still recorded,
    // with position 1 and an empty text.
    SetFormulaError(code, static_cast<uint16_t>(markPosition + 1), listing);
}

void ReportTokenErrorIfEnabled(uint16_t code, const TokenString& tokens, uint16_t from,
                               uint16_t errorPosition) {
    if (FormulaError.code == 0) ReportTokenError(code, tokens, from, errorPosition);
}

bool CompareFormulaTexts(uint8_t relation, std::string_view text1, std::string_view text2) {
    const uint8_t saved = CurrentTable;
    // The current relation is process state that Tokenize depends on, so it is switched for both
    // calls and then restored. Both texts are tokenized even if the first fails, since equal
    // failures can count as equal.
    CurrentTable = relation;
    std::string a(text1), b(text2);
    uint32_t mask = 0;
    const uint16_t e1 = Tokenize(a, mask);
    const uint16_t e2 = Tokenize(b, mask);
    CurrentTable = saved;
    return e1 == e2 && a == b;
}

}  // namespace vortelle
