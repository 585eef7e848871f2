#pragma once
// A printing host for the engine's reports and lists: it installs the print-control, page,
// drawing and font procedures of the engine's public interface and draws into a PDF
// document (A4 in print units of 1/360 inch, 2976 x 4209), one page per open/close pair.
// As on a printer, the page the engine lays out is the printable area: it starts at the
// printable margins that the queue reports for A4 (1/6 inch without a queue), and its size
// is the sheet's less the margins.  A run that is broken off writes no file.  With a queue
// named, the finished document goes to it (a CUPS destination or an ipp:// URI).
#include <filesystem>
#include <string>

namespace jobhost {

inline constexpr int kPrintUnitsPerInch = 360;
inline constexpr int kPageWidthUnits = 2976;
inline constexpr int kPageHeightUnits = 4209;

struct PdfHostResult {
    bool began = false;    // the run started to print (a text file was made for it)
    bool written = false;  // a document was finished (a text file: a page of the run closed)
    bool queued = false;   // and accepted by the queue
    int pages = 0;
    bool brokenOff = false;  // the run stopped before its end (a page closed with -1)
    bool refused = false;    // the document's file was not to be written: left as it was
    std::string error;     // why the document or the queue failed
};

// Installs the procedures; the document is created when the first page opens.
void InstallPdfHost(const std::string& path, const std::string& queue, const std::string& title);
// For a run into a text file: only watches the pages open and close, so that the outcome
// tells whether the run printed or was broken off.
void InstallTextRunWatch();
// The engine writes a text file in place.  A plain file that stands under the name before
// the run is kept as a copy beside it, so that a run that fails or is broken off can give it
// back (`TakeBackDocument`: a file of several names gets its bytes back in place); true when
// it is kept.
bool KeepEarlierText(const std::string& path);
// The file the engine writes a text of this name into: as the engine finds names, a file
// (or folder) that stands there in another letter case is that file.
std::filesystem::path TextOutputFile(const std::string& name);
// Puts the engine's defaults back.
void UninstallPdfHost();
PdfHostResult PdfHostOutcome();

// A document takes its name only once whole, and a run may still fail after that (it is
// broken off while the document goes to the queue, for instance).  So the file that stood
// under the name before is kept beside it, under a second name, from the moment the run's
// document is begun until the tool knows how the run ended.
// Undoes the run's document: where the name holds it, the earlier file takes the name again
// or, when there was none, the document is removed.  A name that holds what another run
// wrote since is left as it is.  Safe from another thread while the run goes on.
void TakeBackDocument();
// The run's document stays: the file kept beside it goes.
void DropEarlierDocument();

}  // namespace jobhost
