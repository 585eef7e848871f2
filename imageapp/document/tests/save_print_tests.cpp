#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtPrintSupport/QPrinter>

#include "imageapp/document/print_dialog.h"
#include "imageapp/document/tests/document_fixture.h"
#include "imageapp/shell/temp_files.h"
#include "platform/imageio/image_io.h"

using namespace lumora;
using lumora::testing::DocumentFixture;

namespace {

class PrintTest : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        if (QStandardPaths::findExecutable("pdfinfo").isEmpty() ||
            QStandardPaths::findExecutable("pdftoppm").isEmpty())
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
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(d->DrawIMG.image(), before);
    EXPECT_FALSE(d->Changed);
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
