/*
 * Keeps running statistics in the value areas of accumulator variables, which it finds by scanning
 * the variable table from index 2. A reset zeroes the chosen accumulators; each later update
 * evaluates the argument held in an accumulator's name for the current records and folds the
 * number into the stored result. Both choose by the relation mask in `extra`. An update also needs
 * bit 0 to agree, so statistics over statistics take a pass of their own.
 */
#include "engine/formula/stat_functions.h"

#include "engine/formula/evaluator.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/token_string.h"

namespace vortelle {

uint8_t StatLinkFlag = 0;

namespace {

constexpr uint8_t kSum = 0xF0;
constexpr uint8_t kMax = 0xF1;
constexpr uint8_t kMin = 0xF2;
constexpr uint8_t kCount = 0xF3;
constexpr uint8_t kMean = 0xF4;
constexpr uint8_t kZSum = 0xF5;
constexpr uint8_t kZCount = 0xF6;
constexpr uint32_t kAllRelations = 0xFFFFFFFE;  // every relation, bit 0 excluded

// Re-entrancy counter of `UpdateStatFunctions`.
uint16_t updating = 0;

// The accumulator at table index i, nil when the entry is none.
VariableRec* accumulatorAt(uint16_t i) {
    const VariableEntry& entry = VariableEntryAt(i);
    // The name needs two bytes because callers read the code from the first and the level from the
    // second without checking again.
    if ((entry.flags & kVarLongRecord) == 0 || (entry.flags & kVarByReference) != 0 ||
        entry.rec == nullptr || entry.rec->name.size() < 2) {
        return nullptr;
    }
    const auto code = static_cast<uint8_t>(entry.rec->name[0]);
    return code >= kTokFirstStat && code <= kTokLastStat ? entry.rec : nullptr;
}

uint8_t codeOf(const VariableRec& rec) {
    return static_cast<uint8_t>(rec.name[0]);
}

// Code, level, 0xFF and a variable reference: the argument is one variable.
bool argumentIsOneVariable(const VariableRec& rec) {
    return rec.name.size() == 5 && static_cast<uint8_t>(rec.name[2]) == kTokVariable;
}

bool inside(uint32_t stored, uint32_t mask) {
    // For example, 0x06 lies inside 0x0E, but 0x12 does not, since 0x12 & 0x0E is 0x02. A stored
    // mask of 0 lies inside every mask.
    return (stored & mask) == stored;
}

long double realAt(const VariableRec& rec, std::size_t offset) {
    return SixByteRealToExtended(rec.area.data() + offset);
}

void storeAt(VariableRec& rec, std::size_t offset, long double value) {
    ExtendedToSixByteReal(value, rec.area.data() + offset);
}

}  // namespace

void ResetStatFunctions(uint16_t level, uint32_t mask, bool zOnly) {
    bool onlyZ = false;
    if (level > 0) {
        mask = kAllRelations;
    } else if (zOnly) {
        onlyZ = true;
        mask = kAllRelations;
    }
    for (uint16_t i = 2; i <= VariableCount; ++i) {
        VariableRec* rec = accumulatorAt(i);
        // With `kAllRelations` this test also drops accumulators that have bit 0 set: 0x05 &
        // 0xFFFFFFFE is 0x04, not 0x05.
        if (rec == nullptr || !inside(rec->extra, mask)) continue;
        const uint8_t code = codeOf(*rec);
        if (onlyZ && code != kZSum && code != kZCount) continue;
        if (level > 0 && static_cast<uint8_t>(rec->name[1]) != level) continue;
        if (StatLinkFlag != 0 && argumentIsOneVariable(*rec)) continue;
        // This clears the has-value flag too, so the next MAX or MIN takes its first number
        // whatever its sign.
        rec->area.fill(0);
    }
}

void UpdateStatFunctions(uint32_t mask) {
    // A call that arrives while an argument is being evaluated returns here, so the outer pass is
    // not nested and no record is added twice by it.
    if (updating != 0) return;
    ++updating;
    for (uint16_t i = 2; i <= VariableCount; ++i) {
        // Bit 0 is compared separately because `inside` alone would let 0x06 pass for the mask
        // 0x07.
        const VariableRec* candidate = accumulatorAt(i);
        if (candidate == nullptr || (candidate->extra & 1) != (mask & 1) ||
            !inside(candidate->extra, mask) ||
            (StatLinkFlag != 0 && argumentIsOneVariable(*candidate))) {
            continue;
        }
        // The argument runs from the name's third byte; the name is copied, since the
        // argument may change variables while it runs.
        const TokenString name = candidate->name;
        ValueBuffer value = {};
        uint16_t pos = 3, type = 0, depth = 0;
        const int16_t status = Evaluate(name, pos, kModeEvaluate, value, type, depth);
        // Looked up again because the evaluation may have changed the table; unless the same name
        // still stands at this index, the value belongs to nothing here and is dropped.
        VariableRec* rec = accumulatorAt(i);
        if (rec == nullptr || rec->name != name) continue;
        const uint8_t code = codeOf(*rec);
        const bool counting = code == kCount || code == kZCount;
        // An argument that failed counts only when its value still came back as a number.
        if (type != kValueReal && !(counting && status <= 0)) continue;
        const long double x = type == kValueReal ? SixByteRealToExtended(value.data()) : 0.0L;
        const long double result = realAt(*rec, kStatResult);
        const bool hasValue = rec->area[kStatHasValue] != 0;
        switch (code) {
            case kSum:
            case kZSum:
                storeAt(*rec, kStatResult, result + x);
                break;
            case kMax:
                // Without the flag a MAX over -5 and -3 would stay at the 0 left by the reset.
                if (!hasValue || x > result) storeAt(*rec, kStatResult, x);
                break;
            case kMin:
                if (!hasValue || x < result) storeAt(*rec, kStatResult, x);
                break;
            case kCount:
            case kZCount:
                storeAt(*rec, kStatResult, result + 1);
                break;
            case kMean: {
                // Sum and count are stored beside the result so that the mean is formed anew each
                // time: after 4 and 8 they hold 12 and 2, and the result is 6.
                const long double sum = realAt(*rec, kStatSum) + x;
                const long double count = realAt(*rec, kStatCount) + 1;
                storeAt(*rec, kStatSum, sum);
                storeAt(*rec, kStatCount, count);
                storeAt(*rec, kStatResult, sum / count);
                break;
            }
            default:
                break;
        }
        // Reached only when a record was taken in; skipped arguments leave the flag as it was.
        rec->area[kStatHasValue] = 1;
    }
    --updating;
}

void InitStatFunctions() {
    StatLinkFlag = 0;
    // A count left above 0 would make every later update return at once.
    updating = 0;
}

}  // namespace vortelle
