/*
 * Runs plug-ins from a document's menu and checks what each run does to the picture, the Changed
 * flag, the messages and the exchange file. Each test copies prebuilt plug-ins into a folder under
 * the test's own directory before it opens a picture, then picks one by its menu caption. Message
 * boxes are answered at once and kept as text, so a test can compare the exact list.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QMenu>

#include "imageapp/document/temp_files.h"
#include "imageapp/document/tests/document_fixture.h"
#include "imageapp/shell/plugins.h"

using namespace lumora;
using lumora::testing::DocumentFixture;

namespace {

class PlugInCommandTest : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        folder = dir.filePath("data/lumora3/plugins");
        QDir().mkpath(folder);
        // Sets mode 0755 explicitly, so the folder's rights do not depend on the umask that mkpath
        // worked under.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther);
        prompts().msgBox = [this](const QString& text, int, int icon, const QString& title) {
            // The text goes in last, so a "%1" inside it is not taken for a placeholder.
            messages << QStringLiteral("%1|%2|%3").arg(title).arg(icon).arg(text);
            return int(vbOK);
        };
    }
    void install(const QString& name) {
        // QFile::copy does not overwrite, so installing the same name twice in one test fails
        // here.
        ASSERT_TRUE(QFile::copy(QStringLiteral(TEST_PLUGINS_DIR "/") + name + ".so",
                                folder + "/" + name + ".so"));
    }
    // Runs the plug-in whose menu item has this caption.
    void run(frmDocument* d, const QString& caption) {
        // The position in mnuPlugIn is the index the click handler takes; the first matching
        // caption wins.
        for (std::size_t i = 0; i < d->mnuPlugIn.size(); ++i)
            if (d->mnuPlugIn[i]->text() == caption) return d->mnuPlugin_Click(static_cast<int>(i));
        ADD_FAILURE() << "no plug-in " << caption.toStdString();
    }
    bool exchangeLeft() { return QFile::exists(tempFilePath("Plugin.tmp")); }
    QString folder;
    const QString error =
        QStringLiteral("Plugin error|16|Error while running plugin. Quiting plugin.");
};

}  // namespace

TEST_F(PlugInCommandTest, APlugInThatAnswersTrueReplacesThePicture) {
    install("Invert");
    frmDocument* d = openPicture(6, 4, qRgb(10, 20, 30));
    d->Changed = false;
    const QImage before = d->DrawIMG.Image();
    run(d, "Invert colours");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // Each channel becomes 255 minus itself: 10, 20, 30 give 245, 235, 225.
    EXPECT_EQ(d->DrawIMG.Point(2, 2), platform::picturebox::RGB(245, 235, 225));
    EXPECT_TRUE(d->Changed);
    EXPECT_FALSE(exchangeLeft());
    d->mnuEditUndo_Click();
    EXPECT_EQ(d->DrawIMG.image(), before);
}

TEST_F(PlugInCommandTest, OtherAnswersAndBadFilesLeaveThePicture) {
    for (const char* p : {"Keep", "Garbage", "Delete", "Replace"}) install(p);
    frmDocument* d = openPicture(6, 4, qRgb(10, 20, 30));
    d->Changed = false;
    const QImage before = d->DrawIMG.Image();
    for (const char* caption : {"Keep it", "Garbage answer", "Delete the file"}) {
        run(d, caption);
        EXPECT_EQ(d->DrawIMG.image(), before) << caption;
        EXPECT_FALSE(d->Changed) << caption;
        EXPECT_FALSE(exchangeLeft()) << caption;
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // A file that is no picture any more: the plug-in error, nothing changed, no file left.
    run(d, "Replace the picture");
    EXPECT_EQ(messages, QStringList{error});
    EXPECT_EQ(d->DrawIMG.image(), before);
    EXPECT_FALSE(d->Changed);
    // Still disabled after all four runs, so none of them left an undo step behind.
    EXPECT_FALSE(d->mnuEditUndo->isEnabled());
    EXPECT_FALSE(exchangeLeft());
}

TEST_F(PlugInCommandTest, APlugInThatCannotBeMadeWritesNoFile) {
    install("Invert");
    frmDocument* d = openPicture(6, 4);
    // Removed only after the picture is open: the menu item is still there, so run() finds the
    // caption and the failure comes from the click.
    ASSERT_TRUE(QFile::remove(folder + "/Invert.so"));  // gone since the start
    run(d, "Invert colours");
    EXPECT_EQ(messages, QStringList{error});
    EXPECT_FALSE(exchangeLeft());
}
