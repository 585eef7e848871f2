#include <gtest/gtest.h>
#include <functional>
#include <future>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QSysInfo>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QTextDocument>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtPrintSupport/QPrinter>
#include <QtWidgets/QApplication>
#include <QtXml/QDomDocument>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QToolBar>
#include <cmath>
#include <filesystem>
#include <memory>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imageapp/document/dialog_fit.h"
#include "imageapp/document/file_format.h"
#include "imageapp/document/jpg_quality_dialog.h"
#include "imageapp/document/print_dialog.h"
#include "imageapp/document/settings_store.h"
#include "imageapp/document/temp_files.h"
#include "imageapp/shell/gradient_caption.h"
#include "imageapp/shell/lumora_main.h"
#include "imageapp/shell/misc.h"
#include "imageapp/shell/plugins.h"
#include "imageapp/shell/program_icon.h"
#include "imageapp/shell/splash.h"
#include "imageapp/shell/window_bar.h"
#include "imageapp/testing/app_fixture.h"
#include "platform/desktop/tests/virtual_display.h"
#include "platform/desktop/wallpaper.h"
#include "platform/imageio/image_io.h"
#include "platform/imageio/tests/memory_limit.h"
#include "platform/imageio/tests/test_pictures.h"
#include "platform/paths/locations.h"

using namespace lumora;
using lumora::testing::AppFixture;

namespace {

QStringList captions(frmMain* main) {
    QStringList out;
    for (frmDocument* d : main->documents()) out << d->Caption();
    return out;
}

// The inner size in pixels that the document's layout gives it.
QSize layoutInnerSize(const frmDocument* doc) {
    return QSize(static_cast<int>(std::lround(doc->ScaleWidth() / 15)),
                 static_cast<int>(std::lround(doc->ScaleHeight() / 15)));
}

// The sub-window's own geometry: the layout's inner size inside the sub-window's frame.
void expectWindowAsLaidOut(frmMain* main, frmDocument* doc, QSize inner) {
    QMdiSubWindow* sub = main->subWindowOf(doc);
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->isVisible());
    EXPECT_EQ(layoutInnerSize(doc), inner) << doc->Caption().toStdString();
    EXPECT_EQ(doc->size(), inner) << doc->Caption().toStdString();
    const QMargins m = sub->contentsMargins();
    EXPECT_EQ(sub->size(), inner + QSize(m.left() + m.right(), m.top() + m.bottom()))
        << doc->Caption().toStdString();
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(FileFormat, LoaderFollowsTheLastThreeCharacters) {
    using L = FileFormat::Loader;
    struct Case {
        const char* name;
        std::optional<L> loader;
    } cases[] = {
        {"a.gif", L::Picture},   {"a.BMP", L::Picture},  {"a.wmf", L::Picture},
        {"a.Ico", L::Picture},   {"a.pcx", L::Library},  {"a.tga", L::Library},
        {"a.jif", L::Library},   {"a.rle", L::Library},  {"a.dib", L::Library},
        {"a.JPG", L::Library},   {"a.jpeg", L::Library}, {"a.txt", std::nullopt},
        {"a.png", std::nullopt}, {"bmp", L::Picture},    {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FileFormat::LoaderFor(c.name), c.loader) << c.name;
}

TEST(FileFormat, OpenDialogRecordAndFilters) {
    const auto one = FileFormat::BuildOpenFileName("", "Bitmaps|*.bmp", "", 0);
    EXPECT_EQ(one.lStructSize, 76);
    EXPECT_EQ(one.lpstrFilter,
              QString("Bitmaps|*.bmp|All files (*.*)|*.*||").replace('|', QChar(0)));
    EXPECT_EQ(one.lpstrDefExt, QString(".bmp") + QChar(0));
    EXPECT_EQ(one.lpstrFile.size(), 1024);
    EXPECT_EQ(one.lpstrInitialDir, QDir::currentPath());
    EXPECT_EQ(one.lpstrTitle, QString(QChar(0)));
    const auto several = FileFormat::BuildOpenFileName("T", "Pictures|*.bmp;*.jpg", "x.bmp", 7);
    EXPECT_EQ(several.lpstrDefExt, QString(".bmp") + QChar(0));
    EXPECT_EQ(FileFormat::StripNull(several.lpstrFile), "x.bmp");
    EXPECT_EQ(several.Flags, 7);
    EXPECT_EQ(FileFormat::StripNull(QString("abc") + QChar(0) + "def"), "abc");
    EXPECT_EQ(FileFormat::toQtFilter("Bitmaps|*.bmp|Pictures|*.bmp;*.jpg"),
              "Bitmaps (*.bmp);;Pictures (*.bmp *.jpg)");
    // The program's own filter: descriptions that show their patterns show them once.
    EXPECT_EQ(FileFormat::toQtFilter(QString::fromLatin1(FileFormat::kOpenFilter)).split(";;"),
              (QStringList{"All graphics (*.jif *.rle *.dib *.gif *.jpg *.bmp *.wmf *.ico *.pcx "
                           "*.tga)",
                           "GIF Files (*.gif)", "Bitmap files (*.bmp *.rle *.dib)",
                           "JPEG Files (*.jpg *.jif)", "Targa files (*.tga)", "PCX file (*.pcx)",
                           "Windows metafile (*.wmf)", "Windows Icon (*.ico)", "All files (*.*)"}));
}

TEST(FileFormat, GetFileNameTakesThePartAfterTheLastSeparator) {
    EXPECT_EQ(frmMain::GetFileName("C:\\pics\\photo.bmp"), "photo.bmp");
    EXPECT_EQ(frmMain::GetFileName("/home/u/photo.bmp"), "photo.bmp");
    EXPECT_EQ(frmMain::GetFileName("photo.bmp"), "");
    EXPECT_EQ(frmMain::GetFileName("/a/b/"), "b/");  // the last character is never taken
    EXPECT_EQ(frmMain::GetFileName(""), "");
}

class SettingsTest : public AppFixture {};

TEST_F(SettingsTest, ValuesLiveUnderTheProgramTitle) {
    EXPECT_EQ(settingsFilePath(), dir.filePath("config/Lumora3/Lumora3.ini"));
    EXPECT_EQ(GetSetting("Settings", "Missing", "dflt"), "dflt");
    SaveSetting("Settings", "MainLeft", numberText(1234.5));
    EXPECT_EQ(GetSetting("Settings", "MainLeft", ""), "1234.5");
    EXPECT_TRUE(QFile::exists(settingsFilePath()));
    EXPECT_EQ(numberText(1000), "1000");
    EXPECT_EQ(numberText(-15), "-15");
    SaveSetting("Settings", "Comma", "1000,5");
    EXPECT_EQ(settingNumber("Settings", "Comma", 0), 1000.5);
    SaveSetting("Settings", "Bad", "abc");
    EXPECT_EQ(settingNumber("Settings", "Bad", 7), 7);
    EXPECT_FALSE(settingBool("Settings", "Bad", false));
    SaveSetting("Settings", "B", boolText(false));
    EXPECT_EQ(GetSetting("Settings", "B", ""), "False");
    EXPECT_FALSE(settingBool("Settings", "B", true));
    SaveSetting("Settings", "B", "true");
    EXPECT_TRUE(settingBool("Settings", "B", false));
}

// A program started with an emptied environment (no HOME) keeps its settings in the user's
// own home, as it keeps its other folders, and never in the root folder.
TEST_F(SettingsTest, WithoutHomeTheSettingsLiveInTheUsersOwnHome) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_TRUE(user && user->pw_dir && *user->pw_dir == '/');
    const QString expected = QString::fromStdString(
        (std::filesystem::path(user->pw_dir) / ".config/Lumora3/Lumora3.ini").string());
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    const bool hadHome = qEnvironmentVariableIsSet("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    for (const bool empty : {false, true}) {
        if (empty)
            qputenv("HOME", "");
        else
            qunsetenv("HOME");
        EXPECT_EQ(settingsFilePath(), expected) << empty;
    }
    if (hadHome)
        qputenv("HOME", oldHome);
    else
        qunsetenv("HOME");
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

// The settings file may be a link (kept in another folder), and may lie in a folder that the
// user cannot write.
TEST_F(SettingsTest, SettingsFileBehindALinkOrInALockedFolderIsWritten) {
    const QString folder = QFileInfo(settingsFilePath()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(dir.filePath("dotfiles")));
    const QString kept = dir.filePath("dotfiles/Lumora3.ini");
    writeFile("dotfiles/Lumora3.ini", "[Settings]\nMainLeft=1\n");
    ASSERT_TRUE(QFile::link(kept, settingsFilePath()));
    SaveSetting("Settings", "MainLeft", "2");
    EXPECT_TRUE(QFileInfo(settingsFilePath()).isSymLink());
    EXPECT_EQ(QSettings(kept, QSettings::IniFormat).value("Settings/MainLeft").toString(), "2");

    if (::geteuid() == 0) return;  // root writes any folder
    QFile::remove(settingsFilePath());
    SaveSetting("Settings", "MainLeft", "3");
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    SaveSetting("Settings", "MainLeft", "4");
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(GetSetting("Settings", "MainLeft", ""), "4");
}

// A pipe or a folder where the settings file belongs: the program runs on its defaults and
// leaves the thing alone, instead of waiting for a writer to the pipe.
TEST_F(SettingsTest, SettingsNameThatIsNoFileGivesTheDefaults) {
    const QString path = settingsFilePath();
    const QByteArray name = QFile::encodeName(path);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600), 0);
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"pipe", [&] { return ::mkfifo(name.constData(), 0600) == 0; }},
        {"link to a pipe", [&] { return QFile::link(dir.filePath("pipe"), path); }},
        {"folder", [&] { return QDir().mkdir(path); }},
    };
    const auto kind = [&] {
        struct stat st = {};
        return ::lstat(name.constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(make());
        const auto made = kind();
        EXPECT_EQ(GetSetting("Settings", "MainLeft", "dflt"), "dflt");
        EXPECT_EQ(settingNumber("Settings", "MainLeft", 7), 7);
        SaveSetting("Settings", "MainLeft", "2");
        EXPECT_EQ(GetSetting("Settings", "MainLeft", "dflt"), "dflt");
        EXPECT_EQ(kind(), made);
        EXPECT_EQ(made == S_IFDIR ? ::rmdir(name.constData()) : ::unlink(name.constData()), 0);
    }
    ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
    start();
    EXPECT_EQ(captions(main), QStringList{"Image1"});
}

// Each save takes the settings file's lock ("Lumora3.ini.lock") beside it.  A lock that is
// never let go (held by another copy that was stopped, or a folder or a pipe in its place)
// costs that one value, never the program: the save returns, the thing is left as it is,
// and a save after it is gone is kept.
TEST_F(SettingsTest, SettingsLockThatIsNeverLetGoHoldsNoSaveForever) {
    const QString path = settingsFilePath();
    const QString lockPath = path + ".lock";
    const QByteArray lockName = QFile::encodeName(lockPath);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    SaveSetting("Settings", "MainLeft", "1");
    int holder = -1;  // another copy's hold on its lock file
    const auto aged = [&] {  // a lock older than any live save is taken for stale
        const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        return ::utimensat(AT_FDCWD, lockName.constData(), times, 0) == 0;
    };
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"held by a stopped copy",
         [&] {
             holder = ::open(lockName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
             const QByteArray owner = QByteArray::number(::getpid()) + '\n' +
                                      QCoreApplication::applicationName().toUtf8() + '\n' +
                                      QSysInfo::machineHostName().toUtf8() + '\n';
             return holder >= 0 && ::write(holder, owner.constData(), owner.size()) == owner.size() &&
                    ::flock(holder, LOCK_EX | LOCK_NB) == 0;
         }},
        {"folder", [&] { return ::mkdir(lockName.constData(), 0700) == 0 && aged(); }},
        {"pipe", [&] { return ::mkfifo(lockName.constData(), 0600) == 0 && aged(); }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(make());
        struct stat before = {};
        ASSERT_EQ(::lstat(lockName.constData(), &before), 0);
        auto save = std::async(std::launch::async, [] { SaveSetting("Settings", "MainLeft", "2"); });
        const bool returned = save.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(returned);
        struct stat after = {};
        EXPECT_EQ(::lstat(lockName.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        // Let go, so that a save still waiting ends.
        if (S_ISFIFO(before.st_mode)) {
            const int writer = ::open(lockName.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ::unlink(lockName.constData());
            if (writer >= 0) ::close(writer);
        } else if (S_ISDIR(before.st_mode)) {
            ::rmdir(lockName.constData());
        } else {
            ::unlink(lockName.constData());
            ::close(holder);
        }
        save.wait();
        if (returned) {
            EXPECT_EQ(GetSetting("Settings", "MainLeft", ""), "1");
        }
        SaveSetting("Settings", "MainLeft", "3");
        EXPECT_EQ(GetSetting("Settings", "MainLeft", ""), "3");
        SaveSetting("Settings", "MainLeft", "1");
    }
}

// A save on a full disk (here: a file size limit below the settings file's size) keeps
// the settings file as it was, where it replaced it with an empty or cut one; the value is
// saved once there is room again.
TEST_F(SettingsTest, SaveWithoutRoomKeepsTheSettingsFile) {
    const QString path = settingsFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QByteArray kept = "[Settings]\nMainLeft=1\n[Wobbly]\n";
    for (int i = 0; kept.size() < 3000; ++i) kept += "K" + QByteArray::number(i) + "=vvvvvvvv\n";
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(kept) == kept.size());
    out.close();
    EXPECT_EQ(GetSetting("Wobbly", "K1", ""), "vvvvvvvv");
    for (const long limit : {0L, 2048L}) {
        SCOPED_TRACE(limit);
        withFileSizeLimit(limit, [] { SaveSetting("Settings", "MainLeft", "2"); });
        EXPECT_EQ(QString::fromLatin1(fileBytes(path)), QString::fromLatin1(kept));
    }
    SaveSetting("Settings", "MainLeft", "3");
    EXPECT_EQ(GetSetting("Settings", "MainLeft", ""), "3");
    EXPECT_EQ(GetSetting("Wobbly", "K1", ""), "vvvvvvvv");
    const QString folder = QFileInfo(path).absolutePath();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Lumora3.ini"});

    if (::geteuid() == 0) return;  // root writes any folder
    // In a folder that takes no new file the settings are written in place.
    kept = fileBytes(path);
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    withFileSizeLimit(2048, [] { SaveSetting("Settings", "MainLeft", "4"); });
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(QString::fromLatin1(fileBytes(path)), QString::fromLatin1(kept));
}

// A settings file far larger than any the program writes (damaged, or another file in its
// place) is read into memory whole, and parsed, at the first setting: the program would
// not start where memory is short.  It gives the defaults and is left as it is.
TEST_F(SettingsTest, SettingsFileFarTooLargeGivesTheDefaults) {
    const QString path = settingsFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write("[Settings]\nMainLeft=1\n") > 0);
        ASSERT_TRUE(out.resize(qint64{512} << 20));  // sparse: no room taken on the disk
    }
    const auto readUnderTheLimit = [&path] {
        {
            const platform::imageio::testing::AddressSpaceLimit limit(rlim_t{256} << 20);
            if (GetSetting("Settings", "MainLeft", "dflt") != "dflt") return 1;
            SaveSetting("Settings", "MainLeft", "2");
        }
        return QFileInfo(path).size() == qint64{512} << 20 ? 0 : 2;
    };
    const platform::imageio::testing::LowMemoryChildren children;
    EXPECT_EXIT(std::_Exit(readUnderTheLimit()), ::testing::ExitedWithCode(0), "");
    QFile::remove(path);
}

class MainWindowTest : public AppFixture {
protected:
    // The environment of the program in a process of its own, started without a splash,
    // with the folders "tmp" (its temporary folder) and "run" of the working folder.
    QProcessEnvironment ownProcessEnvironment() {
        SaveSetting("Preferences", "SplshScrn", "0");
        QDir(dir.path()).mkpath("tmp");
        QDir(dir.path()).mkpath("run");
        QFile::setPermissions(dir.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", dir.filePath("tmp"));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));  // not Qt's default in TMPDIR
        return env;
    }
};

TEST_F(MainWindowTest, FirstStartOpensMaximizedWithOneEmptyDocument) {
    start();
    EXPECT_EQ(captions(main), QStringList{"Image1"});
    EXPECT_EQ(main->DocCounter, 1);
    EXPECT_TRUE(main->MainLoaded);
    EXPECT_EQ(main->WindowState(), 2);
    EXPECT_TRUE(main->Toolbar1->isVisibleTo(main));
    EXPECT_EQ(main->statusPanel(1), "Lumora 3.0.43");
    EXPECT_EQ(main->windowTitle(), "Lumora 3.0");
    EXPECT_TRUE(main->Toolbar2->isVisibleTo(main));
    EXPECT_TRUE(main->Picture1->isVisibleTo(main));
}

TEST_F(MainWindowTest, PlacementIsStoredAndRestored) {
    SaveSetting("Settings", "MainState", "0");
    SaveSetting("Settings", "ToolBar", "False");
    SaveSetting("Settings", "MainLeft", "1000");  // 66.7 pixels
    SaveSetting("Settings", "MainTop", "750");
    SaveSetting("Settings", "MainWidth", "9000");
    SaveSetting("Settings", "MainHeight", "7500");
    start();
    EXPECT_EQ(main->WindowState(), 0);
    EXPECT_EQ(main->geometry(), QRect(67, 50, 600, 500));
    EXPECT_FALSE(main->Toolbar1->isVisibleTo(main));
    main->setGeometry(30, 40, 700, 550);
    closeMain();
    EXPECT_EQ(GetSetting("Settings", "MainLeft", ""), "450");
    EXPECT_EQ(GetSetting("Settings", "MainTop", ""), "600");
    EXPECT_EQ(GetSetting("Settings", "MainWidth", ""), "10500");
    EXPECT_EQ(GetSetting("Settings", "MainHeight", ""), "8250");
    EXPECT_EQ(GetSetting("Settings", "MainState", ""), "0");

    // Exiting while minimised stores the state only; the next start opens minimised.
    start();
    EXPECT_EQ(main->geometry(), QRect(30, 40, 700, 550));
    main->setWindowStateValue(1);
    main->setGeometry(0, 0, 100, 100);
    closeMain();
    EXPECT_EQ(GetSetting("Settings", "MainState", ""), "1");
    EXPECT_EQ(GetSetting("Settings", "MainLeft", ""), "450");
    start();
    EXPECT_EQ(main->WindowState(), 1);
}

TEST_F(MainWindowTest, DocumentNumbersAreNeverReused) {
    start();
    for (int i = 0; i < 3; ++i) main->mnuFileNew_Click();
    EXPECT_EQ(captions(main), (QStringList{"Image1", "Image2", "Image3", "Image4"}));
    ASSERT_TRUE(main->subWindowOf(main->documents()[2])->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    main->MDIForm_DblClick();
    EXPECT_EQ(captions(main), (QStringList{"Image1", "Image2", "Image4", "Image5"}));
}

TEST_F(MainWindowTest, CommandLinePictureOpensInTheFirstDocument) {
    QDir().mkpath(dir.filePath("my pics"));
    writePicture("my pics/Photo One.bmp", 64, 48);
    start("\"" + dir.filePath("my pics/Photo One.bmp") + "\"");
    ASSERT_EQ(captions(main), QStringList{"Photo One.bmp"});
    EXPECT_EQ(main->DocCounter, 1);
    frmDocument* doc = main->documents()[0];
    doc->DrawIMG.setScaleMode(platform::picturebox::kScalePixels);
    EXPECT_EQ(doc->DrawIMG.ScaleWidth(), 64);
    EXPECT_EQ(doc->DrawIMG.ScaleHeight(), 48);
    EXPECT_EQ(doc->DrawIMG.Point(10, 10), platform::picturebox::RGB(200, 10, 10));
    EXPECT_EQ(main->statusPanel(2), "Height: 48");
    EXPECT_EQ(main->statusPanel(3), "Width: 64");
    EXPECT_FALSE(doc->Changed);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(MainWindowTest, OpenedPictureHasItsGripsPlacedFromItsSizeAlone) {
    writePicture("grips.bmp", 64, 48);
    start();
    main->OpenFile(dir.filePath("grips.bmp"));
    frmDocument* doc = main->ActiveDocument();
    ASSERT_EQ(doc->Caption(), "grips.bmp");
    const double w = doc->DrawIMG.Width(), h = doc->DrawIMG.Height();
    EXPECT_EQ(doc->Picture1.Left, w + 150);
    EXPECT_EQ(doc->Picture1.Top, h / 2);
    EXPECT_EQ(doc->Picture2.Left, w + 150);
    EXPECT_EQ(doc->Picture2.Top, h + 150);
    EXPECT_EQ(doc->Picture3.Left, w / 2);
    EXPECT_EQ(doc->Picture3.Top, h + 150);
}

TEST_F(MainWindowTest, RelativeCommandLinePathKeepsItsName) {
    writePicture("rel.bmp", 8, 8);
    start("rel.bmp");
    EXPECT_EQ(captions(main), QStringList{"rel.bmp"});
}

// A file that does not open is reported; its new window stays open, empty, under the
// file's name (and no other document is made for an empty command line).
TEST_F(MainWindowTest, UnreadableFilesAreReportedInAnEmptyWindowOfTheirName) {
    QFile bad(dir.filePath("broken.bmp"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("BM not really a bitmap");
    bad.close();
    bool mainShown = false;
    QStringList captionsAtMessage;
    const auto record = prompts().msgBox;
    prompts().msgBox = [&](const QString& text, int buttons, int icon, const QString& title) {
        mainShown = MainForm() && MainForm()->isVisible();
        captionsAtMessage = captions(MainForm());
        return record(text, buttons, icon, title);
    };
    start(dir.filePath("broken.bmp"));
    EXPECT_TRUE(mainShown);  // the refusal shows over the main window
    EXPECT_EQ(captionsAtMessage, QStringList{"broken.bmp"});
    EXPECT_EQ(captions(main), QStringList{"broken.bmp"});
    EXPECT_EQ(messages, QStringList{"Cannot open " + dir.filePath("broken.bmp") +
                                    ": the picture is damaged or incomplete."});
    frmDocument* doc = main->ActiveDocument();
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(doc->Changed);
    EXPECT_FALSE(doc->DrawIMG.AutoSize());
    const QImage& empty = doc->DrawIMG.image();
    ASSERT_FALSE(empty.isNull());
    for (const QPoint p : {QPoint(0, 0), QPoint(empty.width() - 1, empty.height() - 1)})
        EXPECT_EQ(empty.pixel(p) & 0xFFFFFF, 0xFFFFFFu);  // the background, white
    EXPECT_EQ(main->statusPanel(3), QStringLiteral("Width: %1").arg(empty.width()));

    main->OpenFile(dir.filePath("missing.gif"));
    EXPECT_EQ(messages.last(), "Cannot open " + dir.filePath("missing.gif") + ": there is no such file.");
    EXPECT_EQ(captions(main), (QStringList{"broken.bmp", "missing.gif"}));
    EXPECT_EQ(main->DocCounter, 2);
}

TEST_F(MainWindowTest, RefusedFilesAreNamedWithTheCause) {
    QDir().mkpath(dir.filePath("a folder.bmp"));
    ASSERT_TRUE(QImage(QSize(8, 8), QImage::Format_RGB32).save(dir.filePath("photo.png"), "png"));
    ASSERT_TRUE(QImage(QSize(8, 8), QImage::Format_RGB32).save(dir.filePath("png named.bmp"), "png"));
    // A BMP whose header states 40000 x 10 pixels.
    QByteArray huge = platform::imageio::encodeBmp(QImage(QSize(4, 4), QImage::Format_RGB32));
    huge.replace(18, 4, QByteArray("\x40\x9C\x00\x00", 4));
    writeFile("huge.bmp", huge);
    writeFile("notes.bmp", "Dear diary, today I wrote a text file.\n");
    writeFile("cut.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4));
    writeFile("cut.gif", platform::imageio::testing::plainGif(224, 224).left(3000));
    // A pipe waits for a writer, a device never ends: neither is opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("x.bmp")).constData(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(dir.filePath("zero.bmp")).constData()), 0);
    ASSERT_EQ(::symlink("gone/x.bmp", QFile::encodeName(dir.filePath("lost.bmp")).constData()), 0);
    const QString tooLarge =
        "the picture is too large (pictures of up to 32767 pixels a side and 64 megapixels can be "
        "opened)";
    const QString png =
        "PNG pictures are not supported (BMP, GIF, JPEG, ICO, WMF, PCX and TGA pictures can be "
        "opened)";
    const struct {
        const char* name;
        QString cause;
    } cases[] = {
        {"a folder.bmp", "it is a folder, not a picture file"},
        {"gone.bmp", "there is no such file"},
        {"photo.png", png},
        {"png named.bmp", png},
        {"huge.bmp", tooLarge},
        {"notes.bmp", "it is not a picture file that can be opened"},
        {"cut.jpg", "the picture is damaged or incomplete"},
        {"cut.gif", "the picture is damaged or incomplete"},
        {"x.bmp", "it is a pipe (FIFO), not a picture file"},
        {"zero.bmp", "it is a device, not a picture file"},
        {"lost.bmp", "it links to " + dir.filePath("gone/x.bmp") + ", and there is no such file"},
    };
    start();
    for (const auto& c : cases) {
        messages.clear();
        main->OpenFile(dir.filePath(c.name));
        EXPECT_EQ(messages, QStringList{"Cannot open " + dir.filePath(c.name) + ": " + c.cause + "."});
    }
    EXPECT_EQ(main->documents().size(), 1u + std::size(cases));
    closeMain();

    // Two pictures on the command line: the line names no file, its two arguments do.
    messages.clear();
    const QString a = writePicture("a.bmp", 4, 4), b = writePicture("b.bmp", 4, 4);
    start(QStringList{a, b});
    EXPECT_EQ(messages, QStringList{"Cannot open " + a + " " + b +
                                    ": these are 2 files, and one picture at a time can be opened "
                                    "from the command line."});
    EXPECT_TRUE(main->documents().empty());
    closeMain();
    // A name with a blank, given as two arguments, is one file.
    messages.clear();
    writePicture("my photo.bmp", 4, 4);
    start(QStringList{dir.filePath("my"), "photo.bmp"});
    EXPECT_TRUE(messages.isEmpty());
    ASSERT_EQ(main->documents().size(), 1u);
    EXPECT_EQ(main->documents()[0]->Caption(), "my photo.bmp");
}

// A save in place that did not come to its end (the program killed while it wrote the
// file) is finished by the next start: the file gets back the picture it held, and the user
// is told, before the picture on the command line opens.  A file that another program has
// written since keeps what that wrote, and the user is told where the old picture is.
TEST_F(MainWindowTest, TheNextStartPutsBackAPictureASaveLeftHalfWritten) {
    const QString photo = writePicture("photo.bmp", 300, 200, qRgb(0, 128, 0));
    ASSERT_EQ(::link(QFile::encodeName(photo).constData(),
                     QFile::encodeName(dir.filePath("photo too.bmp")).constData()),
              0);
    const auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes(photo);
    const auto killedHalfWay = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            // The program's save, killed right after its first write into the file.
            platform::imageio::setEarlierVersionsFolder(platform::paths::cacheDir("lumora3") / "saves");
            static bool synced = false;
            platform::imageio::setSaveStepHook([](platform::imageio::SaveStep s) {
                if (s == platform::imageio::SaveStep::Flush) synced = true;
                if (synced && s == platform::imageio::SaveStep::Write) ::raise(SIGKILL);
            });
            QImage large(900, 700, QImage::Format_RGB32);
            large.fill(qRgb(255, 0, 0));
            platform::imageio::saveBmp(large, photo);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_NE(bytes(photo), before);  // half written
    };
    ASSERT_NO_FATAL_FAILURE(killedHalfWay());

    start(photo);
    EXPECT_EQ(messages, QStringList{"The save of " + photo +
                                    " did not come to its end when the program last ran: the "
                                    "picture the file held before has been put back."});
    EXPECT_EQ(bytes(photo), before);
    EXPECT_EQ(bytes(dir.filePath("photo too.bmp")), before);
    ASSERT_EQ(main->documents().size(), 1u);
    const QImage shown = main->documents()[0]->DrawIMG.image();
    EXPECT_EQ(shown.pixel(10, 10) & 0xFFFFFF, 0x008000u);
    EXPECT_TRUE(QDir(dir.filePath("cache/lumora3/saves")).isEmpty());
    closeMain();
    messages.clear();
    start();
    EXPECT_EQ(messages, QStringList());  // told once
    closeMain();

    // Another picture copied over the half-written one before the next start.
    ASSERT_NO_FATAL_FAILURE(killedHalfWay());
    const QString other = writePicture("other.bmp", 30, 20, qRgb(0, 0, 255));
    {
        QFile f(photo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes(other));
    }
    messages.clear();
    start();
    const QString kept = dir.filePath("photo (before the unfinished save).bmp");
    EXPECT_EQ(messages,
              QStringList{"The save of " + photo +
                          " did not come to its end when the program last ran, and the file has "
                          "been changed since, and is left as it is.  The picture the file held "
                          "before the save is kept as " + kept + "."});
    EXPECT_EQ(bytes(photo), bytes(other));
    EXPECT_EQ(bytes(kept), before);
    EXPECT_TRUE(QDir(dir.filePath("cache/lumora3/saves")).isEmpty());
}

TEST_F(MainWindowTest, JpegNamesOpenAsJpeg) {
    QImage img(20, 10, QImage::Format_RGB32);
    img.fill(qRgb(0, 0, 255));
    ASSERT_TRUE(img.save(dir.filePath("photo.jpeg"), "jpeg"));
    start();
    main->OpenFile(dir.filePath("photo.jpeg"));
    frmDocument* doc = main->ActiveDocument();
    ASSERT_EQ(doc->Caption(), "photo.jpeg");
    doc->DrawIMG.setScaleMode(platform::picturebox::kScalePixels);
    EXPECT_EQ(doc->DrawIMG.ScaleWidth(), 20);
    const auto c = doc->DrawIMG.Point(5, 5);
    EXPECT_GT((c >> 16) & 0xFF, 200u);  // blue
}

TEST_F(MainWindowTest, DroppedFilesOpenInListOrderAndOthersArePassedOver) {
    writePicture("a.bmp", 4, 4);
    writePicture("b.txt", 4, 4);
    QFile::copy(QStringLiteral(IMAGEAPP_TEST_DATA "/small.gif"), dir.filePath("c.gif"));
    start();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dir.filePath("a.bmp")),
                  QUrl::fromLocalFile(dir.filePath("b.txt")),
                  QUrl::fromLocalFile(dir.filePath("c.gif"))});
    EXPECT_EQ(main->MDIForm_OLEDragOver(&data, 3), 1);
    QMimeData text;
    text.setText("x");
    EXPECT_EQ(main->MDIForm_OLEDragOver(&text, 3), 0);
    main->MDIForm_OLEDragDrop(&data);
    EXPECT_EQ(captions(main), (QStringList{"Image1", "a.bmp", "c.gif"}));
    EXPECT_TRUE(messages.isEmpty());
    // A drop on a document window goes the same way.
    main->documents()[0]->Form_OLEDragDrop(&data);
    EXPECT_EQ(main->documents().size(), 5u);
}

namespace {

// The window's caption, as the sub-window's title bar draws it, shows whole beside its
// buttons.
void expectCaptionShown(QMdiSubWindow* sub) {
    QStyleOptionTitleBar option;
    option.initFrom(sub);
    option.text = sub->windowTitle();
    option.titleBarFlags = sub->windowFlags();
    option.subControls = QStyle::SC_All;
    option.rect = QRect(4, 4, sub->width() - 8,
                        sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, sub));
    const QRect label =
        sub->style()->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarLabel, sub);
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    EXPECT_GE(label.width() - 2, QFontMetrics(bold).horizontalAdvance(sub->windowTitle()))
        << sub->windowTitle().toStdString();
    for (auto control : {QStyle::SC_TitleBarMinButton, QStyle::SC_TitleBarMaxButton,
                         QStyle::SC_TitleBarCloseButton}) {
        const QRect button = sub->style()->subControlRect(QStyle::CC_TitleBar, &option, control, sub);
        EXPECT_GE(button.left(), 0);
        EXPECT_LE(button.right(), sub->width() - 1);
    }
}

// Whether the window shows its whole picture and grips, without scroll bars.
void expectWholePicture(frmDocument* doc) {
    SCOPED_TRACE(doc->Caption().toStdString());
    EXPECT_FALSE(doc->HScroll1.Visible);
    EXPECT_FALSE(doc->VScroll1.Visible);
    EXPECT_LE(doc->DrawIMG.Left() + doc->DrawIMG.Width() + 150 + 135, doc->ScaleWidth());
    EXPECT_LE(doc->DrawIMG.Top() + doc->DrawIMG.Height() + 150 + 135, doc->ScaleHeight());
}

}  // namespace

TEST_F(MainWindowTest, OpenedPicturesGetWindowsThatShowThem) {
    writePicture("dot.bmp", 1, 1);
    writePicture("small.bmp", 20, 10);
    writePicture("middle.bmp", 300, 200);
    writePicture("large.bmp", 1500, 1200);
    start();
    const QSize area = main->mdiArea()->viewport()->size();
    for (const char* name : {"dot.bmp", "small.bmp", "middle.bmp"}) {
        main->OpenFile(dir.filePath(name));
        frmDocument* doc = main->ActiveDocument();
        ASSERT_EQ(doc->Caption(), name);
        expectWholePicture(doc);
        QMdiSubWindow* sub = main->subWindowOf(doc);
        expectCaptionShown(sub);
        EXPECT_TRUE(QRect(QPoint(0, 0), area).contains(sub->geometry())) << name;
    }
    // 300 x 200: the picture, its border, the grips and a margin, no more.
    EXPECT_EQ(main->ActiveDocument()->size(), QSize(304 + 32, 204 + 32));
    // Larger than the area: the largest window the area holds, scrolling the rest.
    main->OpenFile(dir.filePath("large.bmp"));
    frmDocument* large = main->ActiveDocument();
    EXPECT_EQ(main->subWindowOf(large)->geometry(), QRect(QPoint(0, 0), area));
    EXPECT_TRUE(large->HScroll1.Visible);
    EXPECT_TRUE(large->VScroll1.Visible);
    // A maximised window stays maximised.
    main->subWindowOf(large)->showMaximized();
    main->OpenFile(dir.filePath("small.bmp"));
    EXPECT_EQ(main->ActiveDocument()->WindowState(), 2);
}

TEST_F(MainWindowTest, DocumentWindowsOpenAtTheSizeOfTheirLayout) {
    writePicture("small.bmp", 20, 10);
    // Design inner width 4230 twips less the pixel Form_Load takes off; 3195 twips high.
    const QSize design(4230 / 15 - 1, 3195 / 15);
    start();
    expectWindowAsLaidOut(main, main->ActiveDocument(), design);
    expectCaptionShown(main->subWindowOf(main->ActiveDocument()));
    openAnswers = {dir.filePath("small.bmp")};
    main->mnuFileOpen_Click();
    expectWindowAsLaidOut(main, main->ActiveDocument(), main->ActiveDocument()->size());
    // Cascading keeps each window's size.
    main->Arrange(0);
    for (frmDocument* doc : main->documents())
        expectWindowAsLaidOut(main, doc, layoutInnerSize(doc));
    EXPECT_EQ(main->documents()[0]->size(), design);
}

TEST_F(MainWindowTest, WindowsCarryTheProgramsIconAndWholeCaptions) {
    start();
    EXPECT_FALSE(programIcon().isNull());
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), programIcon().cacheKey());
    EXPECT_EQ(main->subWindowOf(main->ActiveDocument())->windowIcon().cacheKey(),
              programIcon().cacheKey());

    // The JPEG quality dialog: fixed, no minimise or maximise, wide enough for its caption.
    frmJPGQuality quality(main);
    EXPECT_EQ(quality.minimumSize(), quality.maximumSize());
    EXPECT_GE(quality.width(), captionWidth(quality.windowTitle()));
    const Qt::WindowFlags flags = quality.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_GT(captionWidth("Effects: Stained glass"), captionWidth("Effects"));
}

TEST_F(MainWindowTest, PicSaveWritesBmpOrJpegAndRefusesOtherNames) {
    writePicture("src.bmp", 30, 20, qRgb(10, 200, 30));
    start(dir.filePath("src.bmp"));
    frmDocument* doc = main->ActiveDocument();
    ASSERT_NE(doc, nullptr);

    EXPECT_EQ(main->PicSave(dir.filePath("out.bmp")), "");
    EXPECT_EQ(doc->Caption(), "out.bmp");
    const auto saved = platform::imageio::loadImageFile(dir.filePath("out.bmp"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.image.size(), QSize(30, 20));
    EXPECT_EQ(saved.image.pixel(29, 19), qRgb(10, 200, 30));

    qualities = {40};
    EXPECT_EQ(main->PicSave(dir.filePath("out.jpg")), "");
    EXPECT_EQ(jpegAsked, 1);
    EXPECT_TRUE(fileBytes(dir.filePath("out.jpg")).startsWith("\xFF\xD8"));
    qualities = {95};
    EXPECT_EQ(main->PicSave(dir.filePath("hi.JPG")), "");
    EXPECT_LT(fileBytes(dir.filePath("out.jpg")).size(), fileBytes(dir.filePath("hi.JPG")).size());
    EXPECT_FALSE(QFile::exists(dir.filePath("~TMP.BMP")));

    EXPECT_NE(main->PicSave(dir.filePath("out.gif")), "");
    EXPECT_FALSE(QFile::exists(dir.filePath("out.gif")));
    EXPECT_EQ(doc->Caption(), "hi.JPG");
    // The plug-in exchange file is a BMP whatever its name.
    EXPECT_EQ(main->PlugInPicSave(dir.filePath("Plugin.tmp")), "");
    EXPECT_TRUE(fileBytes(dir.filePath("Plugin.tmp")).startsWith("BM"));
    EXPECT_EQ(doc->Caption(), "hi.JPG");
}

// A write past the file size limit the program runs under fails that save, as on a full
// disk: the program goes on with its pictures, and the file keeps the picture it held.
TEST_F(MainWindowTest, ASavePastTheFileSizeLimitFailsAndTheProgramGoesOn) {
    const auto oldHandler = ::signal(SIGXFSZ, SIG_DFL);  // as the program starts
    const QString photo = writePicture("photo.bmp", 8, 8, qRgb(0, 0, 255));
    const QByteArray before = fileBytes(photo);
    writePicture("large.bmp", 300, 200, qRgb(10, 200, 30));
    start(dir.filePath("large.bmp"));
    ASSERT_NE(main->ActiveDocument(), nullptr);
    qualities = {100};
    QString bmp, jpeg;
    withFileSizeLimit(
        16 * 1024,
        [&] {
            bmp = main->PicSave(photo);
            jpeg = main->PicSave(dir.filePath("photo.jpg"));
        },
        false);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(bmp, "Cannot save " + photo + ": the file cannot be written.");
    EXPECT_TRUE(jpeg.startsWith("Cannot save " + dir.filePath("photo.jpg") + ": its work file "));
    EXPECT_EQ(fileBytes(photo), before);
    EXPECT_FALSE(QFile::exists(dir.filePath("photo.jpg")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files), (QStringList{"large.bmp", "photo.bmp"}));
    EXPECT_EQ(main->ActiveDocument()->Caption(), "large.bmp");
}

// Pictures opened and saved enter the desktop's list of recent documents (the scratch copy
// of a picture fetched from the web does not).
TEST_F(MainWindowTest, OpenedAndSavedPicturesAreRecentDocuments) {
    const QString seen = writePicture("seen.bmp", 6, 4);
    const QString fetched = tempFilePath("Bitmap.jpg");
    ASSERT_EQ(platform::imageio::saveBmp(QImage(QSize(4, 4), QImage::Format_RGB32), fetched), "");
    start(seen);
    main->OpenFile(fetched);
    EXPECT_EQ(main->PicSave(dir.filePath("saved.jpg")), "");
    saveAnswers = {dir.filePath("saved as.bmp")};
    main->ActiveDocument()->mnuFileSaveAs_Click();
    QFile f(dir.filePath("data/recently-used.xbel"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QDomDocument list;
    ASSERT_TRUE(list.setContent(f.readAll()));
    QStringList entries;
    for (QDomElement b = list.documentElement().firstChildElement("bookmark"); !b.isNull();
         b = b.nextSiblingElement("bookmark")) {
        const QDomElement metadata = b.firstChildElement("info").firstChildElement("metadata");
        const QDomElement app = metadata.firstChildElement("bookmark:applications")
                                    .firstChildElement("bookmark:application");
        entries << QUrl(b.attribute("href")).toLocalFile() + " " +
                       metadata.firstChildElement("mime:mime-type").attribute("type") + " " +
                       app.attribute("name") + " " + app.attribute("count");
    }
    EXPECT_EQ(entries, (QStringList{seen + " image/bmp lumora3 1",
                                    dir.filePath("saved.jpg") + " image/jpeg lumora3 1",
                                    dir.filePath("saved as.bmp") + " image/bmp lumora3 1"}));
    // The desktop opens an entry with the program's command, "%f" given the file's path and
    // "%u" its URI: the program gets a name it opens (it takes no URIs).
    const QDomElement last = list.documentElement().lastChildElement("bookmark");
    QString exec = last.firstChildElement("info")
                       .firstChildElement("metadata")
                       .firstChildElement("bookmark:applications")
                       .firstChildElement("bookmark:application")
                       .attribute("exec");
    if (exec.size() >= 2 && exec.startsWith('\'') && exec.endsWith('\'')) exec = exec.mid(1, exec.size() - 2);
    const QString path = QUrl(last.attribute("href")).toLocalFile();
    exec.replace("%f", path).replace("%u", QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    ASSERT_TRUE(exec.startsWith("lumora3 ")) << exec.toStdString();
    const QString argument = exec.mid(8);
    EXPECT_EQ(argument, dir.filePath("saved as.bmp"));
    EXPECT_TRUE(QFileInfo(argument).isFile());
}

TEST_F(MainWindowTest, ExitAsksEveryChangedDocumentAndStopsAtCancel) {
    start();
    main->mnuFileNew_Click();
    for (frmDocument* d : main->documents()) d->Changed = true;
    msgBoxAnswers = {vbNo, vbCancel};
    main->mnuFileExit_Click();
    EXPECT_EQ(messages.size(), 2);
    EXPECT_EQ(main->documents().size(), 1u);  // the first closed, the second stays
    EXPECT_TRUE(main->isVisible());
}

TEST_F(MainWindowTest, ProgramStartsWithThePictureOnItsCommandLine) {
    const QString path = writePicture("start picture.bmp", 16, 12);
    QStringList seen;
    QSize size;
    // Looks once the main window has loaded (the splash window comes up before it).
    QTimer looker;
    QObject::connect(&looker, &QTimer::timeout, [&] {
        frmMain* m = MainForm();
        if (!m || !m->MainLoaded || !seen.isEmpty()) return;
        for (frmDocument* d : m->documents()) seen << d->Caption();
        if (!m->documents().empty()) {
            auto& box = m->documents()[0]->DrawIMG;
            box.setScaleMode(platform::picturebox::kScalePixels);
            size = QSize(int(box.ScaleWidth()), int(box.ScaleHeight()));
        }
        m->close();
    });
    looker.start(5);
    EXPECT_EQ(Main({path}), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(seen, QStringList{"start picture.bmp"});
    EXPECT_EQ(size, QSize(16, 12));
    EXPECT_EQ(MainForm(), nullptr);
    EXPECT_EQ(GetSetting("Settings", "MainState", ""), "2");
}

// A logout, a lost terminal or Ctrl+C (SIGTERM, SIGHUP, SIGINT) end the program through its
// own end, also while a dialog waits for an answer: nobody may be there to give one.  The
// changed pictures are given up unasked, as a killed program loses them, and their files
// stay as they were; the settings are written as at Exit.
TEST_F(MainWindowTest, EndSignalsEndTheProgramWithoutWaitingForAnAnswer) {
    SaveSetting("Preferences", "SplshScrn", "0");
    const QString path = writePicture("changed.bmp", 16, 12);
    const QByteArray before = fileBytes(path);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        struct sigaction byDefault = {}, old = {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(sig, &byDefault, &old);  // a run in the background ignores SIGINT
        SaveSetting("Settings", "MainState", "");
        int asked = 0;
        bool answeredByTimeOut = false;
        prompts().msgBox = [&](const QString&, int, int, const QString&) {
            // The signal comes while "Do you want to save ...?" waits for the user.
            ++asked;
            ::raise(sig);
            QEventLoop box;
            QTimer::singleShot(10000, &box, [&] {
                answeredByTimeOut = true;
                box.quit();
            });
            box.exec();
            return int(vbCancel);  // what a box closed without an answer gives
        };
        bool exited = false;
        QTimer looker;
        QObject::connect(&looker, &QTimer::timeout, [&] {
            frmMain* m = MainForm();
            if (exited || !m || !m->MainLoaded || m->documents().empty()) return;
            exited = true;
            m->mnuFileNew_Click();
            for (frmDocument* d : m->documents()) d->Changed = true;
            m->mnuFileExit_Click();
        });
        looker.start(5);
        EXPECT_EQ(Main({path}), 0);
        looker.stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(answeredByTimeOut);
        EXPECT_EQ(MainForm(), nullptr);
        EXPECT_EQ(GetSetting("Settings", "MainState", ""), "2");
        EXPECT_EQ(fileBytes(path), before);
        struct sigaction now = {};
        ::sigaction(sig, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);  // the signal's own action is back
        ::sigaction(sig, &old, nullptr);
    }
}

// The program in a process of its own, ended by a signal, leaves no scratch folder in the
// temporary folder.
TEST_F(MainWindowTest, EndSignalsLeaveNoScratchFolder) {
    const QProcessEnvironment env = ownProcessEnvironment();
    const QString picture = writePicture("open.bmp", 16, 12);
    const QDir tmp(dir.filePath("tmp"));
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.setChildProcessModifier([] {
            for (int s : {SIGTERM, SIGHUP, SIGINT}) ::signal(s, SIG_DFL);
        });
        run.start(QStringLiteral(LUMORA3_BINARY), {picture});
        ASSERT_TRUE(run.waitForStarted(10000));
        // The scratch folder is made as the picture opens.
        QElapsedTimer waited;
        waited.start();
        while (tmp.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty() &&
               waited.elapsed() < 30000)
            run.waitForFinished(20);
        ASSERT_EQ(tmp.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        ASSERT_EQ(::kill(pid_t(run.processId()), sig), 0);
        ASSERT_TRUE(run.waitForFinished(30000));
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), 0);
        EXPECT_EQ(tmp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
    }
}

// A copy of the program killed with a picture open leaves its scratch folder behind; the
// next copy that makes its own removes it, and leaves the folders of running copies.
TEST_F(MainWindowTest, ScratchFolderOfAKilledCopyGoesWithTheNextCopy) {
    const QProcessEnvironment env = ownProcessEnvironment();
    const QString picture = writePicture("open.bmp", 16, 12);
    const QDir tmp(dir.filePath("tmp"));
    const auto folders = [&] { return tmp.entryList(QDir::Dirs | QDir::NoDotAndDotDot); };
    QProcess copies[3];
    QStringList made;  // each copy's scratch folder
    for (QProcess& run : copies) {
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QStringLiteral(LUMORA3_BINARY), {picture});
        ASSERT_TRUE(run.waitForStarted(10000));
        // The scratch folder is made as the picture opens.
        QElapsedTimer waited;
        waited.start();
        const auto newOnes = [&] {
            QStringList now = folders();
            for (const QString& name : made) now.removeAll(name);
            return now;
        };
        QStringList now = newOnes();
        while (now.isEmpty() && waited.elapsed() < 30000) {
            run.waitForFinished(20);
            now = newOnes();
        }
        ASSERT_EQ(now.size(), 1);
        made << now.front();
        // Every folder so far made long ago, as far as its time tells.
        for (const QString& name : folders()) {
            const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, QFile::encodeName(tmp.filePath(name)).constData(), times, 0);
        }
        if (&run == &copies[0]) {  // the first copy is killed
            run.kill();
            ASSERT_TRUE(run.waitForFinished(30000));
        }
    }
    QStringList running{made[1], made[2]};
    QStringList left = folders();
    running.sort();
    left.sort();
    EXPECT_EQ(left, running);
    for (QProcess* run : {&copies[1], &copies[2]}) {
        ::kill(pid_t(run->processId()), SIGTERM);
        EXPECT_TRUE(run->waitForFinished(30000));
    }
    EXPECT_EQ(tmp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// The same on a real window system: a virtual X display, the program in a process of its
// own (the test process runs offscreen), without and with a window manager.  Skipped where
// no X server (or no window manager) is installed.
class RealWindowSystem : public MainWindowTest {
protected:
    void TearDown() override {
        if (manager.state() != QProcess::NotRunning) {
            manager.kill();
            manager.waitForFinished();
        }
        server.stop();
        MainWindowTest::TearDown();
    }
    // Starts the display; false when there is none to be had.
    bool startDisplay() {
        if (!server.start("1280x900x24")) return false;
        display = server.name();
        return true;
    }
    // Starts openbox on the display and waits until it manages the screen (it owns the
    // window manager selection then).
    bool startWindowManager() {
        const QString openbox = QStandardPaths::findExecutable("openbox");
        const QString xprop = QStandardPaths::findExecutable("xprop");
        if (openbox.isEmpty() || xprop.isEmpty()) return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromLatin1(display));
        env.insert("XDG_CONFIG_HOME", dir.filePath("openbox-config"));
        manager.setProcessEnvironment(env);
        manager.start(openbox, {"--sm-disable"});
        if (!manager.waitForStarted(5000)) return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000 && manager.state() == QProcess::Running) {
            QProcess check;
            check.setProcessEnvironment(env);
            check.start(xprop, {"-root", "_NET_SUPPORTING_WM_CHECK"});
            check.waitForFinished(5000);
            if (check.readAllStandardOutput().contains("window id")) return true;
            manager.waitForFinished(50);  // a pause that ends early if it stops
        }
        return false;
    }
    // Runs the window probe with a picture on its command line: its report by key.
    QMap<QString, QString> probe(const QString& picture) {
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromLatin1(display));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_CONFIG_HOME", dir.filePath("probe-config"));  // a first start
        env.insert("XDG_DATA_HOME", dir.filePath("probe-data"));
        env.insert("ASAN_OPTIONS", "detect_leaks=0");  // the X libraries keep caches to the end
        run.setProcessEnvironment(env);
        run.start(QStringLiteral(IMAGEAPP_WINDOW_PROBE), {picture});
        const bool finished = run.waitForFinished(60000);
        if (!finished) run.kill();
        EXPECT_TRUE(finished);
        const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
        EXPECT_EQ(run.exitCode(), 0) << out.toStdString() << run.readAllStandardError().toStdString();
        QMap<QString, QString> lines;
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
            lines[line.section(' ', 0, 0)] = line.section(' ', 1);
        return lines;
    }
    static QList<int> numbers(const QString& text) {
        QList<int> out;
        for (const QString& n : text.split(' ', Qt::SkipEmptyParts)) out << n.toInt();
        return out;
    }
    VirtualDisplay server;
    QProcess manager;
    QByteArray display;
};

TEST_F(RealWindowSystem, DocumentWindowAndProgressWithoutAWindowManager) {
    if (!startDisplay()) GTEST_SKIP() << "no Xvfb";
    const auto lines = probe(writePicture("probe.bmp", 300, 200));
    // A first start without a window manager: a main window that suits the screen, inside it.
    const QList<int> screen = numbers(lines["screen"]), placed = numbers(lines["main"]);
    ASSERT_EQ(screen.size(), 2) << lines["screen"].toStdString();
    ASSERT_EQ(placed.size(), 4) << lines["main"].toStdString();
    EXPECT_GE(placed[2], screen[0] * 3 / 4);
    EXPECT_GE(placed[3], screen[1] * 3 / 4);
    EXPECT_TRUE(QRect(0, 0, screen[0], screen[1])
                    .contains(QRect(placed[0], placed[1], placed[2], placed[3])));
    // The 300 x 200 picture shows whole: its window fits the picture, its border, the grips
    // and a margin, with no scroll bar, inside the MDI area.
    EXPECT_EQ(lines["layout"], QString("%1 %2").arg(300 + 4 + 32).arg(200 + 4 + 32));
    EXPECT_EQ(lines["inner"], lines["layout"]);
    EXPECT_EQ(lines["frame"], lines["layout"]);
    EXPECT_EQ(lines["bars"], "0 0");
    EXPECT_EQ(lines["inside"], "1");
    // The progress window was mapped and painted before the effect started.
    const QList<int> progress = numbers(lines["progress"]);
    ASSERT_EQ(progress.size(), 2) << lines["progress"].toStdString();
    EXPECT_EQ(progress[0], 1);
    EXPECT_GT(progress[1], 0);
}

// Started with standard error closed (as a scheduler may start it), the program still comes
// up on the display: Qt's warnings at the start (here of the missing runtime folder) go
// nowhere, not into the connection to the X server, which would take that number.
TEST_F(RealWindowSystem, StartWithoutStandardErrorShowsTheMainWindow) {
    if (!startDisplay()) GTEST_SKIP() << "no Xvfb";
    const QString xwininfo = QStandardPaths::findExecutable("xwininfo");
    if (xwininfo.isEmpty()) GTEST_SKIP() << "no xwininfo";
    QProcessEnvironment env = ownProcessEnvironment();
    env.insert("DISPLAY", QString::fromLatin1(display));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("XDG_RUNTIME_DIR");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.setChildProcessModifier([] { ::close(2); });
    run.start(QStringLiteral(LUMORA3_BINARY), {writePicture("shown.bmp", 16, 12)});
    ASSERT_TRUE(run.waitForStarted(10000));
    QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
    xenv.insert("DISPLAY", QString::fromLatin1(display));
    bool shown = false;
    QElapsedTimer waited;
    waited.start();
    while (!shown && waited.elapsed() < 30000 && run.state() == QProcess::Running) {
        QProcess tree;
        tree.setProcessEnvironment(xenv);
        tree.start(xwininfo, {"-root", "-tree"});
        tree.waitForFinished(5000);
        shown = tree.readAllStandardOutput().contains("\"Lumora 3.0\"");
        if (!shown) run.waitForFinished(100);
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(run.state(), QProcess::Running);
    run.kill();
    run.waitForFinished(30000);
}

// Under a window manager the main window of a first start comes up maximised, after it was
// shown: a picture on the command line larger than the MDI area gets a window that fills
// the area the window has then (not the smaller one it had before).
TEST_F(RealWindowSystem, CommandLinePictureFillsTheMaximisedWindow) {
    if (!startDisplay()) GTEST_SKIP() << "no Xvfb";
    if (!startWindowManager()) GTEST_SKIP() << "no openbox";
    const auto lines = probe(writePicture("large.bmp", 2400, 1800));
    const QList<int> screen = numbers(lines["screen"]), placed = numbers(lines["main"]);
    ASSERT_EQ(screen.size(), 2) << lines["screen"].toStdString();
    ASSERT_EQ(placed.size(), 4) << lines["main"].toStdString();
    EXPECT_EQ(placed[2], screen[0]);  // maximised
    EXPECT_GE(placed[3], screen[1] * 9 / 10);
    ASSERT_EQ(numbers(lines["area"]).size(), 2) << lines["area"].toStdString();
    EXPECT_EQ(lines["window"], "0 0 " + lines["area"]);
    EXPECT_EQ(lines["bars"], "1 1");
    EXPECT_EQ(lines["progress"].section(' ', 0, 0), "1");
}

// --- Plug-ins

class PlugInDiscovery : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        folder = dir.filePath("data/lumora3/plugins");
        QDir().mkpath(folder);
        QFile::setPermissions(dir.filePath("data/lumora3/plugins"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                  QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                  QFile::ExeOther);
        prompts().msgBox = [this](const QString& text, int, int icon, const QString& title) {
            messages << text;
            titles << QString("%1 %2").arg(title).arg(icon);
            return int(vbOK);
        };
    }
    void install(const QString& name) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(TEST_PLUGINS_DIR "/") + name + ".so",
                                folder + "/" + name + ".so"));
    }
    static QStringList menuOf(frmDocument* doc) {
        QStringList out;
        for (QAction* a : doc->mnuPlugins->actions())
            out << QString("%1|%2|%3").arg(a->text(), a->data().toString()).arg(a->isEnabled());
        out.sort();
        return out;
    }
    static QStringList listed() {
        QStringList out;
        for (const PlugInInfo& p : PlugInList) out << p.ProgID + "|" + p.Name;
        out.sort();
        return out;
    }

    QString folder;
    QStringList titles;
};

TEST_F(PlugInDiscovery, LibrariesAreRegisteredNamedAndListedInEveryDocument) {
    install("Invert");
    install("Keep");
    start();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(listed(),
              (QStringList{"Invert.PlugInClass|Invert colours", "Keep.PlugInClass|Keep it"}));
    const QStringList items{"Invert colours|Invert.PlugInClass|1", "Keep it|Keep.PlugInClass|1"};
    EXPECT_EQ(menuOf(main->ActiveDocument()), items);
    EXPECT_EQ(menuOf(main->LoadNewDoc()), items);
}

TEST_F(PlugInDiscovery, BrokenLibrariesAreReportedOnceEachAndGetNoItem) {
    install("Renamed");     // declares another class than its name gives
    install("NotAPlugin");  // exports nothing
    install("NoName");      // gives no name
    install("Invert");
    start();
    ASSERT_EQ(messages.size(), 3);
    messages.sort();
    EXPECT_EQ(messages[0],
              "Error resigtring NoName.so. Please try to register it manualy using RegSvr32.exe. "
              "Please make sure that the file have not been renamed.");
    EXPECT_TRUE(messages[1].startsWith("Error resigtring NotAPlugin.so."));
    EXPECT_TRUE(messages[2].startsWith("Error resigtring Renamed.so."));
    EXPECT_EQ(titles.filter("Error loading plugin 16").size(), 3);
    EXPECT_EQ(listed(), QStringList{"Invert.PlugInClass|Invert colours"});
    EXPECT_EQ(menuOf(main->ActiveDocument()), QStringList{"Invert colours|Invert.PlugInClass|1"});
}

TEST_F(PlugInDiscovery, LibrariesOthersCanWriteAreNotLoaded) {
    install("Invert");
    QFile::setPermissions(folder + "/Invert.so",
                          QFile::permissions(folder + "/Invert.so") | QFile::WriteOther);
    start();
    ASSERT_EQ(messages.size(), 1);
    // The message says why; registering again would not help.
    EXPECT_TRUE(messages[0].startsWith("The plug-in Invert.so was not loaded, because other users "
                                       "could change it"))
        << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("writable by other users")) << messages[0].toStdString();
    EXPECT_FALSE(messages[0].contains("RegSvr32"));
    EXPECT_EQ(titles, QStringList{"Error loading plugin 16"});
    EXPECT_TRUE(PlugInList.empty());
    EXPECT_EQ(menuOf(main->ActiveDocument()), QStringList{"(None)||0"});
}

// --- Message boxes

namespace {

struct Shown {
    QString text;
    int buttons, icon;
    QString title;
};

// Shows the program's message box for a message and checks that none of it is cut: the
// label's text, wrapped at the label's width, fits the label; the caption fits the box; the
// box fits the screen; and the text shows whole (or, shortened, stands whole in the
// details).
void expectWhole(const Shown& m) {
    SCOPED_TRACE(m.text.toStdString());
    const std::unique_ptr<QMessageBox> box = MessageBox(m.text, m.buttons, m.icon, m.title, nullptr);
    box->show();
    QCoreApplication::processEvents();
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    const QRect room = label->contentsRect();
    const QRect needed = label->fontMetrics().boundingRect(
        QRect(0, 0, room.width(), 1 << 20),
        int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0), label->text());
    EXPECT_LE(needed.width(), room.width());
    EXPECT_LE(needed.height(), room.height());
    EXPECT_GE(box->width(), captionWidth(m.title));
    const QSize screen = box->screen()->availableGeometry().size();
    EXPECT_LE(box->width(), screen.width());
    EXPECT_LE(box->height(), screen.height());
    QString shown = label->text();
    shown.remove(QChar(0x200B));
    if (shown != m.text) {
        EXPECT_TRUE(shown.contains(QChar(0x2026)));
        EXPECT_EQ(box->detailedText(), m.text);
    }
    box->close();
}

}  // namespace

class MessageBoxes : public PlugInDiscovery {
protected:
    void SetUp() override {
        PlugInDiscovery::SetUp();
        prompts().msgBox = [this](const QString& text, int buttons, int icon, const QString& title) {
            shown.push_back({text, buttons, icon, title});
            return int(vbCancel);
        };
    }
    std::vector<Shown> shown;
};

// Every message the program shows, with the longest names it can carry, shows whole.
TEST_F(MessageBoxes, NoMessageIsCut) {
    const QString longName = "the summer holiday at the lake with everyone who came along";
    const QString longWord = QString("holiday_at_the_lake_").repeated(6);
    ASSERT_TRUE(QFile::copy(QStringLiteral(TEST_PLUGINS_DIR "/NotAPlugin.so"),
                            folder + "/" + longWord + ".so"));
    install("Invert");
    QFile::setPermissions(folder + "/Invert.so",
                          QFile::permissions(folder + "/Invert.so") | QFile::WriteOther);
    start();
    frmDocument* doc = main->ActiveDocument();
    ASSERT_NE(doc, nullptr);
    main->mnuHelpAbout_Click();
    for (const QString& name : {longName, longWord}) {
        main->OpenFile(dir.filePath(name + "/" + name + ".bmp"));
        ASSERT_TRUE(QImage(QSize(4, 4), QImage::Format_RGB32).save(dir.filePath(name + ".png"), "png"));
        main->OpenFile(dir.filePath(name + ".png"));
        saveAnswers = {dir.filePath(name + ".png")};
        doc->mnuFileSaveAs_Click();
        CommDlgs::printDialogRunner() = [&](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(dir.filePath("no folder/" + name + ".pdf"));
            return true;
        };
        doc->mnuFilePrint_Click();
        CommDlgs::printDialogRunner() = nullptr;
        doc->setCaption(name + ".bmp");
        doc->Changed = true;
        doc->Form_QueryUnload();  // answered Cancel
    }
    // A path as long as a path gets.
    main->OpenFile("/" + QString("very-long-folder-name/").repeated(186) + "x.bmp");
    doc->Changed = false;
    // The names of hundreds of files given at once: far more text than a screen holds.
    QStringList many;
    for (int i = 0; i < 400; ++i)
        many << writePicture(QStringLiteral("picture %1.bmp").arg(i), 2, 2);
    main->commandLine = many.join(' ');
    main->commandArguments = many;
    main->CheckCommand();
    ASSERT_GE(shown.size(), 14u);
    EXPECT_TRUE(
        shown.back().text.endsWith("these are 400 files, and one picture at a time can "
                                   "be opened from the command line."));
    for (const Shown& m : shown) expectWhole(m);
}

// A message of the start (the main window not yet shown) comes up in place of the splash,
// centred on the screen, and has the keyboard.
TEST_F(MainWindowTest, AMessageAtTheStartTakesThePlaceOfTheSplash) {
    resetPrompts();  // the real message box
    ShowSplash();
    ASSERT_TRUE(LoadedSplash() && LoadedSplash()->isVisible());
    bool seen = false, splashShown = true, active = false, owned = true;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        if (QApplication::activeWindow() != box) return;  // activated on the next turn
        seen = true;
        splashShown = LoadedSplash() && LoadedSplash()->isVisible();
        active = true;
        owned = box->parentWidget() != nullptr;
        box->accept();
    });
    look.start(5);
    QTimer bound;  // should the box never be active
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    bound.start(10000);
    MsgBox(QStringLiteral("Error resigtring x.so."), vbOKOnly, vbCritical,
           QStringLiteral("Error loading plugin"));
    look.stop();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(active);
    EXPECT_FALSE(splashShown);
    EXPECT_FALSE(owned);
    ASSERT_NE(LoadedSplash(), nullptr);
    EXPECT_TRUE(LoadedSplash()->isVisible());  // back for the rest of the start
    UnloadSplash();
}

// --- The window bar

TEST(WindowBarModel, RowsWrapAndTheHolderOnlyGrows) {
    WindowBarModel m;
    m.HolderWidth = 1000;
    std::vector<std::unique_ptr<QWidget>> forms;
    for (int i = 0; i < 3; ++i) {
        forms.push_back(std::make_unique<QWidget>());
        m.add(forms.back().get(), QString("Image%1").arg(i + 1));
    }
    auto caption = [](QWidget* f) {
        return f->windowTitle().isEmpty() ? QString("x") : f->windowTitle();
    };
    auto shown = [](QWidget*) { return true; };
    m.layout(1000, caption, shown);
    // After each label x = 975, and 975 + 915 > 1000: every label starts a row.
    EXPECT_EQ(m.HolderScrollMax, 3);
    EXPECT_EQ(m.HolderHeight, 30 + 2 * 285 + 2 * 285);  // y of the last row + two rows
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.Children[i].Left, 30);
        EXPECT_EQ(m.Children[i].Top, 30 + 285 * i);
        EXPECT_EQ(m.Children[i].BackColor, kBarShown);
    }
    // Wider: three in a row (30, 975, 1920), the break after the third (2865 + 915 > 3700).
    m.layout(3700, caption, shown);
    EXPECT_EQ(m.Children[1].Left, 975);
    EXPECT_EQ(m.Children[2].Left, 1920);
    EXPECT_EQ(m.HolderScrollMax, 1);
    EXPECT_EQ(m.HolderHeight, 30 + 2 * 285 + 2 * 285);  // kept

    // The middle one leaves; the next window takes its entry, not a new one.
    EXPECT_TRUE(m.remove(forms[1].get()));
    EXPECT_FALSE(m.Children[1].Visible);
    EXPECT_FALSE(m.remove(forms[1].get()));
    QWidget fourth;
    EXPECT_EQ(m.add(&fourth, "Image4"), 1);
    EXPECT_EQ(m.WindowBarList.size(), 3u);
    QWidget fifth;
    EXPECT_EQ(m.add(&fifth, "Image5"), 3);
    // Same captions: the lower entry wins.
    forms[0]->setWindowTitle("Same");
    fourth.setWindowTitle("Same");
    m.layout(3700, caption, shown);
    EXPECT_EQ(m.entryByCaption("Same"), 0);
    EXPECT_EQ(m.entryByCaption("nothing"), -1);
}

TEST_F(MainWindowTest, WindowBarFollowsTheDocuments) {
    start();
    main->LoadNewDoc();
    main->LoadNewDoc();
    WindowBar* bar = main->Picture3;
    auto inUse = [bar] {
        QStringList out;
        for (const WindowBarEntry& e : bar->model.WindowBarList)
            if (!e.Free) out << bar->model.Children[e.Label].Caption;
        return out;
    };
    EXPECT_EQ(inUse(), (QStringList{"Image1", "Image2", "Image3"}));
    frmDocument* second = main->documents()[1];
    second->Changed = false;
    main->subWindowOf(second)->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(inUse(), (QStringList{"Image1", "Image3"}));
    EXPECT_FALSE(bar->label(1)->isVisibleTo(bar));
    main->LoadNewDoc();
    EXPECT_EQ(inUse(), (QStringList{"Image1", "Image4", "Image3"}));

    // A double click hides the window and whitens its label; another shows it again.
    frmDocument* first = main->documents()[0];
    bar->Children_DblClick(0);
    EXPECT_TRUE(main->subWindowOf(first)->isHidden());
    EXPECT_EQ(bar->model.Children[0].BackColor, kBarHidden);
    bar->Children_DblClick(0);
    EXPECT_FALSE(main->subWindowOf(first)->isHidden());
    EXPECT_EQ(bar->model.Children[0].BackColor, kBarShown);
    bar->Children_Click(0);
    EXPECT_EQ(main->mdiArea()->activeSubWindow(), main->subWindowOf(first));

    // View > Windows hides the strip and slides it back in.
    main->mnuViewWindows_Click();
    EXPECT_FALSE(main->mnuViewWindows->isChecked());
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(GetSetting("Settings", "ShowWindows", ""), "False");
    main->mnuViewWindows_Click();
    EXPECT_TRUE(main->mnuViewWindows->isChecked());
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->height(), 25);
    EXPECT_EQ(GetSetting("Settings", "ShowWindows", ""), "True");
}

// A label shows its window's caption as it is: whole (an underscore below the letters
// drawn, with the desktop's font at any size), and characters that would mean something to
// a text format (tags, entities, an ampersand) as themselves.
TEST_F(MainWindowTest, WindowBarLabelsShowNamesLiterally) {
    const QFont desktop = QApplication::font();
    for (const int pixels : {0, 17, 26}) {  // 0: the desktop's own font
        QFont font = desktop;
        if (pixels) font.setPixelSize(pixels);
        QApplication::setFont(font);
        start();
        main->show();
        WindowBar* bar = main->Picture3;
        frmDocument* doc = main->ActiveDocument();
        ASSERT_NE(doc, nullptr);
        QLabel* label = nullptr;
        for (const WindowBarEntry& e : bar->model.WindowBarList)
            if (!e.Free && e.Form == doc) label = bar->label(e.Label);
        ASSERT_NE(label, nullptr);
        // What the label shows: its lowest row with ink, and whether any ink is red.
        struct Shown {
            int lowestInk = -1;
            bool red = false;
        };
        auto shown = [&](const QString& caption) {
            doc->setCaption(caption);
            QCoreApplication::processEvents();
            const QImage img = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect inside = label->contentsRect();
            Shown s;
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x) {
                    const QRgb p = img.pixel(x, y);
                    if (qRed(p) > 160 && qGreen(p) < 100 && qBlue(p) < 100) s.red = true;
                    if (qGray(p) < 128) s.lowestInk = y;
                }
            return s;
        };
        // The underscore lies below the letters: drawn, its ink reaches lower.
        const int letters = shown("ab").lowestInk;
        ASSERT_GE(letters, 0);
        EXPECT_GT(shown("a_b").lowestInk, letters)
            << "font " << label->fontMetrics().height() << " px in a label "
            << label->contentsRect().height() << " px high";
        EXPECT_GT(shown("very_long_file_name.bmp").lowestInk, letters);
        // The label shows whole: nothing around it (the strip, the row holder) cuts it off.
        EXPECT_EQ(label->visibleRegion(), QRegion(label->rect()))
            << label->visibleRegion().boundingRect().height() << " of " << label->height()
            << " px";
        // A tip is read as rich text where it looks like some, as a label would be.
        auto tipShows = [](const QString& tip) {
            QTextDocument text;
            if (Qt::mightBeRichText(tip))
                text.setHtml(tip);
            else
                text.setPlainText(tip);
            return text.toPlainText();
        };
        for (const QString name : {"<font color=red>r</font>.bmp", "<b>x</b>.bmp",
                                   "a&amp;b.bmp", "R&D 1.bmp", "x  <i>y</i>.bmp"}) {
            EXPECT_FALSE(shown(name).red) << name.toStdString();
            EXPECT_EQ(tipShows(label->toolTip()), name);
        }
        closeMain();
    }
    QApplication::setFont(desktop);
}

// Labels fit their captions, follow them at once, and every label can be brought into the
// strip's sight beside the panels.
TEST_F(MainWindowTest, WindowBarLabelsShowTheirCaptionsAndStayReachable) {
    writePicture("photo.bmp", 8, 8);
    const QString longName = QString("a very long name of a picture file ").repeated(4) + ".bmp";
    writePicture(longName, 8, 8);
    start();
    main->show();
    WindowBar* bar = main->Picture3;
    auto labelOf = [bar](frmDocument* d) -> QLabel* {
        for (const WindowBarEntry& e : bar->model.WindowBarList)
            if (!e.Free && e.Form == d) return bar->label(e.Label);
        return nullptr;
    };
    main->OpenFile(dir.filePath("photo.bmp"));
    QLabel* photo = labelOf(main->ActiveDocument());
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->text(), "photo.bmp");  // not the window's first caption "Image2"
    EXPECT_LE(photo->fontMetrics().horizontalAdvance("photo.bmp"), photo->contentsRect().width());
    main->ActiveDocument()->setCaption("renamed picture.jpg");
    EXPECT_EQ(photo->text(), "renamed picture.jpg");
    EXPECT_LE(photo->fontMetrics().horizontalAdvance(photo->text()), photo->contentsRect().width());
    main->OpenFile(dir.filePath(longName));
    QLabel* longLabel = labelOf(main->ActiveDocument());
    ASSERT_NE(longLabel, nullptr);
    EXPECT_EQ(longLabel->toolTip(), longName);
    EXPECT_TRUE(longLabel->text().contains(QChar(0x2026)));  // shortened, in the middle
    EXPECT_LE(longLabel->fontMetrics().horizontalAdvance(longLabel->text()),
              longLabel->contentsRect().width());

    // With 25 windows and the panels shown, each label can be scrolled into the strip's sight,
    // and the strip and its scroll bar end where the panels begin.
    while (main->documents().size() < 25) main->LoadNewDoc();
    main->Options->show();
    QCoreApplication::processEvents();
    const int panels = std::min(main->Picture1->mapTo(main, QPoint(0, 0)).x(),
                                main->Options->mapTo(main, QPoint(0, 0)).x());
    EXPECT_LE(bar->mapTo(main, QPoint(bar->width(), 0)).x(), panels);
    EXPECT_LE(bar->HolderScroll->geometry().right(), bar->width() - 1);
    EXPECT_GE(bar->HolderScroll->x(), 0);
    auto expectReachable = [&] {
        int rows = 0;
        for (const WindowBarEntry& e : bar->model.WindowBarList) {
            if (e.Free) continue;
            QLabel* l = bar->label(e.Label);
            const BarLabel& m = bar->model.Children[e.Label];
            const int row = static_cast<int>((m.Top - 30) / (m.Height + 30));
            rows = std::max(rows, row);
            bar->HolderScroll->setValue(row);
            const QRect inStrip(l->mapTo(bar, QPoint(0, 0)), l->size());
            EXPECT_TRUE(bar->rect().contains(inStrip)) << m.Caption.toStdString();
            EXPECT_LT(inStrip.right(), bar->HolderScroll->x()) << m.Caption.toStdString();
        }
        EXPECT_GE(rows, 1);
        bar->HolderScroll->setValue(0);
    };
    expectReachable();
    // Without the panels the strip is wider, and laid out anew for it.
    const int narrow = bar->width();
    main->Options->hide();
    main->Picture1->hide();
    QCoreApplication::processEvents();
    EXPECT_GT(bar->width(), narrow);
    expectReachable();
}

// The Window menu, the window bar and the captions show file names as they are, whatever
// marks of menus ("&", a tab) or titles ("[*]") they hold.
TEST_F(MainWindowTest, FileNamesShowAsTheyAre) {
    // What a menu item shows of its text: up to a tab, "&" marks the next letter.
    auto menuShows = [](const QString& text) {
        const QString t = text.section('\t', 0, 0);
        QString out;
        for (qsizetype i = 0; i < t.size(); ++i) {
            if (t[i] == '&' && ++i == t.size()) break;
            out += t[i];
        }
        return out;
    };
    const QStringList names{"R&D a&&b.bmp", "mark[*] [*][*].bmp", "tab\there.bmp"};
    start();
    main->show();
    for (const QString& name : names) main->OpenFile(writePicture(name, 4, 4));
    frmDocument* doc = main->ActiveDocument();
    QMenu* window = doc->menuItem("mnuWindow")->menu();
    ASSERT_NE(window, nullptr);
    emit window->aboutToShow();
    QStringList listed;
    for (QAction* a : window->actions().mid(5)) {
        listed << menuShows(a->text());
        EXPECT_TRUE(QKeySequence::mnemonic(a->text()).isEmpty()) << a->text().toStdString();
    }
    // (A menu has no tab but the one before a shortcut: it shows a blank.)
    QStringList expected{"Image1"};
    for (QString name : names) expected << name.replace('\t', ' ');
    EXPECT_EQ(listed, expected);

    for (const WindowBarEntry& e : main->Picture3->model.WindowBarList) {
        if (e.Free || !e.Form) continue;
        const auto* d = dynamic_cast<frmDocument*>(e.Form.data());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(main->Picture3->label(e.Label)->text(), d->Caption());
    }
    for (frmDocument* d : main->documents()) {
        EXPECT_EQ(d->subWindow()->windowTitle(), d->windowTitle());
        // A window of its own shows its title as Qt reads it.
        QWidget probe;
        probe.setWindowTitle(d->windowTitle());
        probe.show();
        EXPECT_EQ(probe.windowHandle()->title(), d->Caption());
        EXPECT_EQ(shownTitle(d->windowTitle()), d->Caption());
    }
    EXPECT_EQ(captions(main), QStringList{"Image1"} + names);
}

// --- Gradient caption

TEST(GradientCaption, ColoursAndBands) {
    // Blue is read as 0xFF0000 / 65280 = 256: steps of 64, held at 255.
    EXPECT_EQ(modGradient::BuildGradient(4, 0, 0xFF0000),
              (std::vector<platform::picturebox::Color>{0x400000, 0x800000, 0xC00000, 0xFF0000,
                                                        0xFF0000}));
    // Green is read as 256 as well; the last element lies one step past c2 (red 192).
    EXPECT_EQ(modGradient::BuildGradient(2, 0, 0x00FF80),
              (std::vector<platform::picturebox::Color>{0x008040, 0x00FF80, 0x00FFC0}));
    EXPECT_EQ(modGradient::BuildGradient(1, 0x0000FF, 0),
              (std::vector<platform::picturebox::Color>{0, 0}));

    const modGradient::CaptionMetrics m{4, 18, 18, 18};
    const auto wide = modGradient::LayOutCaption(640, m, true);
    EXPECT_EQ(wide.w, 584);
    EXPECT_EQ(wide.n, 73);
    EXPECT_EQ(wide.b, 8);
    EXPECT_EQ(wide.xEnd, 584);
    ASSERT_EQ(wide.bands.size(), 73u);
    EXPECT_EQ(wide.bands.front(), QRect(4, 4, 8, 17));
    EXPECT_EQ(wide.bands[71], QRect(4 + 71 * 8, 4, 8, 17));  // bands up to n - 2 are b wide
    EXPECT_EQ(wide.bands.back(), QRect(580, 4, 4, 17));      // the last runs to xEnd
    EXPECT_EQ(wide.copy.width(), 580);
    EXPECT_EQ(wide.text.left(), 4 + 18 + 2 + 2);
    EXPECT_EQ(wide.text.right() + 1, 584 + 8 - 10);
    EXPECT_EQ(modGradient::LayOutCaption(640, m, false).text.left(), 6);
    // Too narrow for one band: nothing.
    const auto narrow = modGradient::LayOutCaption(2 * 4 + 3 * 18 - 6 + 7, m, true);
    EXPECT_EQ(narrow.n, 0);
    EXPECT_TRUE(narrow.bands.empty());
}

TEST_F(MainWindowTest, WindowStyleSwitchesToTheProgramsOwnCaption) {
    start();
    modGradient::CaptionStrip* strip = modGradient::StripOf(main);
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(modGradient::IsHooked(main));
    EXPECT_FALSE(strip->isVisibleTo(main));  // the window manager's title bar is up
    mdlUsflFnctn::SetWindowStyle(main);
    EXPECT_TRUE(main->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(strip->isVisibleTo(main));
    EXPECT_GE(strip->height(), QFontMetrics(QApplication::font()).height());
    mdlUsflFnctn::SetWindowStyle(main);
    EXPECT_FALSE(main->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(strip->isVisibleTo(main));
    EXPECT_FALSE(modGradient::IsHooked(main));
    EXPECT_TRUE(main->isVisible());
}

// --- Wallpaper

TEST_F(MainWindowTest, WallpaperIsWrittenAndRegistered) {
    std::vector<std::vector<std::string>> calls;
    const auto previous = platform::desktop::commandRunner();
    platform::desktop::commandRunner() = [&calls](const std::vector<std::string>& argv) {
        calls.push_back(argv);
        return 0;
    };
    writePicture("wall.bmp", 12, 8, qRgb(1, 2, 3));
    start(dir.filePath("wall.bmp"));
    frmDocument* doc = main->ActiveDocument();
    doc->DrawIMG.setScaleMode(platform::picturebox::kScaleTwips);
    main->mnuWallpaper_Click();
    const QString file = dir.filePath("config/lumora3/Lumora 3.0 Wallpapper.bmp");
    EXPECT_EQ(Misc::GetWindowsDir() + "/Lumora 3.0 Wallpapper.bmp", file);
    const auto saved = platform::imageio::loadImageFile(file);
    ASSERT_TRUE(saved.ok()) << saved.error.toStdString();
    EXPECT_EQ(saved.image.size(), QSize(12, 8));
    EXPECT_EQ(saved.image.pixel(3, 3) & 0xFFFFFF, qRgb(1, 2, 3) & 0xFFFFFF);
    const std::filesystem::path folder = dir.filePath("config/lumora3").toStdString();
    EXPECT_EQ(platform::desktop::desktopValue(folder, "TileWallpaper"), "0");
    EXPECT_EQ(platform::desktop::desktopValue(folder, "Wallpaper"), file.toStdString());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0][3], "picture-uri");
    EXPECT_EQ(doc->DrawIMG.ScaleMode(), platform::picturebox::kScaleTwips);  // kept
    EXPECT_TRUE(messages.isEmpty());
    platform::desktop::commandRunner() = previous;
}

// --- Splash and preferences

TEST_F(MainWindowTest, PreferencesStoreTheSplashAndPointerChoices) {
    start();
    frmMainPreferences first(main);
    first.Form_Load();  // a first run: the design choices
    EXPECT_TRUE(first.Option2->isChecked());
    EXPECT_TRUE(first.Option5->isChecked());
    EXPECT_TRUE(first.Check1->isChecked());
    EXPECT_FALSE(first.Check2->isChecked());
    EXPECT_GE(first.width(), captionWidth("Preferences"));

    modalScripts.push_back([](QDialog& d) {
        auto& p = dynamic_cast<frmMainPreferences&>(d);
        p.Option1->setChecked(true);
        p.Option6->setChecked(true);
        p.Check2->setChecked(true);
        p.Command1_Click();
    });
    main->mnuViewPreferences_Click();
    EXPECT_EQ(GetSetting("Preferences", "SplshScrn", ""), "0");
    EXPECT_EQ(GetSetting("Preferences", "Pointer", ""), "2");
    EXPECT_EQ(GetSetting("Settings", "LoadPlugIns", "unset"), "unset");

    // Cancel writes nothing; the next opening shows the stored choices.
    modalScripts.push_back([](QDialog& d) {
        auto& p = dynamic_cast<frmMainPreferences&>(d);
        EXPECT_TRUE(p.Option1->isChecked());
        EXPECT_TRUE(p.Option6->isChecked());
        EXPECT_FALSE(p.Check2->isChecked());
        p.Option3->setChecked(true);
        p.Command2_Click();
    });
    main->mnuViewPreferences_Click();
    EXPECT_EQ(GetSetting("Preferences", "SplshScrn", ""), "0");

    // A stored value out of range leaves the design choice.
    SaveSetting("Preferences", "SplshScrn", "7");
    frmMainPreferences odd(main);
    odd.Form_Load();
    EXPECT_TRUE(odd.Option2->isChecked());
}

TEST_F(MainWindowTest, SplashShowsWhileTheMainWindowLoadsAsChosen) {
    QFile bad(dir.filePath("bad.bmp"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("BM broken");
    bad.close();
    for (const char* value : {"1", "2", "0"}) {
        SaveSetting("Preferences", "SplshScrn", value);
        // The refusal of the command line's picture comes during the load.
        bool splashDuringLoad = false;
        prompts().msgBox = [&](const QString&, int, int, const QString&) {
            splashDuringLoad = LoadedSplash() && LoadedSplash()->isVisible();
            return int(vbOK);
        };
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (frmMain* m = MainForm(); m && m->MainLoaded) m->close();
        });
        closer.start(10);
        EXPECT_EQ(Main({dir.filePath("bad.bmp")}), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(splashDuringLoad, QString(value) != "0") << value;
        EXPECT_EQ(LoadedSplash(), nullptr) << value;  // gone once the main window is up
    }
}

// A placement far beyond any screen (a damaged or hand-edited settings file) still opens the
// window on the screen, at no bigger than the screen.
TEST_F(MainWindowTest, StoredPlacementBeyondAnyScreenIsBroughtOnIt) {
    QDir().mkpath(dir.filePath("config/Lumora3"));
    for (const char* number : {"1e30", "-1e30", "32212254720", "-32212254720", "-1e12"}) {
        SCOPED_TRACE(number);
        const QByteArray n(number);
        writeFile("config/Lumora3/Lumora3.ini", "[Settings]\nMainState=0\nMainLeft=" + n +
                                                    "\nMainTop=" + n + "\nMainWidth=" + n +
                                                    "\nMainHeight=" + n + "\n");
        start();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect placed = main->geometry();
        EXPECT_TRUE(area.intersects(placed)) << placed.x() << "," << placed.y();
        EXPECT_LE(placed.width(), area.width());
        EXPECT_LE(placed.height(), area.height());
        closeMain();
    }
}
