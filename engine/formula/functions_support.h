#pragma once
// What the built-in function classes share: reading raw token bytes at the evaluator's
// position, code tables per class, and the array-variable argument.

#include <cstdint>
#include <string>

#include "engine/formula/evaluator.h"

namespace vortelle::builtin {

// A code of a function class: reads its arguments, sets the value, gives its type (0 for
// no value).
using CodeHandler = uint16_t (*)(Factor& factor, ValueBuffer& value);
struct CodeTable {
    CodeHandler handlers[256] = {};
};

// Runs the factor's code from the table; a code without an entry has no effect and no
// value.
uint16_t RunCode(const CodeTable& table, Factor& factor, ValueBuffer& value);

// The entry of a code whose work belongs to routines this engine does not carry out yet
// (memo and blob fields, arrays, relation indexes, programs, directory listings, key files,
// CGI, text files): it answers "Unbekanntes Kommando".
uint16_t NotCarriedOut(Factor& factor, ValueBuffer& value);

// True when n more token bytes stand at the position; otherwise status 41.
bool NeedTokens(uint16_t n);
uint8_t NextTokenByte();
uint16_t NextTokenWord();

// An array variable token (0xFB: u16 reference, u8 dimensions) at the position: its
// reference; status 51 ("Feldvariable erwartet") when another token stands there.
bool ArrayArgument(uint16_t& ref);

// The scratch value as an extended real and as a text.
long double ScratchReal();
std::string ScratchText();

// Arguments after a comma: a whole number (`ScratchToInt`) or a text; the optional forms
// leave the variable alone when no comma follows.
bool CommaInt(int32_t& n);
bool OptCommaInt(int32_t& n);
bool CommaText(std::string& text);

// REAL 0 or the empty text by type.
uint16_t NeutralValue(ValueBuffer& value, uint16_t type);

void RegisterDateNumberStyleFunctions();  // 0xC8, 0xCA, 0xCE, 0xD1
void RegisterGeneralFunctions();          // 0xCF
void RegisterTextFunctions();             // 0xC9
void RegisterTableFunctions();            // 0xCB

}  // namespace vortelle::builtin
