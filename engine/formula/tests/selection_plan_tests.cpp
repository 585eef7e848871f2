// Compiled selections against the token interpreter: random selections over random records
// give the same truth, error, position, field flags and token bytes both ways; a plan is
// dropped when the relation's fields change.

#include <random>
#include <string>
#include <vector>

#include "engine/formula/selection_plan.h"
#include "engine/formula/selections.h"
#include "engine/storage/records.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

// Holds the compiled plan of a selection to the interpreter's outcome. A seeded generator fills a
// table with awkward values, a recursive writer makes selection texts, and those that tokenize are
// decided both ways, record by record, on separate copies of the tokens. SelectionPlanSwitch picks
// the way, and the interpreter's answer is the reference, with its errors and the field flags it
// leaves behind. Direct calls of EvalPlannedSelection show whether a plan really decided, which
// equal outcomes alone would not tell. A further test reopens the slot with other fields while the
// old tokens are still in use.
struct Decision {
    bool result = false;
    uint16_t error = 0;
    uint16_t position = 0;
    uint8_t emptySeen = 0;
    uint8_t setByte = 0;
    uint8_t empty = 0;

    // The defaulted comparison takes in each member, so a new one is compared at once, while
    // describe has to be extended by hand.
    bool operator==(const Decision&) const = default;
};

std::string describe(const Decision& d) {
    return "result " + std::to_string(d.result) + " error " + std::to_string(d.error) +
           " position " + std::to_string(d.position) + " flags " + std::to_string(d.emptySeen) +
           std::to_string(d.setByte) + std::to_string(d.empty);
}

class SelectionPlanTest : public FormulaTest {
protected:
    // The switch is global and would otherwise reach into later tests.
    void TearDown() override {
        SelectionPlanSwitch = 1;
        FormulaTest::TearDown();
    }

    // Evaluation may write into the tokens, so the caller passes a copy of its own for each way.
    // The switch is left on afterwards, as compareOverRecords calls the plan directly between two
    // decisions.
    static Decision decide(TokenString& tokens, bool planned) {
        SelectionPlanSwitch = planned ? 1 : 0;
        Decision d;
        d.result = EvalSelection(tokens, kModeEvaluate, d.error, d.position);
        // The three flags are globals set by the evaluation, so they are copied before anything
        // else can run.
        d.emptySeen = EmptyFieldSeen;
        d.setByte = FieldSetByteFlag;
        d.empty = FieldEmptyFlag;
        SelectionPlanSwitch = 1;
        return d;
    }

    // Loads record n into the slot's buffer, from which both ways read their fields. A failed
    // assertion ends only this helper, not the test that called it.
    static void goTo(uint8_t slot, uint32_t n) {
        TableOf(slot)->currentRecord = static_cast<int32_t>(n);
        ASSERT_EQ(RereadCurrentRecord(slot), 0);
    }

    // Every record in turn: the interpreter and the plan on copies of the same tokens.
    // The number of records the plan decided.
    static int compareOverRecords(uint8_t slot, const std::string& text, const TokenString& tokens,
                                  int records) {
        // Both copies live through the whole loop, so marks written for one record are still there
        // for the next and the bytes can be compared each time.
        TokenString interpreted = tokens, planned = tokens;
        int served = 0;
        for (int n = 1; n <= records; ++n) {
            goTo(slot, static_cast<uint32_t>(n));
            const Decision a = decide(interpreted, false);
            bool result = false;
            uint16_t position = 0;
            // The direct call tells whether the plan takes this selection. decide would hide that,
            // because a selection without a plan is still answered.
            if (EvalPlannedSelection(planned, result, position)) ++served;
            const Decision b = decide(planned, true);
            EXPECT_EQ(a, b) << text << " record " << n << ": " << describe(a) << " / "
                            << describe(b);
            EXPECT_EQ(interpreted, planned) << text;
            // One differing record is enough. Going on would repeat the same failure for the rest
            // of the table.
            if (a != b || interpreted != planned) break;
        }
        return served;
    }
};

// NAME (S 20), KURZ (C), ZAHL (I), STAND (I with a set byte), BETRAG (F), DATUM (D),
// NR (N), JA (J), STUFE (B).
TableLayout randomTable(std::mt19937& random, int records) {
    TableLayout layout;
    layout.fields = {{"NAME", kFieldS, 21, 20}, {"KURZ", kFieldC, 1, 1},
                     {"ZAHL", kFieldI, 2, 6},   {"STAND", kFieldI | kFieldSetByteBit, 3, 5},
                     {"BETRAG", kFieldF, 6, 2}, {"DATUM", kFieldD, 4, 10},
                     {"NR", kFieldN, 4, 8},     {"JA", kFieldJ, 1, 1},
                     {"STUFE", kFieldB, 1, 3}};
    // Empty texts, names that differ only in case, and names with ^, * and ? in the data itself,
    // as the same characters occur in the writer's constants.
    const char* const names[] = {"",     "Meier", "meier", "Mei^er", "^Huber", "Huber^",
                                 "M*er", "Ab",    "ab c",  "Z",      "Meyer",  "a?b"};
    const char kurz[] = {'A', 'a', '^', ' ', 'Z', '\0', '*'};
    const double amounts[] = {0.0, 1.5, -2.0, 3.0, 0.1, -0.1, 12345.25};
    // The remainder of the raw output is used because the standard fixes the numbers of mt19937
    // but not those of its distributions.
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int i = 0; i < records; ++i) {
        // The bytes have to follow the field list in order and width: 21 + 1 + 2 + 3 + 6 + 4 + 4 +
        // 1 + 1 = 43 for each record.
        std::string record = shortText(names[pick(12)], 20);
        record += kurz[pick(7)];
        record += i16(static_cast<int16_t>(pick(11) - 5));
        // Values from -3 to 3, each with the set byte on or off, so a zero occurs both as set and
        // as not set.
        record += i16(static_cast<int16_t>(pick(7) - 3)) + static_cast<char>(pick(2));
        record += real6(amounts[pick(7)]);
        // About one date in five is 0, the empty one. The others come from only twelve values, so
        // equal dates are frequent.
        record += i32(pick(5) == 0 ? 0 : 0x07D00000 + pick(4) * 0x100 + pick(3));
        record += i32(pick(9) - 4);
        record += static_cast<char>(pick(2));
        record += static_cast<char>(pick(4));
        layout.records.push_back(record);
    }
    return layout;
}

class SelectionWriter {
public:
    explicit SelectionWriter(std::mt19937& random) : random_(random) {}

    // Below depth 2 only comparisons are written, which ends the recursion. With a join at depths
    // 0, 1 and 2, a text has at most 2 * 2 * 2 = 8 of them.
    std::string condition(int depth) {
        const int kind = depth > 2 ? 0 : pick(10);
        if (kind <= 2) return comparison();
        if (kind == 3) return (pick(2) != 0 ? "NOT " : "~ ") + condition(depth + 1);
        if (kind == 4) return "NOT (" + condition(depth + 1) + ")";
        if (kind == 5) return "(" + condition(depth + 1) + ")";
        const char* join = kind <= 7 ? " AND " : " OR ";
        // The two sides are joined without parentheses, so mixed AND and OR also put the grouping
        // to the test.
        return condition(depth + 1) + join + condition(depth + 1);
    }

private:
    int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    std::string number() {
        const char* const fields[] = {"ZAHL", "STAND", "BETRAG", "DATUM",
                                      "NR",   "JA",    "STUFE",  "ZWEI.WERT"};
        // 0.1 and -0.1 are also among the table's amounts, so equality is tried on values that
        // have no exact binary form.
        const char* const constants[] = {"0", "1", "-2", "3", "1.5", "0.1", "-0.1", "300", "-ZAHL"};
        switch (pick(8)) {
            case 0:
            case 1:
            case 2:
            case 3:
                return fields[pick(8)];
            case 4:
                return std::string("-") + fields[pick(8)];
            case 5:
                return "ZAHL + 1";  // arithmetic: left to the interpreter
            default:
                return constants[pick(9)];
        }
    }

    std::string text() {
        // The constants echo the names in the table, exactly, by wildcard or with ^ in various
        // places, so that a fair share can match.
        const char* const constants[] = {"'Meier'", "'M*'", "'*er'", "'Mei^er'", "'^Huber'",
                                         "'a'",     "''",   "'Z'",   "'M?ier'",  "'ab*'"};
        switch (pick(6)) {
            case 0:
                return "NAME";
            case 1:
                return "KURZ";
            case 2:
                return "ZWEI.WORT";
            default:
                return constants[pick(10)];
        }
    }

    std::string comparison() {
        static const char* const numberOps[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
        static const char* const textOps[] = {" = ",  " <> ",  " < ",    " <= ",        " > ",
                                              " >= ", " HAS ", " LIKE ", " \x84hnlich "};
        switch (pick(12)) {
            case 0:
                return pick(2) != 0 ? number() : text();  // a lone operand
            case 1:
                return number() + " VON " + number() + " BIS " + number();
            case 2:
                return text() + " VON " + text() + " BIS " + text();
            case 3:
                return number() + " IN [1, 3]";
            case 4:
                return number() + " = " + text();  // a type error
            // The three text cases of twelve run through nine operators, and the four of the
            // default through six for numbers.
            case 5:
            case 6:
            case 7:
                return text() + textOps[pick(9)] + text();
            default:
                return number() + numberOps[pick(6)] + number();
        }
    }

    // Shared with the code that filled the table, so both draw from one sequence. The generator
    // must outlive the writer.
    std::mt19937& random_;
};

TEST_F(SelectionPlanTest, RandomSelectionsDecideAsTheInterpreterDoes) {
    // The seed is fixed, so a failing selection comes up again on the next run.
    std::mt19937 random(20261215);
    constexpr int kRecords = 40;
    const uint8_t slot = openTable(randomTable(random, kRecords), "ZUFALL.DAT");
    // A second relation: its fields stand at position 2, constants at 0.
    TableLayout second;
    second.fields = {{"WERT", kFieldI, 2, 6}, {"WORT", kFieldS, 11, 10}};
    second.records = {i16(3) + shortText("Meier", 10)};
    // The second relation has one record, loaded once. The loop moves only the first table, so
    // ZWEI.WERT and ZWEI.WORT keep their values throughout.
    goTo(openTable(second, "ZWEI.DAT"), 1);
    // Names without a relation, such as ZAHL, have to be taken from the first table.
    CurrentTable = slot;
    SelectionWriter writer(random);
    int tokenized = 0, planned = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string text = writer.condition(0);
        const Tokenized t = tokenize(text);
        if (t.error != 0) continue;
        ++tokenized;
        // A selection counts as planned if the plan decided at least one of its records.
        planned += compareOverRecords(slot, text, t.tokens, kRecords) > 0 ? 1 : 0;
        if (HasFailure()) break;
    }
    // Most selections tokenize, and most of those are planned.
    EXPECT_GT(tokenized, 900);
    // Without this bound the test would pass even if no plan were ever used, as both ways would
    // then be the interpreter.
    EXPECT_GT(planned, tokenized / 3);
}

TEST_F(SelectionPlanTest, APlanServesOnlyTheFieldsItWasMadeFor) {
    TableLayout first;
    first.fields = {{"NAME", kFieldS, 21, 20}, {"ZAHL", kFieldI, 2, 6}};
    first.records = {shortText("Meier", 20) + i16(3)};
    const uint8_t slot = openTable(first, "ERSTE.DAT");
    goTo(slot, 1);
    TokenString tokens = tokenize("ZAHL = 3 AND NAME = 'Meier'").tokens;
    EXPECT_TRUE(decide(tokens, true).result);
    bool result = false;
    uint16_t position = 0;
    EXPECT_TRUE(EvalPlannedSelection(tokens, result, position));  // markers are in now

    // The same slot with other fields: field 2 is a text now, field 1 a number.
    CloseTable(slot);
    // Lowers the count so that the next table lands in the same slot, which the assertion below
    // confirms. In another slot the old tokens would not meet the new fields.
    OpenTableCount = static_cast<uint8_t>(slot - 1);
    TableLayout second;
    second.fields = {{"ZAHL", kFieldI, 2, 6}, {"NAME", kFieldS, 21, 20}};
    second.records = {i16(3) + shortText("Meier", 20)};
    ASSERT_EQ(openTable(second, "ZWEITE.DAT"), slot);
    goTo(slot, 1);
    // Copied after the plan has left its markers, so both ways start from the same bytes.
    TokenString interpreted = tokens;
    const Decision a = decide(interpreted, false);
    const Decision b = decide(tokens, true);
    // The old tokens now compare a text field with 3, which has to be an error, not a value read
    // by the old layout.
    EXPECT_NE(a.error, 0);
    EXPECT_EQ(a, b) << describe(a) << " / " << describe(b);
    // The plan declines although its markers are still in the tokens, which leaves the decision to
    // the interpreter.
    EXPECT_FALSE(EvalPlannedSelection(tokens, result, position));
}

}  // namespace
}  // namespace vortelle::testing
