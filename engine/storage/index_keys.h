#pragma once
// Index keys.  An index orders a table's records by a key of up to ten parts (field
// values, a formula value or an expression value, each ascending or descending).
//
// `KeyPart` (5 bytes): u16 field (bits 0-14 the field number; bit 15 descending; bit 14 an
// expression part; 0xFFFF a formula key; 0 ends the list), u16 length in the key, u8 type
// (the part's `FieldType`, or 25 for a link part).  A key is a u32 record number followed
// by the parts' bytes, at most 260 bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/table_desc.h"

namespace vortelle {

struct KeyPart {
    uint16_t field = 0;
    uint16_t length = 0;
    uint8_t type = 0;
};

inline constexpr int kMaxKeyParts = 10;
inline constexpr uint8_t kLinkPartType = 25;
inline constexpr uint16_t kFormulaKeyField = 0xFFFF;
inline constexpr uint16_t kDescendingBit = 0x8000;
inline constexpr uint16_t kExpressionBit = 0x4000;

inline KeyPart KeyPartAt(const uint8_t* definition, int i) {  // i = 0..9
    const uint8_t* p = definition + i * 5;
    return KeyPart{static_cast<uint16_t>(p[0] | p[1] << 8), static_cast<uint16_t>(p[2] | p[3] << 8),
                   p[4]};
}
void SetKeyPart(uint8_t* definition, int i, const KeyPart& part);

// Cleared by `CompareKeys` when two keys have equal parts.
extern uint8_t KeyDistinct;

// The key of a record: the record number n, then the parts of the index's definition
// (index -1: the given definition; otherwise nothing unless the index is ready).
void BuildKey(uint8_t slot, int16_t index, const uint8_t* record, KeyBuffer& key, uint32_t n,
              const uint8_t* parts);
// True when key a sorts before key b (the B-tree comparator; context = the definition).
bool CompareKeys(const void* a, const void* b, void* parts);
// True when every part of a equals that of b and b's record number is not 0.
bool KeysMatch(const uint8_t* a, const uint8_t* b, const uint8_t* parts);
void KeyLength(const uint8_t* parts, uint16_t& length);
// Whether the definition fits the table: every field part names a field of the part's type
// (a P field of 11 bytes or more counts as text), link and formula parts pass as they are,
// and the parts take 1 to 256 bytes.
bool ValidKeyParts(uint8_t slot, const uint8_t* parts);
// The record numbers that fill a search key's bound: the low one and the high one.
inline constexpr uint32_t kLowFill = 1;
inline constexpr uint32_t kHighFill = 2147483647;
// A search key from a typed text; fill becomes its record number (`kLowFill` for a low
// bound, `kHighFill` for a high bound).
void MakeSearchKey(uint8_t slot, uint8_t index, std::string_view text, KeyBuffer& key,
                   uint32_t fill);
// The record rebuilt from a key of the table's ID index.
void KeyToRecord(uint8_t slot, const KeyBuffer& key, uint8_t* record);
// The current record's key fields as text, joined by ", " (index 0 stands for index 1).
void GetKeyText(uint8_t slot, uint8_t index, std::string& text);
// The key definition as text: "-" before descending parts, field names (withNumbers: "$"
// and the data-field number), withLengths ":" and the part length.
std::string IndexDescText(uint8_t slot, uint8_t index, bool withLengths, bool withNumbers);
// Swaps the parts before and after the first "^": "first^last" becomes "last^first".
void RotateAtCaret(std::string& text);

}  // namespace vortelle
