#pragma once
// Printers: the device "PDF" (a file) and the print queues of the system's CUPS, and the
// hand-off of a finished PDF document to a queue.

#include <string>
#include <vector>

namespace platform::gdi {

// The name of the printer that writes PDF files.
inline constexpr const char* kPdfPrinterName = "PDF";

// "PDF" followed by the CUPS destinations (none when no scheduler answers).
std::vector<std::string> printerNames();

// Prints a PDF file on `queue`: a CUPS destination name, or an "ipp://" URI of a printer
// that is spoken to directly.  True when the job was accepted; otherwise `error` says why
// (no print server, no such queue, or the printer's own answer).
bool printPdfFile(const std::string& queue, const std::string& path, const std::string& title,
                  std::string* error);

// What a print queue holds for the jobs it is given: its paper (tenths of a millimetre, the
// short side first; 0 when the queue names none or a size that is not known) and its
// orientation (1 portrait, 2 landscape, 0 not stated).
struct PrintSetup {
    std::string queue;
    int paperWidth = 0;
    int paperLength = 0;
    int orientation = 0;
};

// The setup of `queue` (a CUPS destination, an "ipp://" URI, or empty for the system's
// default destination): the user's own defaults for the destination ("lpoptions") first,
// else the printer's defaults.  False when there is no such queue or it does not answer;
// `error` then says why.
bool queuePrintSetup(const std::string& queue, PrintSetup& setup, std::string* error);

// The margins of a sheet that a printer cannot print on, in hundredths of a millimetre (as
// IPP gives them).  A printer draws from the corner of its printable area, so a page laid
// out for it starts `left` and `top` into the sheet.
struct PageMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The medium that reports and spooled pages are printed on.
inline constexpr const char* kA4Medium = "iso_a4_210x297mm";
// The PWG name of the medium of a paper size (tenths of a millimetre, in either orientation),
// A4 for a size of no standard medium.
std::string mediumOfPaper(int width, int length);
// The margins taken for a PDF file written without a queue, and for a queue that does not
// tell its own: 1/6 inch (about 4.2 mm) on every side.
inline constexpr PageMargins kDefaultPrintableMargins{423, 423, 423, 423};

// The printable margins of `medium` (a PWG media name) on `queue` (as for printPdfFile): the
// margins the printer lists for that medium ("media-col-database"), else the widest of its
// "media-*-margin-supported".  An empty queue gives the default.  When the queue cannot be
// asked, the default comes back, `error` says why and the result is false.  The margins are
// those of the page as it is laid out: `orientation` 2 (landscape) turns them with the page,
// which the printer turns a quarter to the left onto the sheet (its top edge lies along the
// sheet's left edge).
bool printableMargins(const std::string& queue, PageMargins& margins, std::string* error = nullptr,
                      const std::string& medium = kA4Medium, int orientation = 1);

// A process-wide cancel hook that printing asks between pages (the user's "cancel"): when it
// returns true the document is abandoned.  Null: printing is never cancelled.
using CancelHook = bool (*)();
void setCancelHook(CancelHook hook);
bool printingCancelled();

}  // namespace platform::gdi
