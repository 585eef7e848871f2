/*
 * Checks the conversions between the bytes of a record, their text form and the values used by the
 * formula language, along with the six byte real format that real fields are stored in. The Fields
 * helper builds a descriptor and a matching zeroed record; put writes text into it, show reads
 * text back and bytes gives the raw content. The real conversions are compared with slower
 * reference versions written from the definition of the format. FieldEmptyFlag, FieldSetByteFlag
 * and the last error are global, so tests that depend on them set them or trigger them first.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/storage/datum.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"

namespace vortelle {
namespace {

FieldDesc makeField(const std::string& name, uint8_t type, uint8_t storedSize, uint8_t width) {
    FieldDesc field;
    field.column = 1;
    field.setName(name);
    field.sizeMinus1 = static_cast<uint8_t>(storedSize - 1);
    field.width = width;
    field.type = type;
    return field;
}

// A descriptor with one field of each kind the tests use, and a record buffer for it.
struct Fields {
    TableDesc table;
    std::vector<uint8_t> record;

    // The record gets exactly the bytes its fields occupy, all 0. Fields that take none are left
    // out of the sum, as FieldOffset leaves them out too.
    explicit Fields(std::vector<FieldDesc> fields) {
        table.fields = std::move(fields);
        table.fieldCount = static_cast<uint16_t>(table.fields.size());
        uint32_t size = 0;
        for (const FieldDesc& f : table.fields) size += f.takesBytes() ? f.storedSize() : 0;
        record.assign(size, 0);
        table.recordSize = static_cast<uint16_t>(size);
    }
    // The text is taken by value because StrToField edits the string it is given.
    int16_t put(uint16_t n, std::string text) {
        return StrToField(table, n, record.data(), table.fields.data(), text);
    }
    std::string show(uint16_t n) {
        std::string text;
        FieldToStr(table, n, record.data(), table.fields.data(), text);
        return text;
    }
    std::vector<uint8_t> bytes(uint16_t n) {
        // Field numbers start at 1, the vector at 0.
        std::vector<uint8_t> out(table.fields[n - 1].storedSize());
        GetFieldBytes(n, record.data(), table.fields.data(), out.data());
        return out;
    }
};

TEST(SixByteRealTest, EncodesExactly) {
    struct Case {
        double value;
        SixByteReal bytes;
    };
    // The first byte is the exponent plus 129, then the fraction follows with its low byte first,
    // and the top bit of the last byte is the sign. 10 is 1.25 * 2^3, which gives 3 + 129 = 0x84
    // and a fraction of a quarter, 0x20 in the last byte.
    const Case cases[] = {
        {0.0, {0, 0, 0, 0, 0, 0}},
        {1.0, {0x81, 0, 0, 0, 0, 0}},
        {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
        {0.5, {0x80, 0, 0, 0, 0, 0}},
        {10.0, {0x84, 0, 0, 0, 0, 0x20}},
        {549755813889.0, {0xA8, 1, 0, 0, 0, 0}},  // 2^39 + 1: every mantissa bit counts
        {-0.0, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SixByteReal six{};
        ASSERT_TRUE(DoubleToSixByteReal(c.value, six.data())) << c.value;
        EXPECT_EQ(six, c.bytes) << c.value;
        // Negative zero is stored without its sign, so both zeros read back as 0.0.
        EXPECT_EQ(SixByteRealToDouble(c.bytes.data()), c.value == 0.0 ? 0.0 : c.value);
    }
}

TEST(SixByteRealTest, RoundsToFortyBitsAndLimitsTheRange) {
    // The distance between 1.0 and the next larger number the format can hold.
    const double ulp = std::ldexp(1.0, -39);
    EXPECT_EQ(SixByteRealToDouble(MakeSixByteReal(1.0 + ulp / 2).data()), 1.0);  // tie: even
    EXPECT_EQ(SixByteRealToDouble(MakeSixByteReal(1.0 + 3 * ulp / 2).data()), 1.0 + 2 * ulp);
    EXPECT_EQ(SixByteRealToDouble(MakeSixByteReal(2.0 - ulp / 4).data()), 2.0);  // carries
    // The highest exponent byte, 255, stands for 2^126.
    const double largest = std::ldexp(2.0 - ulp, 126);
    EXPECT_EQ(SixByteRealToDouble(MakeSixByteReal(largest).data()), largest);
    SixByteReal six{};
    // Too large or not a number is refused, while too small counts as success and gives 0.
    EXPECT_FALSE(DoubleToSixByteReal(1e39, six.data()));
    EXPECT_FALSE(DoubleToSixByteReal(NAN, six.data()));
    EXPECT_TRUE(DoubleToSixByteReal(1e-40, six.data()));
    EXPECT_EQ(six[0], 0);
    // Every value read from six bytes survives the way back.
    for (const double v : {0.1, -123.456, 1e30, 3.0e-30, 1.0 / 3.0}) {
        const SixByteReal once = MakeSixByteReal(v);
        EXPECT_EQ(MakeSixByteReal(SixByteRealToDouble(once.data())), once) << v;
    }
}

TEST(SixByteRealTest, ReadsEveryExponentAndFractionBit) {
    // The value by its definition: (1 + fraction / 2^39) * 2^(exponent - 129), signed.
    const auto defined = [](const SixByteReal& six) {
        uint64_t fraction = 0;
        // Goes from the high byte down to the low one. The sign bit comes in with byte 5 and is
        // removed by the mask after the loop.
        for (int i = 5; i >= 1; --i) fraction = fraction << 8 | six[i];
        fraction &= (uint64_t{1} << 39) - 1;
        const double magnitude =
            std::ldexp(static_cast<double>((uint64_t{1} << 39) | fraction), six[0] - 129 - 39);
        return (six[5] & 0x80) != 0 ? -magnitude : magnitude;
    };
    // A fixed start value makes the sequence the same in each run, so a failure can be repeated.
    uint64_t pattern = 0x9E3779B97F4A7C15ull;
    for (int exponent = 1; exponent <= 255; ++exponent) {
        for (int k = 0; k < 8; ++k) {
            pattern = pattern * 6364136223846793005ull + 1442695040888963407ull;
            SixByteReal six{static_cast<uint8_t>(exponent)};
            // The first two rounds take the extremes, all bits clear and all bits set, the latter
            // with the sign. The others take mixed bits.
            const uint64_t bits = k == 0 ? 0 : k == 1 ? ~uint64_t{0} : pattern >> 13;
            for (int i = 1; i <= 5; ++i) six[i] = static_cast<uint8_t>(bits >> (8 * (i - 1)));
            EXPECT_EQ(SixByteRealToDouble(six.data()), defined(six)) << exponent << " " << k;
        }
    }
    // Exponent byte 0 means zero, whatever the other bytes hold.
    EXPECT_EQ(SixByteRealToDouble(SixByteReal{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}.data()), 0.0);
}

TEST(SixByteRealTest, EncodesEveryDoubleAsByRoundingItsMantissa) {
    // The encoding by its definition: the mantissa in [0.5, 1) rounded to 40 bits (halves
    // to even), the exponent biased by 129; out of range above, 0 below.
    const auto defined = [](double value, SixByteReal& six) {
        six = {};
        if (!std::isfinite(value)) return false;
        if (value == 0.0) return true;
        int exponent = 0;
        const double mantissa = std::frexp(std::fabs(value), &exponent);
        // The mantissa becomes a whole number from 2^39 up to 2^40. nearbyint rounds halves to
        // even in the default rounding mode.
        double scaled = std::nearbyint(std::ldexp(mantissa, 40));
        // Rounding up can reach 2^40, one bit too many. Halving it and raising the exponent keeps
        // the value.
        if (scaled >= std::ldexp(1.0, 40)) {
            scaled = std::ldexp(scaled, -1);
            ++exponent;
        }
        // frexp gives a mantissa below 1, so its exponent is one higher than in the 1.f form. For
        // 1.0 it is 1, and 1 - 1 + 129 = 129, the 0x81 of the table above.
        const int biased = exponent - 1 + 129;
        // The six bytes are still zero here, so a value that is too small is stored as 0 and
        // reported as success.
        if (biased < 1) return true;
        if (biased > 255) return false;
        // The leading 1 bit is implied and not stored; its place is taken by the sign.
        const uint64_t fraction = static_cast<uint64_t>(scaled) & ((uint64_t{1} << 39) - 1);
        six[0] = static_cast<uint8_t>(biased);
        for (int i = 1; i <= 5; ++i) six[i] = static_cast<uint8_t>(fraction >> (8 * (i - 1)));
        if (value < 0) six[5] |= 0x80;
        return true;
    };
    std::vector<double> values = {0.0,    -0.0,   1.0,   -1.0,     0.1,       1e-300, 4e-39, 3e-39,
                                  1.7e38, 1.8e38, 1e300, INFINITY, -INFINITY, NAN,    5e-324};
    uint64_t pattern = 0x2545F4914F6CDD1Dull;
    for (int k = 0; k < 20000; ++k) {
        pattern ^= pattern << 13;
        pattern ^= pattern >> 7;
        pattern ^= pattern << 17;
        // Exponents near the format's range, and low bits that make ties and carries.
        const uint64_t exponent = 1023 - 140 + pattern % 280;
        uint64_t fraction = pattern >> 12 & ((uint64_t{1} << 52) - 1);
        // A double has 52 fraction bits and the format 39, so the low 13 are rounded away. 0x1000
        // in them is exactly half, 0x1FFF just under a whole.
        switch (k % 4) {
            case 0:
                fraction = (fraction & ~uint64_t{0x1FFF}) | 0x1000;
                break;  // a tie
            case 1:
                fraction |= 0x1FFF;
                break;  // rounds up
            default:
                break;
        }
        if (k % 97 == 0) fraction = (uint64_t{1} << 52) - 1;  // carries into the exponent
        values.push_back(
            std::bit_cast<double>((pattern & (uint64_t{1} << 63)) | exponent << 52 | fraction));
    }
    for (const double v : values) {
        SixByteReal ours{}, theirs{};
        const bool ok = DoubleToSixByteReal(v, ours.data());
        ASSERT_EQ(ok, defined(v, theirs)) << v;
        // Compares the bytes, so a wrong sign on a zero would show as well.
        ASSERT_EQ(ours, theirs) << v;
    }
}

TEST(FormatRealTest, GroupsDecimalsAndFills) {
    // The arguments are the least width, the decimals, the thousands separator with 0 for none,
    // the decimal character, the fill character and the value.
    EXPECT_EQ(FormatReal(1, 2, '.', ',', ' ', 1234567.5), "1.234.567,50");
    // The sign is not counted as a digit when the groups are formed.
    EXPECT_EQ(FormatReal(1, 0, '.', ',', ' ', -123456), "-123.456");
    EXPECT_EQ(FormatReal(1, 0, '.', ',', ' ', 123), "123");
    EXPECT_EQ(FormatReal(8, 2, 0, ',', ' ', 3.14159), "    3,14");
    EXPECT_EQ(FormatReal(6, 1, 0, '.', '*', -2.25), "**-2.2");        // exact binary value: a tie
    EXPECT_EQ(FormatReal(1, 20, 0, '.', ' ', 0.5), "0.50000000000");  // at most 11 decimals
    // The result is limited to 80 characters, however large the width.
    EXPECT_EQ(FormatReal(200, 0, 0, '.', ' ', 7).size(), 80u);
}

TEST(FormatRealTest, RoundsToLongIntHalvesToEven) {
    EXPECT_EQ(RealToLongInt(2.5), 2);
    EXPECT_EQ(RealToLongInt(3.5), 4);
    EXPECT_EQ(RealToLongInt(-2.5), -2);
    // Values out of range stop at the limit. The lower one is -2147483647, one above the smallest
    // 32 bit integer.
    EXPECT_EQ(RealToLongInt(3e9), 2147483647);
    EXPECT_EQ(RealToLongInt(-3e9), -2147483647);
    EXPECT_EQ(RealToLongInt(NAN), 0);
}

TEST(FormatRealTest, ParsesNumbersAndNamesTheFirstBadCharacter) {
    struct Case {
        const char* text;
        uint16_t result;
        double value;
    };
    // The result is 0 or the position of the first bad character, counted from 1: the x of "1.5x"
    // gives 4. A text that ends too early names the position after its end, so "1e" gives 3. A
    // number too large for a double gives 1.
    const Case cases[] = {
        {"12.5", 0, 12.5}, {"-3", 0, -3}, {"+4.", 0, 4}, {".25", 0, 0.25},
        {"1e3", 0, 1000},  {"", 1, 0},    {"abc", 1, 0}, {"1.5x", 4, 0},
        {"12 ", 3, 0},     {"-", 2, 0},   {"1e", 3, 0},  {"1e999", 1, 0},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that a refused text sets the value to 0.
        double value = -1;
        EXPECT_EQ(ParseReal(c.text, value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(FieldBytesTest, FieldsWithoutStorageTakeNoBytes) {
    Fields f({makeField("A", kFieldC, 1, 1), makeField("R", kFieldR, 1, 0),
              makeField("B", kFieldI, 2, 5)});
    // Offsets count from 0. R takes no bytes, so B follows directly after the one byte of A.
    EXPECT_EQ(FieldOffset(3, f.table.fields.data()), 1u);
    EXPECT_EQ(f.put(3, "-2"), 0);
    EXPECT_EQ(f.record, (std::vector<uint8_t>{0, 0xFE, 0xFF}));
    // The marker 0x55 must survive, because reading a field without storage writes nothing.
    std::vector<uint8_t> none(1, 0x55);
    GetFieldBytes(2, f.record.data(), f.table.fields.data(), none.data());
    EXPECT_EQ(none[0], 0x55);
}

TEST(FieldTextTest, NumbersWithUnitsAndDecimalCommas) {
    Fields f({makeField("PREIS", kFieldF, 6, 0x92)});
    // The comma becomes a point and the unit is cut off before the number is read.
    std::string text = "12,5kg";
    EXPECT_EQ(StrToField(f.table, 1, f.record.data(), f.table.fields.data(), text), 0);
    EXPECT_EQ(text, "12.5");  // the caller's text is edited
    EXPECT_EQ(f.show(1), "12.50");
    EXPECT_EQ(SixByteRealToDouble(f.record.data()), 12.5);
}

TEST(FieldTextTest, FreeFormatKeepsOneDecimal) {
    Fields f({makeField("X", kFieldF, 6, 0x01)});
    f.put(1, "2.5");
    // As many decimals as the value needs are shown, but at least one, so 3 appears as "3.0".
    EXPECT_EQ(f.show(1), "2.5");
    f.put(1, "3");
    EXPECT_EQ(f.show(1), "3.0");
    f.put(1, "-0.125");
    EXPECT_EQ(f.show(1), "-0.125");
}

TEST(FieldTextTest, InvalidNumbers) {
    Fields f({makeField("N", kFieldI, 2, 5), makeField("S", kFieldI | kFieldSetByteBit, 3, 5)});
    // Storing 77 first makes it visible that the refused text overwrites the field with 0.
    f.put(1, "77");
    EXPECT_NE(f.put(1, "abc"), 0);  // refused, and stored as 0
    EXPECT_EQ(f.bytes(1), (std::vector<uint8_t>{0, 0}));

    // With a set byte an invalid number is refused and nothing is stored.
    EXPECT_EQ(f.put(2, "41"), 0);
    EXPECT_NE(f.put(2, "abc"), 0);
    EXPECT_EQ(f.bytes(2), (std::vector<uint8_t>{41, 0, 1}));
    EXPECT_NE(f.put(2, "4x1"), 0);
    EXPECT_EQ(f.bytes(2), (std::vector<uint8_t>{41, 0, 1}));
}

// A number the field's type cannot hold is refused with error 81 and the field keeps its
// value; numbers longer than 15 characters are read whole.
TEST(FieldTextTest, NumbersThatDoNotFitAreRefused) {
    // This test has no fixture, and it reads the global error number and text.
    InitEngineCore();
    Fields f({makeField("I", kFieldI, 2, 6), makeField("B", kFieldB, 1, 3),
              makeField("N", kFieldN, 4, 8), makeField("F", kFieldF, 6, 0x01),
              makeField("S", kFieldI | kFieldSetByteBit, 3, 5)});
    struct Case {
        uint16_t field;
        const char* in;
        bool fits;
        double stored;  // after storing 7 first
    };
    // Whole number fields are checked after rounding, so "32767,4" and "-0,4" still fit. The N
    // field refuses -2147483648, in line with the lower limit of RealToLongInt.
    const Case cases[] = {
        {1, "32767", true, 32767},
        {1, "-32768", true, -32768},
        {1, "32767,4", true, 32767},
        {1, "32768", false, 7},
        {1, "-32769", false, 7},
        {1, "100000000000000000000", false, 7},
        {2, "255", true, 255},
        {2, "256", false, 7},
        {2, "-1", false, 7},
        {2, "-0,4", true, 0},
        {3, "2147483647", true, 2147483647},
        {3, "2147483648", false, 7},
        {3, "-2147483648", false, 7},
        {4, "100000000000000000000", true, 1e20},
        {4, "1234567890123456", true, 1234567890123456},
        {4, "1e39", false, 7},
        {4, "123456789012345  ", true, 123456789012345},  // blanks after 15 stay cut
        {5, "40000", false, 7},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a -81 can only come from this one.
        SetEngineError(0);
        ASSERT_EQ(f.put(c.field, "7"), 0);
        EXPECT_EQ(f.put(c.field, c.in), c.fits ? 0 : kFieldValueOutOfRange) << c.in;
        ValueBuffer value{};
        GetFieldValue(c.field, f.record.data(), f.table.fields.data(), value);
        // A six byte real keeps 40 bits, about 12 digits, so 1234567890123456 comes back slightly
        // off. The tolerance grows with the value and is 0 for a stored 0.
        EXPECT_NEAR(ValueReal(value), c.stored, std::abs(c.stored) * 1e-11) << c.in;
        EXPECT_EQ(LastErrorNumber, c.fits ? 0 : -81) << c.in;
    }
    // The last case is refused in field S, and the text names that field.
    EXPECT_EQ(LastErrorText, "Bereichs\xfc" "berlauf: S");
}

TEST(FieldTextTest, EmptyTextMarksAFieldWithSetByteEmpty) {
    Fields f({makeField("S", kFieldI | kFieldSetByteBit, 3, 5),
              makeField("T", kFieldZ | kFieldSetByteBit, 3, 5)});
    // The set byte separates "nothing entered" from a real zero: both store the number 0, but only
    // " 0" sets the last byte to 1.
    EXPECT_EQ(f.put(1, "  "), 0);
    EXPECT_EQ(f.bytes(1), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(f.show(1), " ");  // "0" blanked, the length kept
    EXPECT_EQ(f.put(1, " 0"), 0);
    EXPECT_EQ(f.bytes(1), (std::vector<uint8_t>{0, 0, 1}));
    EXPECT_EQ(f.show(1), "0");
    EXPECT_EQ(f.put(2, ""), 0);
    EXPECT_EQ(f.show(2), "");
    EXPECT_EQ(f.put(2, "00:00"), 0);
    EXPECT_EQ(f.show(2), "00:00");
}

TEST(FieldTextTest, EveryTypeToTextAndBack) {
    Fields f({makeField("C", kFieldC, 1, 1), makeField("S", kFieldS, 11, 10),
              makeField("I", kFieldI, 2, 6), makeField("B", kFieldB, 1, 3),
              makeField("J", kFieldJ, 1, 1), makeField("D", kFieldD, 4, 10),
              makeField("M", kFieldM, 2, 4), makeField("A", kFieldA, 1, 3),
              makeField("N", kFieldN, 4, 8), makeField("L", kFieldL, 4, 8),
              makeField("P", kFieldP, 4, 4), makeField("R", kFieldR, 1, 0),
              makeField("Z", kFieldZ, 2, 5)});
    // The list belongs to field 8. Its entries are shown without trailing blanks, with "_" for an
    // inner blank and without the "^".
    f.table.choiceLists.push_back({8, {"rot", "hell blau ", "gr^uen"}});
    struct Case {
        uint16_t field;
        const char* in;
        int16_t result;
        const char* out;
    };
    // All cases write to the same record, in this order. The refused date follows a valid one and
    // leaves the field empty rather than unchanged. For the choice field, the character 3 picks
    // the third entry, and an unknown word stores no choice without being an error.
    const Case cases[] = {
        {1, "xyz", 0, "x"},
        {2, "  Meier & Sohn KG", 0, "Meier & So"},
        {3, "-1234", 0, "-1234"},
        {4, "255", 0, "255"},
        {5, "ja", 0, "JA  "},
        {5, "nein", 0, "NEIN"},
        {5, "", 1, "NEIN"},
        {6, "24.12.2023", 0, "24.12.2023"},
        {6, "31.4.2020", 1, ""},
        {7, "anything", 0, "leer"},
        {8, "hell_blau", 0, "hell_blau"},
        {8, "\x03", 0, "gruen"},
        {8, "gelb", 0, ""},
        {9, "123456789", 0, "123456789"},
        {10, "-5", 0, "-5"},
        {11, "x", 0, "leer"},
        {12, "x", 0, ""},
        {13, "23:59", 0, "23:59"},
        {13, "24:01", 1, "00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.put(c.field, c.in), c.result) << c.field << " " << c.in;
        EXPECT_EQ(f.show(c.field), c.out) << c.field << " " << c.in;
    }
    // Storing text left the memo reference at 0, shown as "leer". Any byte set in it makes the
    // field show "MEMO".
    f.record[FieldOffset(7, f.table.fields.data())] = 9;
    EXPECT_EQ(f.show(7), "MEMO");
}

TEST(FieldValueTest, ValuesForTheFormulaLanguage) {
    Fields f({makeField("S", kFieldS, 11, 10), makeField("D", kFieldD, 4, 10),
              makeField("M", kFieldM, 4, 4), makeField("I", kFieldI | kFieldSetByteBit, 3, 5),
              makeField("L", kFieldL | kFieldSetByteBit, 5, 8), makeField("F", kFieldF, 6, 2)});
    f.put(1, "Text");
    f.put(2, "1.1.2000");
    f.put(4, "");
    f.put(6, "0.1");
    f.record[FieldOffset(3, f.table.fields.data())] = 0x10;
    ValueBuffer v{};
    EXPECT_EQ(GetFieldValue(1, f.record.data(), f.table.fields.data(), v), kValueText);
    EXPECT_EQ(ValueText(v), "Text");
    EXPECT_EQ(GetFieldValue(2, f.record.data(), f.table.fields.data(), v), kValueReal);
    // Dates reach the formula language as day numbers, not in their packed form.
    EXPECT_EQ(ValueReal(v), PackedDateToDayNumber(PackDate(2000, 1, 1)));
    EXPECT_EQ(GetFieldValue(3, f.record.data(), f.table.fields.data(), v), kValueMemo);
    EXPECT_EQ(ValueReference(v), 0x10u);
    EXPECT_EQ(GetFieldValue(4, f.record.data(), f.table.fields.data(), v), kValueReal);
    // FieldSetByteFlag tells that the field has a set byte, FieldEmptyFlag that the field is
    // empty. Each read sets both anew, so they must be looked at before the next one.
    EXPECT_EQ(FieldSetByteFlag, 1);
    EXPECT_EQ(FieldEmptyFlag, 1);
    GetFieldValue(5, f.record.data(), f.table.fields.data(), v);  // L fields have no set byte
    EXPECT_EQ(FieldSetByteFlag, 0);
    EXPECT_EQ(FieldEmptyFlag, 0);
    EXPECT_EQ(GetFieldValue(6, f.record.data(), f.table.fields.data(), v), kValueReal);
    // 0.1 has no exact binary form. Equal bytes show that the stored real arrives unchanged.
    EXPECT_EQ(0, std::memcmp(v.data(), f.record.data() + FieldOffset(6, f.table.fields.data()), 6));
}

TEST(FieldValueTest, StoresValues) {
    Fields f({makeField("S", kFieldS, 4, 3), makeField("D", kFieldD, 4, 10),
              makeField("N", kFieldN, 4, 8), makeField("I", kFieldI | kFieldSetByteBit, 3, 5),
              makeField("C", kFieldC, 1, 1)});
    ValueBuffer v{};
    // The field has 4 bytes but room for 3 characters, so the rest of the text is cut.
    SetValueText(v, "abcdef");
    StoreFieldValue(1, f.record.data(), f.table.fields.data(), v);
    EXPECT_EQ(f.show(1), "abc");
    SetValueReal(v, PackedDateToDayNumber(PackDate(2024, 2, 29)));
    StoreFieldValue(2, f.record.data(), f.table.fields.data(), v);
    EXPECT_EQ(f.show(2), "29.02.2024");
    SetValueReal(v, 42);
    StoreFieldValue(3, f.record.data(), f.table.fields.data(), v);
    EXPECT_EQ(f.show(3), "0");  // running numbers are never stored this way
    // StoreFieldValue takes the set byte from this global, which an earlier read may have left at
    // 1.
    FieldEmptyFlag = 0;
    SetValueReal(v, 7.5);
    StoreFieldValue(4, f.record.data(), f.table.fields.data(), v);
    // 7.5 is rounded to the even neighbour 8.
    EXPECT_EQ(f.bytes(4), (std::vector<uint8_t>{8, 0, 1}));
    FieldEmptyFlag = 1;
    StoreFieldValue(4, f.record.data(), f.table.fields.data(), v);
    // The number is stored even when the field is marked empty; only the set byte differs.
    EXPECT_EQ(f.bytes(4), (std::vector<uint8_t>{8, 0, 0}));
    SetValueText(v, "");
    StoreFieldValue(5, f.record.data(), f.table.fields.data(), v);
    EXPECT_EQ(f.bytes(5), (std::vector<uint8_t>{0}));
}

TEST(FieldValueTest, TextValuesFromEmptyViewsAndFromThemselves) {
    ValueBuffer v{};
    SetValueText(v, "alt");
    SetValueText(v, std::string_view());  // a view without storage
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(ValueText(v), "");
    SetValueText(v, "abcdef");
    // The source lies inside the target. Byte 0 holds the length and the text starts at byte 1, so
    // offset 3 is the "c", and the four characters must be moved two places down without being
    // damaged on the way.
    SetValueText(v, std::string_view(reinterpret_cast<const char*>(v.data()) + 3, 4));
    EXPECT_EQ(ValueText(v), "cdef");
}

TEST(FieldValueTest, NamesTypesAndRanges) {
    Fields f({makeField("KUNDE NR", kFieldS, 21, 20), makeField("ARTIKEL(A)", kFieldL, 4, 8),
              makeField("PREIS", kFieldF | kFieldRangeBit, 6, 2)});
    // A name ends at its first blank or at an opening bracket, and the last argument decides
    // whether the bracket is kept.
    EXPECT_EQ(FieldNameOf(f.table, 1, false), "KUNDE");
    EXPECT_EQ(FieldNameOf(f.table, 2, true), "ARTIKEL(");
    EXPECT_EQ(FieldNameOf(f.table, 2, false), "ARTIKEL");
    // The text is filled with blanks up to the width asked for.
    EXPECT_EQ(FieldTypeText(f.table, 1, 6), "S 20  ");
    EXPECT_EQ(FieldTypeText(f.table, 2, 1), "L");
    // The range bit alone is not enough: without an entry in the list both limits are set to 0,
    // which the start value of -1 makes visible.
    double low = -1, high = -1;
    GetFieldRange(f.table, 3, low, high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 0);
    f.table.ranges.push_back({3, MakeSixByteReal(1.5), MakeSixByteReal(99)});
    GetFieldRange(f.table, 3, low, high);
    EXPECT_EQ(low, 1.5);
    EXPECT_EQ(high, 99);
    EXPECT_EQ(FieldTypeClasses[kFieldS], 1);
    EXPECT_EQ(FieldTypeClasses[kFieldZ], 3);
    EXPECT_EQ(FieldTypeClasses[kFieldP], 11);
}

}  // namespace
}  // namespace vortelle
