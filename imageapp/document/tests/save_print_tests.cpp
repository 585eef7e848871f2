#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtPrintSupport/QPrintDialog>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtPrintSupport/QPrinter>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imageapp/document/print_dialog.h"
#include "imageapp/document/temp_files.h"
#include "imageapp/document/tests/document_fixture.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"
#include "platform/imageio/image_io.h"
#include "platform/imageio/tests/memory_limit.h"

using namespace lumora;
using lumora::testing::DocumentFixture;
using platform::imageio::testing::AddressSpaceLimit;
using platform::imageio::testing::LowMemoryChildren;

namespace {

class PrintTest : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        if (QStandardPaths::findExecutable("pdfinfo").isEmpty() ||
            QStandardPaths::findExecutable("pdftoppm").isEmpty() ||
            QStandardPaths::findExecutable("pdfimages").isEmpty())
            GTEST_SKIP() << "poppler-utils are not installed (./setup installs them)";
    }
    void TearDown() override {
        CommDlgs::printDialogRunner() = nullptr;
        DocumentFixture::TearDown();
    }
    // The dialog confirmed with the given copies, the job going to a PDF file on A4.
    void confirmWith(int copies, const QString& pdf) {
        CommDlgs::printDialogRunner() = [=, this](QPrinter& printer) {
            ++dialogs;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            printer.setPageSize(QPageSize(QPageSize::A4));
            printer.setCopyCount(copies);
            return true;
        };
    }
    static QString run(const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(30000);
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }
    static int pages(const QString& pdf) {
        const QString info = run("pdfinfo", {pdf});
        for (const QString& line : info.split('\n'))
            if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
        return -1;
    }
    int dialogs = 0;
};

}  // namespace

TEST_F(PrintTest, EachCopyIsOnePageWithThePictureCentred) {
    // 100 x 60 pixels of red: 75 x 45 points on paper; the box with its border 78 x 48.
    frmDocument* d = openPicture(100, 60, qRgb(255, 0, 0));
    for (int copies : {1, 3}) {
        const QString pdf = dir.filePath(QStringLiteral("out%1.pdf").arg(copies));
        confirmWith(copies, pdf);
        d->mnuFilePrint_Click();
        EXPECT_EQ(pages(pdf), copies);
    }
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(d->Changed);

    // A4 is 595 x 842 points: the picture's corner at 595 / 2 - 78 / 2 = 258.5 and
    // 842 / 2 - 48 / 2 = 397.
    run("pdftoppm", {"-r", "72", "-png", "-f", "3", "-l", "3", "-singlefile",
                     dir.filePath("out3.pdf"), dir.filePath("page")});
    const QImage page(dir.filePath("page.png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.size(), QSize(595, 842));
    QRect red;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb p = page.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80) red |= QRect(x, y, 1, 1);
        }
    EXPECT_NEAR(red.left(), 258.5, 1.0);
    EXPECT_NEAR(red.right() + 1, 333.5, 1.0);
    EXPECT_NEAR(red.top(), 397, 1.0);
    EXPECT_NEAR(red.bottom() + 1, 442, 1.0);
}

TEST_F(PrintTest, CancelPrintsNothingAndARefusedJobGivesAMessage) {
    frmDocument* d = openPicture(10, 10);
    CommDlgs::printDialogRunner() = [this](QPrinter& printer) {
        ++dialogs;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath("never.pdf"));
        return false;
    };
    d->mnuFilePrint_Click();
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("never.pdf")));
    EXPECT_TRUE(messages.isEmpty());

    // A job the printer does not take (here a file that cannot be made).
    confirmWith(1, dir.filePath("missing/folder/out.pdf"));
    const QImage before = d->DrawIMG.image();
    d->mnuFilePrint_Click();
    EXPECT_EQ(messages, QStringList{"The PDF file " + dir.filePath("missing/folder/out.pdf") +
                                    " did not accept the job."});
    EXPECT_EQ(d->DrawIMG.image(), before);
    EXPECT_FALSE(d->Changed);

    // A named pipe is refused at once; a device that takes no byte (a full disk) fails the
    // job when it ends instead of reporting a printed file.
    const QString pipe = dir.filePath("pipe.pdf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    messages.clear();
    confirmWith(1, pipe);
    d->mnuFilePrint_Click();
    EXPECT_EQ(messages, QStringList{"The PDF file " + pipe + " did not accept the job."});
    // Writes past a size limit fail as on a full disk (the limit holds for any user); a file
    // of that name keeps what it held.
    const QString cut = dir.filePath("cut.pdf");
    const QByteArray old = "%PDF-1.4\n% the old job\n%%EOF\n";
    {
        QFile f(cut);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(old), old.size());
    }
    messages.clear();
    confirmWith(1, cut);
    withFileSizeLimit(1024, [&] { d->mnuFilePrint_Click(); });
    EXPECT_EQ(messages, QStringList{"The PDF file " + cut + " did not finish the job."});
    QFile kept(cut);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), old);
}

// A job printed over a PDF file that is there already replaces it only once the new file is
// whole: a full disk or a failed write on the way leaves the old file as it was.
TEST_F(PrintTest, AFailedJobLeavesTheOldPdfFileWhole) {
    namespace fs = platform::fs;
    frmDocument* d = openPicture(200, 150, qRgb(0, 0, 255));
    const QString pdf = dir.filePath("kept.pdf");
    const QByteArray old = "%PDF-1.4\n% the old job\n%%EOF\n";
    const auto bytes = [&pdf] {
        QFile f(pdf);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const auto reset = [&] {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(old), old.size());
    };
    confirmWith(1, pdf);
    // Each failing step of writing the file (past a size limit: the test above).
    for (const fs::FsOp op : {fs::FsOp::Write, fs::FsOp::Flush, fs::FsOp::Rename}) {
        for (const std::uint32_t error : {fs::kErrorDiskFull, fs::kErrorWriteFault}) {
            reset();
            messages.clear();
            const fs::FaultScope faults;
            fs::injectFault(op, error, 1, "kept.pdf");
            d->mnuFilePrint_Click();
            EXPECT_EQ(messages, QStringList{"The PDF file " + pdf + " did not finish the job."});
            EXPECT_EQ(bytes(), old);
        }
    }
    // Without a fault the job replaces the file.
    messages.clear();
    d->mnuFilePrint_Click();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(pages(pdf), 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".pdf"),
              QStringList{"kept.pdf"});
}

// Without a print queue (as here) the print dialog offers the PDF printer; the picture
// printed there is the document's, pixel for pixel, centred on the page.
TEST_F(PrintTest, ThePrintDialogOffersAPdfFileAndPrintsThePictureThere) {
    // 64 x 48 pixels in blocks of 8 of distinct colours, none of them white.
    QImage picture(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, qRgb(20 + (x / 8) * 30, 20 + (y / 8) * 35, 200 - (x / 8) * 20));
    ASSERT_EQ(platform::imageio::saveBmp(picture, dir.filePath("blocks.bmp")), QString());
    start();
    main->OpenFile(dir.filePath("blocks.bmp"));
    frmDocument* d = doc();
    ASSERT_EQ(d->Caption(), "blocks.bmp");

    QStringList offered;
    QString proposed;
    const QString pdf = dir.filePath("printed blocks.pdf");
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        answer.stop();
        auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        if (!printers || !file) return dialog->reject();
        for (int i = 0; i < printers->count(); ++i) offered << printers->itemText(i);
        printers->setCurrentIndex(printers->count() - 1);
        proposed = file->text();
        file->setText(pdf);
        dialog->accept();
    });
    answer.start(5);
    QTimer bound;  // the dialog never came: it is closed
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    bound.start(20000);
    d->mnuFilePrint_Click();
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_TRUE(offered.last().contains("PDF")) << offered.join('|').toStdString();
    EXPECT_EQ(QFileInfo(proposed).fileName(), "blocks.pdf");  // named after the document
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    ASSERT_EQ(pages(pdf), 1);

    // At 96 dots per inch a pixel of the picture (15 twips) is a pixel of the page.
    run("pdftoppm", {"-r", "96", "-png", "-singlefile", pdf, dir.filePath("printed")});
    const QImage page = QImage(dir.filePath("printed.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(page.isNull());
    QRect drawn;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (page.pixel(x, y) != qRgb(255, 255, 255)) drawn |= QRect(x, y, 1, 1);
    EXPECT_NEAR(drawn.width(), 64, 1);
    EXPECT_NEAR(drawn.height(), 48, 1);
    // Centred: the picture box (the picture and its 2-pixel border) in the page's middle.
    EXPECT_NEAR(drawn.left() + 32 + 2, page.width() / 2.0, 1.5);
    EXPECT_NEAR(drawn.top() + 24 + 2, page.height() / 2.0, 1.5);
    for (int by = 0; by < 6; ++by)
        for (int bx = 0; bx < 8; ++bx) {
            const QRgb want = picture.pixel(bx * 8 + 4, by * 8 + 4);
            const QRgb got = page.pixel(drawn.left() + bx * 8 + 4, drawn.top() + by * 8 + 4);
            EXPECT_NEAR(qRed(got), qRed(want), 3) << bx << "," << by;
            EXPECT_NEAR(qGreen(got), qGreen(want), 3) << bx << "," << by;
            EXPECT_NEAR(qBlue(got), qBlue(want), 3) << bx << "," << by;
        }
}

// The PDF file holds the picture as it is, every pixel of it: thin lines and single dots
// come back exactly as the document has them.
TEST_F(PrintTest, APdfFileKeepsEveryPixelOfThePicture) {
    // Red with 1-pixel black lines across and down, and single dots of other colours.
    QImage picture(61, 37, QImage::Format_RGB32);
    picture.fill(qRgb(220, 20, 30));
    for (int x = 0; x < 61; ++x) picture.setPixel(x, 11, qRgb(0, 0, 0));
    for (int y = 0; y < 37; ++y) picture.setPixel(23, y, qRgb(0, 0, 0));
    const QRgb dots[] = {qRgb(255, 255, 255), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(1, 2, 3),
                         qRgb(128, 127, 129)};
    for (int i = 0; i < 5; ++i) picture.setPixel(3 + i * 11, 29 - i * 5, dots[i]);
    picture.setPixel(0, 0, qRgb(9, 200, 90));
    picture.setPixel(60, 36, qRgb(250, 250, 5));
    frmDocument* d = openPicture(61, 37);
    d->DrawIMG.image() = picture;

    const QString pdf = dir.filePath("lines.pdf");
    confirmWith(1, pdf);
    d->mnuFilePrint_Click();
    ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    ASSERT_EQ(pages(pdf), 1);

    // One image in the file, stored without loss (no JPEG).
    const QStringList listed = run("pdfimages", {"-list", pdf}).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(listed.size(), 3) << listed.join('\n').toStdString();  // two heading lines
    const QStringList fields = listed[2].simplified().split(' ');
    ASSERT_GE(fields.size(), 10);
    EXPECT_EQ(fields[3], "61");
    EXPECT_EQ(fields[4], "37");
    EXPECT_NE(fields[8], "jpeg") << listed[2].toStdString();
    EXPECT_NE(fields[8], "jpx") << listed[2].toStdString();

    run("pdfimages", {"-png", pdf, dir.filePath("kept")});
    const QImage kept =
        QImage(dir.filePath("kept-000.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(kept.size(), picture.size());
    int differing = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (kept.pixel(x, y) != picture.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
}

TEST_F(DocumentFixture, FailedJpegSaveLeavesNoWorkFile) {
    frmDocument* d = openPicture(8, 8);
    d->Changed = true;
    const QString caption = d->Caption();
    saveAnswers = {dir.filePath("no/such/folder/out.jpg")};
    d->mnuFileSaveAs_Click();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(jpegAsked, 1);
    EXPECT_FALSE(QFile::exists(tempFilePath(QStringLiteral("~TMP.BMP"))));
    EXPECT_TRUE(d->Changed);
    EXPECT_EQ(d->Caption(), caption);
    // A good name afterwards: written, and still no work file left.
    saveAnswers = {dir.filePath("out.jpg")};
    d->mnuFileSaveAs_Click();
    EXPECT_TRUE(platform::imageio::loadImageFile(dir.filePath("out.jpg")).ok());
    EXPECT_FALSE(QFile::exists(tempFilePath(QStringLiteral("~TMP.BMP"))));
    EXPECT_FALSE(d->Changed);
    EXPECT_EQ(d->Caption(), "out.jpg");
}

// A save that fails names the file and the cause; the document stays as it was.
TEST_F(DocumentFixture, FailedSaveNamesTheFileAndTheCause) {
    namespace fs = platform::fs;
    frmDocument* d = openPicture(8, 8);
    d->Changed = true;
    const QString caption = d->Caption();
    QDir(dir.path()).mkdir("taken.bmp");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.bmp")).constData(), 0600), 0);
    // A link into a folder that is missing; a file with a second name, written in place
    // with a copy of its old picture kept aside.
    ASSERT_EQ(::symlink("gone/x.bmp", QFile::encodeName(dir.filePath("lost.bmp")).constData()), 0);
    const QString twice = writePicture("twice.bmp", 3, 3);
    ASSERT_EQ(::link(QFile::encodeName(twice).constData(),
                     QFile::encodeName(dir.filePath("twice too.bmp")).constData()),
              0);
    const QString copies = dir.filePath("cache/lumora3/saves/save-XXXXXX");
    struct Case {
        QString name;
        fs::FsOp op;
        std::uint32_t fault;  // 0: none injected
        QString message;
        std::string faultAt = {};  // the path the fault is for, when not the file
    } cases[] = {
        {"no/such/out.bmp", fs::FsOp::Open, 0,
         "the folder " + dir.filePath("no/such") + " does not exist"},
        {"lost.bmp", fs::FsOp::Open, 0,
         "the folder " + dir.filePath("gone") + " (where the link leads) does not exist"},
        {"taken.bmp", fs::FsOp::Open, 0, "there is a folder of that name"},
        {"pipe.bmp", fs::FsOp::Open, 0, "there is a pipe (FIFO) of that name"},
        {"twice.bmp", fs::FsOp::Open, fs::kErrorDiskFull,
         "its work file " + copies + " cannot be written: the disk is full", "save-"},
        {"locked.bmp", fs::FsOp::Open, fs::kErrorAccessDenied,
         "there is no permission to write it (permission denied)"},
        {"readonly.bmp", fs::FsOp::Open, fs::kErrorWriteProtect,
         "the file system that holds it is read-only"},
        {"full.bmp", fs::FsOp::Write, fs::kErrorDiskFull, "the disk is full"},
        // The file system turns read-only in the middle of the save (as after an I/O error).
        {"remounted.bmp", fs::FsOp::Write, fs::winErrorFromErrno(EROFS),
         "the file system that holds it is read-only"},
        {"full.jpg", fs::FsOp::Write, fs::kErrorDiskFull, "the disk is full"},
        {"broken.bmp", fs::FsOp::Flush, fs::kErrorWriteFault, "the file cannot be written"},
    };
    for (const Case& c : cases) {
        const fs::FaultScope faults;
        if (c.fault)
            fs::injectFault(c.op, c.fault, 1, c.faultAt.empty() ? c.name.toStdString() : c.faultAt);
        messages.clear();
        saveAnswers = {dir.filePath(c.name)};
        d->mnuFileSaveAs_Click();
        EXPECT_EQ(messages, QStringList{"Cannot save " + dir.filePath(c.name) + ": " + c.message +
                                        "."});
        EXPECT_TRUE(d->Changed) << c.name.toStdString();
        EXPECT_EQ(d->Caption(), caption);
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("locked.bmp")));
    EXPECT_FALSE(QFile::exists(dir.filePath("full.jpg")));
}

// A save with no memory for the file's contents (a limit on the address space, a machine out
// of memory) says so and writes nothing; the picture stays, still to be saved.
TEST_F(DocumentFixture, SaveWithoutMemoryForTheFileSaysSoAndKeepsThePicture) {
    constexpr QRgb kColor = qRgb(10, 20, 30);
    // 0 when the saves failed as they should.
    const auto saveUnderTheLimit = [this](const char* name) {
        frmDocument* d = openPicture(3000, 3000, kColor);
        d->Changed = true;
        saveAnswers = {dir.filePath("first.bmp")};  // the copy a save makes has its size now
        d->mnuFileSaveAs_Click();
        d->Changed = true;
        messages.clear();
        {
            const AddressSpaceLimit limit(rlim_t{8} << 20);
            saveAnswers = {dir.filePath(name)};
            d->mnuFileSaveAs_Click();
        }
        const QStringList expected{"Cannot save " + dir.filePath(name) +
                                   ": there is not enough memory for the picture."};
        const QImage& p = d->DrawIMG.image();
        const bool ok = messages == expected && d->Changed && !QFile::exists(dir.filePath(name)) &&
                        p.size() == QSize(3000, 3000) && p.pixel(2999, 2999) == kColor;
        std::fprintf(stderr, "messages: %s\n", qPrintable(messages.join(" | ")));
        return ok ? 0 : 1;
    };
    const LowMemoryChildren children;
    for (const char* name : {"second.bmp", "second.jpg"})
        EXPECT_EXIT(std::_Exit(saveUnderTheLimit(name)), ::testing::ExitedWithCode(0), "") << name;
}

// A picture grown past what the readers open (here one pixel wider than a side may be) is
// not written into a file that could not be opened again: the save says why, writes
// nothing and keeps the picture changed.  At the largest side it saves and opens again.
TEST_F(DocumentFixture, APictureTooLargeToOpenAgainIsNotSaved) {
    namespace io = platform::imageio;
    frmDocument* d = openPicture(io::kMaxSide, 2, qRgb(1, 2, 3));
    saveAnswers = {dir.filePath("widest.bmp")};
    d->mnuFileSaveAs_Click();
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(" | "));
    EXPECT_TRUE(io::loadImageFile(dir.filePath("widest.bmp"), io::ImageFormat::Bmp).ok());

    ASSERT_TRUE(d->DrawIMG.setWidth(d->DrawIMG.Width() + platform::picturebox::kTwipsPerPixel));
    ASSERT_EQ(d->DrawIMG.image().width(), io::kMaxSide + 1);
    for (const char* name : {"wider.bmp", "wider.jpg"}) {
        SCOPED_TRACE(name);
        d->Changed = true;
        messages.clear();
        saveAnswers = {dir.filePath(name)};
        d->mnuFileSaveAs_Click();
        EXPECT_EQ(messages, QStringList{"Cannot save " + dir.filePath(name) +
                                        ": the picture is too large (pictures of up to 32767 "
                                        "pixels a side and 64 megapixels can be opened)."});
        EXPECT_FALSE(QFile::exists(dir.filePath(name)));
        EXPECT_TRUE(d->Changed);
    }
}

// Save As onto a link writes the file the link names, and onto a file with a second name
// writes that file, so that every name shows the new picture.  A file the user may write
// in a folder that takes no new file is saved; a new file there is refused.
TEST_F(DocumentFixture, SaveAsWritesTheFileTheNameStandsFor) {
    namespace fs = platform::fs;
    namespace io = platform::imageio;
    frmDocument* d = openPicture(8, 6, qRgb(0, 0, 255));
    const QString target = writePicture("target.bmp", 3, 3);
    const QString link = dir.filePath("link.bmp"), second = dir.filePath("second.bmp");
    ASSERT_EQ(::symlink("target.bmp", QFile::encodeName(link).constData()), 0);
    const QString photo = writePicture("photo.bmp", 3, 3);
    ASSERT_EQ(::link(QFile::encodeName(photo).constData(), QFile::encodeName(second).constData()),
              0);
    const QString kept = writePicture("kept.bmp", 3, 3);
    struct Case {
        QString name;
        QString written;  // the file that holds the picture afterwards
        bool folderRefuses;
    } cases[] = {
        {link, target, false},
        {photo, second, false},
        {kept, kept, true},
    };
    for (const Case& c : cases) {
        const fs::FaultScope faults;
        if (c.folderRefuses) fs::injectFault(fs::FsOp::Open, fs::kErrorAccessDenied, -1, ".part");
        messages.clear();
        d->Changed = true;
        saveAnswers = {c.name};
        d->mnuFileSaveAs_Click();
        EXPECT_EQ(messages, QStringList()) << c.name.toStdString();
        EXPECT_FALSE(d->Changed);
        EXPECT_EQ(d->Caption(), QFileInfo(c.name).fileName());
        const QImage saved = io::loadImageFile(c.written).image;
        EXPECT_EQ(saved.size(), QSize(8, 6)) << c.written.toStdString();
        EXPECT_EQ(saved.pixel(4, 3) & 0xFFFFFF, 0x0000FFu);
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    const fs::FaultScope faults;
    fs::injectFault(fs::FsOp::Open, fs::kErrorAccessDenied, -1, ".part");
    messages.clear();
    saveAnswers = {dir.filePath("new.bmp")};
    d->mnuFileSaveAs_Click();
    EXPECT_EQ(messages, QStringList{"Cannot save " + dir.filePath("new.bmp") +
                                    ": there is no permission to write it (permission denied)."});
    EXPECT_FALSE(QFile::exists(dir.filePath("new.bmp")));
}
