#pragma once
// The report line formatter: interprets the token string of a report or list line against
// the current records and prints it through the print layer: items formatted into columns
// (width, alignment, fill, decimals, thousands grouping), text wrapped at the right margin,
// multi-line columns continued on later lines, linked records printed as sub-lists, page
// breaks with the sub-list header repeated.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/formula/token_string.h"

namespace vortelle {

// Set by the report runner at the start of a run: the first formatted line starts no new
// line for its token 0x80.
extern uint8_t FirstLineFlag;
// The last value printed with the repeat suppression "!".
extern std::string PreviousValue;

// Formats one line; 0 or the engine error of the first error (recorded in the formula error
// record with the line's tokens).  collect: format into the sort list of the enclosing
// sub-list instead of printing.
int16_t FormatReportLine(const TokenString& tokens, bool collect);
void NewLineChecked(bool last);
void NewLineNotLast();
// Writes the pending text, wrapped at the right margin.  knownWidth: the text's width as
// `MeasureText` just gave it.
void FlushPendingText(std::optional<int16_t> knownWidth = std::nullopt);
// alignment 1 left, 2 right, 3 centred.
void OutputColumn(int16_t width, char fill, uint8_t alignment, bool repeatBlank);
// Splits text at maxWidth print units: text keeps what fits, rest gets the remainder.
// knownWidth: the whole text's width as `MeasureText` just gave it.
void SplitToWidth(std::string& text, std::string& rest, int16_t maxWidth, bool moveWord,
                  std::optional<int16_t> knownWidth = std::nullopt);
// The extent of a text without its control characters 1..20.
void MeasureText(const std::string& text, int16_t& width, int16_t& height);
void PadCentered(std::string& text, int width, char fill);
bool IsBlank(const std::string& text);

// What the program runner's output opcodes do.
void PrintTextLine(const std::string& text);            // a plain text line
uint16_t PrintFormattedLine(const TokenString& tokens);  // a formatted line
void EndLine();                                          // the end of a line
// A new page when the next line would not fit on an open output.
void CheckPageBeforeLine();

}  // namespace vortelle
