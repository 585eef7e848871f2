/*
 * Interprets the token string of a selection by recursive descent, with Evaluate computing the
 * operands, and derives index key ranges from it. EvalSelection first offers evaluation mode to
 * the plans; otherwise condition, andPart, notPart and comparison walk the tokens through the
 * shared selTokens and selPos, and joined writes skip markers into the tokens as it goes. Truth
 * has three values, the third for what cannot be determined yet. ChooseSelectionIndex runs the
 * analysis once per candidate index and keeps the one with the best rating; RestoreSelectionIndex
 * undoes that choice afterwards, with the same relation current.
 */
#include "engine/formula/selections.h"

#include <algorithm>

#include "engine/formula/evaluator.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/selection_plan.h"
#include "engine/formula/text_support.h"
#include "engine/formula/token_lister.h"
#include "engine/storage/datum.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/line_list.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/records.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

// Nonzero while an analysis may set key ranges. After ChooseSelectionIndex it tells whether an
// index was chosen, and thus whether RestoreSelectionIndex has anything to undo.
uint8_t SelectionRangeSwitch = 0;
// How narrow the derived range is: 1 for one bound, 2 for VON, 3 for a text prefix, 4 for an
// equality. A second key part adds its own value, so two equalities make 8.
uint8_t SelectionRating = 0;

namespace {

constexpr uint8_t T = kTruthTrue;
constexpr uint8_t F = kTruthFalse;
constexpr uint8_t U = kTruthUndetermined;

// A token string never grows beyond a short string: without room, no marker is written.
constexpr std::size_t kMaxTokenBytes = 255;
constexpr uint8_t kNoOperator = 0x8B;

// The selection being read; every call of `EvalSelection` saves and restores it.
TokenString* selTokens = nullptr;
// Position of the next token, counted from 1; one past the size means the end.
uint16_t selPos = 1;

// The relation-set positions of a condition part: the base position and the highest one
// any operand read; a true comparison gives (base, highest), any other (highest, base).
struct LevelPair {
    uint16_t first = 0;
    uint16_t second = 0;
};

// The state of one EvalSelection call, handed down by reference through the whole descent. An
// error set anywhere in it ends the loops in joined.
struct Call {
    uint8_t mode = 0;
    bool analysis = false;
    uint16_t level = 0;  // each NOT and each parenthesis adds one
    uint16_t error = 0;
    uint16_t base = 0;
};

// An operand's value is cleared when it is evaluated; one never evaluated keeps type 0 and
// its value is never read.
struct Operand {
    ValueBuffer value;
    uint16_t type = 0;
    uint16_t depth = 0;
    // Positive is an error number, negative means the value could not be determined, and 0 is a
    // proper value.
    int16_t status = 0;
    // Where the operand's tokens begin; comparison looks back at them to recognise a lone field,
    // and inTest to see what kind of list follows.
    uint16_t start = 0;
};

bool atEnd() {
    return selPos > selTokens->size();
}

uint8_t currentToken() {
    return TokenAt(*selTokens, selPos);
}

// In an analysis the value only tells undetermined from determined, so NOT keeps U and makes
// everything else F instead of turning it round.
uint8_t notOf(uint8_t v, bool analysis) {
    if (v == U) return U;
    if (analysis) return F;
    return v == T ? F : T;
}

// Outside an analysis one false part settles an AND even if the other is undetermined, while T
// with U stays U. In an analysis the whole is undetermined only if both parts are.
uint8_t andOf(uint8_t a, uint8_t b, bool analysis) {
    if (analysis) return a == U && b == U ? U : F;
    if (a == F || b == F) return F;
    return a == T && b == T ? T : U;
}

// The mirror of andOf: a true part settles an OR, and F with U stays U. In an analysis a single
// undetermined part is enough.
uint8_t orOf(uint8_t a, uint8_t b, bool analysis) {
    if (analysis) return a == U || b == U ? U : F;
    if (a == T || b == T) return T;
    return a == F && b == F ? F : U;
}

// The first status of a pair that is not 0; an undetermined one gives way to an error.
int16_t mergeConditionStatus(int16_t status, int16_t next) {
    // The earliest status wins, except that an error replaces an undetermined one: -1 then 5 gives
    // 5, 5 then -1 stays 5, and -1 then -2 stays -1.
    return status == 0 || (status < 0 && next > 0) ? next : status;
}

void evaluateOperand(const Call& c, Operand& o) {
    o.value.fill(0);
    o.start = selPos;
    // Evaluate advances a copy, so that a nested EvalSelection, which sets selPos for itself,
    // cannot disturb the position being counted here.
    uint16_t pos = selPos;
    o.status = Evaluate(*selTokens, pos, c.mode, o.value, o.type, o.depth);
    selPos = pos;
}

// A text in key order (the parts around its first "^" swapped).
std::string keyOrderText(const Operand& o) {
    std::string text = ValueText(o.value);
    RotateAtCaret(text);
    return text;
}

// The lines of a memo; only evaluation reads them.
LineList memoLines(const Call& c, uint8_t slot, uint32_t ref) {
    LineList lines;
    // Outside evaluation, without a reference or after a failed read the list is empty. The memo
    // tests then find no match and raise no error.
    if (c.mode == kModeEvaluate && ref != 0 && ReadMemo(slot, ref, lines) != 0) lines = {};
    return lines;
}

bool isOrderOperator(uint8_t op) {
    return op >= kTokLess && op <= kTokGreater;
}

// IN: the right side is ALLES or a '[' list of elements.  0 or an error.
uint16_t inTest(const Call& c, const Operand& left, const std::string& leftText,
                const Operand& right, uint8_t memoSlot, bool& truth, uint16_t& highest,
                int16_t& status) {
    truth = false;
    // The list form is recognised by the first token of the right operand and not by its value
    // type.
    const uint8_t first = TokenAt(*selTokens, right.start);
    if (first == kTokAlles) {
        if (left.type != kValueText) return kErrTypeMismatch;
        truth = AnyTextFieldMatches(CurrentTable, leftText);
        return 0;
    }
    if (first != kTokBracket) return kErrTypeMismatch;
    const bool memo = left.type == kValueMemo;
    // Loaded once before the loop, so that a list with many elements reads the memo only one time.
    const LineList lines = memo ? memoLines(c, memoSlot, ValueReference(left.value)) : LineList{};
    // The value of the right operand is itself a token string, which is evaluated element by
    // element with its own position p.
    const TokenString list = ValueText(right.value);
    uint16_t p = 1;
    while (p <= list.size() && !truth) {
        Operand e;
        e.value.fill(0);
        e.status = Evaluate(list, p, c.mode, e.value, e.type, e.depth);
        if (e.status > 0) return static_cast<uint16_t>(e.status);
        status = mergeConditionStatus(status, e.status);
        highest = std::max(highest, e.depth);
        if (memo) {
            if (e.type != kValueText) return kErrTypeMismatch;
            truth = AnyTextMatches(lines, ValueText(e.value));
        } else if (e.type != left.type) {
            return kErrTypeMismatch;
        } else if (e.type == kValueReal) {
            truth = ValueReal(e.value) == ValueReal(left.value);
        } else {
            const std::string element = ValueText(e.value);
            // Either side may carry the wildcards. An empty text is not used as a pattern; it
            // matches only by plain equality.
            truth = (!element.empty() && MatchWildcard(leftText, element)) || leftText == element ||
                    (!leftText.empty() && MatchWildcard(element, leftText));
        }
        // The elements are separated by the AND token; any other token ends the list.
        if (TokenAt(list, p) != kTokAnd) break;
        ++p;
    }
    return 0;
}

// Key ranges from a comparison of a field of the current relation with values that read
// no relation: on the first key part of the current index the bounds are set, on the second
// (after an equality on the first) they are extended.
void deriveRange(uint16_t field, uint8_t op, const std::string& a, const std::string& b) {
    const uint8_t slot = CurrentTable;
    const TableDesc* t = TableOf(slot);
    const uint8_t* parts = IndexKeyDef(*t->indexes[t->currentIndex]);
    const bool firstPart = KeyPartAt(parts, 0).field == field;
    // The second key part narrows a range only if the first is fixed to one value, hence the
    // rating of exactly 4. Once it has been extended, the rating is higher and further comparisons
    // on that part add nothing.
    const bool secondPart = !firstPart && SelectionRating == 4 &&
                            (t->rangeLow != nullptr || t->rangeHigh != nullptr) &&
                            KeyPartAt(parts, 1).field == field;
    if (!firstPart && !secondPart) return;
    const auto low = [&](const std::string& text) {
        if (firstPart) {
            SetRangeLow(slot, text);
        } else {
            ExtendRangeLow(text);
        }
    };
    const auto high = [&](const std::string& text) {
        if (firstPart) {
            SetRangeHigh(slot, text);
        } else {
            ExtendRangeHigh(text);
        }
    };
    uint8_t rating = 0;
    switch (op) {
        case kTokVon:
            low(a);
            high(b);
            rating = 2;
            break;
        case kTokLess:
        case kTokLessEqual:
            // Both operators give the same bound, so the range alone does not tell "less" from
            // "less or equal"; the two "greater" operators below share theirs too.
            high(a);
            rating = 1;
            break;
        case kTokGreaterEqual:
        case kTokGreater:
            low(a);
            rating = 1;
            break;
        case kTokEqual:
            low(a);
            high(a);
            rating = 4;
            break;
        case kTokLike:
        case kTokSimilar: {
            // LIKE keeps the text before the first wildcard or caret, so "Mei*r" gives "Mei"; a
            // pattern without one is kept whole. SIMILAR relies on the first character only.
            const std::string prefix =
                op == kTokLike ? a.substr(0, a.find_first_of("*?^")) : a.substr(0, 1);
            // A pattern that begins with a wildcard bounds nothing; bounds and rating stay as they
            // were.
            if (prefix.empty()) return;
            low(prefix);
            // The added FF byte puts the upper bound behind the prefix itself: for "Mei" the range
            // runs from "Mei" to "Mei" followed by FF.
            high(prefix + '\xFF');
            rating = 3;
            break;
        }
        default:
            return;
    }
    // A comparison on the first part replaces the rating, one on the second adds to it: an
    // equality and then VON give 4 + 2 = 6.
    SelectionRating = static_cast<uint8_t>(firstPart ? rating : SelectionRating + rating);
}

uint8_t condition(Call& c, LevelPair& pair);

uint8_t comparison(Call& c, LevelPair& pair) {
    uint16_t highest = 0;
    // Every way out passes through here, so the position pair fits the value returned. It takes
    // highest as it is at that moment, which is why highest must be brought up to date first.
    const auto result = [&](uint8_t v) {
        pair = v == T ? LevelPair{c.base, highest} : LevelPair{highest, c.base};
        return v;
    };
    if (atEnd()) return result(U);

    // A field of the current relation directly followed by an operator may give a range.
    uint16_t field = 0;
    // A field takes three bytes, the relation and a two-byte number, so the operator must be the
    // fourth. With a sign or arithmetic in between, the comparison gives no range.
    if (c.analysis && currentToken() != 0 && currentToken() == CurrentTable &&
        std::size_t{selPos} + 3 <= selTokens->size()) {
        const uint8_t op = TokenAt(*selTokens, selPos + 3);
        if (op >= kTokVon && op <= kTokSimilar) field = TokenWordAt(*selTokens, selPos + 1);
    }

    Operand left, right, third;
    evaluateOperand(c, left);
    highest = left.depth;
    int16_t status = left.status;
    // Both globals describe the operand evaluated last. They are saved here because evaluating the
    // right side may overwrite them.
    const bool leftFieldEmpty = EmptyFieldSeen != 0;
    const uint8_t memoSlot = MemoRefSlot;
    if (status > 0) {
        c.error = static_cast<uint16_t>(status);
        return result(U);
    }
    // A length of 3 identifies a field token standing alone, which the test without an operator
    // treats in its own way.
    const uint16_t leftLength = static_cast<uint16_t>(selPos - left.start);

    uint8_t op = 0;
    if (!atEnd() && currentToken() >= kTokVon && currentToken() <= kTokIn) {
        op = currentToken();
        ++selPos;
    } else if (!atEnd() && currentToken() == kNoOperator) {
        ++selPos;
    }
    uint16_t rightDepth = 0;
    if (op != 0) {
        evaluateOperand(c, right);
        status = mergeConditionStatus(status, right.status);
        rightDepth = right.depth;
        // After an error in the lower bound the rest is not read; the status test below then
        // reports that error.
        if (op == kTokVon && right.status <= 0) {
            if (atEnd() || currentToken() != kTokLessEqual) {
                c.error = kErrLogicalOperandMissing;
                return result(U);
            }
            ++selPos;
            evaluateOperand(c, third);
            status = mergeConditionStatus(status, third.status);
            rightDepth = std::max(rightDepth, third.depth);
        }
    }
    highest = std::max(highest, rightDepth);
    if (status > 0) {
        c.error = static_cast<uint16_t>(status);
        return result(U);
    }

    const std::string l = left.type == kValueText ? keyOrderText(left) : std::string();
    // With IN the right value is a token list; swapping its parts around a caret would destroy it,
    // so it is left out here.
    const std::string r =
        right.type == kValueText && op != kTokIn ? keyOrderText(right) : std::string();
    const std::string x = third.type == kValueText ? keyOrderText(third) : std::string();
    bool truth = false;
    uint16_t error = 0;
    if (op == 0) {
        if (left.type == kValueText) {
            truth = !l.empty();
        } else if (left.type == kValueReal) {
            // A lone field with a set byte is true when it is not empty.
            const uint8_t relation = TokenAt(*selTokens, left.start);
            const TableDesc* t =
                leftLength == 3 && relation >= kTokFirstRelation && relation <= kTokLastRelation
                    ? TableOf(relation)
                    : nullptr;
            const uint16_t f = TokenWordAt(*selTokens, left.start + 1);
            if (t != nullptr && f >= 1 && f <= t->fields.size() && t->fields[f - 1].hasSetByte()) {
                // Decided by whether the field is filled in, not by its value, so a stored zero
                // counts as true.
                truth = !leftFieldEmpty;
            } else {
                truth = ValueReal(left.value) != 0.0;
            }
        } else if (left.type == kValueMemo || left.type == kValueBlob) {
            truth = ValueReference(left.value) != 0;
        } else {
            error = kErrLogicalOperandMissing;
        }
    } else if (op == kTokVon) {
        if (left.type == kValueText && right.type == kValueText && third.type == kValueText) {
            truth = CollateCompareExact(r, l) <= 0 && CollateCompareExact(l, x) <= 0;
        } else if (left.type == kValueReal && right.type == kValueReal &&
                   third.type == kValueReal) {
            const double v = ValueReal(left.value);
            truth = ValueReal(right.value) <= v && v <= ValueReal(third.value);
        } else {
            error = kErrTypeMismatch;
        }
    } else if (op == kTokIn) {
        error = inTest(c, left, l, right, memoSlot, truth, highest, status);
        if (c.analysis) {
            // An analysis takes IN as determined whatever its elements gave; errors found in the
            // list are still kept.
            truth = false;
            status = 0;
        }
    } else if (left.type == kValueText && right.type == kValueText) {
        if (isOrderOperator(op)) {
            // The texts are compared in key order, so the result follows the order in which the
            // index holds them.
            const int16_t order = CollateCompareExact(l, r);
            truth = OrderHolds(op, order, 0);
        } else if (op == kTokHas) {
            truth = StrPos(r, l) > 0;
        } else if (op == kTokLike) {
            truth = MatchWildcard(l, r);
        } else if (op == kTokSimilar) {
            truth = PhoneticEqual(l, r);
        } else {
            error = kErrIllegalOperand;
        }
    } else if (left.type == kValueReal && right.type == kValueReal) {
        if (isOrderOperator(op)) {
            truth = OrderHolds(op, ValueReal(left.value), ValueReal(right.value));
        } else {
            error = kErrIllegalOperand;
        }
    } else if (left.type == kValueMemo && right.type == kValueText) {
        if (op == kTokHas || op == kTokLike) {
            const LineList lines = memoLines(c, memoSlot, ValueReference(left.value));
            if (op == kTokLike) {
                truth = AnyTextMatches(lines, r);
            } else {
                truth =
                    std::any_of(lines.lines.begin(), lines.lines.end(),
                                [&r](const TextLine& line) { return StrPos(r, line.text) > 0; });
            }
        } else {
            error = kErrIllegalOperand;
        }
    } else {
        error = kErrTypeMismatch;
    }
    if (error != 0) {
        c.error = error;
        return result(U);
    }
    // Comes after the type checks, so that operands of the wrong type are reported even when their
    // values are still undetermined.
    if (status < 0) return result(U);

    // Key ranges of the current index.
    if (c.analysis && SelectionRangeSwitch != 0 && field != 0 && c.level == 0 && rightDepth == 0 &&
        op != 0) {
        // Reached only at level 0, because under a NOT or inside parentheses the comparison need
        // not bound the whole selection. The right side must read no relation, or its value would
        // change from record to record.
        const TableDesc* t = TableOf(CurrentTable);
        if (t != nullptr && t->accessPath == kPathIndex &&
            IndexReady(CurrentTable, t->currentIndex, false) && field <= t->fields.size()) {
            const uint8_t fieldType = t->fields[field - 1].type;
            const auto keyText = [fieldType](const Operand& o, const std::string& text) {
                // Texts are already in key order; numbers have to be put into the written form of
                // the field's type before they can serve as a key.
                if (o.type == kValueText) return text;
                std::string number;
                FormatKeyValue(fieldType, number, ValueReal(o.value));
                return number;
            };
            // With VON both bounds must be of one type, as they are formatted by the same rule.
            if ((right.type == kValueText || right.type == kValueReal) &&
                (op != kTokVon || third.type == right.type)) {
                deriveRange(field, op, keyText(right, r), op == kTokVon ? keyText(third, x) : "");
            }
        }
    }
    return result(truth ? T : F);
}

uint8_t notPart(Call& c, LevelPair& pair) {
    if (!atEnd() && currentToken() == kTokNot) {
        ++selPos;
        // The level is raised only for the part under the NOT and is put back before the next
        // part, so a later comparison on the top level can still give a range.
        ++c.level;
        const uint8_t v = notPart(c, pair);
        --c.level;
        std::swap(pair.first, pair.second);
        return notOf(v, c.analysis);
    }
    if (!atEnd() && currentToken() == '(') {
        ++selPos;
        ++c.level;
        const uint8_t v = condition(c, pair);
        --c.level;
        // An error found inside the parentheses is kept and not replaced by the missing
        // parenthesis it may have led to.
        if (c.error == 0) {
            if (!atEnd() && currentToken() == ')') {
                ++selPos;
            } else {
                ExpectedChar = ')';
                c.error = kErrExpected;
            }
        }
        return v;
    }
    return comparison(c, pair);
}

using PartReader = uint8_t (*)(Call& c, LevelPair& pair);

// Parts joined by AND or OR, with their skip markers.
uint8_t joined(Call& c, LevelPair& pair, uint8_t op, PartReader part) {
    uint8_t v = part(c, pair);
    while (c.error == 0 && !atEnd() && currentToken() == op) {
        ++selPos;
        // An OR at the top level of an analysis: no index range serves the selection.
        if (op == kTokOr && c.analysis && SelectionRangeSwitch != 0 && c.level == 0 &&
            OpenTableCount > 0) {
            // Bounds derived from the parts before the OR would hide records that only the other
            // side accepts, so they are dropped. Clearing the switch also ends the loop over the
            // indexes in ChooseSelectionIndex.
            FreeTableWorkBuffers(CurrentTable);
            SelectionRangeSwitch = 0;
        }
        bool marked = false;
        uint8_t n = 0;
        if (!atEnd() && currentToken() == kTokSkip) {
            n = TokenAt(*selTokens, selPos + 1);
            selPos = static_cast<uint16_t>(selPos + 2);
            marked = true;
        }
        const uint8_t decided = op == kTokAnd ? F : T;
        // An analysis skips nothing, since it has to see each part. Otherwise a marked part is
        // passed over once the value is F for AND or T for OR.
        if (marked && !c.analysis && v == decided) {
            // Limits the jump to one past the last token, which is the position atEnd expects.
            selPos =
                static_cast<uint16_t>(std::min<std::size_t>(selPos + n, selTokens->size() + 1));
            continue;
        }
        const uint16_t start = selPos;
        LevelPair right;
        const uint8_t w = part(c, right);
        if (op == kTokAnd) {
            v = andOf(v, w, c.analysis);
            pair = {std::min(pair.first, right.first), std::max(pair.first, right.first)};
        } else {
            v = orOf(v, w, c.analysis);
            pair = {std::max(pair.first, right.first), std::min(pair.second, right.second)};
        }
        // The marker is written once the part has been read without error and its length is known.
        // Later runs can then skip the part, and a plan can be built from the tokens.
        if (!marked && c.error == 0 && selTokens->size() + 2 <= kMaxTokenBytes) {
            const char marker[2] = {static_cast<char>(kTokSkip), static_cast<char>(selPos - start)};
            // The two bytes go in front of the part just read. If it began at 5 and reading ended
            // at 12, the length stored is 7 and the position moves on to 14. Markers written
            // inside the part are already counted.
            selTokens->insert(start - 1u, marker, 2);
            selPos = static_cast<uint16_t>(selPos + 2);
        }
    }
    return v;
}

uint8_t andPart(Call& c, LevelPair& pair) {
    return joined(c, pair, kTokAnd, notPart);
}

// OR binds weakest, so its parts are whole AND chains; parentheses come back in here from notPart.
uint8_t condition(Call& c, LevelPair& pair) {
    return joined(c, pair, kTokOr, andPart);
}

}  // namespace

bool EvalSelection(TokenString& tokens, uint8_t mode, uint16_t& error, uint16_t& position) {
    // Only evaluation can be served by a plan. The other modes need the third truth value, which a
    // plan does not have.
    if (bool planned = false;
        mode == kModeEvaluate && EvalPlannedSelection(tokens, planned, position)) {
        error = 0;
        return planned;
    }
    // An operand may itself lead to another EvalSelection; saving the shared reading state lets
    // the outer one continue where it stopped.
    TokenString* const savedTokens = selTokens;
    const uint16_t savedPos = selPos;
    selTokens = &tokens;
    selPos = 1;
    Call c;
    c.mode = mode;
    c.analysis = mode == kSelectionAnalysis;
    c.base = SetPosition(CurrentTable);
    LevelPair pair{c.base, c.base};
    uint8_t v = T;
    if (!tokens.empty()) {
        v = condition(c, pair);
        // A complete condition followed by more tokens is an error, for example a closing
        // parenthesis too many.
        if (c.error == 0 && !atEnd()) c.error = kErrUnknownCharacter;  // tokens left over
    }
    error = c.error;
    position = error == 0 ? pair.first : 0;
    // Reported before selPos is restored, because the position where reading stopped belongs to
    // the message.
    if (error != 0) ReportTokenError(error, tokens, 1, selPos);
    selTokens = savedTokens;
    selPos = savedPos;
    if (tokens.empty()) return true;
    // The meaning of the result depends on the mode: an analysis answers whether the selection is
    // undetermined, a check accepts anything not proven false, and evaluation accepts only what is
    // true.
    if (mode == kSelectionAnalysis) return v == U;
    if (mode == kSelectionCheck) return v != F;
    return v == T;
}

uint16_t AnalyzeSelection(TokenString& tokens, uint8_t mode) {
    // The flag is raised for the length of the call and then put back to its former value, which
    // keeps nested analyses intact.
    const uint8_t saved = SelectionAnalysis;
    SelectionAnalysis = 1;
    uint16_t error = 0, position = 0;
    EvalSelection(tokens, mode, error, position);
    SelectionAnalysis = saved;
    return error;
}

void ChooseSelectionIndex(TokenString& tokens, uint8_t& savedIndex, uint8_t& savedAccess) {
    const uint8_t slot = CurrentTable;
    TableDesc* t = TableOf(slot);
    savedIndex = t != nullptr ? t->currentIndex : 0;
    savedAccess = t != nullptr ? t->accessPath : 0;
    // A relation that already has a range or runs over marks keeps its path. The cleared switch
    // makes the later RestoreSelectionIndex do nothing.
    if (t == nullptr || t->rangeLow != nullptr || t->rangeHigh != nullptr ||
        t->accessPath == kPathMarks) {
        SelectionRangeSwitch = 0;
        return;
    }
    SelectionRangeSwitch = 1;
    int best = -1;
    uint8_t bestRating = 0;
    // If an index is already in use, it is the only candidate; the whole list is tried only when
    // the relation is not read through one.
    uint8_t first = t->currentIndex, last = t->currentIndex;
    if (t->accessPath != kPathIndex || t->currentIndex == 0) {
        // Index 0 takes part only if idIndex is set; otherwise the candidates begin with 1.
        first = t->idIndex != 0 ? 0 : 1;
        last = static_cast<uint8_t>(std::min<uint16_t>(t->indexCount, kMaxIndexes - 1));
    }
    for (int i = first; i <= last && SelectionRangeSwitch != 0; ++i) {
        t->currentIndex = static_cast<uint8_t>(i);
        t->accessPath = kPathIndex;
        // Bounds of the previous candidate must go first, or they would count for this one and
        // could even be extended.
        FreeTableWorkBuffers(slot);
        SelectionRating = 0;
        AnalyzeSelection(tokens, kSelectionAnalysis);
        // Ties keep the earlier index.
        if ((t->rangeLow != nullptr || t->rangeHigh != nullptr) && SelectionRating > bestRating) {
            best = i;
            bestRating = SelectionRating;
        }
    }
    FreeTableWorkBuffers(slot);
    if (best >= 0) {
        t->currentIndex = static_cast<uint8_t>(best);
        t->accessPath = kPathIndex;
        SelectionRating = 0;
        SelectionRangeSwitch = 1;
        // The bounds found in the loop are gone by now, since each pass and the line before this
        // block free them; the analysis is run again to set them for the chosen index.
        AnalyzeSelection(tokens, kSelectionAnalysis);
    } else {
        t->currentIndex = savedIndex;
        t->accessPath = savedAccess;
        SelectionRangeSwitch = 0;
    }
}

void RestoreSelectionIndex(uint8_t savedIndex, uint8_t savedAccess) {
    // Nothing was chosen or it has been undone already, so a second call has no effect.
    if (SelectionRangeSwitch == 0) return;
    if (TableDesc* t = TableOf(CurrentTable); t != nullptr) {
        // The ranges belong to the chosen index and are freed before the former index and access
        // path come back.
        FreeTableWorkBuffers(CurrentTable);
        t->currentIndex = savedIndex;
        t->accessPath = savedAccess;
    }
    SelectionRangeSwitch = 0;
}

void FormatKeyValue(uint8_t fieldType, std::string& text, double value) {
    // The type byte may carry flag bits besides the type itself; they are masked off here, so
    // callers can pass it as it is stored.
    switch (fieldType & kFieldTypeMask) {
        case kFieldJ:
            // The shorter word is padded to four characters, so both keys have the same length.
            text = RealToLongInt(value) != 0 ? "JA  " : "NEIN";
            break;
        case kFieldD:
            text = PackedDateToDateStr(DayNumberToPackedDate(RealToLongInt(value)));
            break;
        case kFieldA:
            text.assign(1, static_cast<char>(RealToLongInt(value)));
            break;
        case kFieldZ:
            text = MinutesToTimeStr(static_cast<uint16_t>(RealToLongInt(value)));
            break;
        default:
            text = RealToStr10(value);
            break;
    }
}

void InitSelections() {
    // Plans are dropped together with the reading state, so that no plan from before the start is
    // matched against tables opened later.
    InitSelectionPlans();
    selTokens = nullptr;
    selPos = 1;
    SelectionRangeSwitch = 0;
    SelectionRating = 0;
}

}  // namespace vortelle
