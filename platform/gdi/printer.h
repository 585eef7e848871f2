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
// that is spoken to directly.  True when the job was accepted; otherwise `error` says why.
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

// A process-wide cancel hook that printing asks between pages (the user's "cancel"): when it
// returns true the document is abandoned.  Null: printing is never cancelled.
using CancelHook = bool (*)();
void setCancelHook(CancelHook hook);
bool printingCancelled();

}  // namespace platform::gdi
