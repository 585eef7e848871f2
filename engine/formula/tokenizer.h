#pragma once
// The tokenizer: turns the text of a formula, a selection or a program expression (OEM)
// into a `TokenString` and the `RelationMask` of the relations whose fields it reads.  It
// resolves every name at compile time, in this order: commands the host registered,
// OBJECT variable commands, host commands, built-in functions and keywords, the choice
// texts of the choice field just read, variables, procedures of the program being
// compiled, fields (with link paths), relation names, the choice texts of all open
// relations, JA and NEIN.  Unqualified field names are looked up in the current relation
// (`CurrentTable`) first; every relation reached through a link field joins
// `TokenizerLinkMask`, which the tokenizer never clears.
//
// Errors are recorded with the position where they were found in the formula error
// record, the engine's last error and its last-error position.

#include <cstdint>
#include <string>
#include <string_view>

namespace vortelle {

// The formula error record (one, process-wide).
struct FormulaErrorRecord {
    std::string text;  // the text the error was found in, tabs as blanks
    uint16_t code = 0;
    uint8_t expected = ' ';  // the character error 56 names
    uint16_t position = 0;   // 1-based
};
extern FormulaErrorRecord FormulaError;

// The choice-context default (false outside IN lists) and the IN-list flag.
extern uint8_t ChoiceContextDefault;
extern uint8_t InListFlag;

// Tokenizes text and replaces it by the token string (on an error: by the tokens made so
// far).  The result is the error, 0 when none.
uint16_t Tokenize(std::string& text, uint32_t& mask);
void ScanFormula(std::string& text, uint16_t& errorPosition, uint32_t& mask, uint16_t& error);

// Fills the formula error record, stores the position as the last-error position and, for
// a code other than 0, raises the engine error.
void SetFormulaError(uint16_t code, uint16_t position, std::string_view text);
// The tokenizer's form: the stored last-error position is cut to the length of the text,
// and the code also becomes the value of the system variable "Fehler".
void ScannerError(uint16_t code, std::string_view text, uint16_t position);

}  // namespace vortelle
