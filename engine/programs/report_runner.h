#pragma once
// The report runner: a job runs section by section (the code before the first section,
// PROLOG, DATA with its record loop, EPILOG), while the page and group logic runs HEADER,
// FOOTER, GROUP and GROUPFOOTER.  Record loops (opcode 7) also serve program modules.
//
// The runner lays nothing out itself: whatever touches the page goes through `PrintLayer`,
// a table of procedures that the print layer fills at its start.  Until it does, the table
// holds quiet defaults (nothing is drawn, no page ever overflows), so jobs run without a
// printing host.
#include <array>
#include <cstdint>
#include <string>

#include "engine/storage/field_values.h"

namespace vortelle {

struct PrintLayerProcs {
    // Output opened: page size and margins (rows and columns) and the footer height.
    void (*printInit)(int16_t pageWidth, int16_t pageHeight, int16_t topRows, int16_t leftCols,
                      int16_t bottomRows, int16_t rightCols, int16_t footerHeight);
    void (*topOfPage)();
    void (*newLine)();
    bool (*wouldOverflow)(int16_t lines);
    void (*moveToFooter)();
    void (*clearPageFull)();
    void (*resetFrame)();
    void (*suspendStyles)(uint8_t& a, uint8_t& b);
    void (*resumeStyles)(uint8_t a, uint8_t b);
    // The statistics of a run's relations wait for the first line printed.
    void (*pushStatUpdate)(uint32_t relations);
    void (*popStatUpdate)();
    bool (*statUpdatePending)();
    // Continued text of multi-line columns.
    bool (*anySlotUsed)();
    void (*freeTextSlots)();
    // Multi-column pages: column 0 starts at the left, every further one a column width on.
    void (*setColumn)(uint16_t columnCounter, uint8_t columns);
    // The line formatter: forget the value of repeat suppression; the first line of a run.
    void (*clearRepeatValue)();
    void (*setFirstLine)();
    // Text-file output in place of the print procedures.
    bool (*beginTextOutput)(const std::string& path, bool ansi);
    void (*endTextOutput)();
    void (*textFormFeed)();
};
extern PrintLayerProcs PrintLayer;
void InstallPrintLayerDefaults();

// Run state of the page and group logic.
extern uint16_t LineCounter;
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
void RunSection(uint8_t k);
void StartPage();
void NewPage();
void ClosePage(bool last, bool footer);
void EndLine();
void PageBreakCallback(int16_t& line);
void CheckGroupChange(bool final);
// Opcode 7: the descriptor (67 bytes), its selection and the body's start.  The run error.
uint16_t RunRecordLoop(const uint8_t* descriptor, std::string selection, uint16_t bodyStart,
                       ValueBuffer& value);

// Opens a job (".DBJ" compiled, anything else a source) for a table and runs it, to the
// print procedures or to a text file: 0, -101 or the negated run error.
int16_t ExecuteJob(int8_t table, const std::string& oemName, bool keepAnsi,
                   const std::string& outputFile, bool oemOutput);

// For the list printer: the table becomes the primary table; the compiled job runs for
// it, to the print procedures or to a text file.
void MakePrimaryTable(int8_t table);
void RunJobToOutput(int8_t table, const std::string& outputFile, bool oemOutput);

}  // namespace vortelle
