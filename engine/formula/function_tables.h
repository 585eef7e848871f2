#pragma once
// The vocabulary of the formula language: `FunctionTableEntry` gives the built-in functions,
// operators and keywords, `HostCommandTableEntry` the browse and form commands that the engine
// hands to its host.  The tokenizer looks words up in them and writes the codes it finds,
// the lister maps codes back to names.  The codes are part of the stored token format.
//
// Both tables are ordered by the collating compare (case and accents folded), which the
// binary search relies on.  Several names share one code (German and English synonyms);
// the first entry in table order is the name the lister prints.  Names are OEM texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/formula/token_string.h"

namespace vortelle {

struct FunctionEntry {
    std::string_view name;  // upper case, OEM
    uint8_t code = 0;
    uint8_t tokenClass = 0;  // 0 for single-byte operators and keywords
};

inline constexpr int kFunctionCount = 267;
inline constexpr int kHostCommandCount = 63;
inline constexpr std::size_t kFunctionNameMax = 14;
inline constexpr std::size_t kHostCommandNameMax = 32;

// Entry n, 1-based, in table order.
const FunctionEntry& FunctionTableEntry(int n);
const FunctionEntry& HostCommandTableEntry(int n);

// Binary search; nil when the name is not in the table.
const FunctionEntry* FindFunction(std::string_view name);
const FunctionEntry* FindHostCommand(std::string_view name);

// On success emit the class byte, then the code byte.
bool LookupHostCommand(std::string_view name, TokenOutput& out);
// On success emit the class byte when it is not 0, then the code byte; DEFAULT (0xE2) is
// followed by two zero bytes (procedure number 0).
bool LookupFunction(std::string_view name, TokenOutput& out);

int16_t CountFunctionsOfClass(uint8_t tokenClass);
// The name of the n-th entry of that class in table order; empty when there is none.
std::string FunctionNameOfClass(uint8_t tokenClass, int16_t n);

// The lister's reverse lookups: the first entry in table order with that code and class;
// nil when none.
const FunctionEntry* FunctionByCode(uint8_t tokenClass, uint8_t code);
const FunctionEntry* HostCommandByCode(uint8_t tokenClass, uint8_t code);

}  // namespace vortelle
