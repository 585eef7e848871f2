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

// A process-wide cancel hook that printing asks between pages (the user's "cancel"): when it
// returns true the document is abandoned.  Null: printing is never cancelled.
using CancelHook = bool (*)();
void setCancelHook(CancelHook hook);
bool printingCancelled();

}  // namespace platform::gdi
