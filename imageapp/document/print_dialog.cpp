#include "imageapp/document/print_dialog.h"

#include <QtGui/QPainter>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrinter>

#include "imageapp/document/document_window.h"
#include "imageapp/shell/prompts.h"
#include "platform/picturebox/picture_box.h"

namespace lumora {

namespace CommDlgs {

std::function<bool(QPrinter&)>& printDialogRunner() {
    static std::function<bool(QPrinter&)> runner;
    return runner;
}

PrintSettings ShowPrintDialog(QWidget* owner, std::int16_t pageCount, std::uint32_t flags,
                              QPrinter& printer) {
    PrintSettings result;
    if (pageCount > 0) printer.setFromTo(0, 0);
    bool accepted = false;
    if (printDialogRunner()) {
        accepted = printDialogRunner()(printer);
    } else {
        QPrintDialog dialog(&printer, owner);
        QAbstractPrintDialog::PrintDialogOptions options = dialog.options();
        options.setFlag(QAbstractPrintDialog::PrintToFile, !(flags & PD_DISABLEPRINTTOFILE));
        options.setFlag(QAbstractPrintDialog::PrintSelection, false);
        options.setFlag(QAbstractPrintDialog::PrintPageRange, pageCount > 0);
        options.setFlag(QAbstractPrintDialog::PrintCollateCopies, true);
        dialog.setOptions(options);
        if (pageCount > 0) dialog.setMinMax(1, pageCount);
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (!accepted) return result;

    result.Cancelled = false;
    result.PrinterName =
        printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
    result.Collate = printer.collateCopies();
    result.PrintToFile = !printer.outputFileName().isEmpty();
    result.AllPages = true;
    if (printer.printRange() == QPrinter::PageRange) {
        result.PageNums = true;
        result.AllPages = false;
        result.FromPage = static_cast<std::int16_t>(printer.fromPage());
        result.ToPage = static_cast<std::int16_t>(printer.toPage());
    }
    if (printer.printRange() == QPrinter::Selection) {
        result.Selection = true;
        result.AllPages = false;
    }
    result.Copies = static_cast<std::int16_t>(std::clamp(printer.copyCount(), 1, 32767));
    return result;
}

}  // namespace CommDlgs

QString PrintPicture(QPrinter& printer, const QImage& picture, double boxWidthTwips,
                     double boxHeightTwips, int copies) {
    if (copies <= 0) return QString();
    // The program makes each copy a page of its own; the printer is not to repeat them.
    printer.setCopyCount(1);
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer))
        return QStringLiteral("The printer %1 did not accept the job.").arg(printer.printerName());
    // Twips on the paper: 1440 to the inch.
    const double dotsPerTwip = printer.resolution() / 1440.0;
    painter.scale(dotsPerTwip, dotsPerTwip);
    const QRectF paper = printer.paperRect(QPrinter::Point);
    const double pageWidth = std::round(paper.width() * 20),
                 pageHeight = std::round(paper.height() * 20);
    const float x = static_cast<float>(pageWidth / 2 - static_cast<float>(boxWidthTwips) / 2.0f);
    const float y = static_cast<float>(pageHeight / 2 - static_cast<float>(boxHeightTwips) / 2.0f);
    const QRectF target(x, y, picture.width() * double(platform::picturebox::kTwipsPerPixel),
                        picture.height() * double(platform::picturebox::kTwipsPerPixel));
    for (int i = 0; i < copies; ++i) {
        painter.drawImage(target, picture);
        if (i < copies - 1 && !printer.newPage()) {
            painter.end();
            return QStringLiteral("The printer %1 stopped the job.").arg(printer.printerName());
        }
    }
    if (!painter.end())
        return QStringLiteral("The printer %1 did not finish the job.").arg(printer.printerName());
    return QString();
}

void frmDocument::mnuFilePrint_Click() {
    QPrinter printer(QPrinter::HighResolution);  // the high print quality
    const PrintSettings settings =
        CommDlgs::ShowPrintDialog(this, 0, CommDlgs::PD_DISABLEPRINTTOFILE, printer);
    if (settings.Cancelled) return;
    const QString error =
        PrintPicture(printer, DrawIMG.Image(), DrawIMG.Width(), DrawIMG.Height(), settings.Copies);
    if (!error.isEmpty()) MsgBox(error);
}

}  // namespace lumora
