#pragma once
// The report runner: a job runs section by section (the code before the first section,
// PROLOG, DATA with its record loop, EPILOG), while the page and group logic runs HEADER,
// FOOTER, GROUP and GROUPFOOTER.  Record loops (opcode 7) also serve program modules.
//
// Drawing, layout and the text file belong to the print layer (print_layer.h); the output
// opcodes and the end of a line to the line formatter (report_line_formatter.h).
#include <array>
#include <cstdint>
#include <string>

#include "engine/programs/program_state.h"
#include "engine/storage/field_values.h"

namespace vortelle {

// Run state of the page and group logic.
extern uint8_t LetterMode;
extern uint8_t FirstGroup;
extern uint8_t GroupSeen;
extern uint8_t InPageBreak;
extern uint8_t TextOutput;         // the run writes to a text file
extern uint8_t ListPrinting;       // the list printer runs: columns and read-along stay
extern uint32_t ReadAlongRelations;  // the global read-along relation set
extern std::array<uint8_t, 256> PreviousGroupValue;

// The runner's part of the report state reset.
void ResetReportRun();

void RunCompiledJob();
// A dot command that sets the page's length, its top or bottom margin or the line height
// runs: a page too short for margins, header and footer is reported in its line.
void NotePageLayoutPlace();
// Where a page too short for margins, header and footer is reported.
RunPlace PageTooShortPlace();
void RunSection(uint8_t k);
void StartPage();
void NewPage();
void ClosePage(bool last, bool footer);
// The print layer's page break: the line counter in and out.
void PageBreakCallback(uint16_t& line);
void CheckGroupChange(bool final);
// Opcode 7: the descriptor (67 bytes), its selection and the body's start.  The run error.
uint16_t RunRecordLoop(const uint8_t* descriptor, std::string selection, uint16_t bodyStart,
                       ValueBuffer& value);

// Opens a job (".DBJ" compiled, anything else a source) for a table and runs it, to the
// print procedures or to a text file: 0, -101 or the negated run error.
int16_t ExecuteJob(int8_t table, const std::string& oemName, bool keepAnsi,
                   const std::string& outputFile, bool oemOutput);

// For the list printer: the compiled job runs for the primary table, to the print
// procedures or to a text file.
void RunJobToOutput(int8_t table, const std::string& outputFile, bool oemOutput);
// The answer to an output file that cannot be written (a name too long to hold): the run's
// write error, as when the file cannot be made.
int16_t RefuseOutput(const std::string& outputFile);

}  // namespace vortelle
