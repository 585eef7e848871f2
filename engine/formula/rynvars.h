#pragma once
// The variable store of the formula and program language: one table (`VariableEntryAt`) of
// at most 512 variables plus the 8 system variables, the records that hold their values,
// the declaration and definition parsers, reading and writing values, and the scope stack
// that lets a report, a job, a list, a compiled program or a host's variable section start
// with an empty table and give it back afterwards.
//
// Variable references (in 0xFF, 0xFB and 0xB5 tokens): 1..512 index the table, 513..520
// are the system variables "Fehler", "heute", "jetzt", "Zeile", "Seite", "RYN-Pfad",
// "ToMargin", "SysBrowser", and 0x8000 + k is the k-th variable above the frame base of the
// procedure that is running.  Variable names compare exactly (case matters).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formula/bitarray.h"
#include "engine/formula/token_string.h"
#include "engine/storage/field_values.h"
#include "engine/storage/table_desc.h"

namespace vortelle {

// `ValueType` codes beside kValueText (1), kValueReal (3), kValueMemo (7) of the field layer.
inline constexpr uint16_t kValueSystemInt = 2;  // read as REAL
inline constexpr uint16_t kValueFormula = 11;   // a token string evaluated when read
inline constexpr uint16_t kValueObject = 32;    // a handle held as a real
inline constexpr uint16_t kValueTBits = 33;
inline constexpr uint16_t kValueMarks = 34;

// Entry flags.
inline constexpr uint8_t kVarByReference = 1;
inline constexpr uint8_t kVarArray = 2;
inline constexpr uint8_t kVarOwnsName = 4;
inline constexpr uint8_t kVarLongRecord = 8;  // a statistic accumulator

inline constexpr std::size_t kVariableNameMax = 40;  // names are compared cut to this
inline constexpr int kMaxDimensions = 10;

// The dimension record of an array (25 bytes when stored): the 0-based upper bound of
// each declared dimension, the element size and the size of the element block in bytes
// (both 16-bit), and the number of dimensions.
struct DimensionRecord {
    std::array<uint16_t, kMaxDimensions> bounds = {};
    uint16_t elementSize = 0;
    uint16_t blockSize = 0;
    uint8_t count = 0;
};
inline constexpr std::size_t kDimensionRecordSize = 25;
void EncodeDimensions(const DimensionRecord& dims, uint8_t* bytes);
DimensionRecord DecodeDimensions(const uint8_t* bytes);
// Element size and block size of an array of that element type: STRING 4 (one text per
// element), TBITS one bit per element, every other type 6.  False when the block would
// not fit into 16 bits.
bool SizeDimensions(DimensionRecord& dims, uint8_t valueType);

struct VariableRec {
    std::string name;
    uint32_t extra = 0;  // the relation mask of a formula variable or an accumulator
    uint8_t moduleLevel = 0;
    uint8_t valueType = 0;
    // REAL and OBJECT: a six-byte real in the first 6 bytes; system integer: an i16;
    // accumulator: the 19 bytes of its statistics.
    std::array<uint8_t, 19> area = {};
    std::string text;                 // STRING
    TokenString formula;              // formula
    BitArray bits;                    // TBITS (the bits belong to whoever created them)
    std::unique_ptr<MarkList> marks;  // MARKS, created on first use
    // Arrays.
    DimensionRecord dims;
    std::vector<uint8_t> block;  // REAL elements (6 bytes each), TBITS bits
    // STRING elements: a text (perhaps the empty one), or none when never assigned or
    // cleared; none reads as the empty text.
    std::vector<std::optional<std::string>> texts;

    double real() const { return SixByteRealToDouble(area.data()); }
    void setReal(double value) { DoubleToSixByteReal(value, area.data()); }
};

struct VariableEntry {
    VariableRec* rec = nullptr;  // a by-reference entry points to the referenced record
    uint8_t flags = 0;
};

// A declaration for `NewVariable`.
struct VariableDeclaration {
    std::string name;
    bool ownsName = true;
    bool longRecord = false;
    bool byReference = false;
    bool array = false;
    uint8_t valueType = 3;
    uint32_t extra = 0;
    DimensionRecord dims;
};

extern uint16_t VariableCount;       // entries 1..count are in use; never below 1
extern uint16_t FrameBase;           // entries above belong to the running procedure; 0 = none
extern uint16_t SearchLimit;         // when not 0, name lookup starts here
extern uint16_t CurrentModuleLevel;  // 1 = the main program
extern uint8_t SelectionAnalysis;    // set while a selection is analysed: nothing is stored
// The seed of the numeric built-ins' random generator, seeded from the clock at start.
extern uint32_t RandomSeed;

// Entry i (1..512) of the table.
VariableEntry& VariableEntryAt(uint16_t index);
// The record of a resolved index: entries 1..count and the system variables; nil else.
VariableRec* VariableRecord(uint16_t index);
// A reference above 32768 is (ref and 0x7FFF) + frame base; others stay.
uint16_t ResolveVarIndex(uint16_t ref);
uint16_t SystemVarIndex(std::string_view name);      // 513..520 or 0
uint16_t FindVariable(std::string_view name);        // the reference, 0 when none
uint16_t NewVariable(const VariableDeclaration& d);  // the new index
bool IsDeclared(uint16_t procedure, std::string_view name);

// Reading a declaration or a procedure head: the character at a 1-based position ('\0'
// beyond the text), and an error recorded at the current position.
struct DeclarationReader {
    std::string_view text;
    int& position;
    uint16_t& error;

    char at(int p) const {
        return p >= 1 && static_cast<std::size_t>(p) <= text.size() ? text[p - 1] : '\0';
    }
    void fail(uint16_t code, char expected = 0);
};

// Parses a declaration list from position on ("VAR" first, names separated by ",", ":",
// "RECORD" relation or a type word, optional "[" bounds "]") and creates its variables;
// with a procedure number also records them as that procedure's parameters or locals.
// Every error is recorded with the text and the position.
void DefineVariables(uint16_t procedure, std::string_view text, int& position, uint16_t& error,
                     bool isParameterList);

// The work record of an assignment text: a name, "=" and an expression.
struct AssignmentWork {
    std::string name;
    std::string expression;
    TokenString tokens;
    uint16_t position = 0;
    uint16_t valueType = 0;
    uint16_t variableIndex = 0;  // 0: a new variable
    uint32_t mask = 0;
    uint16_t error = 0;
    uint16_t evalError = 0;
};
void ParseAssignment(std::string_view text, AssignmentWork& work);
// DEF and the braces form of the tokenizer: defines or redefines a formula variable.
uint16_t DefineFormulaVariable(std::string_view text, uint32_t& mask, uint16_t& error);

// The value of a variable; depth is the relation-set depth that a formula variable's
// expression reported (0 for the other types).
uint16_t GetVariableValue(uint16_t ref, uint8_t mode, ValueBuffer& value, uint16_t& type,
                          uint16_t& depth);
uint16_t GetVariableType(uint16_t ref);
// Stores a value; "Fehler" takes code; the result is code unless the store fails.
uint16_t SetVariableValue(uint16_t ref, uint16_t type, const ValueBuffer& value, uint16_t code);
std::string VariableName(uint16_t ref, uint16_t& type);
uint16_t ArrayBound(uint16_t dimension, uint16_t ref);
uint16_t ClearArray(bool doIt, uint16_t index);
void FreeVariable(uint16_t index);
void FreeFrameVariables();
void SetSystemVarNumber(uint16_t k, uint16_t n);
int16_t GetSystemVarInt(uint16_t k);
// "Fehler" := code (65535 counts as 0).
void SetErrorVariable(uint16_t code);

void PushVariableScope();
void PopVariableScope();

// The module start: variable 1 "T-Eingabe", the system variables, empty scopes (tests call
// it to start afresh).
void InitVariables();

}  // namespace vortelle
