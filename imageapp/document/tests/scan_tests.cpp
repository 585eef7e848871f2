/*
 * Drives the document window's scan commands against SANE's test devices and checks what the user
 * is left with: a new window, a remembered source or a message. Each test calls start(), one of
 * them after writing a SANE config, then invokes the menu handlers directly and reads the outcome
 * from main, messages and platform::scan. The source dialog is replaced by a function set through
 * sourceDialogRunner(), so choosing a source needs no person.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QMenu>

#include "imageapp/document/scanner.h"
#include "imageapp/document/temp_files.h"
#include "imageapp/document/tests/document_fixture.h"

using namespace lumora;
using lumora::testing::DocumentFixture;

namespace {

class ScanCommandTest : public DocumentFixture {
protected:
    // The dialog runner and the selected source live outside the fixture object, so a choice such
    // as test:1 would carry over into the next test unless both are cleared here.
    void TearDown() override {
        sourceDialogRunner() = nullptr;
        platform::scan::SelectSource(QString());
        DocumentFixture::TearDown();
    }
    bool scratchLeft(const char* name) { return QFile::exists(tempFilePath(name)); }
};

}  // namespace

TEST_F(ScanCommandTest, AScanOpensANewWindowWithThePicture) {
    start();
    frmDocument* first = doc();
    EXPECT_TRUE(first->mnuFileScan->isEnabled());
    first->mnuFileScanScan_Click();
    ASSERT_EQ(main->documents().size(), 2u);
    frmDocument* scanned = doc();
    ASSERT_NE(scanned, first);
    EXPECT_EQ(scanned->Caption(), "Image2");
    // 80 x 100 mm at 50 dots per inch, black.
    EXPECT_NEAR(scanned->DrawIMG.innerWidth(), 157, 1);
    // 100 mm / 25.4 * 50 is 196.9 and 80 mm gives 157.5, so a tolerance of one pixel accepts
    // either rounding.
    EXPECT_NEAR(scanned->DrawIMG.innerHeight(), 197, 1);
    EXPECT_EQ(scanned->DrawIMG.Point(20, 20), 0u);
    EXPECT_EQ(scanned->Picture1.Left, scanned->DrawIMG.Width() + 150);
    EXPECT_EQ(scanned->Picture3.Top, scanned->DrawIMG.Height() + 150);
    EXPECT_FALSE(scratchLeft("Scan.tmp"));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ScanCommandTest, SelectSourceRemembersTheChoice) {
    start();
    std::vector<QString> offered;
    sourceDialogRunner() = [&](const std::vector<platform::scan::Source>& sources) {
        for (const auto& s : sources) offered.push_back(s.name);
        return QStringLiteral("test:1");
    };
    doc()->mnuFileScanSelectSource_Click();
    EXPECT_EQ(offered, (std::vector<QString>{"test:0", "test:1"}));
    EXPECT_EQ(platform::scan::SelectedSource(), "test:1");
    // Cancel keeps the choice.
    sourceDialogRunner() = [](const std::vector<platform::scan::Source>&) { return QString(); };
    doc()->mnuFileScanSelectSource_Click();
    EXPECT_EQ(platform::scan::SelectedSource(), "test:1");
    // No scanner at all: a message.
    writeSaneConfig("dll.conf", "");
    doc()->mnuFileScanSelectSource_Click();
    EXPECT_EQ(messages, QStringList{"No scanner was found."});
}

TEST_F(ScanCommandTest, AFailingScannerGivesItsErrorAndLeavesNothing) {
    // The scanner breaks off while sending.
    writeSaneConfig("test.conf",
              "read-status-code \"SANE_STATUS_IO_ERROR\"\nbr_x 20.0\nbr_y 20.0\n");
    start();
    frmDocument* d = doc();
    // Kept to show that a scan broken off halfway leaves the open picture's pixels as they were.
    const QImage before = d->DrawIMG.Image();
    d->mnuFileScanScan_Click();
    EXPECT_EQ(messages, QStringList{"Error during device I/O"});
    EXPECT_EQ(main->documents().size(), 1u);
    EXPECT_EQ(d->DrawIMG.image(), before);
    EXPECT_FALSE(scratchLeft("Scan.tmp"));
    // A source that is gone.
    messages.clear();
    // Named directly, without the dialog, which in the test above offers just test:0 and test:1.
    platform::scan::SelectSource("test:9");
    d->mnuFileScanScan_Click();
    EXPECT_EQ(messages, QStringList{"Invalid argument"});
    EXPECT_EQ(main->documents().size(), 1u);
}
