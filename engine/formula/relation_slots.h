#pragma once
// Relations that formulas open and close beside the host's (OPENDB, CLOSEDB and the engine
// interface), small helpers on relations and their fields, and the placeholders of
// `RAMTEXT` that field and memo texts fill.

#include <cstdint>
#include <string>
#include <string_view>

namespace vortelle {

struct LineList;

// Opens a table file as the next relation (not as the host's): the new relation number,
// or 0 with error 59 when 29 relations are open, or the open's error.  The new relation
// becomes the selected one and link fields are bound.
uint16_t OpenNextRelation(std::string_view fileName, std::string_view tableCode,
                          uint32_t scrambleKey, uint16_t& error, uint16_t rights);
// n < 0 closes every relation.  Otherwise relation n (not one the host opened; error 88
// for those, for 0 and beyond the count) closes and the relations behind it move down one
// number, with the references that name them (link fields, the current relation); when
// the current number is then beyond the count, relation 1 becomes current and selected.
uint16_t CloseRelationSlot(int8_t n, uint16_t& error);

// A number field grows by 1 in the record buffer; other fields stay.  kErrRangeOverflow,
// and the field as it was, when the field cannot hold the grown number; else 0.
uint16_t IncrementField(uint8_t relation, uint16_t field);
// One letter for each right the relation lacks: 'N' append, 'E' edit, 'L' delete,
// 'I' index.
std::string AccessLetters(uint8_t relation);
// The first mark of the relation's mark list, and the one after a given record.
uint32_t FirstMarkOf(uint8_t relation);
uint32_t NextMarkAfter(uint8_t relation, uint32_t record);
// With flag set: flushes every index and closes the least recently used file handles.
uint16_t FlushIndexesAndHandles(bool flag);

// One zero-terminated text of the lines (each character, or its HTML form with
// escapeHtml; hard line ends CR LF, soft ones a blank); the size with the zero byte, or -1
// when it would reach 65535 bytes.
int32_t LineListToText(const LineList& list, std::string& text, bool escapeHtml);
// The field's text (a memo field's whole memo) in place of the first occurrence of the
// placeholder in `RAMTEXT`; with mode 1 as HTML.  1 replaced, 0 not (absent, too long),
// -2 the relation is not open, -3 no such field.
int32_t FieldTextIntoRamText(uint8_t relation, uint16_t field, std::string_view placeholder,
                             uint16_t mode);
int32_t TextIntoRamText(std::string_view placeholder, std::string_view text, uint16_t mode);

}  // namespace vortelle
