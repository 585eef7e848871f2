#pragma once
// Printing a document's picture: the print dialog, which sets up the printer the user
// chooses, and the job that puts the picture on that printer, centred on each page, once
// per copy.

#include <QtCore/QString>
#include <QtGui/QImage>
#include <cstdint>
#include <functional>

class QPrinter;
class QWidget;

namespace lumora {

// What the print dialog returns.  The printer itself (its name, page size, file or queue)
// is set up on the QPrinter that the dialog was given.
struct PrintSettings {
    bool Cancelled = true;
    QString PrinterName;
    std::int16_t Copies = 0;  // 0 when cancelled
    bool Collate = false;
    bool PrintToFile = false;
    bool AllPages = false;
    bool PageNums = false;
    bool Selection = false;
    std::int16_t FromPage = 0, ToPage = 0;  // 0 unless PageNums
};

namespace CommDlgs {

// Flags of the dialog.
inline constexpr std::uint32_t PD_SELECTION = 0x1;
inline constexpr std::uint32_t PD_PAGENUMS = 0x2;
inline constexpr std::uint32_t PD_COLLATE = 0x10;
inline constexpr std::uint32_t PD_PRINTTOFILE = 0x20;
inline constexpr std::uint32_t PD_DISABLEPRINTTOFILE = 0x80000;

// Shows the print dialog for `printer`, owned by `owner`.  A page count above 0 limits the
// page range to 1 .. count.  The dialog lists the system's print queues and, beside them,
// printing to a PDF file, whatever the flags: on a desktop without a print queue that is the
// printer there is, and it is a printer of its own here, not a box that diverts a printer's
// output into a file (PD_DISABLEPRINTTOFILE has no such box to disable).  The PDF file is
// named after the printer's document name.
PrintSettings ShowPrintDialog(QWidget* owner, std::int16_t pageCount, std::uint32_t flags,
                              QPrinter& printer);

// Replaces the dialog (tests): it sets up the printer as a user would and returns true for
// OK, false for Cancel.  Empty: the real dialog.
std::function<bool(QPrinter& printer)>& printDialogRunner();

}  // namespace CommDlgs

// Prints `copies` pages on `printer` (a print queue or a PDF file, laid out alike), each
// with the picture at its own size (15 twips a pixel) and its top-left corner at (page
// width / 2 - boxWidth / 2, page height / 2 - boxHeight / 2), all in twips, where the box
// size is the picture box's outer size.  Returns "" or the error text, which names the
// printer or the file; a job that could not start prints nothing.
QString PrintPicture(QPrinter& printer, const QImage& picture, double boxWidthTwips,
                     double boxHeightTwips, int copies);

}  // namespace lumora
