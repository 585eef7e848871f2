// Selections (comparisons, logic, skip markers, key ranges and the choice of an index), the
// report statistic functions, and the selection run over the current relation that feeds
// them.

#include <utility>
#include <vector>

#include "engine/formula/formeln.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/selections.h"
#include "engine/formula/stat_functions.h"
#include "engine/formula/text_support.h"
#include "engine/storage/datum.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/line_list.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/records.h"
#include "engine/storage/tables.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

// Gathers what one EvalSelection call gives back: its return value and the two numbers it fills by
// reference. The zero defaults mean an unset error reads as no error and an unset position as 0.
struct Outcome {
    bool result = false;
    uint16_t error = 0;
    uint16_t position = 0;
};

class SelectionsTest : public FormulaTest {
protected:
    // PERSONEN: NAME (S 20), ZAHL (I), STAND (I with a set byte: set for odd ZAHL only).
    uint8_t openPeople() {
        TableLayout layout;
        layout.fields = {{"NAME", kFieldS, 21, 20},
                         {"ZAHL", kFieldI, 2, 6},
                         {"STAND", kFieldI | kFieldSetByteBit, 3, 5}};
        const std::pair<const char*, int> rows[] = {
            {"Meier", 3}, {"Huber", 1}, {"Meyer", 2}, {"Albers", 5}, {"Meiser", 4}};
        for (const auto& [name, number] : rows) {
            // A record is its fields' bytes one after the other: the text, two bytes for ZAHL, two
            // for STAND and the set byte behind STAND. STAND is ten times ZAHL, so "Meyer", 2
            // stores 20 with a set byte of 0, and "Meier", 3 stores 30 with a set byte of 1.
            layout.records.push_back(shortText(name, 20) + i16(static_cast<int16_t>(number)) +
                                     i16(static_cast<int16_t>(10 * number)) +
                                     static_cast<char>(number % 2));
        }
        const uint8_t slot = openTable(layout, "PERSONEN.DAT");
        goTo(slot, 1);
        return slot;
    }
    // Moves the relation and rereads the record, so that the buffer the fields are read from
    // matches currentRecord. A failing ASSERT_EQ leaves just this helper, not the calling test,
    // which then goes on with a stale buffer.
    static void goTo(uint8_t slot, uint32_t n) {
        TableOf(slot)->currentRecord = static_cast<int32_t>(n);
        ASSERT_EQ(RereadCurrentRecord(slot), 0);
    }
    static TokenString selection(const std::string& text) {
        const Tokenized t = tokenize(text);
        EXPECT_EQ(t.error, 0) << text << ": " << FormulaError.text;
        return t.tokens;
    }
    // Works on the caller's token string, because evaluation can insert skip markers into it.
    // Tests that look at the markers or run twice over the same tokens need this overload; the
    // text overload tokenizes anew and drops the changed string.
    static Outcome select(TokenString& tokens, uint8_t mode = kModeEvaluate) {
        Outcome o;
        o.result = EvalSelection(tokens, mode, o.error, o.position);
        return o;
    }
    static Outcome select(const std::string& text, uint8_t mode = kModeEvaluate) {
        TokenString tokens = selection(text);
        return select(tokens, mode);
    }
    static double variable(uint16_t index) { return VariableRecord(index)->real(); }
    // The relation's records in the order of its access path and range.
    static std::vector<uint32_t> walk(uint8_t slot) {
        std::vector<uint32_t> records;
        uint16_t status = 0;
        // Starts at the first record of the current access path and steps forward until a status
        // other than 0 reports the end. The limit of 100 keeps a path that never ends from hanging
        // the test.
        for (uint32_t n = EndRecNo(slot, true, status); status == 0 && records.size() < 100;
             n = StepRecNo(slot, true, status)) {
            records.push_back(n);
        }
        return records;
    }
    // Builds the key a range bound is expected to equal. The buffer starts zeroed, since the tests
    // compare whole buffers and leftover bytes would make equal keys differ. The tests pass a fill
    // of 1 for a low bound and 2147483647 for a high one.
    static KeyBuffer searchKey(uint8_t slot, uint8_t index, const std::string& text,
                               uint32_t fill) {
        KeyBuffer key{};
        MakeSearchKey(slot, index, text, key, fill);
        return key;
    }
    // Every record of the table in turn, each followed by an update with mask.
    static void updateOverRecords(uint8_t slot, uint32_t mask) {
        for (uint32_t n = 1; n <= static_cast<uint32_t>(TableOf(slot)->recordCount); ++n) {
            goTo(slot, n);
            UpdateStatFunctions(mask);
        }
    }

    // Receives the result of LinkOverCurrentRelation. It is set before each run, because a run
    // without a match or with an error leaves it as it was.
    long double value_ = 0;
};

TEST_F(SelectionsTest, ComparisonsByTypeAndOperator) {
    openPeople();  // record 1: "Meier", 3, 30 (set)
    // Bounds are inclusive, so ZAHL VON 1 BIS 3 holds for 3. The equals sign takes 'M*' literally,
    // while LIKE and IN treat it as a pattern, and LIKE ignores case. A bare number is true unless
    // it is 0, which makes ZAHL - 3 false here.
    const struct {
        const char* text;
        bool result;
    } cases[] = {
        {"NAME = 'Meier'", true},
        {"NAME = 'meier'", false},  // exact: case counts
        {"NAME < 'Nagel'", true},
        {"NAME <= 'Maier'", false},
        {"NAME <> 'Meier'", false},
        {"NAME >= 'Meier'", true},
        {"NAME > 'Meier'", false},
        {"NAME HAS 'eie'", true},
        {"NAME HAS 'x'", false},
        {"NAME = 'M*'", false},
        {"NAME LIKE 'M*r'", true},
        {"NAME LIKE 'm?ier'", true},
        {"NAME \x84hnlich 'Mayr'", true},  // the OEM letter a umlaut
        {"NAME \x84hnlich 'Huber'", false},
        {"NAME VON 'A' BIS 'N'", true},
        {"ZAHL = 3", true},
        {"ZAHL + 1 = 4", true},
        {"ZAHL VON 1 BIS 3", true},
        {"ZAHL VON 4 BIS 9", false},
        {"ZAHL IN [1, 3]", true},
        {"ZAHL IN [1, 2]", false},
        {"NAME IN ['Hu*', 'Mei*']", true},
        {"'M*' IN ['x', NAME]", true},  // the left text as the pattern
        {"'*eie*' IN ALLES", true},
        {"'*xy*' IN ALLES", false},
        {"NAME", true},
        {"ZAHL - 3", false},
        {"STAND", true},
        {"NOT ZAHL = 3", false},
        {"~ ZAHL = 1", true},
        {"ZAHL = 1 OR NAME LIKE 'M*'", true},
        {"(ZAHL = 1 OR ZAHL = 3) AND NOT NAME = 'Huber'", true},
        {"ZAHL = 3 AND NAME = 'Huber'", false},
        {"1 + 2 > 3", false},
    };
    for (const auto& c : cases) {
        const Outcome o = select(c.text);
        EXPECT_EQ(o.error, 0) << c.text << ": " << FormulaError.text;
        EXPECT_EQ(o.result, c.result) << c.text;
    }
    // A field with a set byte is true when it holds a value, whatever the value.
    goTo(1, 3);  // "Meyer", 2, 20 (empty)
    EXPECT_FALSE(select("STAND").result);
    // The cleared set byte makes the bare field false, but a comparison still reads the stored 20.
    EXPECT_TRUE(select("STAND = 20").result);
    // An empty selection holds, so a run without a condition excludes no record.
    EXPECT_TRUE(select("").result);
}

TEST_F(SelectionsTest, ErrorsArePositionedAndCountAsUndetermined) {
    openPeople();
    // A failing comparison is undetermined: false when evaluating, true when checking.  A
    // complete condition followed by more tokens keeps its truth.
    const struct {
        std::string tokens;
        uint16_t error;
        // The truth in kModeEvaluate despite the error. In "(1 + 2) > 3" the bracket is already a
        // whole condition with the value 3, hence true; the "> 3" behind it is surplus and raises
        // 45 without changing that truth.
        bool evaluated;
    } cases[] = {
        {selection("ZAHL VON 'a' BIS 5"), 44, false},
        {selection("ZAHL VON 1"), 48, false},
        {selection("ZAHL LIKE 3"), 49, false},
        {selection("NAME = 3"), 44, false},
        {selection("ZAHL IN 3"), 44, false},
        {selection("ZAHL IN ['a']"), 44, false},
        {selection("ZAHL ="), 41, false},
        {selection("ZAHL = 3") + Bytes({')'}), 45, true},
        {selection("(1 + 2) > 3"), 45, true},
        {Bytes({'(', 1, 2, 0, 0x82, 0x43, 3}), 56, true},
    };
    for (const auto& c : cases) {
        // Evaluation takes the tokens by reference and may change them, so each mode gets a fresh
        // copy of the case.
        TokenString tokens = c.tokens;
        const Outcome evaluated = select(tokens);
        EXPECT_EQ(evaluated.error, c.error) << Hex(c.tokens);
        EXPECT_EQ(evaluated.result, c.evaluated) << Hex(c.tokens);
        EXPECT_EQ(evaluated.position, 0);
        EXPECT_EQ(FormulaError.code, c.error);
        // The same error is kept in three places: the out parameter, FormulaError.code and,
        // negated, LastErrorNumber, so 44 is also found as -44.
        EXPECT_EQ(LastErrorNumber, -static_cast<int16_t>(c.error));
        tokens = c.tokens;
        EXPECT_TRUE(select(tokens, kSelectionCheck).result) << Hex(c.tokens);
    }
    // Left behind by the last case, whose opening bracket is never closed; error 56 goes with the
    // character that was missed. Adding a case after it may change this value.
    EXPECT_EQ(ExpectedChar, ')');
}

TEST_F(SelectionsTest, UndeterminedComparisonsByMode) {
    openPeople();
    // Without an index every field is read from the record, which the check modes leave
    // undetermined.
    EXPECT_TRUE(select("ZAHL = 99", kSelectionCheck).result);
    EXPECT_FALSE(select("ZAHL = 99").result);
    // NOT keeps an undetermined part undetermined. If it simply inverted the true that stands for
    // undetermined, this would be false.
    EXPECT_TRUE(select("NOT ZAHL = 3", kSelectionCheck).result);
    EXPECT_TRUE(select("ZAHL = 99", kSelectionAnalysis).result);
    EXPECT_FALSE(select("1 = 2", kSelectionCheck).result);
    // Analysis does not give the truth of the condition but tells whether something is left
    // undetermined. Two constants are decided, so even the true 1 = 1 gives false.
    EXPECT_FALSE(select("1 = 1", kSelectionAnalysis).result);
    // Analysis: decided parts make everything false, undetermined ones stay.
    EXPECT_FALSE(select("1 = 1 AND ZAHL = 3", kSelectionAnalysis).result);
    EXPECT_TRUE(select("ZAHL = 3 AND NAME = 'x'", kSelectionAnalysis).result);
    EXPECT_TRUE(select("1 = 2 OR ZAHL = 3", kSelectionAnalysis).result);
    EXPECT_FALSE(select("NOT 1 = 2", kSelectionAnalysis).result);
    // An IN list gives false under analysis although it reads ZAHL from the record, unlike the
    // plain comparison with ZAHL above.
    EXPECT_FALSE(select("ZAHL IN [3]", kSelectionAnalysis).result);
    // Evaluation without side effects: an undetermined part gives way to a false one only.
    EXPECT_FALSE(select("ZAHL = 3 AND 1 = 2", kSelectionCheck).result);
    EXPECT_TRUE(select("ZAHL = 3 OR 1 = 2", kSelectionCheck).result);
}

TEST_F(SelectionsTest, SkipMarkersAreWrittenOnceAndStepOverDecidedParts) {
    openPeople();
    const uint16_t n = declare("n: REAL");
    // The assignment in the right part makes n a counter of how often that part is really
    // evaluated, which the result alone would not show.
    TokenString tokens = selection("ZAHL = 1 AND n := n + 1 > 0");
    const TokenString original = tokens;
    goTo(1, 2);  // ZAHL 1
    EXPECT_TRUE(select(tokens).result);
    EXPECT_EQ(variable(n), 1);
    // The first comparison, AND, a marker over the 18 bytes of the second one, the second.
    ASSERT_EQ(tokens.size(), original.size() + 2);
    // The left comparison and the AND take 7 bytes, so the marker stands at 7 and 8. Its length
    // 0x12 is 18, the size of the right part, which now starts at 9 and ends at 27 instead of 25.
    EXPECT_EQ(Hex(tokens.substr(0, 9)), Hex(original.substr(0, 7)) + " FC 12");
    EXPECT_EQ(tokens.substr(9), original.substr(7));
    goTo(1, 1);  // ZAHL 3: the AND is decided and its right part skipped
    EXPECT_FALSE(select(tokens).result);
    EXPECT_EQ(variable(n), 1);
    goTo(1, 2);
    // With the left side true again the marker must not be followed: the right part decides the
    // AND and n rises to 2.
    EXPECT_TRUE(select(tokens).result);
    EXPECT_EQ(variable(n), 2);
    EXPECT_EQ(tokens.size(), original.size() + 2);  // no second marker

    // OR: the right part is read the first time, later skipped while the left is true.
    TokenString either = selection("ZAHL = 1 OR n := n + 1 > 0");
    // The left side is true and decides the OR, yet n still rises to 3: without a marker the right
    // part has to be read to find its end, and its assignment takes effect. The second run finds
    // the marker and jumps over it.
    EXPECT_TRUE(select(either).result);
    EXPECT_EQ(variable(n), 3);
    EXPECT_TRUE(select(either).result);
    EXPECT_EQ(variable(n), 3);
    // An analysis stores nothing.
    EXPECT_EQ(AnalyzeSelection(either, kSelectionAnalysis), 0);
    EXPECT_EQ(variable(n), 3);
}

TEST_F(SelectionsTest, AFullTokenStringTakesNoMarker) {
    openPeople();
    // ZAHL = 1 AND NAME = 'xxx...': 254 bytes, no room for a marker.
    const std::string text(241, 'x');
    // 13 bytes of tokens and 241 of text make 254; a marker of two bytes would bring the string to
    // 256.
    TokenString tokens = Bytes({1, 2, 0, 0x82, 0x43, 1, 0x2C, 1, 1, 0, 0x82, 0x41, 241}) + text;
    ASSERT_EQ(tokens.size(), 254u);
    goTo(1, 2);
    // The second round shows that the string still evaluates correctly when the first could leave
    // no marker. ZAHL is 1 in record 2, so the AND depends on its right part both times.
    for (int round = 0; round < 2; ++round) {
        const Outcome o = select(tokens);
        EXPECT_EQ(o.error, 0);
        EXPECT_FALSE(o.result);
        EXPECT_EQ(tokens.size(), 254u);
    }
}

TEST_F(SelectionsTest, TheDecisivePositionFollowsTheRelationsRead) {
    openPeople();
    TableLayout second = TextFieldTable({"WERT"});
    second.records = {shortText("eins", 10)};
    openTable(second, "ZWEI.DAT");
    // The expected positions rest on PERSONEN being the current relation, which puts it at 1 and
    // ZWEI at 2.
    CurrentTable = 1;
    goTo(2, 1);
    // Without a relation set the current relation stands at 1, the others at 2.
    EXPECT_EQ(select("ZWEI.WERT = 'eins'").position, 1);  // true: (base, highest)
    EXPECT_EQ(select("ZWEI.WERT = 'zwei'").position, 2);  // false: (highest, base)
    EXPECT_EQ(select("NOT ZWEI.WERT = 'eins'").position, 2);
    EXPECT_EQ(select("NOT ZWEI.WERT = 'zwei'").position, 1);
    // ZAHL reads the current relation alone, so its pair is (1, 1); the false comparison on ZWEI
    // gives (2, 1). AND takes the smaller first number, 1, and the OR below takes the larger, 2.
    EXPECT_EQ(select("ZAHL = 3 AND ZWEI.WERT = 'zwei'").position, 1);  // min of the firsts
    EXPECT_EQ(select("ZAHL = 1 OR ZWEI.WERT = 'zwei'").position, 2);   // max of the firsts
}

TEST_F(SelectionsTest, MemoLinesAreSearchedWhenEvaluating) {
    TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8}, {"NOTIZ", kFieldM, 4, 1}};
    layout.records = {i32(1) + i32(0)};
    write("M.MMO", i32(1) + i32(0) + std::string(248, '\0'));
    openTable(layout, "M.DAT");
    goTo(1, 1);
    EXPECT_FALSE(select("NOTIZ").result);  // no memo yet
    LineList lines;
    lines.add("erste Zeile", kLineEndHard);
    lines.add("zweite", kLineEndHard);
    uint32_t ref = 0;
    // Gives field 2 of the buffered record a memo, so NOTIZ turns from false to true without
    // moving or rereading the record.
    ASSERT_EQ(WriteMemo(1, 2, ref, lines), 0);  // into the record buffer
    EXPECT_TRUE(select("NOTIZ").result);
    EXPECT_TRUE(select("NOTIZ HAS 'weit'").result);
    EXPECT_FALSE(select("NOTIZ HAS 'dritte'").result);
    // A pattern is held against single lines, not against the memo as one text: 'erste*' fits the
    // first line, and 'zw*' in the list below fits the second.
    EXPECT_TRUE(select("NOTIZ LIKE 'erste*'").result);
    EXPECT_TRUE(select("NOTIZ IN ['x', 'zw*']").result);
    // A memo takes HAS, LIKE and IN but no plain comparison, which gives 49. A number in the IN
    // list is a type mismatch and gives 44.
    EXPECT_EQ(select("NOTIZ = 'zweite'").error, 49);
    EXPECT_EQ(select("NOTIZ IN [1]").error, 44);
}

// ---- Key ranges and the choice of an index --------------------------------------------

class SelectionRangesTest : public SelectionsTest {
protected:
    // Both indexes begin with NAME, so a condition on NAME alone suits either. Their numbers are
    // pinned because the order matters: on equal ratings the lower index is expected to win.
    void SetUp() override {
        SelectionsTest::SetUp();
        slot = openPeople();
        byName = AddUserIndex(slot, "NAME", {{1, 21, kFieldS}});
        byNameAndNumber = AddUserIndex(slot, "NAMEZAHL", {{1, 21, kFieldS}, {2, 2, kFieldI}});
        ASSERT_EQ(byName, 1);
        ASSERT_EQ(byNameAndNumber, 2);
    }
    TableDesc& t() { return *TableOf(slot); }
    // Chooses the index for the selection and gives back what it chose.
    TokenString choose(const std::string& text) {
        // The index and access path in force before the choice go to savedIndex and savedAccess
        // for RestoreSelectionIndex. A further call overwrites them, so a choice that took effect
        // has to be restored first.
        TokenString tokens = selection(text);
        ChooseSelectionIndex(tokens, savedIndex, savedAccess);
        return tokens;
    }
    uint8_t slot = 0, byName = 0, byNameAndNumber = 0;
    uint8_t savedIndex = 0, savedAccess = 0;
};

TEST_F(SelectionRangesTest, APatternGivesItsPrefixAsRange) {
    choose("NAME LIKE 'Mei*'");
    EXPECT_EQ(SelectionRangeSwitch, 1);
    // The ratings in these tests grow with how much a condition narrows: 1 for a one-sided bound,
    // 3 for a pattern, 4 for equality and 6 for equality on the first part with a range on the
    // second.
    EXPECT_EQ(SelectionRating, 3);
    EXPECT_EQ(t().currentIndex, byName);  // both rate 3: the earlier index stays
    EXPECT_EQ(t().accessPath, kPathIndex);
    ASSERT_NE(t().rangeLow, nullptr);
    ASSERT_NE(t().rangeHigh, nullptr);
    EXPECT_EQ(*t().rangeLow, searchKey(slot, byName, "Mei", 1));
    // The high bound appends 0xFF to the prefix so that longer names starting with "Mei" sort
    // below it. "Meyer" lies above it, since y follows i.
    EXPECT_EQ(*t().rangeHigh, searchKey(slot, byName, "Mei\xFF", 2147483647));
    EXPECT_EQ(walk(slot), (std::vector<uint32_t>{1, 5}));  // Meier, Meiser
    RestoreSelectionIndex(savedIndex, savedAccess);
    EXPECT_EQ(SelectionRangeSwitch, 0);
    EXPECT_EQ(t().accessPath, kPathPhysical);
    EXPECT_EQ(t().rangeLow, nullptr);
    EXPECT_EQ(t().rangeHigh, nullptr);
}

TEST_F(SelectionRangesTest, EqualityOnTheFirstAndARangeOnTheSecondPart) {
    choose("NAME = 'Meier' AND ZAHL VON 1 BIS 5");
    EXPECT_EQ(SelectionRating, 6);
    // The index on NAME alone could use just the equality, which rates 4; the two-part index uses
    // both conditions and reaches 6, so here the later index wins.
    EXPECT_EQ(t().currentIndex, byNameAndNumber);
    // The search text separates the key parts with a comma. Record 1 has the key Meier, 3 and lies
    // between Meier, 1 and Meier, 5.
    EXPECT_EQ(*t().rangeLow, searchKey(slot, byNameAndNumber, "Meier,1", 1));
    EXPECT_EQ(*t().rangeHigh, searchKey(slot, byNameAndNumber, "Meier,5", 2147483647));
    EXPECT_EQ(walk(slot), (std::vector<uint32_t>{1}));
    RestoreSelectionIndex(savedIndex, savedAccess);
}

TEST_F(SelectionRangesTest, OneSidedAndEqualBounds) {
    choose("NAME < 'I'");
    EXPECT_EQ(SelectionRating, 1);
    EXPECT_EQ(t().rangeLow, nullptr);
    // The order is that of the names, not of the record numbers, which shows that the walk follows
    // the index. The missing low bound leaves the range open at its start.
    EXPECT_EQ(walk(slot), (std::vector<uint32_t>{4, 2}));  // Albers, Huber
    RestoreSelectionIndex(savedIndex, savedAccess);
    choose("NAME = 'Meyer'");
    EXPECT_EQ(SelectionRating, 4);
    EXPECT_EQ(walk(slot), (std::vector<uint32_t>{3}));
    RestoreSelectionIndex(savedIndex, savedAccess);
}

// A range may leave out no record that could match. With NAME = 'Meier' OR ZAHL = 1, record 2
// (Huber, 1) matches through ZAHL but would lie outside a range on Meier, so the whole table stays
// in play.
TEST_F(SelectionRangesTest, NoRangeFromOrNotOrRelationsRead) {
    const char* texts[] = {
        "NAME = 'Meier' OR ZAHL = 1",  // an OR at the top level
        "NOT NAME = 'Meier'",          // nested below NOT
        "ZAHL = 3",                    // no index on ZAHL
        "NAME <> 'Meier'",             // unequal gives no bound
        "NAME = NAME",                 // the right side reads the relation
    };
    for (const char* text : texts) {
        choose(text);
        EXPECT_EQ(SelectionRangeSwitch, 0) << text;
        EXPECT_EQ(t().accessPath, kPathPhysical) << text;
        EXPECT_EQ(t().rangeLow, nullptr) << text;
        EXPECT_EQ(t().rangeHigh, nullptr) << text;
        RestoreSelectionIndex(savedIndex, savedAccess);
    }
}

TEST_F(SelectionRangesTest, AChosenPathOrAnExistingRangeIsKept) {
    // The current index alone is a candidate.
    t().currentIndex = byNameAndNumber;
    t().accessPath = kPathIndex;
    choose("NAME = 'Meier'");
    // The index on NAME would rate 4 as well and comes first, but with an index path already in
    // force it is not considered.
    EXPECT_EQ(t().currentIndex, byNameAndNumber);
    EXPECT_EQ(SelectionRating, 4);
    RestoreSelectionIndex(savedIndex, savedAccess);
    EXPECT_EQ(t().currentIndex, byNameAndNumber);
    EXPECT_EQ(t().accessPath, kPathIndex);
    // A range already set, or marked records: nothing is chosen.
    SetRangeLow(slot, "H");
    choose("NAME = 'Meier'");
    EXPECT_EQ(SelectionRangeSwitch, 0);
    // The bound set by hand is still there unchanged, so the equality on Meier did not narrow the
    // existing range.
    EXPECT_EQ(*t().rangeLow, searchKey(slot, byNameAndNumber, "H", 1));
    SelectAccessPath(slot, "Markierung");
    choose("NAME = 'Meier'");
    EXPECT_EQ(SelectionRangeSwitch, 0);
    EXPECT_EQ(t().accessPath, kPathMarks);
}

TEST(FormatKeyValueTest, NumbersAsTheKeyOfTheirField) {
    // JA is padded to the four characters of NEIN, and 0.4 counts as NEIN. The type with the
    // set-byte bit is formatted like the plain one. 750 is a time in minutes: 12 * 60 + 30 gives
    // 12:30.
    const struct {
        uint8_t type;
        double value;
        std::string text;
    } cases[] = {
        {kFieldJ, 1, "JA  "},
        {kFieldJ | kFieldSetByteBit, 0.4, "NEIN"},
        {kFieldD, static_cast<double>(PackedDateToDayNumber(PackDate(2001, 5, 3))), "03.05.2001"},
        {kFieldA, 2, std::string(1, '\x02')},
        {kFieldZ, 750, "12:30"},
        {kFieldF, 2.5, "2.5"},
        {kFieldI, 7, "7"},
    };
    for (const auto& c : cases) {
        std::string text;
        FormatKeyValue(c.type, text, c.value);
        EXPECT_EQ(text, c.text) << int{c.type};
    }
}

TEST(PhoneticCodeTest, SoundCodes) {
    EXPECT_EQ(PhoneticCode("m"), "M");
    EXPECT_EQ(PhoneticCode("Meier"), "M6");
    EXPECT_EQ(PhoneticCode("Schmidt"), "S53");  // c after S repeats its digit
    EXPECT_EQ(PhoneticCode("Pfeiffer"), "P16");
    // The code stops after the letter and three digits: r, n and d give 6, 5 and 3, and the rest
    // of the name is dropped. Shorter codes are not padded, as "M" and "M6" show.
    EXPECT_EQ(PhoneticCode("Brandenburg"), "B653");
    EXPECT_EQ(PhoneticCode(""), "");
    EXPECT_TRUE(PhoneticEqual("Meier", "Mayr"));
    EXPECT_TRUE(PhoneticEqual("Schmidt", "Schmitt"));
    // The first letter is kept as it is, so M6 and N6 differ although the remaining sounds agree.
    EXPECT_FALSE(PhoneticEqual("Meier", "Neier"));
}

// ---- Report statistic functions ---------------------------------------------------------

class StatFunctionsTest : public SelectionsTest {
protected:
    // A table of NAME and ZAHL with these numbers.
    uint8_t openNumbers(const std::vector<int>& numbers, const std::string& file = "Z.DAT") {
        TableLayout layout;
        layout.fields = {{"NAME", kFieldS, 11, 10}, {"ZAHL", kFieldI, 2, 6}};
        for (int n : numbers) {
            layout.records.push_back(shortText("n" + std::to_string(n), 10) +
                                     i16(static_cast<int16_t>(n)));
        }
        return openTable(layout, file);
    }
    // Evaluating a statistic reads its accumulator and, the first time, sets it up. That is why
    // the tests evaluate a formula once before any update, even where they discard the value.
    static double value(const std::string& formula) { return run(formula).real(); }
};

TEST_F(StatFunctionsTest, AccumulateOverTheRecords) {
    const uint8_t slot = openNumbers({1, 2, 3});
    const char* formulas[] = {"SUM(ZAHL)",    "MEAN(ZAHL)",  "MAX(ZAHL)",
                              "MIN(ZAHL)",    "COUNT(ZAHL)", "ZSUM(ZAHL)",
                              "ZCOUNT(ZAHL)", "COUNT(NAME)", "SUM(NAME)"};
    for (const char* f : formulas) EXPECT_EQ(value(f), 0) << f;  // accumulators start at 0
    // The mask has one bit per relation, with bit n for relation n, so 1u << slot addresses the
    // statistics that read this table.
    ResetStatFunctions(0, 1u << slot, false);
    updateOverRecords(slot, 1u << slot);
    // In the order of formulas: 1 + 2 + 3 is 6, the mean 2, and each count 3. COUNT takes the text
    // field too, whereas SUM over NAME stays 0.
    const double expected[] = {6, 2, 3, 1, 3, 6, 3, 3, 0};
    for (std::size_t i = 0; i < std::size(formulas); ++i) {
        EXPECT_EQ(value(formulas[i]), expected[i]) << formulas[i];
    }
    // The same call shares its accumulator.
    EXPECT_EQ(value("SUM(ZAHL) + SUM(ZAHL)"), 12);
    ResetStatFunctions(0, 1u << slot, false);
    EXPECT_EQ(value("SUM(ZAHL)"), 0);
}

TEST_F(StatFunctionsTest, TheFirstValueIsTakenWhateverItIs) {
    const uint8_t slot = openNumbers({-1, -5, -2});
    for (const char* f : {"MIN(ZAHL)", "MAX(ZAHL)", "MEAN(ZAHL)"}) EXPECT_EQ(value(f), 0);
    updateOverRecords(slot, 1u << slot);
    EXPECT_EQ(value("MIN(ZAHL)"), -5);
    // An accumulator that compared the first number with its starting 0 would keep 0 as the
    // maximum of -1, -5 and -2.
    EXPECT_EQ(value("MAX(ZAHL)"), -1);
    EXPECT_NEAR(value("MEAN(ZAHL)"), -8.0 / 3, 1e-9);
}

TEST_F(StatFunctionsTest, ResetsByGroupLevelAndSubtotals) {
    const uint8_t slot = openNumbers({4});
    const char* formulas[] = {"SUM[1](ZAHL)", "SUM[2](ZAHL)", "ZSUM(ZAHL)", "SUM(ZAHL)"};
    for (const char* f : formulas) value(f);
    const auto values = [&formulas] {
        std::vector<double> v;
        for (const char* f : formulas) v.push_back(value(f));
        return v;
    };
    updateOverRecords(slot, 1u << slot);
    EXPECT_EQ(values(), (std::vector<double>{4, 4, 4, 4}));
    // Level 2 with an empty mask clears SUM[2] alone; SUM[1] and the statistics without a level
    // keep their 4.
    ResetStatFunctions(2, 0, false);
    EXPECT_EQ(values(), (std::vector<double>{4, 0, 4, 4}));
    ResetStatFunctions(0, 0, true);
    EXPECT_EQ(values(), (std::vector<double>{4, 0, 0, 4}));
    ResetStatFunctions(0, 0, false);  // only accumulators that read no relation
    EXPECT_EQ(values(), (std::vector<double>{4, 0, 0, 4}));
    // Every bit but bit 0 is set, so each statistic that reads a relation is cleared whatever its
    // group level.
    ResetStatFunctions(0, 0xFFFFFFFE, false);
    EXPECT_EQ(values(), (std::vector<double>{0, 0, 0, 0}));
}

TEST_F(StatFunctionsTest, UpdatesFollowTheRelationMask) {
    openNumbers({1}, "A.DAT");
    openNumbers({2}, "B.DAT");
    const uint8_t third = openNumbers({7}, "C.DAT");
    CurrentTable = 1;
    goTo(third, 1);
    EXPECT_EQ(value("SUM(C.ZAHL)"), 0);
    // C is relation 3 and needs bit 3. 0b0110 leaves its sum at 0, and 0b1110 adds the 7 of its
    // current record.
    UpdateStatFunctions(0b0110);  // relations 1 and 2
    EXPECT_EQ(value("SUM(C.ZAHL)"), 0);
    UpdateStatFunctions(0b1110);
    EXPECT_EQ(value("SUM(C.ZAHL)"), 7);
}

TEST_F(StatFunctionsTest, AStatisticOverAStatisticIsUpdatedWithBitZero) {
    const uint8_t slot = openNumbers({1, 2, 3});
    EXPECT_EQ(value("SUM(SUM(ZAHL))"), 0);
    updateOverRecords(slot, 1u << slot);
    EXPECT_EQ(value("SUM(ZAHL)"), 6);
    EXPECT_EQ(value("SUM(SUM(ZAHL))"), 0);
    // Bit 0 hands the inner total to the outer statistic. The inner sum is not fed again although
    // the relation's bit is set too: record 3 is still current and would otherwise raise 6 to 9.
    UpdateStatFunctions((1u << slot) | 1);  // the closing update of a group
    EXPECT_EQ(value("SUM(ZAHL)"), 6);
    EXPECT_EQ(value("SUM(SUM(ZAHL))"), 6);
}

TEST_F(StatFunctionsTest, TheLinkFlagLeavesStatisticsOfOneVariableAlone) {
    const uint8_t slot = openNumbers({5});
    const uint16_t v = declare("v: REAL");
    VariableRecord(v)->setReal(2);
    value("SUM(v)");
    value("SUM(ZAHL)");
    // While the flag is set, updates and resets both pass over SUM(v). With it cleared, one update
    // adds the 2 held by v; the later reset under the flag keeps that 2 but clears SUM(ZAHL).
    StatLinkFlag = 1;
    updateOverRecords(slot, 1u << slot);
    EXPECT_EQ(value("SUM(v)"), 0);
    EXPECT_EQ(value("SUM(ZAHL)"), 5);
    StatLinkFlag = 0;
    updateOverRecords(slot, 1u << slot);
    EXPECT_EQ(value("SUM(v)"), 2);
    StatLinkFlag = 1;
    ResetStatFunctions(0, 0xFFFFFFFE, false);
    EXPECT_EQ(value("SUM(v)"), 2);
    EXPECT_EQ(value("SUM(ZAHL)"), 0);
    // The flag is global and would otherwise stay set for tests that run later in the same
    // program.
    StatLinkFlag = 0;
}

// ---- A selection run over the current relation ------------------------------------------

TEST_F(SelectionsTest, LinkOverCurrentRelationFeedsTheStatistics) {
    const uint8_t slot = openPeople();
    goTo(slot, 2);
    value_ = 0;
    EXPECT_EQ(run("SUM(ZAHL)").real(), 0);
    EXPECT_EQ(run("COUNT(NAME)").real(), 0);
    TokenString tokens = selection("ZAHL > 2");
    EXPECT_EQ(LinkOverCurrentRelation(tokens, value_), 0);
    // The value becomes 1 because a record matched; it is not the number of matches, which is 3
    // here.
    EXPECT_EQ(value_, 1);
    EXPECT_EQ(run("SUM(ZAHL)").real(), 3 + 5 + 4);
    EXPECT_EQ(run("COUNT(NAME)").real(), 3);
    // The relation stands where it stood.
    EXPECT_EQ(TableOf(slot)->currentRecord, 2);
    // Reading the field checks that the record buffer was restored as well, not just the record
    // number.
    EXPECT_EQ(run("NAME").text(), "Huber");
}

TEST_F(SelectionsTest, LinkOverCurrentRelationWithoutAMatch) {
    const uint8_t slot = openPeople();
    run("SUM(ZAHL)");
    updateOverRecords(slot, 1u << slot);
    ASSERT_EQ(run("SUM(ZAHL)").real(), 15);
    // 7.5 is a value the run would not produce itself, so finding it again proves that nothing was
    // written. The sum drops from 15 to 0 all the same: the run resets the statistics before it
    // looks for matches.
    value_ = 7.5;
    TokenString tokens = selection("ZAHL > 100");
    EXPECT_EQ(LinkOverCurrentRelation(tokens, value_), 0);
    EXPECT_EQ(value_, 7.5);
    EXPECT_EQ(run("SUM(ZAHL)").real(), 0);
}

// The scan's plan and the records it read ahead serve the next scan only as far as they
// still hold: a rewritten record is seen, and a relation opened again with other fields gets
// the interpreter's answer.
TEST_F(SelectionsTest, LinkOverCurrentRelationSeesRewrittenRecordsAndReopenedRelations) {
    const uint8_t slot = openPeople();
    TokenString tokens = selection("ZAHL > 2");
    // Runs the same token string each time, so that anything kept from an earlier scan has the
    // chance to be used again. The second total is 14 and not 26, because each run starts its sums
    // afresh.
    const auto sum = [&] {
        value_ = 0;
        EXPECT_EQ(LinkOverCurrentRelation(tokens, value_), 0);
        return run("SUM(ZAHL)").real();
    };
    run("SUM(ZAHL)");
    EXPECT_EQ(sum(), 3 + 5 + 4);
    ValueBuffer v{};
    SetValueReal(v, 7);
    // Changes both sides of the selection: Huber rises from 1 to 7 and now matches, and Albers
    // falls to 0 and drops out. Records read ahead by the first scan would still give 12.
    ASSERT_EQ(StoreIntoLinkedRecord(slot, 2, v, 2, kValueReal), 0);  // Huber: 1 -> 7
    SetValueReal(v, 0);
    ASSERT_EQ(StoreIntoLinkedRecord(slot, 2, v, 4, kValueReal), 0);  // Albers: 5 -> 0
    EXPECT_EQ(sum(), 3 + 7 + 4);
    EXPECT_EQ(value_, 1);

    CloseTable(slot);
    // Lowering the count lets the next openTable hand out the same slot, which the ASSERT below
    // confirms. ZAHL is now a text field, so the old tokens compare text with the number 2 and
    // must end in error 44.
    OpenTableCount = static_cast<uint8_t>(slot - 1);
    TableLayout layout;
    layout.fields = {{"NAME", kFieldS, 21, 20}, {"ZAHL", kFieldS, 3, 2}};
    layout.records = {shortText("Meier", 20) + shortText("9", 2)};
    ASSERT_EQ(openTable(layout, "PERSONEN.DAT"), slot);
    value_ = 0;
    EXPECT_EQ(LinkOverCurrentRelation(tokens, value_), 44);
    EXPECT_EQ(value_, 0);
}

TEST_F(SelectionsTest, LinkOverCurrentRelationReportsTheSelectionsError) {
    openPeople();
    value_ = 0;
    // The text tokenizes without an error; the clash of a number with a text shows only when a
    // record is evaluated, and the run has to pass that 44 on.
    TokenString tokens = selection("ZAHL = 'x'");
    EXPECT_EQ(LinkOverCurrentRelation(tokens, value_), 44);
    EXPECT_EQ(value_, 0);
}

TEST_F(SelectionRangesTest, LinkOverCurrentRelationReadsTheRangeOfTheChosenIndex) {
    // Record 4 is Albers, outside the range of the selection, so the position checked at the end
    // cannot be one the scan happened to stop at.
    goTo(slot, 4);
    run("SUM(ZAHL)");
    run("COUNT(ZAHL)");
    long double found = 0;
    TokenString tokens = selection("NAME LIKE 'Mei*'");
    EXPECT_EQ(LinkOverCurrentRelation(tokens, found), 0);
    EXPECT_EQ(found, 1);
    // The range holds Meier with 3 and Meiser with 4, so two records feed the statistics.
    EXPECT_EQ(run("SUM(ZAHL)").real(), 3 + 4);
    EXPECT_EQ(run("COUNT(ZAHL)").real(), 2);
    // Index, access path and position as before, and no range left behind.
    EXPECT_EQ(t().accessPath, kPathPhysical);
    EXPECT_EQ(t().rangeLow, nullptr);
    EXPECT_EQ(t().currentRecord, 4);
    EXPECT_EQ(SelectionRangeSwitch, 0);
}

}  // namespace
}  // namespace vortelle::testing
