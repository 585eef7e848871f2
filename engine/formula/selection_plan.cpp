/*
 * Reads the token string of a selection into a tree of comparisons joined by NOT, AND and OR, and
 * decides that tree directly against the record buffers of the open relations.
 * EvalPlannedSelection finds a cached plan by its token bytes and current table, or has planFor
 * read a new one with PlanReader; PlanRun then walks the nodes from the root. planFits has to
 * succeed just before each run, because it also fills the buffer pointers and set positions the
 * run reads. Selections that cannot be planned stay in the cache as unusable, so a scan does not
 * read them again for each record. The slots and the two slot indexes are state shared by all
 * calls.
 */
#include "engine/formula/selection_plan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/formula/evaluator.h"
#include "engine/formula/text_support.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/datum.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

// Zero makes EvalPlannedSelection return false before it looks at the cache; plans already built
// stay there and serve again once the switch is back on.
uint8_t SelectionPlanSwitch = 1;

namespace {

// A token string never grows beyond this: without room, no skip marker is written.
constexpr std::size_t kPlanTokenRoom = 255;
// Accepted after an operand and passed over: the comparison keeps operator 0 and is decided as a
// lone operand.
constexpr uint8_t kPlanNoOperator = 0x8B;
// The slots are overwritten in turn, so a fifth selection displaces the one that was read first.
constexpr std::size_t kPlanSlots = 4;
constexpr std::size_t kPlanRelations = 8;  // relations one plan may read

// One operand: a constant (number or text in key order) or a field of a relation.
struct PlanOperand {
    bool text = false;
    bool field = false;
    bool negate = false;      // an odd number of minus signs in front of a number
    bool plainField = false;  // the field token alone (a lone field tests its set byte)
    // The slot number as it stands in the tokens; relationIndex is the position in the plan's own
    // list, which is what the run uses to find the buffer.
    uint8_t relation = 0;
    uint8_t relationIndex = 0;  // in the plan's relations
    uint8_t fieldType = 0;
    uint16_t fieldNumber = 0;
    uint32_t offset = 0;
    uint16_t size = 0;       // stored bytes (0 when the field takes none)
    uint16_t valueSize = 0;  // without the set byte
    // Copied to FieldSetByteFlag when this is the last operand; it stays 0 for type L even if the
    // field has a set byte, which loneSetByte still records.
    uint8_t setByteFlag = 0;
    bool loneSetByte = false;
    // The signs in front of a constant are already applied here, whereas those of a field wait in
    // negate until its value is read.
    double number = 0.0;
    std::string constant;  // a text constant in key order
};

// The tested value is operands[0]. With VON the lower bound is operands[1] and the upper one
// operands[2]; otherwise operands[1] is the right side.
struct PlanComparison {
    uint8_t op = 0;  // 0: a lone operand
    uint8_t count = 1;
    bool fieldOrderConstant = false;  // a number field, an order operator and a number
    PlanOperand operands[3];
};

enum class PlanNodeKind : uint8_t { Compare, Not, And, Or };

// Nodes refer to each other by index into Plan::nodes, and children are added before their parent.
// Parentheses leave no node of their own, since the tree already holds the grouping.
struct PlanNode {
    PlanNodeKind kind = PlanNodeKind::Compare;
    uint16_t index = 0;                            // the comparison, or the child of a NOT
    std::vector<std::pair<uint16_t, bool>> parts;  // joined parts: node, skip marker present
};

// What a plan read of the fields of a relation (up to the last field it reads): size,
// width and type, which give every offset and conversion.
using PlanFieldShape = std::array<uint8_t, 3>;
// The shapes cover the fields from the first up to the highest one read, because an offset depends
// on the fields before it. Changes behind that field leave the plan valid.
struct PlanRelation {
    uint8_t slot = 0;
    std::vector<PlanFieldShape> fields;
};

// The order size, width, type is relied on by sameShapes, which compares the three by index.
PlanFieldShape shapeOf(const FieldDesc& d) {
    return {d.sizeMinus1, d.width, d.type};
}

inline bool sameShapes(const std::vector<FieldDesc>& fields,
                       const std::vector<PlanFieldShape>& shapes) {
    // More fields than the plan noted are fine; fewer mean that a field it reads is gone.
    if (fields.size() < shapes.size()) return false;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const FieldDesc& d = fields[i];
        const PlanFieldShape& shape = shapes[i];
        if (d.sizeMinus1 != shape[0] || d.width != shape[1] || d.type != shape[2]) return false;
    }
    return true;
}

struct Plan {
    TokenString tokens;
    // Part of the cache key beside the tokens: the same tokens under another current relation
    // would be decided with another base position.
    uint8_t currentTable = 0;
    bool usable = false;
    // Of a selection that could not be planned: what might change that.
    uint8_t openCount = 0;
    // Compared with the current table's pointer before it is followed, so a pointer to a table
    // that has since gone is not read through.
    const TableDesc* table = nullptr;
    std::size_t fieldCount = 0;

    std::vector<PlanRelation> relations;
    std::vector<PlanNode> nodes;
    std::vector<PlanComparison> comparisons;
    uint16_t root = 0;
    int nesting = 1;  // operand levels the interpreter would enter
};

// Built on first use: the engine starts (and clears the plans) while the libraries' statics
// are still being constructed, in an order no file can rely on.
std::array<Plan, kPlanSlots>& Plans() {
    static std::array<Plan, kPlanSlots> plans;
    return plans;
}
// The slot the next new plan overwrites; it moves on by one and wraps, whichever slot was used
// last.
std::size_t nextPlanSlot = 0;
std::size_t lastPlanSlot = 0;

// ---- Reading the tokens -------------------------------------------------------------------

class PlanReader {
public:
    // A recursive descent from the weakest binding to the strongest: OR, AND, NOT or parentheses,
    // comparison, operand. The reader keeps references only, so tokens and plan must outlive it.
    PlanReader(const TokenString& tokens, Plan& plan) : tokens_(tokens), plan_(plan) {}

    bool read() {
        const int root = condition();
        // Tokens left over, such as a stray closing parenthesis, refuse the plan, so that the
        // interpreter can report the error.
        if (!ok_ || !atEnd()) return false;
        plan_.root = static_cast<uint16_t>(root);
        return true;
    }

private:
    // Positions count from 1: with five token bytes, position 5 still has a token and 6 is the
    // end.
    bool atEnd() const { return pos_ > tokens_.size(); }
    uint8_t current() const { return TokenAt(tokens_, pos_); }
    // The failure sticks in ok_. The 0 returned looks like a valid node index, so callers test ok_
    // before they use the result.
    int fail() {
        ok_ = false;
        return 0;
    }
    int add(PlanNode node) {
        plan_.nodes.push_back(std::move(node));
        return static_cast<int>(plan_.nodes.size() - 1);
    }

    int condition() { return joined(kTokOr); }

    // This is where precedence comes from: the parts of an OR are whole AND chains, the parts of
    // an AND are NOT parts.
    int part(uint8_t op) { return op == kTokOr ? joined(kTokAnd) : notPart(); }

    int joined(uint8_t op) {
        const int first = part(op);
        if (!ok_) return 0;
        PlanNode node;
        node.kind = op == kTokOr ? PlanNodeKind::Or : PlanNodeKind::And;
        // The first part has no marker, as there is nothing before it that could decide the chain;
        // PlanRun therefore starts looking at markers with the second part.
        node.parts.emplace_back(static_cast<uint16_t>(first), false);
        while (!atEnd() && current() == op) {
            ++pos_;
            bool marked = false;
            uint8_t length = 0;
            if (!atEnd() && current() == kTokSkip) {
                // A marker is two bytes, the skip token and the length of the part behind it; one
                // cut off before its length is refused.
                if (pos_ + 1 > tokens_.size()) return fail();
                length = TokenAt(tokens_, pos_ + 1);
                pos_ += 2;
                marked = true;
            } else if (tokens_.size() + 2 <= kPlanTokenRoom) {
                // With 253 token bytes a marker still fits (253 + 2 = 255), so the tokens would
                // change and the plan's copy would no longer match. From 254 on the unmarked form
                // is final and can be planned.
                return fail();  // the interpreter still writes the marker here
            }
            const std::size_t start = pos_;
            const int next = part(op);
            // The interpreter jumps by the stored length while the plan jumps by node. Both agree
            // only if the part read here is exactly that long.
            if (!ok_ || (marked && pos_ - start != length)) return fail();
            node.parts.emplace_back(static_cast<uint16_t>(next), marked);
        }
        // A chain of one part needs no node of its own, which keeps the tree flat for a single
        // comparison.
        if (node.parts.size() == 1) return first;
        return add(std::move(node));
    }

    int notPart() {
        if (!atEnd() && current() == kTokNot) {
            ++pos_;
            // NOT calls itself, so several in a row become nested nodes, each of which swaps the
            // position pair once more at run time.
            const int child = notPart();
            if (!ok_) return 0;
            PlanNode node;
            node.kind = PlanNodeKind::Not;
            node.index = static_cast<uint16_t>(child);
            return add(std::move(node));
        }
        if (!atEnd() && current() == '(') {
            ++pos_;
            const int inner = condition();
            if (!ok_ || atEnd() || current() != ')') return fail();
            ++pos_;
            return inner;
        }
        return comparison();
    }

    // Reads the operand, the operator and what the operator requires, then adds both the
    // comparison and a node of the default kind Compare that points to it.
    int comparison() {
        if (atEnd()) return fail();
        PlanComparison c;
        if (!operand(c.operands[0])) return fail();
        if (!atEnd() && current() >= kTokVon && current() <= kTokIn) {
            c.op = current();
            ++pos_;
        } else if (!atEnd() && current() == kPlanNoOperator) {
            ++pos_;
        }
        if (c.op != 0) {
            c.count = 2;
            if (!operand(c.operands[1])) return fail();
            if (c.op == kTokVon) {
                // VON expects its bounds with a less-or-equal token between them; without it the
                // interpreter has an error to report.
                if (atEnd() || current() != kTokLessEqual) return fail();
                ++pos_;
                c.count = 3;
                if (!operand(c.operands[2])) return fail();
            }
        }
        if (!typesFit(c)) return fail();
        // Marks a number field on the left, one of the six order operators and a constant on the
        // right. typesFit has already ensured that this constant is a number. With the constant on
        // the left, the general path is taken.
        c.fieldOrderConstant = c.count == 2 && !c.operands[0].text && c.operands[0].field &&
                               !c.operands[1].field && c.op >= kTokLess && c.op <= kTokGreater;
        plan_.comparisons.push_back(std::move(c));
        PlanNode node;
        node.index = static_cast<uint16_t>(plan_.comparisons.size() - 1);
        return add(std::move(node));
    }

    // All operands must be of the same kind, text or number, and the operator must accept that
    // kind. A refusal here decides nothing about the selection; it only hands it to the
    // interpreter.
    static bool typesFit(const PlanComparison& c) {
        const bool text = c.operands[0].text;
        for (int i = 1; i < c.count; ++i) {
            if (c.operands[i].text != text) return false;
        }
        switch (c.op) {
            case 0:
            case kTokVon:
                return true;
            case kTokLess:
            case kTokLessEqual:
            case kTokEqual:
            case kTokNotEqual:
            case kTokGreaterEqual:
            case kTokGreater:
                return true;
            case kTokHas:
            case kTokLike:
            case kTokSimilar:
                return text;
            default:
                return false;  // IN and the unknown operator
        }
    }

    // [signs] field | number | text, and nothing that would continue the expression.
    bool operand(PlanOperand& o) {
        int signs = 0;
        bool negate = false;
        while (!atEnd() && (current() == '+' || current() == '-')) {
            // Each minus toggles the sign: two of them cancel out, while a minus and a plus in any
            // order negate.
            negate ^= current() == '-';
            ++signs;
            ++pos_;
        }
        // Each sign counts as one more operand level, so two signs give 3. The plan keeps the
        // largest count for the test with FactorRoomLeft.
        plan_.nesting = std::max(plan_.nesting, signs + 1);
        if (atEnd()) return false;
        const uint8_t b = current();
        ++pos_;
        if (b >= kTokFirstRelation && b <= kTokLastRelation) {
            if (!need(2) || !fieldOperand(b, TokenWordAt(tokens_, pos_), o)) return false;
            pos_ += 2;
            // Only a field without signs tests its set byte when it stands alone; a signed one is
            // tested for a value other than zero.
            o.plainField = signs == 0;
        } else if (b == kTokReal) {
            if (!need(6)) return false;
            // The position counts from 1 and the string data from 0, hence the minus 1.
            std::memcpy(six_.data(), tokens_.data() + pos_ - 1, 6);
            pos_ += 6;
        } else if (b == kTokWord) {
            if (!need(2)) return false;
            // Whole numbers take the same way through the six-byte form as real constants, so the
            // sign handling below serves all three kinds.
            ExtendedToSixByteReal(TokenWordAt(tokens_, pos_), six_.data());
            pos_ += 2;
        } else if (b == kTokByte) {
            if (!need(1)) return false;
            ExtendedToSixByteReal(TokenAt(tokens_, pos_), six_.data());
            pos_ += 1;
        } else if (b == kTokText) {
            if (!need(1)) return false;
            const uint8_t n = TokenAt(tokens_, pos_);
            // The length byte counts as well: a text of three characters needs four bytes from
            // here.
            if (!need(static_cast<std::size_t>(n) + 1)) return false;
            o.text = true;
            // Used as an index from 0, pos_ already points one byte past the length byte, at the
            // first character.
            o.constant.assign(tokens_, pos_, n);
            RotateAtCaret(o.constant);
            pos_ += n + 1u;
        } else {
            return false;
        }
        if (o.text && signs > 0) return false;
        if (!o.text && !o.field) {
            // In a six-byte real, a first byte of 0 means the number zero, and the sign is the top
            // bit of the last byte. Zero is left alone so that it gets no sign.
            if (negate && six_[0] != 0) six_[5] ^= 0x80;
            o.number = SixByteRealToDouble(six_.data());
        } else {
            o.negate = negate;
        }
        if (atEnd()) return true;
        // These tokens would continue the operand as a larger expression, which a plan cannot
        // hold. Any other token is left for the caller to judge.
        switch (current()) {
            case '+':
            case '-':
            case '*':
            case '/':
            case ';':
            case kTokMod:
            case kTokDiv:
            case kTokBracket:
            case kTokAssign:
                return false;
            default:
                return true;
        }
    }

    // True if n bytes remain from the current position on: of five bytes at position 4, need(2)
    // holds (4 + 2 - 1 = 5) and need(3) does not.
    bool need(std::size_t n) const { return pos_ + n - 1 <= tokens_.size(); }

    bool fieldOperand(uint8_t relation, uint16_t field, PlanOperand& o) {
        const TableDesc* t = TableAt(relation);
        if (relation > OpenTableCount || t == nullptr || t->recordBuffer == nullptr || field < 1 ||
            field > t->fields.size()) {
            return false;
        }
        const FieldDesc& d = t->fields[field - 1];
        const uint8_t type = d.fieldType();
        if (type == kFieldM || type == kFieldP) return false;
        o.field = true;
        o.relation = relation;
        o.fieldNumber = field;
        o.fieldType = type;
        o.text = type == kFieldC || type == kFieldS;
        o.offset = FieldOffset(field, t->fields.data());
        // A field without stored bytes gets size 0, so the readers at run time yield zero or an
        // empty text instead of its neighbour's bytes.
        o.size = d.takesBytes() ? d.storedSize() : 0;
        // The set byte is the last stored one: five stored bytes with a set byte leave four for
        // the value. A field of a single byte keeps that byte as its value.
        o.valueSize = static_cast<uint16_t>(d.hasSetByte() && o.size > 1 ? o.size - 1 : o.size);
        o.setByteFlag = type != kFieldL && d.hasSetByte() ? 1 : 0;
        o.loneSetByte = d.hasSetByte();
        // Tested once here, so that the run can read the field without a bounds check of its own
        // per record.
        if (o.offset + o.size > t->recordSize) return false;
        o.relationIndex = remember(relation, *t, field);
        // A ninth relation would get index 8, beyond the arrays of PlanRecords; the plan is
        // refused before anything is written there.
        return o.relationIndex < kPlanRelations;
    }

    uint8_t remember(uint8_t relation, const TableDesc& t, uint16_t field) {
        auto found = std::find_if(plan_.relations.begin(), plan_.relations.end(),
                                  [relation](const PlanRelation& r) { return r.slot == relation; });
        if (found == plan_.relations.end()) {
            plan_.relations.push_back(PlanRelation{relation, {}});
            found = plan_.relations.end() - 1;
        }
        // Fills up to the requested field: field 3 notes three shapes, field 5 afterwards adds two
        // more, and field 2 then adds none.
        while (found->fields.size() < field) {
            found->fields.push_back(shapeOf(t.fields[found->fields.size()]));
        }
        return static_cast<uint8_t>(found - plan_.relations.begin());
    }

    const TokenString& tokens_;
    Plan& plan_;
    std::size_t pos_ = 1;
    bool ok_ = true;
    // Holds the last number constant read, in six-byte form, until operand has applied its signs
    // and converted it.
    std::array<uint8_t, 6> six_ = {};
};

// ---- Deciding -------------------------------------------------------------------------------

struct PlanLevels {
    // The first value is what finally becomes the reported position; the second waits for a NOT,
    // which swaps the two.
    uint16_t first = 0;
    uint16_t second = 0;
};

// The parts around the first "^" swapped, as index keys hold texts.
std::string_view planKeyOrder(std::string_view text, char* room) {
    // Only the first caret counts: "ab^cd" becomes "cd^ab" and "a^b^c" becomes "b^c^a". Without a
    // caret the result is a view of the original text and room stays untouched; otherwise room
    // must hold the full length.
    const std::size_t caret = text.find('^');
    if (caret == std::string_view::npos) return text;
    const std::size_t tail = text.size() - caret - 1;
    std::memcpy(room, text.data() + caret + 1, tail);
    room[tail] = '^';
    std::memcpy(room + tail + 1, text.data(), caret);
    return {room, text.size()};
}

// The record and the relation-set position of each relation a plan reads, taken once
// per decision.
struct PlanRecords {
    const uint8_t* records[kPlanRelations];  // set for the plan's relations only
    uint16_t depths[kPlanRelations];
};

// The number a numeric field holds: its value's bytes, zero beyond the stored ones.
inline double planFieldNumber(const PlanOperand& o, const uint8_t* bytes) {
    // Fields of full size are read directly; the shorter ones go through the byte-wise path below,
    // which pads them with zeros.
    if (o.size >= 4) {
        switch (o.fieldType) {
            case kFieldD:
                return PackedDateToDayNumber(static_cast<PackedDate>(GetLe32(bytes)));
            case kFieldN:
            case kFieldL:
                return static_cast<int32_t>(GetLe32(bytes));
            default:
                break;
        }
    }
    if (o.size >= 2 && (o.fieldType == kFieldI || o.fieldType == kFieldZ)) {
        return static_cast<int16_t>(bytes[0] | bytes[1] << 8);
    }
    const auto at = [&o, bytes](unsigned i) -> uint32_t { return i < o.size ? bytes[i] : 0; };
    const auto word = [&at](unsigned width) {
        uint32_t w = 0;
        for (unsigned i = width; i > 0; --i) w = w << 8 | at(i - 1);
        return w;
    };
    switch (o.fieldType) {
        case kFieldF: {
            if (o.size >= 6) return SixByteRealToDouble(bytes);
            uint8_t six[6] = {};
            // Copies only what is stored; reading six bytes from a shorter field would take in
            // bytes of the next one.
            std::memcpy(six, bytes, o.size);
            return SixByteRealToDouble(six);
        }
        case kFieldD:
            return PackedDateToDayNumber(static_cast<PackedDate>(word(4)));
        case kFieldR:
            return 0.0;
        case kFieldI:
        case kFieldZ:
            return static_cast<int16_t>(word(2));
        case kFieldN:
        case kFieldL:
            return static_cast<int32_t>(word(4));
        default:
            return at(0);
    }
}

// Carries one decision: the plan and the records are only referred to, and the flags and text
// rooms belong to this run alone.
class PlanRun {
public:
    PlanRun(const Plan& plan, const PlanRecords& records, uint16_t base)
        : plan_(plan), records_(records), base_(base) {}

    bool decide(uint16_t node, PlanLevels& pair) {
        const PlanNode& n = plan_.nodes[node];
        switch (n.kind) {
            case PlanNodeKind::Compare:
                return compare(plan_.comparisons[n.index], pair);
            case PlanNodeKind::Not: {
                const bool v = decide(n.index, pair);
                // A NOT turns the truth round, so the position meant for the opposite outcome
                // moves to the front.
                std::swap(pair.first, pair.second);
                return !v;
            }
            default:
                break;
        }
        const bool isAnd = n.kind == PlanNodeKind::And;
        bool v = decide(n.parts[0].first, pair);
        for (std::size_t i = 1; i < n.parts.size(); ++i) {
            // With AND a false v is final, with OR a true one. A part without a marker is still
            // evaluated, as the interpreter does, because it can change the position pair and the
            // field flags.
            if (n.parts[i].second && v != isAnd) continue;  // skipped: cannot change v
            PlanLevels right;
            const bool w = decide(n.parts[i].first, right);
            if (isAnd) {
                v = v && w;
                // The same arithmetic as in joined of the interpreter, on which equal positions
                // depend. Both values come from the old pair: (1,3) and (2,1) give (1,2).
                pair = {std::min(pair.first, right.first), std::max(pair.first, right.first)};
            } else {
                v = v || w;
                pair = {std::max(pair.first, right.first), std::min(pair.second, right.second)};
            }
        }
        return v;
    }

    // The field flags the last operand evaluated leaves.
    uint8_t lastSetByte() const { return lastSetByte_; }
    uint8_t lastEmpty() const { return lastEmpty_; }

private:
    // A field's record bytes; notes its relation-set depth and, for the comparison's last
    // operand, its flags.
    const uint8_t* fieldBytes(const PlanOperand& o, uint16_t& highest, bool last) {
        const uint8_t* bytes = records_.records[o.relationIndex] + o.offset;
        highest = std::max(highest, records_.depths[o.relationIndex]);
        if (last) {
            lastSetByte_ = o.setByteFlag;
            // A set byte of 0 marks the field as empty. A field of one byte has no separate set
            // byte to look at and is not reported as empty.
            lastEmpty_ = o.setByteFlag != 0 && o.size > 1 && bytes[o.size - 1] == 0 ? 1 : 0;
        }
        return bytes;
    }

    double number(const PlanOperand& o, uint16_t& highest, bool last) {
        if (!o.field) {
            if (last) lastSetByte_ = lastEmpty_ = 0;
            return o.number;
        }
        const double x = planFieldNumber(o, fieldBytes(o, highest, last));
        // Zero is returned as it is, which avoids a negative zero.
        return o.negate && x != 0.0 ? -x : x;
    }

    // The view returned may point into the plan's constant, the record buffer or room. It holds
    // only while these stay unchanged, so each operand of a comparison needs a room of its own.
    std::string_view text(const PlanOperand& o, char* room, uint16_t& highest, bool last) {
        if (!o.field) {
            if (last) lastSetByte_ = lastEmpty_ = 0;
            return o.constant;
        }
        const uint8_t* bytes = fieldBytes(o, highest, last);
        if (o.fieldType == kFieldC) {
            room[0] = o.size > 0 ? static_cast<char>(bytes[0]) : '\0';
            // The single character sits in room[0]; the swapped form, if the character is a caret,
            // goes behind it so that source and target do not overlap.
            return planKeyOrder({room, 1}, room + 1);
        }
        // The length byte is capped by the space behind it: with a value size of 11, a stored
        // length of 200 yields 10 characters.
        const std::size_t length =
            o.valueSize == 0 ? 0 : std::min<std::size_t>(bytes[0], o.valueSize - 1u);
        return planKeyOrder({reinterpret_cast<const char*>(bytes + 1), length}, room);
    }

    bool compare(const PlanComparison& c, PlanLevels& pair) {
        if (c.fieldOrderConstant) {
            // The common comparison, without the loops: the constant is the last operand.
            uint16_t depth = 0;
            const double x = number(c.operands[0], depth, false);
            // What a constant as the last operand leaves behind; the general path does the same
            // inside number and text.
            lastSetByte_ = lastEmpty_ = 0;
            const bool truth = OrderHolds(c.op, x, c.operands[1].number);
            pair = truth ? PlanLevels{base_, depth} : PlanLevels{depth, base_};
            return truth;
        }
        uint16_t highest = 0;
        const PlanOperand& left = c.operands[0];
        const int last = c.count - 1;
        bool truth = false;
        if (!left.text) {
            double x[3];
            for (int i = 0; i < c.count; ++i) x[i] = number(c.operands[i], highest, i == last);
            if (c.op == 0) {
                // Here the set byte decides and not the value: a field that holds zero but is
                // marked as set counts as true.
                if (left.plainField && left.loneSetByte) {
                    truth = !(lastSetByte_ != 0 && lastEmpty_ != 0);
                } else {
                    truth = x[0] != 0.0;
                }
            } else if (c.op == kTokVon) {
                truth = x[1] <= x[0] && x[0] <= x[2];
            } else {
                truth = OrderHolds(c.op, x[0], x[1]);
            }
        } else {
            std::string_view v[3];
            for (int i = 0; i < c.count; ++i) {
                v[i] = text(c.operands[i], rooms_[i], highest, i == last);
            }
            if (c.op == 0) {
                truth = !v[0].empty();
            } else if (c.op == kTokVon) {
                truth =
                    CollateCompareExact(v[1], v[0]) <= 0 && CollateCompareExact(v[0], v[2]) <= 0;
            } else if (c.op == kTokHas) {
                truth = StrPos(v[1], v[0]) > 0;
            } else if (c.op == kTokLike) {
                truth = MatchWildcard(v[0], v[1]);
            } else if (c.op == kTokSimilar) {
                truth = PhoneticEqual(v[0], v[1]);
            } else {
                // The order of two texts is reduced to a number compared with 0, so the operators
                // work as for numbers: a negative order makes "less" true.
                truth = OrderHolds(c.op, CollateCompareExact(v[0], v[1]), 0);
            }
        }
        pair = truth ? PlanLevels{base_, highest} : PlanLevels{highest, base_};
        return truth;
    }

    const Plan& plan_;
    const PlanRecords& records_;
    uint16_t base_;
    uint8_t lastSetByte_ = 0;
    uint8_t lastEmpty_ = 0;
    // A length byte limits a text to 255 characters, so 512 bytes hold it swapped, including the
    // one character type C puts in front.
    char rooms_[3][2 * 256];
};

// Whether the plan still fits the open relations.
inline bool planFits(const Plan& plan, PlanRecords& records) {
    for (std::size_t i = 0; i < plan.relations.size(); ++i) {
        const PlanRelation& r = plan.relations[i];
        const TableDesc* t = TableAt(r.slot);
        if (r.slot > OpenTableCount || t == nullptr || t->recordBuffer == nullptr ||
            !sameShapes(t->fields, r.fields)) {
            return false;
        }
        // Taken anew for each decision, so a record buffer that has moved since the last one is
        // followed.
        records.records[i] = t->recordBuffer;
        records.depths[i] = SetPosition(r.slot);
    }
    // If the interpreter would have no room left for this many operand levels, the plan does not
    // serve and the outcome is left to the interpreter.
    return FactorRoomLeft(plan.nesting);
}

// Token strings are short: compared in place, eight bytes at a time.
inline bool sameTokens(const Plan& plan, const TokenString& tokens) {
    const std::size_t n = tokens.size();
    if (plan.tokens.size() != n || plan.currentTable != CurrentTable) return false;
    const char* a = plan.tokens.data();
    const char* b = tokens.data();
    std::size_t i = 0;
    // For 19 bytes this compares two blocks of eight, and the loop below takes the last three one
    // by one. Copying with memcpy avoids any demand on alignment.
    for (; i + 8 <= n; i += 8) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    for (; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// The plan of the tokens, read now when none fits; a scan asks for the same plan again
// and again, so the one used last is tried first.
Plan& planFor(const TokenString& tokens, PlanRecords& records) {
    for (std::size_t k = 0; k < kPlanSlots; ++k) {
        const std::size_t slot = (lastPlanSlot + k) % kPlanSlots;
        Plan& plan = Plans()[slot];
        if (!sameTokens(plan, tokens)) continue;
        // A usable plan must fit the open relations. An unusable one is trusted only while the
        // open count, the table and its field count are as before; after a change the tokens are
        // read again, since the obstacle may be gone.
        if (plan.usable
                ? planFits(plan, records)
                : plan.openCount == OpenTableCount && plan.table == TableAt(CurrentTable) &&
                      plan.table != nullptr && plan.fieldCount == plan.table->fields.size()) {
            lastPlanSlot = slot;
            return plan;
        }
    }
    lastPlanSlot = nextPlanSlot;
    Plan& plan = Plans()[nextPlanSlot];
    nextPlanSlot = (nextPlanSlot + 1) % kPlanSlots;
    plan = Plan{};
    plan.tokens = tokens;
    plan.currentTable = CurrentTable;
    plan.openCount = OpenTableCount;
    plan.table = TableAt(CurrentTable);
    plan.fieldCount = plan.table != nullptr ? plan.table->fields.size() : 0;
    // The order matters: reading fills the relations that planFits then checks, and planFits
    // leaves the records ready for the run that follows.
    plan.usable = PlanReader(tokens, plan).read() && planFits(plan, records);
    if (!plan.usable) {
        // Drops what a failed reading left half built; the tokens and the table data stay, so that
        // the refusal itself is found next time.
        plan.relations.clear();
        plan.nodes.clear();
        plan.comparisons.clear();
    }
    return plan;
}

}  // namespace

// Result, position and the field flags are written only when a plan served; on false they are
// unchanged and the caller must run the interpreter.
bool EvalPlannedSelection(const TokenString& tokens, bool& result, uint16_t& position) {
    if (SelectionPlanSwitch == 0 || tokens.empty()) return false;
    PlanRecords records;
    // A scan asks for the plan it used last: checked first, without the search.
    const Plan& last = Plans()[lastPlanSlot];
    const Plan& plan = last.usable && sameTokens(last, tokens) && planFits(last, records)
                           ? last
                           : planFor(tokens, records);
    if (!plan.usable) return false;
    const uint16_t base = SetPosition(CurrentTable);
    PlanLevels pair{base, base};
    PlanRun run(plan, records, base);
    result = run.decide(plan.root, pair);
    position = pair.first;
    FieldSetByteFlag = run.lastSetByte();
    FieldEmptyFlag = run.lastEmpty();
    EmptyFieldSeen = FieldSetByteFlag != 0 && FieldEmptyFlag != 0 ? 1 : 0;
    return true;
}

void InitSelectionPlans() {
    // Blank slots have no tokens, and an empty selection is turned away before the search, so a
    // blank slot cannot be taken for a match.
    Plans() = {};
    nextPlanSlot = 0;
    lastPlanSlot = 0;
}

}  // namespace vortelle
