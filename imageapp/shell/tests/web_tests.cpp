// Open URL and the update check: the page and address rules, the version comparison, and
// both windows end to end against a loopback web server.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>

#include "imageapp/document/settings_store.h"
#include "imageapp/document/temp_files.h"
#include "imageapp/shell/open_url_dialog.h"
#include "imageapp/shell/update_check_dialog.h"
#include "imageapp/testing/app_fixture.h"
#include "platform/http/tests/test_server.h"
#include "platform/imageio/image_io.h"

using namespace lumora;
using lumora::testing::AppFixture;
using platform::http::testing::TestServer;

namespace {

// A picture's bytes (a BMP: the loader goes by the contents, whatever the name says).
QByteArray pictureBytes(int w, int h, QRgb color) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    return platform::imageio::encodeBmp(img);
}

QStringList items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

}  // namespace

TEST(OpenUrl, PictureReferencesOfALine) {
    struct Case {
        const char* line;
        const char* extension;
        QStringList found;
    } cases[] = {
        {R"(<img src="pics/a.gif"> <img src=b.gif>)", ".gif", {"pics/a.gif", "b.gif"}},
        {R"(<a href="/img/logo.gif">)", ".gif", {"/img/logo.gif"}},
        {"no quote here.gif and more", ".gif", {"no quote here.gif"}},
        {R"(<img src="A.GIF">)", ".gif", {}},  // letter case counts
        {R"(x="p.jpeg" y="q.jpeg")", ".jpeg", {"p.jpeg", "q.jpeg"}},
        {R"(x="p.jpeg")", ".jpg", {}},
        {"", ".gif", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ListImages(c.line, c.extension), c.found) << c.line;
}

TEST(OpenUrl, AddressOfAListEntry) {
    struct Case {
        const char* page;
        const char* entry;
        const char* address;
    } cases[] = {
        {"http://host/dir/", "/img/logo.gif", "http://host/img/logo.gif"},
        {"http://host/dir/", "pic.jpg", "http://host/dir/pic.jpg"},
        {"http://host/page.html", "pic.jpg", "http://host/page.html/pic.jpg"},
        {"HTTP://host", "/a.gif", "http://host/a.gif"},
        {"host/dir", "a.gif", "http://host/dir/a.gif"},
        {"http://host/", "http://other/x.gif", "http://other/x.gif"},
        // Addresses with another scheme are kept as they are.
        {"https://host/dir/", "pic.jpg", "https://host/dir/pic.jpg"},
        {"https://host/dir/", "/pic.jpg", "https://host/pic.jpg"},
        {"http://host/", "https://cdn/x.gif", "https://cdn/x.gif"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureAddress(c.page, c.entry), c.address) << c.page << " " << c.entry;
}

TEST(UpdateCheck, VersionsCompareAsNumbersPartByPart) {
    struct Case {
        const char* latest;
        bool newer;
    } cases[] = {
        {"0.43", false}, {"0.43\r\n", false}, {" 0.43\n", false}, {"0.44", true},
        {"0.100", true}, {"0.5", false},      {"1.0", true},      {"0.43.1", true},
        {"", false},     {"abc", false},      {"0.4x", false},    {"-1.0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsNewerVersion(c.latest, "0.43"), c.newer) << c.latest;
    EXPECT_EQ(CurrentVersionText(), "0.43");
}

class WebWindows : public AppFixture {
protected:
    TestServer server;
};

TEST_F(WebWindows, UpdateCheckTellsOfANewerVersionOnly) {
    server.serve("/v/new.upd", "0.100\n", "text/plain");
    server.serve("/v/same.upd", "0.43\n", "text/plain");
    for (const char* file : {"new", "same", "missing"}) {
        SaveSetting("Settings", "UpdateAddress", server.base() + "/v/" + file + ".upd");
        messages.clear();
        frmCheckforUpdate dialog(nullptr);
        dialog.Form_Load();
        EXPECT_TRUE(dialog.Command1->isVisibleTo(&dialog)) << file;
        if (QString(file) == "missing") {
            EXPECT_TRUE(dialog.Label1->text().contains("404"))
                << dialog.Label1->text().toStdString();
            EXPECT_LT(dialog.ProgressBar1->value(), 14);  // as far as the transfer came
            EXPECT_TRUE(messages.isEmpty());
            continue;
        }
        EXPECT_EQ(dialog.Label1->text(), "Finished");
        EXPECT_EQ(dialog.ProgressBar1->value(), 14);
        EXPECT_EQ(dialog.Label3->text(), "Current version: 3.0.43");
        if (QString(file) == "new") {
            EXPECT_EQ(dialog.Label2->text(), "Latest version: 3.0.100\n");
            EXPECT_EQ(messages,
                      QStringList{"Please update! Version 3.0.100 is out (See readme.txt)."});
        } else {
            EXPECT_TRUE(messages.isEmpty());
        }
    }
    // The state texts and their progress.
    frmCheckforUpdate dialog(nullptr);
    dialog.Inet1_StateChanged(7);
    EXPECT_EQ(dialog.Label1->text(), "Got Responce");
    EXPECT_EQ(dialog.ProgressBar1->value(), 8);
    dialog.Inet1_StateChanged(11);
    EXPECT_EQ(dialog.Label1->text(), "An Error has occured");
    EXPECT_EQ(dialog.ProgressBar1->value(), 8);
    dialog.Inet1_StateChanged(8);
    EXPECT_EQ(dialog.Label1->text(), "An Error has occured");
}

// What the server sends (the version file, the reason of a refusal) is shown as the text it
// is, never laid out as markup: a tag in it stays a few characters on one line.
TEST_F(WebWindows, UpdateCheckShowsTheServersTextAsItIs) {
    const QByteArray tag = "<img src=\"x.png\" width=\"600\" height=\"600\">";
    server.serve("/v/tag.upd", "0." + tag, "text/plain");
    server.serveRaw("/v/refused.upd", "HTTP/1.1 403 " + tag +
                                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    for (const char* file : {"tag", "refused"}) {
        SaveSetting("Settings", "UpdateAddress", server.base() + "/v/" + file + ".upd");
        frmCheckforUpdate dialog(nullptr);
        dialog.Form_Load();
        for (QLabel* label : {dialog.Label1, dialog.Label2}) {
            EXPECT_LT(label->sizeHint().height(), 100) << file << ": " << label->text().toStdString();
        }
        EXPECT_TRUE((dialog.Label1->text() + dialog.Label2->text()).contains(QString::fromLatin1(tag)))
            << file;
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(WebWindows, OpenUrlListsAPagesPicturesAndOpensTheOneChosen) {
    server.serve("/site/index.html",
                 "<html>\r\n<img src=\"/img/logo.gif\"> <img src=\"pic.GIF\">\r\n"
                 "<a href=x.jpg>x</a>\n<img src='q.jpeg'>\r\n",
                 "text/html");
    server.serve("/img/logo.gif", pictureBytes(30, 20, qRgb(255, 0, 0)), "image/gif");
    start();
    const std::size_t before = main->documents().size();
    modalScripts.push_back([&](QDialog& d) {
        auto& w = dynamic_cast<frmOpenURL&>(d);
        EXPECT_EQ(w.txtURL->text(), "http://");
        w.txtURL->setText(server.base() + "/site/index.html");
        w.Command2_Click();
        EXPECT_TRUE(w.UrlLoaded) << messages.join('\n').toStdString();
        EXPECT_EQ(items(w.List1), (QStringList{"/img/logo.gif", "x.jpg", "'q.jpeg"}));
        EXPECT_EQ(w.StatusBar1->currentMessage(), "Finished");
        w.List1->setCurrentRow(0);
        w.List1_DblClick();
        EXPECT_EQ(w.txtURL->text(), server.base() + "/img/logo.gif");
        EXPECT_EQ(w.LoadedImageUrl, w.txtURL->text());
        EXPECT_TRUE(QFile::exists(tempFilePath("Bitmap.tmp")));
        w.Command1_Click();
    });
    main->mnuOpenURL_Click();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // A new empty document, then the picture's own.
    ASSERT_EQ(main->documents().size(), before + 2);
    frmDocument* doc = main->ActiveDocument();
    EXPECT_EQ(doc->Caption(), "Bitmap.jpg");
    EXPECT_EQ(doc->DrawIMG.image().pixel(5, 5) & 0xFFFFFF, 0xFF0000u);
    for (const char* name : {"Bitmap.tmp", "Bitmap.jpg", "Site.tmp"})
        EXPECT_FALSE(QFile::exists(tempFilePath(name))) << name;
    EXPECT_EQ(server.requested, (QStringList{"/site/index.html", "/img/logo.gif"}));
}

// A wide picture from a long address: the dialog stays inside the screen, and the picture's
// document window inside the MDI area.
TEST_F(WebWindows, OpenUrlKeepsItsWindowsOnTheScreen) {
    const QString path = "/" + QString("a-long-folder-name/").repeated(40) + "wide.jpg";
    server.serve(path.toUtf8(), pictureBytes(3000, 60, qRgb(0, 0, 255)), "image/jpeg");
    start();
    QRect dialogPlace, screen;
    modalScripts.push_back([&](QDialog& d) {
        auto& w = dynamic_cast<frmOpenURL&>(d);
        w.show();
        w.txtURL->setText(server.base() + path);
        w.Command2_Click();
        EXPECT_TRUE(w.UrlLoaded) << messages.join('\n').toStdString();
        QCoreApplication::processEvents();
        dialogPlace = w.frameGeometry();
        screen = w.screen()->availableGeometry();
        w.Command1_Click();
    });
    main->mnuOpenURL_Click();
    EXPECT_TRUE(screen.contains(dialogPlace)) << dialogPlace.width() << "x" << dialogPlace.height();
    frmDocument* doc = main->ActiveDocument();
    ASSERT_EQ(doc->DrawIMG.image().width(), 3000);
    EXPECT_TRUE(QRect(QPoint(0, 0), main->mdiArea()->viewport()->size())
                    .contains(main->subWindowOf(doc)->geometry()));
}

TEST_F(WebWindows, BadAnswersEndInAMessage) {
    server.serve("/good.gif", pictureBytes(4, 4, qRgb(0, 255, 0)), "image/gif");
    server.serve("/big.gif", QByteArray(5000, 'x'), "image/gif");
    server.serveRaw("/slow.jpg", "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\nabc", true);
    frmOpenURL::timeoutMs() = 1000;
    frmOpenURL::maxBytes() = 4000;
    frmOpenURL w(nullptr);
    w.Form_Load();
    w.txtURL->setText(server.base() + "/good.gif");
    w.Command2_Click();
    ASSERT_TRUE(w.UrlLoaded);
    // A failed fetch leaves no earlier picture for OK to open.
    for (const char* path : {"/big.gif", "/slow.jpg", "/none.gif", "/none.html"}) {
        messages.clear();
        w.txtURL->setText(server.base() + path);
        w.Command2_Click();
        EXPECT_FALSE(w.UrlLoaded) << path;
        EXPECT_EQ(messages.size(), 1) << path;
    }
    // OK without a fetched picture opens nothing.
    start();
    const std::size_t docs = main->documents().size();
    w.Command1_Click();
    EXPECT_EQ(main->documents().size(), docs);
    frmOpenURL::timeoutMs() = 30000;
    frmOpenURL::maxBytes() = 64 * 1024 * 1024;
}

// A fetched picture that the disk does not take whole is no picture fetched: the user hears
// why, not that the picture is damaged, and OK has nothing cut short to open.
TEST_F(WebWindows, OpenUrlTellsOfAPictureTheDiskDidNotTake) {
    const QByteArray picture = pictureBytes(40, 30, qRgb(0, 255, 0));
    ASSERT_GT(picture.size(), 2048);
    server.serve("/photo.gif", picture, "image/gif");
    frmOpenURL w(nullptr);
    w.Form_Load();
    w.txtURL->setText(server.base() + "/photo.gif");
    withFileSizeLimit(1024, [&] { w.Command2_Click(); });
    EXPECT_FALSE(w.UrlLoaded);
    // The run time's text for a write past the limit (a full disk says "Disk full").
    EXPECT_EQ(messages, QStringList{platform::imageio::kErrFileAccess});
    EXPECT_FALSE(QFile::exists(tempFilePath("Bitmap.tmp")));
}

// Bytes that are no picture: Load says so, and OK opens them as File Open opens such a file,
// into a window under the file's name that stays, with the message naming the address.
TEST_F(WebWindows, OpenUrlOfANonPictureEndsAsFileOpenDoes) {
    server.serve("/text.gif", "this is no picture", "image/gif");
    const QString address = server.base() + "/text.gif";
    start();
    for (const bool loadFirst : {false, true}) {
        messages.clear();
        const std::size_t before = main->documents().size();
        modalScripts.push_back([&](QDialog& d) {
            auto& w = dynamic_cast<frmOpenURL&>(d);
            w.txtURL->setText(address);
            if (loadFirst) {
                w.Command2_Click();
                EXPECT_TRUE(w.UrlLoaded);
                EXPECT_EQ(messages.size(), 1);
                EXPECT_TRUE(QFile::exists(tempFilePath("Bitmap.tmp")));
            }
            w.Command1_Click();
        });
        main->mnuOpenURL_Click();
        // The empty document of the command, then the window of the file.
        ASSERT_EQ(main->documents().size(), before + 2) << loadFirst;
        frmDocument* doc = main->ActiveDocument();
        EXPECT_EQ(doc->Caption(), "Bitmap.jpg");
        ASSERT_EQ(messages.size(), loadFirst ? 2 : 1) << messages.join('\n').toStdString();
        for (const QString& m : messages)
            EXPECT_TRUE(m.startsWith("Cannot open " + address + ": ")) << m.toStdString();
        for (const char* name : {"Bitmap.tmp", "Bitmap.jpg"})
            EXPECT_FALSE(QFile::exists(tempFilePath(name))) << name;
    }
    EXPECT_EQ(server.requested, (QStringList{"/text.gif", "/text.gif"}));
}
