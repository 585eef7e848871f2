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
// page range to 1 .. count; PD_DISABLEPRINTTOFILE offers no printing to a file.
PrintSettings ShowPrintDialog(QWidget* owner, std::int16_t pageCount, std::uint32_t flags,
                              QPrinter& printer);

// Replaces the dialog (tests): it sets up the printer as a user would and returns true for
// OK, false for Cancel.  Empty: the real dialog.
std::function<bool(QPrinter& printer)>& printDialogRunner();

}  // namespace CommDlgs

// Prints `copies` pages on `printer`, each with the picture at its own size (15 twips a
// pixel) and its top-left corner at (page width / 2 - boxWidth / 2, page height / 2 -
// boxHeight / 2), all in twips, where the box size is the picture box's outer size.
// Returns "" or the error text; a job that could not start prints nothing.
QString PrintPicture(QPrinter& printer, const QImage& picture, double boxWidthTwips,
                     double boxHeightTwips, int copies);

}  // namespace lumora
