/*
 * Compiles OEM formula text into a token string in one left-to-right pass, resolving names as it
 * reads them. `Tokenize` calls `ScanFormula`, which runs a `Scanner` over a copy of the text;
 * `Scanner::run` picks a handler by the current and the next character, and the handler appends
 * tokens to `out`, adds relations to `mask` and moves `pos`. IN lists and keyword arguments go
 * through `ScanFormula` again, so scans nest. They share process-wide state (`CurrentTable`,
 * `ChoiceContextDefault`, `InListFlag`, the last choice field), which has to be set before a
 * nested call and put back after it. An error ends the scan and is reported through `FormulaError`
 * and the last-error position.
 */
#include "engine/formula/tokenizer.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/formula/early_init.h"
#include "engine/formula/evaluator.h"
#include "engine/formula/function_tables.h"
#include "engine/formula/procedures.h"
#include "engine/formula/registered_commands.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/text_support.h"
#include "engine/formula/token_string.h"
#include "engine/storage/datum.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

EARLY_INIT FormulaErrorRecord FormulaError;
// A scan takes this as its starting `choice` and goes back to it after trying a name as a choice
// text. `ScanFormula` clears it before returning, so it must be set right before the call it is
// meant for.
uint8_t ChoiceContextDefault = 0;
uint8_t InListFlag = 0;

namespace {

// The choice field read last (an A field): its choice texts compile to their numbers.
uint8_t choiceRelation = 0;
// Kept outside `Scanner` so that the scan of an IN list, which has a scanner of its own, still
// finds the field that stood before IN. Relation and field count only while `choice` is set.
uint16_t choiceField = 0;

constexpr std::size_t kMaxLinkHops = 16;
constexpr std::size_t kMaxNumberRun = 40;

// The link data that binding writes into a link field's descriptor: byte 38 a table slot,
// byte 39 a second slot, byte 40 an index number or the direction of a relation field.
uint8_t linkByte(const FieldDesc& field, std::size_t offset) {
    // Reads the descriptor by raw offset, so a change to the layout of `FieldDesc` that moves
    // bytes 38 to 40 breaks link paths without a compile error.
    return reinterpret_cast<const uint8_t*>(&field)[offset];
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// One tokenization: the state of a call of `ScanFormula`.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text), len_(static_cast<int>(text.size())) {}

    void run();

    TokenOutput out;
    uint32_t mask = 0;
    uint16_t error = 0;
    // 1-based, like the positions in error reports. It can end beyond the text: a "^" as the last
    // character leaves it at the length plus 2.
    int pos = 1;
    uint8_t choice = 0;

private:
    // Positions outside the text read as '\0', so the handlers can look ahead without testing the
    // length first.
    char at(int p) const { return p >= 1 && p <= len_ ? text_[p - 1] : '\0'; }
    uint8_t upAt(int p) const { return UpCaseOem(static_cast<uint8_t>(at(p))); }
    // Only records the error; the caller has to return by itself, and `run` stops before its next
    // step. `ExpectedChar` keeps its old value when no character is given.
    void fail(uint16_t code, char expected = 0) {
        if (expected != 0) ExpectedChar = static_cast<uint8_t>(expected);
        error = code;
    }

    bool width(uint8_t c);
    void literal(uint8_t c);
    void dollar();
    void font();
    void number();
    void name();
    bool registeredCommand(std::string_view name);
    bool objectCommand(std::string_view name);
    bool choiceText(std::string_view name);
    bool variableName(std::string_view name);
    bool procedureName(std::string_view name);
    bool fieldReference(std::string_view name);
    bool relationName(std::string_view name);
    bool anyChoiceText(std::string_view name);
    void noteFieldForChoice(uint8_t relation, uint16_t field);
    void keywordArgument(uint8_t k);
    void nested(const std::string& argument, TokenString& tokens, uint32_t& nestedMask);

    std::string_view text_;
    int len_;
    // Brackets that start before this position lie inside a pair already checked by `run`, which
    // spares a new search for each nested "(".
    int checkedUpTo_ = 0;
    // The relation scope opened by a relation name followed by "(".
    bool scopeOpen_ = false;
    // The position just past the scope's closing bracket. Once `pos` reaches it, `run` puts
    // `scopeSaved_` back into `CurrentTable`.
    int scopeEnd_ = 0;
    uint8_t scopeSaved_ = 0;
};

void Scanner::run() {
    while (pos <= len_ && error == 0) {
        // The order of the tests matters: ":=" has to be tried before ":" as a width, and ".."
        // before the single "." that passes as punctuation.
        const uint8_t c = upAt(pos);
        const uint8_t n = upAt(pos + 1);
        if (c == ':' && n == '=') {
            out.EmitByte(kTokAssign);
            pos += 2;
        } else if ((c == ':' || ((c == 'L' || c == 'R') && n == ' ')) && width(c)) {
            // done
        } else if (c == '.' && n == '.') {
            pos = len_ + 1;  // the rest is a comment
        } else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
            ++pos;
        } else if (c == '<' || c == '>') {
            uint8_t token = c == '<' ? kTokLess : kTokGreater;
            int step = 1;
            if (n == '=') {
                token = c == '<' ? kTokLessEqual : kTokGreaterEqual;
                step = 2;
            } else if ((c == '<' && n == '>') || (c == '>' && n == '<')) {
                token = kTokNotEqual;
                step = 2;
            }
            out.EmitByte(token);
            pos += step;
        } else if (c == '=' || c == '#' || c == '&' || c == '|') {
            out.EmitByte(c == '='   ? kTokEqual
                         : c == '#' ? kTokNotEqual
                         : c == '&' ? kTokAnd
                                    : kTokHas);
            ++pos;
        } else if (c == '?') {
            out.EmitByte(kTokLike);
            if (n == '?') {
                pos += 2;
                out.EmitByte(kTokSel);
                keywordArgument(kTokSel);
            } else {
                ++pos;
            }
        } else if (c == '(') {
            int p = pos;
            const uint16_t e = pos > checkedUpTo_ ? CheckBrackets(text_, p) : 0;
            if (e != 0) {
                pos = p;
                fail(e);
            } else {
                if (pos > checkedUpTo_) checkedUpTo_ = p;
                out.EmitByte('(');
                ++pos;
            }
        } else if (std::strchr("!)*+,-./;\\]_}~", c) != nullptr && c != 0) {
            // These characters are their own tokens. The test for 0 is needed because `strchr`
            // also finds the terminating zero and would let a zero byte in the text pass as
            // punctuation.
            out.EmitByte(c);
            ++pos;
        } else if (c == '^') {
            out.EmitByte(kTokText);
            out.EmitByte(1);
            // Makes a text of length 1 from a control character: "^M" gives 0x4D & 0x1F = 13, a
            // carriage return.
            out.EmitByte(static_cast<uint8_t>(at(pos + 1)) & 0x1F);
            pos += 2;
        } else if (c == '"' || c == '\'' || c == '[' || c == '{') {
            literal(c);
        } else if (c == '$') {
            dollar();
        } else if (c == 0x40) {
            font();
        } else if (isDigit(static_cast<char>(c))) {
            number();
        } else if ((c >= 'A' && c <= 'Z') || (c >= 0x80 && c <= 0xA5)) {
            name();
        } else {
            fail(kErrUnknownCharacter);
        }
        // Tested once per step, after the handler has appended its tokens; a string that just
        // reaches `kTokenStringLimit` already counts as too long.
        if (error == 0 && (out.overflow || out.bytes.size() >= kTokenStringLimit)) {
            fail(kErrExpressionTooComplex);
        }
        // Comes after the step that consumed the closing bracket, so names behind it are looked up
        // in the former relation again. An error closes the scope too.
        if (scopeOpen_ && (error != 0 || pos >= scopeEnd_)) {
            CurrentTable = scopeSaved_;
            scopeOpen_ = false;
        }
    }
}

// ':' n, "L n", "R n" and an optional F: a width.  False for "L" or "R" without a digit,
// which then start a name.
bool Scanner::width(uint8_t c) {
    int p = pos + 1;
    SkipBlanks(text_, p);
    // Without digits ":" still yields a bare `kTokWidth`, while "L " and "R " leave `pos` and
    // `out` untouched so that `run` goes on to `name`.
    if (!isDigit(at(p))) {
        if (c != ':') return false;
        out.EmitByte(kTokWidth);
        pos = p;
        return true;
    }
    out.EmitByte(c == ':' ? kTokWidth : c == 'L' ? kTokLeftForm : kTokRightForm);
    uint16_t value = 0;
    ScanNumber(text_, p, value);
    out.EmitInteger(value);
    SkipBlanks(text_, p);
    // F is the flag only when no name character follows it. ":10F" gives `kTokWidth`, the integer
    // 10 and `kTokFixFlag`; in ":10 FX" the F remains the start of a name.
    if (upAt(p) == 'F' && (p == len_ || !IsNameChar(static_cast<uint8_t>(at(p + 1))))) {
        out.EmitByte(kTokFixFlag);
        ++p;
    }
    pos = p;
    return true;
}

// Quotes, "[" and "{".
void Scanner::literal(uint8_t c) {
    int p = pos;
    if (const uint16_t e = CheckBrackets(text_, p); e != 0) {
        pos = p;
        return fail(e);
    }
    // `CheckBrackets` has moved `p` just past the closing character. For "AB" with its quotes at
    // position 1, `p` is 5, so 5 - 1 - 2 = 2 characters are taken from offset 1.
    const std::string content(text_.substr(static_cast<std::size_t>(pos), p - pos - 2));
    if (c == '"' || c == '\'') {
        out.EmitByte(kTokText);
        out.EmitNameString(content);
        pos = p;
    } else if (c == '[' && out.last() == kTokIn) {
        const uint8_t savedIn = InListFlag;
        // Hands the choice context to the list's own scan, so that choice texts in the list are
        // matched against the field before IN. `ScanFormula` clears the default itself, which is
        // why only `InListFlag` is put back below.
        ChoiceContextDefault = choice;
        InListFlag = 1;
        TokenString tokens = content;
        uint16_t errorPosition = 0, e = 0;
        uint32_t listMask = 0;
        ScanFormula(tokens, errorPosition, listMask, e);
        // Restored before the error is looked at, so that a list that fails to scan does not leave
        // the flag set for later formulas.
        InListFlag = savedIn;
        pos = p;
        if (e != 0) return fail(e);
        out.EmitByte(kTokBracket);
        out.EmitNameString(tokens);
        mask |= listMask;
    } else if (c == '[') {
        // Any other "[" is only announced: its contents are scanned by the same loop, and "]"
        // follows later as punctuation.
        out.EmitByte(kTokBracket);
        ++pos;
    } else {
        uint16_t e = 0;
        // The braces hold a formula that becomes a variable; only the reference to it enters this
        // token string.
        const uint16_t ref = DefineFormulaVariable(content, mask, e);
        pos = p;
        if (e != 0) return fail(e);
        out.EmitTagWord(kTokVariable, ref);
    }
}

// "$" forces a field, a relation or a variable.
void Scanner::dollar() {
    ++pos;
    std::string n;
    ScanName(text_, pos, n);
    // Fields come before relations and variables here, the reverse of `name`, where variables win.
    // Commands, functions and choice texts are not tried, so "$" reaches a field that one of them
    // hides.
    if (n.empty() ||
        (!fieldReference(n) && error == 0 && !relationName(n) && error == 0 && !variableName(n))) {
        if (error == 0) fail(kErrUnknownIdentifier);
    }
}

// The character 0x40 followed by the name of a report font.
void Scanner::font() {
    ++pos;
    std::string n;
    ScanName(text_, pos, n);
    // Number 0 stands for no font, so a missing hook, an empty name and an unknown font all end in
    // the same error.
    const uint16_t number =
        RunnerHooks.FontNumberByName != nullptr && !n.empty() ? RunnerHooks.FontNumberByName(n) : 0;
    if (number == 0) return fail(kErrArrayExpected);
    out.EmitTagWord(kTokFont, number);
}

// Digits, "." and ":": a time, a date or a decimal number.
void Scanner::number() {
    const int start = pos;
    int p = pos;
    int dots = 0, colons = 0;
    while (p <= len_ && (isDigit(at(p)) || at(p) == '.' || at(p) == ':')) {
        dots += at(p) == '.' ? 1 : 0;
        colons += at(p) == ':' ? 1 : 0;
        ++p;
    }
    // A dot that ends the run is given back to `run`. "1.2." is therefore read as the number 1.2,
    // while "1.2.2024" keeps its two dots and is read as a date.
    if (at(p - 1) == '.') {
        --p;
        --dots;
    }
    pos = p;
    const std::string_view run = text_.substr(static_cast<std::size_t>(start - 1), p - start);
    if (run.size() > kMaxNumberRun) return fail(kErrIllegalNumber);
    // A colon decides before the dots are counted. Times become an integer of minutes and dates a
    // real day number, so both can be used in arithmetic and comparisons like numbers.
    if (colons > 0) {
        uint16_t minutes = 0;
        if (TimeStrToMinutes(run, minutes) != 0) return fail(kErrIllegalNumber);
        out.EmitInteger(minutes);
    } else if (dots == 2) {
        PackedDate date = 0;
        if (DateStrToPackedDate(run, date) != 0 || date == 0) return fail(kErrIllegalNumber);
        out.EmitReal(PackedDateToDayNumber(date));
    } else if (dots > 2) {
        fail(kErrIncompleteExpression);
    } else {
        double value = 0;
        ParseReal(run, value);
        // Whole values from 1 to 65535 take the integer token, even when written with decimals:
        // "2.0" gives the integer 2. The rest, 0 and 70000 among them, are emitted as reals.
        if (value >= 1 && value <= 65535 && value == std::trunc(value)) {
            out.EmitInteger(static_cast<uint16_t>(value));
        } else if (!out.EmitReal(value)) {
            fail(kErrIllegalNumber);
        }
    }
}

// A name, resolved in the order of the language.
void Scanner::name() {
    std::string n;
    const int start = pos;
    ScanName(text_, pos, n);
    if (n.empty()) {
        pos = start + 1;
        return fail(kErrUnknownIdentifier);
    }
    // Commands and functions hide variables and fields of the same name. They also return before
    // the choice context is used up, which is how it survives the word IN between a field and its
    // list. The repeated test of `error` is needed because `objectCommand` can answer false after
    // having failed.
    if (registeredCommand(n) || (error == 0 && objectCommand(n)) ||
        (error == 0 && LookupHostCommand(n, out)) || (error == 0 && LookupFunction(n, out))) {
        if (error == 0) keywordArgument(out.last());
        return;
    }
    if (error != 0) return;
    if (choice != 0) {
        const bool hit = choiceText(n);
        // In ordinary text the default is 0, so only the first such name after the field is tried
        // as a choice text. In an IN list after a choice field the default is 1, so later items
        // are tried as well.
        choice = ChoiceContextDefault;
        if (hit) return;
    }
    if (variableName(n) || procedureName(n) || fieldReference(n)) return;
    if (error != 0) return;
    if (relationName(n) || error != 0 || anyChoiceText(n)) return;
    if (CollateCompare(n, "JA") == 0) return out.EmitInteger(1);
    if (CollateCompare(n, "NEIN") == 0) return out.EmitInteger(0);
    fail(kErrUnknownIdentifier);
}

bool Scanner::registeredCommand(std::string_view n) {
    std::string letters;
    uint16_t count = 0;
    uint8_t tokenClass = 0, code = 0;
    if (!FindRegisteredCommand(n, letters, count, tokenClass, code)) return false;
    // The code is held in one byte here, so commands whose codes agree modulo 256, such as 1 and
    // 257, could not be told apart.
    out.EmitTagWord(kTokRegistered, code);
    out.EmitByte(static_cast<uint8_t>(count));
    out.EmitNameString(letters);
    return true;
}

// A variable name, a dot and a command: a command applied to an OBJECT variable.
bool Scanner::objectCommand(std::string_view n) {
    const std::size_t dot = n.find('.');
    if (dot == std::string_view::npos) return false;
    const uint16_t ref = FindVariable(n.substr(0, dot));
    if (ref == 0) return false;
    const VariableRec* rec = VariableRecord(ResolveVarIndex(ref));
    // Once the part before the dot names a variable, it has to be an OBJECT variable. Any other
    // type ends the scan with an error, and the name is not tried as a field path any more.
    if (rec == nullptr || rec->valueType != kValueObject) {
        fail(kErrTypeMismatch);
        return false;
    }
    const std::string_view command = n.substr(dot + 1);
    // `kTokObject` is written before the command is known, so the output is copied first and put
    // back when no command matches; the whole name then goes on to the later lookups.
    TokenOutput saved = out;
    out.EmitTagWord(kTokObject, ref);
    if (registeredCommand(command) || LookupHostCommand(command, out)) return true;
    out = saved;
    return false;
}

bool Scanner::choiceText(std::string_view n) {
    const TableDesc* t = TableOf(choiceRelation);
    if (t == nullptr || choiceField < 1 || choiceField > t->fields.size()) return false;
    const uint16_t index = ChoiceItemIndex(*t, choiceField, n);
    // Index 0 means that the text is not among the field's choices; `name` then tries it as a
    // variable, a procedure or a field.
    if (index == 0) return false;
    out.EmitInteger(index);
    return true;
}

bool Scanner::variableName(std::string_view n) {
    const uint16_t ref = FindVariable(n);
    if (ref == 0) return false;
    const uint16_t index = ResolveVarIndex(ref);
    const VariableRec* rec = VariableRecord(index);
    // The token stores the reference as found, while flags and record are reached through the
    // resolved index, which must be within `kMaxVariables` before the entry is read. An array
    // token also carries its number of dimensions, 1 when there is no record.
    if (index <= kMaxVariables && (VariableEntryAt(index).flags & kVarArray) != 0) {
        out.EmitTagWord(kTokArray, ref);
        out.EmitByte(rec != nullptr ? rec->dims.count : 1);
    } else {
        out.EmitTagWord(kTokVariable, ref);
    }
    // A formula variable stands for an expression, and the relations stored with it in `extra`
    // count as read by this formula too.
    if (rec != nullptr && rec->valueType == kValueFormula) mask |= rec->extra;
    return true;
}

bool Scanner::procedureName(std::string_view n) {
    const uint16_t p = FindProcedure(n);
    if (p == 0) return false;
    out.EmitTagWord(kTokProcedure, p);
    return true;
}

void Scanner::noteFieldForChoice(uint8_t relation, uint16_t field) {
    // The relation joins the mask for any field; the choice context is set for an A field and
    // dropped for other types, so a stale choice field is not used after them.
    BitInclude(mask, relation);
    const TableDesc* t = TableOf(relation);
    if (t != nullptr && field >= 1 && field <= t->fields.size() &&
        t->fields[field - 1].fieldType() == kFieldA) {
        choiceRelation = relation;
        choiceField = field;
        choice = 1;
    } else {
        choice = 0;
    }
}

bool Scanner::fieldReference(std::string_view n) {
    if (OpenTableCount == 0) return false;
    const std::size_t dot = n.find('.');
    if (dot == std::string_view::npos) {
        // The current relation wins. Otherwise the open relations in `RelationSetMask` are
        // searched by ascending number, and the first one with a field of that name is taken.
        uint8_t relation = CurrentTable;
        uint16_t field = relation != 0 ? FieldNoOf(relation, n) : 0;
        for (uint8_t r = 1; field == 0 && r <= OpenTableCount; ++r) {
            if (BitIn(RelationSetMask, r)) {
                field = FieldNoOf(r, n);
                relation = r;
            }
        }
        if (field == 0) return false;
        out.EmitTagWord(relation, field);
        noteFieldForChoice(relation, field);
        return true;
    }

    // A path: optionally a relation name first (at most 8 characters), then fields.
    uint8_t relation = CurrentTable;
    std::string_view rest = n;
    // `dot` is the length of the prefix, so this admits up to 8 characters. A field of the current
    // relation wins over a relation of the same name, and then the prefix stays in `rest` as the
    // first segment.
    if (dot + 1 <= 9) {
        const std::string_view prefix = n.substr(0, dot);
        const bool isField =
            CurrentTable != 0 && FindFieldByName(CurrentTable, FieldHashKey(prefix)) != 0;
        if (!isField) {
            relation = FindOpenTable(prefix);
            if (relation == 0) return false;
            rest = n.substr(dot + 1);
        }
    }
    struct Hop {
        uint8_t relation;
        uint16_t field;
    };
    std::vector<Hop> hops;
    while (true) {
        const std::size_t next = rest.find('.');
        const std::string_view segment = rest.substr(0, next);
        const bool last = next == std::string_view::npos;
        const TableDesc* t = TableOf(relation);
        const uint16_t field = t != nullptr ? FieldNoOf(relation, segment) : 0;
        if (field == 0) return false;
        const FieldDesc& d = t->fields[field - 1];
        if (d.fieldType() == kFieldL) {
            hops.push_back({relation, field});
            if (!last) {
                // An L field at the end of the path stands for itself; only with a further segment
                // does the walk move on to the relation it links to.
                relation = linkByte(d, 38);
                if (relation == 0) return false;
                BitInclude(TokenizerLinkMask, relation);
            }
        } else if (d.fieldType() == kFieldR) {
            const uint8_t linkRelation = linkByte(d, 38);
            const uint8_t target = linkByte(d, 39);
            if (!hops.empty() || linkRelation == 0 || target == 0) return false;
            // A relation field can only start a path. Its hop is not the field itself but a field
            // of the link table: field 2 when byte 40 is 1, otherwise field 1. The walk then
            // continues in the far relation.
            hops.push_back({linkRelation, static_cast<uint16_t>(linkByte(d, 40) == 1 ? 2 : 1)});
            relation = target;
            BitInclude(TokenizerLinkMask, relation);
        } else if (!last) {
            return false;
        } else {
            hops.push_back({relation, field});
        }
        if (hops.size() > kMaxLinkHops) {
            fail(kErrExpressionTooComplex);
            // Answers true although it failed, so that the callers stop looking for another
            // meaning of the name.
            return true;
        }
        if (last) break;
        rest = rest.substr(next + 1);
    }
    // A single hop is a plain field, tagged with its relation number. A path stores the number of
    // links and then its hops: if CUSTOMER is field 3 of relation 1 and links to relation 2, where
    // NAME is field 2, "CUSTOMER.NAME" gives `kTokLinkPath`, 1, (1, 3), (2, 2).
    if (hops.size() == 1) {
        out.EmitTagWord(hops[0].relation, hops[0].field);
    } else {
        out.EmitByte(kTokLinkPath);
        out.EmitByte(static_cast<uint8_t>(hops.size() - 1));
        for (const Hop& hop : hops) out.EmitTagWord(hop.relation, hop.field);
    }
    // Only the relation of the first hop enters `mask`; the relations reached through links are
    // reported in `TokenizerLinkMask`.
    noteFieldForChoice(hops[0].relation, hops[0].field);
    return true;
}

bool Scanner::relationName(std::string_view n) {
    const uint8_t relation = FindOpenTable(n);
    if (relation == 0) return false;
    out.EmitByte(kTokRelation);
    out.EmitByte(relation);
    BitInclude(mask, relation);
    // The bracket must follow the name directly to open a scope. `pos` stays on it, so `run` emits
    // the "(" as usual, and unqualified fields up to the matching ")" are looked up in this
    // relation first.
    if (at(pos) == '(') {
        int p = pos;
        if (const uint16_t e = CheckBrackets(text_, p); e != 0) {
            pos = p;
            fail(e);
            return true;
        }
        scopeOpen_ = true;
        scopeEnd_ = p;
        scopeSaved_ = CurrentTable;
        CurrentTable = relation;
    }
    return true;
}

// A bare choice text of any A field stands for the condition "field = item".
bool Scanner::anyChoiceText(std::string_view n) {
    for (uint8_t r = 1; r <= OpenTableCount; ++r) {
        const TableDesc* t = TableOf(r);
        if (t == nullptr) continue;
        for (uint16_t f = 1; f <= t->fields.size(); ++f) {
            const FieldDesc& d = t->fields[f - 1];
            if (d.type != kFieldA || !d.takesBytes()) continue;
            const uint16_t index = ChoiceItemIndex(*t, f, n);
            if (index == 0) continue;
            const uint8_t last = out.last();
            // After an arithmetic operator or in an IN list a value is wanted, so only the number
            // is emitted. Elsewhere, a text that is item 2 of field 4 in relation 1 gives (1, 4),
            // `kTokEqual` and 2. The first field with a matching item wins.
            if (InListFlag == 0 && last != '+' && last != '-' && last != '*' && last != '/') {
                out.EmitTagWord(r, f);
                out.EmitByte(kTokEqual);
            }
            out.EmitInteger(index);
            BitInclude(mask, r);
            return true;
        }
    }
    return false;
}

void Scanner::nested(const std::string& argument, TokenString& tokens, uint32_t& nestedMask) {
    // The argument's mask is kept apart from `mask` because some keywords store it with the
    // argument and others add it to the formula's. The outer `pos` already stands behind the
    // bracket, so the error finally reported has that position, not the one inside the argument.
    tokens = argument;
    uint16_t errorPosition = 0, e = 0;
    nestedMask = 0;
    ScanFormula(tokens, errorPosition, nestedMask, e);
    if (e != 0) fail(e);
}

// The parenthesised argument of a keyword with a structure of its own.
void Scanner::keywordArgument(uint8_t k) {
    if (k == kTokAlles) {
        if (CurrentTable != 0) BitInclude(mask, CurrentTable);
        return;
    }
    if (!(k == kTokPrint || k == kTokChoice || (k >= kTokNLoop && k <= kTokLinkSum) ||
          (k >= kTokFirstStat && k <= kTokFields))) {
        return;
    }
    uint8_t level = 0;
    // The first five statistics tokens accept a level in square brackets before the argument;
    // without one the level is 0.
    if (k >= kTokFirstStat && k <= kTokFirstStat + 4) {
        int p = pos;
        SkipBlanks(text_, p);
        if (at(p) == '[') {
            ++p;
            uint16_t value = 0;
            ScanNumber(text_, p, value);
            level = static_cast<uint8_t>(value);
            if (at(p) != ']') {
                pos = p;
                return fail(kErrExpected, ']');
            }
            pos = p + 1;
        }
    }
    SkipBlanks(text_, pos);
    if (at(pos) != '(') return fail(kErrExpected, '(');
    const int open = pos;
    int p = pos;
    if (const uint16_t e = CheckBrackets(text_, p); e != 0) {
        pos = p;
        return fail(e);
    }
    std::string argument(text_.substr(static_cast<std::size_t>(open), p - open - 2));
    pos = p;

    bool macroLoaded = false;
    if (k == kTokExecMacro) {
        int q = 1;
        std::string macro;
        ScanPathToken(argument, q, macro);
        // The macro's program is loaded before the argument is tokenized and stays loaded until
        // the end of this method.
        if (RunnerHooks.LoadMacroProgram == nullptr || !RunnerHooks.LoadMacroProgram(macro))
            return fail(kErrModuleNotFound);
        macroLoaded = true;
        out.EmitByte('(');
        out.EmitByte(kTokText);
        out.EmitNameString(macro);
        // `q` is the 1-based position behind the path. The path has been emitted as a text, so it
        // is cut off and only the remainder is tokenized.
        argument.erase(0, static_cast<std::size_t>(q - 1));
    }
    TokenString tokens;
    uint32_t argumentMask = 0;
    nested(argument, tokens, argumentMask);
    if (error == 0) {
        if ((k >= kTokSel && k <= kTokLinkCount) || k == kTokLinkSum) {
            // The mask is stored with the argument and not added to `mask`: relations read only
            // inside the argument do not count as read by the formula around it.
            out.EmitDword(argumentMask);
            out.EmitNameString(tokens);
            // An S right behind the bracket is a flag, unless further name characters make it the
            // start of a name.
            if (upAt(pos) == 'S' &&
                (pos == len_ || !IsNameChar(static_cast<uint8_t>(at(pos + 1))))) {
                out.EmitByte(kTokGroupFlag);
                ++pos;
            }
        } else if (k >= kTokFirstStat && k <= kTokLastStat) {
            // When the argument starts with a variable that has a long record, as accumulators do,
            // its tokens name no relation, so the mask is taken from that variable's record.
            if (tokens.size() >= 3 && static_cast<uint8_t>(tokens[0]) == kTokVariable) {
                const uint16_t index = ResolveVarIndex(TokenWordAt(tokens, 2));
                const VariableRec* rec = VariableRecord(index);
                if (rec != nullptr && index <= kMaxVariables &&
                    (VariableEntryAt(index).flags & kVarLongRecord) != 0) {
                    argumentMask = rec->extra | 1;
                }
            }
            // The accumulator is a hidden variable named after the call.
            std::string accumulator(1, static_cast<char>(k));
            accumulator.push_back(static_cast<char>(level));
            accumulator += tokens;
            // Takes back the keyword byte emitted before this call, because the whole call
            // compiles to a variable reference.
            out.bytes.pop_back();
            // The name consists of the keyword byte, the level and the argument's tokens. Calls
            // that compile alike at the same level therefore share one accumulator, while another
            // level gets its own.
            uint16_t ref = FindVariable(accumulator);
            if (ref == 0) {
                if (VariableCount >= kMaxVariables) return fail(kErrTooManyVariables);
                VariableDeclaration d;
                d.name = accumulator;
                d.longRecord = true;
                d.valueType = static_cast<uint8_t>(kValueReal);
                d.extra = argumentMask;
                ref = LocalVarRef(NewVariable(d));
            }
            out.EmitTagWord(kTokVariable, ref);
        } else if (k == kTokExecMacro) {
            out.EmitBytes(tokens);
            out.EmitByte(')');
        } else if (k == kTokPrint || k == kTokFields) {
            out.EmitNameString(tokens);
            mask |= argumentMask;
        } else if (k == kTokChoice || k == kTokNLoop) {
            mask |= argumentMask;
            // The argument is evaluated once at compile time, so a faulty one fails here. For
            // `kTokChoice` the resulting text is stored ahead of the tokens; for `kTokNLoop` the
            // result serves only as a check.
            TokenString probe(1, static_cast<char>(k == kTokChoice ? kTokChoiceTable : kTokNLoop));
            probe += tokens;
            uint16_t p1 = 1, type = 0, depth = 0;
            ValueBuffer table = {};
            const int16_t status = Evaluate(probe, p1, 0, table, type, depth);
            if (status > 0) {
                fail(static_cast<uint16_t>(status));
            } else if (k == kTokChoice) {
                out.EmitNameString(ValueText(table));
                out.EmitBytes(tokens);
                out.EmitByte(0);
            } else {
                out.EmitByte(kTokNested);
                out.EmitNameString(tokens);
                out.EmitByte(0);
            }
        }
    }
    // Reached after a failed argument as well, so a loaded macro program is released on both
    // paths.
    if (macroLoaded && RunnerHooks.UnloadMacroProgram != nullptr) RunnerHooks.UnloadMacroProgram();
}

}  // namespace

void ScanFormula(std::string& text, uint16_t& errorPosition, uint32_t& mask, uint16_t& error) {
    const uint8_t savedRelation = CurrentTable;
    // The scanner holds a view of this copy, which has to outlive it; `text` is free to be
    // overwritten with the tokens, and the error report still has the original wording.
    const std::string source = text;
    SetFormulaError(0, 0, {});
    Scanner scanner(source);
    scanner.choice = ChoiceContextDefault;
    scanner.run();
    if (scanner.error != 0) {
        ScannerError(scanner.error, source, static_cast<uint16_t>(scanner.pos));
    }
    text = scanner.out.bytes;
    // Ends the context given for this one call, so that the next formula does not start out
    // looking for choice texts.
    ChoiceContextDefault = 0;
    errorPosition = static_cast<uint16_t>(scanner.pos);
    mask = scanner.mask;
    error = scanner.error;
    // Undoes a relation scope that was still open when the scan ended.
    CurrentTable = savedRelation;
}

uint16_t Tokenize(std::string& text, uint32_t& mask) {
    uint16_t errorPosition = 0, error = 0;
    ScanFormula(text, errorPosition, mask, error);
    return error;
}

void SetFormulaError(uint16_t code, uint16_t position, std::string_view text) {
    // Keeps at most 255 characters, so `position` can point beyond the stored text of a longer
    // formula.
    FormulaError.text.assign(text.substr(0, std::min<std::size_t>(text.size(), 255)));
    ReplaceChar(FormulaError.text, '\t', ' ');
    FormulaError.code = code;
    FormulaError.expected = ExpectedChar;
    FormulaError.position = position;
    LastErrorPosition = position;
    // Code 0 only resets the record, as `ScanFormula` does at its start; an engine error raised
    // earlier is left as it is.
    if (code != 0) SetEngineError(code);
}

void ScannerError(uint16_t code, std::string_view text, uint16_t position) {
    SetFormulaError(code, position, text);
    // Errors found at the end have a position past the text. With 5 characters and an error at 6,
    // `FormulaError.position` stays 6 while `LastErrorPosition` becomes 5.
    LastErrorPosition = static_cast<uint16_t>(std::min<std::size_t>(position, text.size()));
    SetErrorVariable(code > 65534 ? 0 : code);
}

}  // namespace vortelle
