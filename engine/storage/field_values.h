#pragma once
// Field types and field values.  A record is one byte block laid out by the table's
// `FieldDesc` array: fields follow one another, a field whose width byte is 0 takes no bytes,
// every other field takes its stored size.  This unit reaches a field's bytes and converts
// them to display texts, from typed texts, and to and from the values of the formula
// language (a text, or a number as a `SixByteReal`).  Numbers are formatted here and never
// through the process locale.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/table_desc.h"

namespace vortelle {

// `FieldType`: the low four bits of the type byte.
enum FieldType : uint8_t {
    kFieldC = 0,   // one character
    kFieldS = 1,   // short string
    kFieldI = 2,   // 16-bit signed integer
    kFieldF = 3,   // `SixByteReal` with decimals
    kFieldB = 4,   // byte
    kFieldJ = 5,   // yes / no
    kFieldD = 6,   // `PackedDate`
    kFieldM = 7,   // memo reference
    kFieldA = 8,   // choice number
    kFieldN = 9,   // running number
    kFieldL = 10,  // record number in a linked table
    kFieldP = 11,  // blob reference
    kFieldR = 12,  // relation field, nothing stored
    kFieldZ = 13,  // time of day in minutes
};
inline constexpr std::string_view kFieldTypeLetters = "CSIFBJDMANLPRZ";

// `ValueType` codes of the formula language that field values take.
inline constexpr uint16_t kValueText = 1;
inline constexpr uint16_t kValueReal = 3;
inline constexpr uint16_t kValueMemo = 7;
inline constexpr uint16_t kValueBlob = 11;

// `FieldTypeClasses`: the value class of each type code 0..15.
extern const uint8_t FieldTypeClasses[16];

// ---- Six-byte reals --------------------------------------------------------------------

// `SixByteReal`: byte 0 the binary exponent biased by 129 (0 = the value 0), bytes 1..5 the
// 39-bit fraction (least significant byte first), bit 7 of byte 5 the sign.  Every such
// value is a double exactly.
using SixByteReal = std::array<uint8_t, 6>;

double SixByteRealToDouble(const uint8_t* six);
// Rounds to the nearest six-byte real (ties to even); values below the smallest magnitude
// give 0.  False, and the bytes of 0, for a value too large, infinite or not a number.
bool DoubleToSixByteReal(double value, uint8_t* six);
SixByteReal MakeSixByteReal(double value);

// ---- Values of the formula language ----------------------------------------------------

// A value: 256 bytes holding a short string (length byte first) for texts, a six-byte real
// in the first 6 bytes for numbers, or a u32 reference for memo and blob fields.
using ValueBuffer = std::array<uint8_t, 256>;

void SetValueText(ValueBuffer& value, std::string_view text);  // cut to 255
std::string ValueText(const ValueBuffer& value);
void SetValueReal(ValueBuffer& value, double number);  // too large: 0
double ValueReal(const ValueBuffer& value);
uint32_t ValueReference(const ValueBuffer& value);

// Set by `GetFieldValue` (and the key read of the record layer): the field has a set byte,
// and that set byte marks the value as empty.  `StoreFieldValue` stores a value as empty
// while the empty flag is set.
extern uint8_t FieldSetByteFlag;
extern uint8_t FieldEmptyFlag;

// ---- Field bytes -----------------------------------------------------------------------

// Byte offset of field n (1-based) in a record: the stored sizes of the earlier fields
// that take bytes.
uint32_t FieldOffset(uint16_t n, const FieldDesc* fields);
// Copy the stored bytes of field n; a field without storage copies nothing.
void GetFieldBytes(uint16_t n, const uint8_t* record, const FieldDesc* fields, uint8_t* dest);
void PutFieldBytes(uint16_t n, uint8_t* record, const FieldDesc* fields, const uint8_t* src);

// The whole-number content of a field of the record (an N or L field's number, an M or P
// field's reference; 2-byte references of small fields), unsigned.
uint32_t FieldWordOf(uint16_t n, const uint8_t* record, const FieldDesc* fields);
// Stores a whole number the same way; a set byte marks the value as present.
void SetFieldWord(uint16_t n, uint8_t* record, const FieldDesc* fields, uint32_t value);

// ---- Texts and values ------------------------------------------------------------------

// The display text of field n of a record; `table` gives the choice texts of A fields.
void FieldToStr(const TableDesc& table, uint16_t n, const uint8_t* record, const FieldDesc* fields,
                std::string& text);
// Parses a text into field n of the record: 0 accepted, otherwise the position of the
// first invalid character (1 for an invalid date or time).  Number texts are edited in
// place ("," becomes ".", trailing units are dropped).  A field with a set byte stores an
// empty text as empty; an invalid text is refused and nothing is stored.  A number that
// the field's type cannot hold is refused with `kFieldValueOutOfRange` and the engine
// error 81 ("Bereichsüberlauf") naming the field; the field keeps its value.
inline constexpr int16_t kFieldValueOutOfRange = -1;
// Whether a number, rounded as it is stored, fits a field of the type: 16 bits signed for
// I, a byte for B, 32 bits signed for N and L, a six-byte real for F; other types take
// their numbers as they are.
bool NumberFitsField(uint8_t type, double value);
int16_t StrToField(const TableDesc& table, uint16_t n, uint8_t* record, const FieldDesc* fields,
                   std::string& text);
// The value of field n for the formula language; the result is its `ValueType`.  Sets
// `FieldSetByteFlag` and `FieldEmptyFlag`.
uint16_t GetFieldValue(uint16_t n, const uint8_t* record, const FieldDesc* fields,
                       ValueBuffer& value);
// Stores a formula value (a text for C and S fields, otherwise a number) into field n.
void StoreFieldValue(uint16_t n, uint8_t* record, const FieldDesc* fields,
                     const ValueBuffer& value);

// ---- Per-field extras ------------------------------------------------------------------

// Choice k (1-based) of A field n as shown: blanks as "_", "^" removed, trailing "_"
// dropped; empty when there is no such choice.
void ChoiceItemText(const TableDesc& table, uint16_t n, uint16_t k, std::string& text);
// The number of the first choice whose shown text equals text, 0 when none.
uint16_t ChoiceItemIndex(const TableDesc& table, uint16_t n, std::string_view text);
// The field's range; both 0 when it has none.
void GetFieldRange(const TableDesc& table, uint16_t n, double& minimum, double& maximum);
void FreeChoiceLists(std::vector<ChoiceList>& lists);
void FreeFieldRanges(std::vector<FieldRange>& ranges);
void FreeFieldFormulas(std::vector<FormulaNode>& formulas);

// The field's clean name; with cutLinkSuffix an L field's stored name without its last two
// characters instead.
std::string FieldNameOf(const TableDesc& table, uint16_t n, bool cutLinkSuffix);
// The type letter, for S fields followed by the maximum length right-aligned in 3
// characters; padded with blanks to width.
std::string FieldTypeText(const TableDesc& table, uint16_t n, uint16_t width);

// ---- Numbers ---------------------------------------------------------------------------

// The number text: at most 11 decimals; decimalChar replaces the decimal point; groupChar
// (0 = none) separates thousands; fillChar fills in front up to width (at most 80) visible
// characters.
std::string FormatReal(uint16_t width, uint16_t decimals, char groupChar, char decimalChar,
                       char fillChar, double value);
// Rounds to the nearest integer (halves to even), clamped to +-2147483647.
int32_t RealToLongInt(double value);
// Reads a number as the engine's number scanner does: optional sign, digits with an
// optional "." and fraction, an optional exponent.  0 when the whole text is a number,
// else the 1-based position of the first invalid character; value is 0 then.
uint16_t ParseReal(std::string_view text, double& value);

}  // namespace vortelle
