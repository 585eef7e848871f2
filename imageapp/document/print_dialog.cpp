#include "imageapp/document/print_dialog.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QPainter>
#include <QtWidgets/QLineEdit>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrinter>
#include <algorithm>

#include "imageapp/document/document_window.h"
#include "imageapp/document/prompts.h"
#include "imageapp/document/temp_files.h"
#include "platform/imageio/image_io.h"
#include "platform/picturebox/picture_box.h"

namespace lumora {

namespace CommDlgs {

std::function<bool(QPrinter&)>& printDialogRunner() {
    static std::function<bool(QPrinter&)> runner;
    return runner;
}

PrintSettings ShowPrintDialog(QWidget* owner, std::int16_t pageCount, std::uint32_t /*flags*/,
                              QPrinter& printer) {
    PrintSettings result;
    if (pageCount > 0) printer.setFromTo(0, 0);
    bool accepted = false;
    if (printDialogRunner()) {
        accepted = printDialogRunner()(printer);
    } else {
        QPrintDialog dialog(&printer, owner);
        QAbstractPrintDialog::PrintDialogOptions options = dialog.options();
        options.setFlag(QAbstractPrintDialog::PrintToFile, true);  // the PDF printer
        options.setFlag(QAbstractPrintDialog::PrintSelection, false);
        options.setFlag(QAbstractPrintDialog::PrintPageRange, pageCount > 0);
        options.setFlag(QAbstractPrintDialog::PrintCollateCopies, true);
        dialog.setOptions(options);
        if (pageCount > 0) dialog.setMinMax(1, pageCount);
        // The PDF file is named after the document where the dialog proposes a folder only.
        if (auto* file = dialog.findChild<QLineEdit*>(QStringLiteral("filename"));
            file && (file->text().isEmpty() || QFileInfo(file->text()).isDir())) {
            const QString folder = file->text().isEmpty() ? QDir::currentPath() : file->text();
            const QString base = QFileInfo(printer.docName()).completeBaseName();
            file->setText(QDir(folder).filePath(
                (base.isEmpty() ? QStringLiteral("print") : base) + QStringLiteral(".pdf")));
        }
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

namespace {

// A failed job, told with the printer as the user chose it: the print queue, or the PDF
// file.
QString jobFailure(const QPrinter& printer, const char* what) {
    QString who;
    if (printer.outputFormat() == QPrinter::PdfFormat || !printer.outputFileName().isEmpty()) {
        who = printer.outputFileName().isEmpty()
                  ? QStringLiteral("The PDF file (no file name was given)")
                  : QStringLiteral("The PDF file %1").arg(printer.outputFileName());
    } else {
        who = printer.printerName().isEmpty()
                  ? QStringLiteral("The printer (none was chosen)")
                  : QStringLiteral("The printer %1").arg(printer.printerName());
    }
    return who + QLatin1Char(' ') + QLatin1String(what);
}

// The PDF file the job writes, or "" when it goes to a print queue.
QString pdfFileOf(const QPrinter& printer) {
    return printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : QString();
}

// Whether a finished PDF file is whole: it ends with its end-of-file mark.
bool pdfFileWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 5) return false;
    file.seek(std::max<qint64>(0, file.size() - 32));
    return file.readAll().trimmed().endsWith("%%EOF");
}

// Draws the copies, each a page of its own, centred on the paper: nullptr, or what went
// wrong for the job's failure message.
const char* printPages(QPrinter& printer, const QImage& picture, double boxWidthTwips,
                       double boxHeightTwips, int copies) {
    QPainter painter;
    if (!painter.begin(&printer)) return "did not accept the job.";
    // The picture goes to the printer as it is: a PDF file would otherwise hold it as JPEG,
    // which smears thin lines and single dots.
    painter.setRenderHint(QPainter::LosslessImageRendering);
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
            return "stopped the job.";
        }
    }
    return painter.end() ? nullptr : "did not finish the job.";
}

}  // namespace

QString PrintPicture(QPrinter& printer, const QImage& picture, double boxWidthTwips,
                     double boxHeightTwips, int copies) {
    if (copies <= 0) return QString();
    // The program makes each copy a page of its own; the printer is not to repeat them.
    printer.setCopyCount(1);
    printer.setFullPage(true);
    // Only a plain file (or a new one) takes a PDF: a named pipe would hold the program until
    // something read it, and a device's contents cannot be checked.
    const QString pdf = pdfFileOf(printer);
    if (!pdf.isEmpty() && QFileInfo::exists(pdf) && !QFileInfo(pdf).isFile())
        return jobFailure(printer, "did not accept the job.");
    if (pdf.isEmpty()) {
        const char* failure = printPages(printer, picture, boxWidthTwips, boxHeightTwips, copies);
        return failure ? jobFailure(printer, failure) : QString();
    }
    // A PDF file is made as a scratch file, and takes the place of the file named only once
    // it is whole: a full disk or a failed write leaves a file that was there as it was.
    const ScratchFile scratch(tempFilePath(QStringLiteral("Print.pdf")));
    if (scratch.path().isEmpty()) return jobFailure(printer, "did not accept the job.");
    printer.setOutputFileName(scratch.path());
    const char* failure = printPages(printer, picture, boxWidthTwips, boxHeightTwips, copies);
    printer.setOutputFileName(pdf);
    if (failure) return jobFailure(printer, failure);
    // The printer reports no failed write: a file that was cut short shows it here.
    QFile made(scratch.path());
    if (!pdfFileWhole(scratch.path()) || !made.open(QIODevice::ReadOnly))
        return jobFailure(printer, "did not finish the job.");
    const QByteArray bytes = made.readAll();
    if (bytes.size() != made.size()) return jobFailure(printer, "did not finish the job.");
    const QString error = platform::imageio::writePictureFile(pdf, bytes);
    if (error.isEmpty()) return QString();
    // A file that cannot be made at all refuses the job; a write that fails on the way stops it.
    const bool refused = error == QLatin1String(platform::imageio::kErrPathNotFound) ||
                         error == QLatin1String(platform::imageio::kErrPermission);
    return jobFailure(printer, refused ? "did not accept the job." : "did not finish the job.");
}

void frmDocument::mnuFilePrint_Click() {
    QPrinter printer(QPrinter::HighResolution);  // the high print quality
    printer.setDocName(Caption());
    const PrintSettings settings =
        CommDlgs::ShowPrintDialog(this, 0, CommDlgs::PD_DISABLEPRINTTOFILE, printer);
    if (settings.Cancelled) return;
    const QString error =
        PrintPicture(printer, DrawIMG.Image(), DrawIMG.Width(), DrawIMG.Height(), settings.Copies);
    if (!error.isEmpty()) MsgBox(error);
}

}  // namespace lumora
