// The stored token format: the bytes the tokenizer writes for constants, operators,
// fields, variables and link paths, and the six-byte reals of the arithmetic.

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/formula/rynvars.h"
#include "engine/formula/token_string.h"
#include "engine/storage/datum.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

class TokenFormatTest : public FormulaTest {};

std::string real6Token(double v) {
    return Bytes({kTokReal}) + real6(v);
}

TEST_F(TokenFormatTest, ConstantsAndOperatorsAsGoldenBytes) {
    // Whole numbers take the shortest form: 255 fits one byte behind 43, 300 is 0x012C and goes
    // behind 42 as 2C 01, and 65536 needs a six-byte real. Zero is the exception: it is stored as
    // a real, while NEIN is 43 00. 1.0 counts as whole, and 12:30 is 750 minutes, 0x02EE.
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"0", real6Token(0)},
        {"JA", Bytes({0x43, 0x01})},
        {"NEIN", Bytes({0x43, 0x00})},
        {"300", Bytes({0x42, 0x2C, 0x01})},
        {"255", Bytes({0x43, 0xFF})},
        {"1.0", Bytes({0x43, 0x01})},
        {"1.5", real6Token(1.5)},
        {"65535", Bytes({0x42, 0xFF, 0xFF})},
        {"65536", real6Token(65536)},
        {"12:30", Bytes({0x42, 0xEE, 0x02})},
        {"3.5.2001", real6Token(PackedDateToDayNumber(PackDate(2001, 5, 3)))},
        {"7.", Bytes({0x43, 0x07, 0x2E})},
        {"1 , 2", Bytes({0x43, 0x01, 0x2C, 0x43, 0x02})},
        {"1 AND 2", Bytes({0x43, 0x01, 0x2C, 0x43, 0x02})},
        {"1 und 2 & 3", Bytes({0x43, 0x01, 0x2C, 0x43, 0x02, 0x2C, 0x43, 0x03})},
        {"DEFAULT", Bytes({0xE2, 0x00, 0x00})},
        {"1 <= 2 <> 3 >< 4 # 5",
         Bytes({0x43, 1, 0x81, 0x43, 2, 0x83, 0x43, 3, 0x83, 0x43, 4, 0x83, 0x43, 5})},
        {"1 | 2 ? 3 ?? (1)",
         Bytes({0x43, 1, 0x86, 0x43, 2, 0x87, 0x43, 3, 0x87, 0xD8, 0, 0, 0, 0, 2, 0x43, 1})},
        {"1 ODER NICHT 2", Bytes({0x43, 1, 0x5C, 0x7E, 0x43, 2})},
        {"7 MOD 2 DIV 1", Bytes({0x43, 7, 0x99, 0x43, 2, 0x9A, 0x43, 1})},
        {"^A", Bytes({0x41, 0x01, 0x01})},
        {"'ab' + \"c\"", Bytes({0x41, 2, 'a', 'b', 0x2B, 0x41, 1, 'c'})},
        {"1 .. a comment", Bytes({0x43, 0x01})},
        {"L 5", Bytes({0x59, 0x43, 0x05})},
        {"R 12 F", Bytes({0x5A, 0x43, 0x0C, 0x46})},
        {":3", Bytes({0x3A, 0x43, 0x03})},
    };
    for (const auto& c : cases) {
        const Tokenized t = tokenize(c.text);
        EXPECT_EQ(t.error, 0) << c.text;
        EXPECT_EQ(Hex(t.tokens), Hex(c.bytes)) << c.text;
    }
}

TEST_F(TokenFormatTest, FieldComparedWithATextOfRelationTwo) {
    TableLayout first;
    first.fields = {{"NR", kFieldN, 4, 8}};
    const TableLayout second = TextFieldTable({"F1", "F2", "F3", "F4", "F5"});
    openTable(first, "A.DAT");
    openTable(second, "B.DAT");
    CurrentTable = 1;
    const Tokenized t = tokenize("B.F5 = \"A\"");
    ASSERT_EQ(t.error, 0) << FormulaError.text;
    EXPECT_EQ(Hex(t.tokens), "02 05 00 82 41 01 41");
    // Bit n of the mask stands for relation n, so a field of relation 2 sets bit 2.
    EXPECT_EQ(t.mask, 1u << 2);
}

TEST_F(TokenFormatTest, ProcedureVariablesAreFrameRelative) {
    VariableDeclaration d;
    d.name = "outer";
    NewVariable(d);  // 2
    FrameBase = 2;
    d.name = "local";
    NewVariable(d);  // 3: the first variable above the frame
    // The reference is 3 - 2 = 1 with the top bit 0x8000 set, stored low byte first as 01 80.
    EXPECT_EQ(Hex(tokenize("local").tokens), "FF 01 80");
    // Variable 2 does not lie above the frame, so it keeps its plain number without that bit.
    EXPECT_EQ(Hex(tokenize("outer").tokens), "FF 02 00");
    FrameBase = 0;
}

TEST_F(TokenFormatTest, LinkPathOverTwoLinkFields) {
    TableLayout a, b, c;
    a.fields = {{"ZU_B(B)", kFieldL, 4, 8}};
    b.fields = {{"ZU_C(C)", kFieldL, 4, 8}};
    c.fields = {{"X", kFieldS, 11, 10}, {"NAME", kFieldS, 11, 10}};
    openTable(a, "A.DAT");
    openTable(b, "B.DAT");
    openTable(c, "C.DAT");
    // The link targets as binding leaves them in the descriptors.
    OpenTables[1]->fields[0].name[36] = 2;
    OpenTables[2]->fields[0].name[36] = 3;
    CurrentTable = 1;
    TokenizerLinkMask = 0;
    const Tokenized t = tokenize("ZU_B.ZU_C.NAME");
    ASSERT_EQ(t.error, 0) << FormulaError.text;
    // FE is followed by the number of links, 2, and then by a relation and field for each stop:
    // 1/1 and 2/1 are the link fields, 3/2 is NAME.
    EXPECT_EQ(Hex(t.tokens), "FE 02 01 01 00 02 01 00 03 02 00");
    EXPECT_EQ(t.mask, 1u << 1);
    // Relations reached through links are collected here; the mask above holds just the relation
    // where the path starts.
    EXPECT_EQ(TokenizerLinkMask, (1u << 2) | (1u << 3));
}

TEST_F(TokenFormatTest, EmitsRefuseWhatDoesNotFit) {
    TokenOutput out;
    out.bytes.assign(253, 'x');
    // 253 + 3 would pass the limit of 255 bytes, so nothing may be written, not even a part of the
    // token.
    out.EmitInteger(300);  // three bytes
    EXPECT_TRUE(out.overflow);
    EXPECT_EQ(out.bytes.size(), 253u);
    out.overflow = false;
    out.EmitInteger(7);
    EXPECT_FALSE(out.overflow);
    EXPECT_EQ(out.bytes.size(), 255u);
    EXPECT_FALSE(TokenOutput().EmitReal(1e39L));  // beyond the six-byte range
}

TEST(SixByteRealTest, ExtendedValuesRoundToFortyBits) {
    uint8_t six[6];
    // 1 + 2^-40 lies halfway between 1 and the next six-byte real 1 + 2^-39: even wins.
    ASSERT_TRUE(ExtendedToSixByteReal(1.0L + std::ldexp(1.0L, -40), six));
    EXPECT_EQ(SixByteRealToExtended(six), 1.0L);
    // 1 + 3 * 2^-40 lies halfway between 1 + 2^-39 and 1 + 2^-38, and the second has the even
    // mantissa.
    ASSERT_TRUE(ExtendedToSixByteReal(1.0L + 3 * std::ldexp(1.0L, -40), six));
    EXPECT_EQ(SixByteRealToExtended(six), 1.0L + std::ldexp(1.0L, -38));
    ASSERT_TRUE(ExtendedToSixByteReal(-2.5L, six));
    EXPECT_EQ(SixByteRealToExtended(six), -2.5L);
    // A value that is too small is no failure but becomes zero; values that are too large or
    // infinite are refused below.
    EXPECT_TRUE(ExtendedToSixByteReal(1e-50L, six));  // below the smallest magnitude
    EXPECT_EQ(SixByteRealToExtended(six), 0.0L);
    EXPECT_FALSE(ExtendedToSixByteReal(1e40L, six));
    EXPECT_FALSE(ExtendedToSixByteReal(std::numeric_limits<long double>::infinity(), six));
}

TEST(SixByteRealTest, ExtendedConversionsAgreeWithTheFieldLayer) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    // The exponents run past both ends of the format, so rounding to zero and refusals are
    // compared too.
    std::uniform_int_distribution<int> exponent(-135, 135);
    for (int i = 0; i < 100000; ++i) {
        const double x = std::ldexp(mantissa(random), exponent(random));
        uint8_t ours[6], theirs[6];
        EXPECT_EQ(ExtendedToSixByteReal(x, ours), DoubleToSixByteReal(x, theirs)) << x;
        // This also holds after a refusal: both conversions must fill the six bytes alike even
        // when they return false.
        ASSERT_EQ(std::memcmp(ours, theirs, 6), 0) << x;
        EXPECT_EQ(SixByteRealToExtended(ours), static_cast<long double>(SixByteRealToDouble(ours)));
    }
}

}  // namespace
}  // namespace vortelle::testing
