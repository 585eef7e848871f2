#pragma once
// Memo, blob, array and program functions of the general class (0xCF): reading a memo
// from a file and writing it to one, linking files as blobs, sorting and searching array
// variables, bit-array arithmetic, running program text held in a memo, a text array or a
// file, rebuilding the indexes of a relation index; and the small routines of the text
// class that report file results and read CGI input.
//
// `GeneralClassFunction` carries out the codes of class 0xCF that belong here; the
// handler of the class hands them over.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formula/evaluator.h"

namespace vortelle {

struct LineList;
struct BitArray;

// Rewrites the current record of relation r from its record buffer against its image in
// the file (index keys that changed follow); flag >= 0 refuses a record that another
// station edits (105).  36 without the edit right, or the status of the read or write.
uint16_t StoreCurrentRecord(uint8_t r, int16_t flag);
// Field f of relation r's current record is to name the memo or blob chain `added` (just
// written) in place of `old`.  The record buffer takes it.  When the buffer holds the draft
// of an edit or a new record (`DraftFieldHook`), the draft takes it and its confirm or
// cancel decides.  Otherwise, with rewrite, the record is rewritten (105 when a table edits
// it elsewhere) and old goes once it is, or, when it cannot be, the field keeps old and
// added goes; without rewrite old stays for the stored record.  0 or the record's status.
uint16_t StoreFieldChain(uint8_t r, uint16_t f, uint32_t old, uint32_t added, bool rewrite);
// Reads a file (or "RAMTEXT") into memo field f of the current record, appended to the
// memo or in place of it, under the record's edit mark, and stores it as `StoreFieldChain`
// does.  0, 1 when there is no current record, 105 when another station edits it, the load
// error, or the status of the memo or record write.
uint16_t ReadMemoFromFile(uint8_t r, uint16_t f, std::string_view file, bool replace,
                          bool noConversion);
// Writes the memo of field f of the current record to a file (or "RAMTEXT"): 0 or the
// status of the read or write.
uint16_t CopyMemoToFile(uint8_t r, uint16_t f, std::string_view file, bool noConversion);
// Stores a file reference as the blob of field f of the current record (kind 0: by the
// file's extension) as `StoreFieldChain` does, under the memo and blob lock and the
// record's edit mark.  0, 1 without a current record, 105, or the blob failure as a
// positive number; recordStatus receives the status of the record rewrite.
uint16_t LinkBlobFile(uint8_t r, uint16_t f, std::string_view file, uint16_t kind,
                      uint16_t& recordStatus);

// Sorts elements 0..m of a text array ascending by the collating compare, stably; an
// element without text sorts as the empty text and stays without text.  0.
uint16_t SortStringArray(std::vector<std::optional<std::string>>& texts, int32_t m);
// STRSORT: n < 0 or the gate closed: 0; no text array: 44; else `SortStringArray` up to
// min(n, upper bound of dimension 1).
uint16_t SortTextArray(bool writeGate, uint16_t arrayRef, int32_t n);
// 1 when an element of the REAL array, before the first element 0 (unless that one
// matches), rounds to v; else 0 (also for another array type).
uint16_t InArray(int32_t v, uint16_t arrayRef);

// Runs program text: the lines are compiled and run by the program layer; its result, 0
// without lines or without a program layer.
uint16_t RunLines(LineList& lines);
// The memo of the current record of relation r as a program.
uint16_t ExecMemoProgram(uint8_t r, uint16_t f);
// The elements of a text array, up to the first one without text (never assigned, or
// cleared), as a program: an element assigned the empty text is an empty line.  44 for an
// array of another type.
uint16_t ExecArrayProgram(uint16_t arrayRef);
// A file (or "RAMTEXT") as a program, converted from ANSI unless n = 0; 37 when it cannot
// be loaded.
uint16_t ExecFileProgram(std::string_view file, int32_t n);

// Marks in relation t's mark list the records that relation index r2 links to the current
// record of r1 (t is the other relation r2 links): mode 0 marks them; mode 1 keeps marked
// only those of them that were marked; mode 2 unmarks them.  With filter not 0 an entry
// counts only when filter and its flag word share a bit.  The number of records marked
// (modes 0 and 1); 0 and the message "Kein Relindex" when r2 does not link r1 through a
// link index.
uint32_t MarkRelIndexRecords(uint8_t r1, uint8_t r2, int32_t mode, int32_t filter);
// The same as mode 0, with the linked records set as bits of the bit array instead of
// marked; 0.
uint16_t MarkLinkedRecords(uint8_t r1, uint8_t r2, BitArray& bits, int32_t filter);

// Index n (1 or 2) of relation index r rebuilt as a link index over the other link field
// (with k > 0 a third key part): the index layer's status afterwards; 58 for another n.
uint16_t RelIndexFunction(uint8_t r, int32_t n, int32_t k);

// The result of the last file operation, cleared by reading it: 0 none, 1 access denied,
// 2 any other failure.
extern uint16_t LastFileResult;
double FileOpStatus();

// Codes 03, 05, 11, 25, 26, 2E, 2F, 30, 33, 39, 3A, 3B, 3F, 42, 43, 44, 46, 47, 4C, 4D, 4E and
// 50 of class 0xCF: true when the code is one of them (the value and type are then set).
bool GeneralClassFunction(Factor& factor, ValueBuffer& value, uint16_t& type);

}  // namespace vortelle
