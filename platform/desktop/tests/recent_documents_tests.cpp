// The desktop's list of recent files: entries added, merged into other programs' lists,
// other lists left alone, and additions from several writers at once all kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtCore/QUrl>
#include <QtXml/QDomDocument>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/desktop/recent_documents.h"
#include "platform/testing/file_marks.h"

using namespace platform::desktop;
namespace fs = std::filesystem;

namespace {

// The tests find this program's entry by the name given here, and expect the exec text to come
// back character for character.
const RecentApplication kApp{"lumora3", "'lumora3 %u'"};

// Each test gets a temporary folder of its own and reads the list back through a separate XML
// parse, so what is checked is the file on disk.
class RecentDocuments : public ::testing::Test {
protected:
    // Only the path is set here: the "share" folder does not exist yet, so a test that adds
    // without calling `write` first also needs the addition to create the folder.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        list = fs::path(dir.path().toStdString()) / "share" / "recently-used.xbel";
    }
    // A file that cannot be opened gives the same empty array as an empty one.
    QByteArray bytes() const {
        QFile f(QString::fromStdString(list.string()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Puts a list in place as another program would have left it, replacing any earlier contents.
    // A failed ASSERT leaves only this helper, not the test that called it.
    void write(const QByteArray& text) {
        fs::create_directories(list.parent_path());
        QFile f(QString::fromStdString(list.string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Parses the file again on each call, so `hrefs` and `bookmark` see the latest addition.
    // Namespace processing stays off, which keeps prefixed names such as "bookmark:applications"
    // as plain tag names for the lookups below.
    QDomElement root() {
        doc = QDomDocument();
        EXPECT_TRUE(doc.setContent(bytes())) << bytes().toStdString();
        return doc.documentElement();
    }
    // The bookmarks' addresses in order.
    QStringList hrefs() {
        QStringList out;
        for (QDomElement b = root().firstChildElement("bookmark"); !b.isNull();
             b = b.nextSiblingElement("bookmark"))
            out << b.attribute("href");
        return out;
    }
    // Compares the address as written, percent signs included, and takes the first match. Without
    // a match the element is null, whose attributes read as "", so a check on it fails and does
    // not crash.
    QDomElement bookmark(const QString& href) {
        for (QDomElement b = root().firstChildElement("bookmark"); !b.isNull();
             b = b.nextSiblingElement("bookmark"))
            if (b.attribute("href") == href) return b;
        return QDomElement();
    }
    // A missing level anywhere in the chain yields a null element, and the search then simply
    // finds nothing.
    static QDomElement application(const QDomElement& bookmark, const QString& name) {
        QDomElement apps = bookmark.firstChildElement("info")
                               .firstChildElement("metadata")
                               .firstChildElement("bookmark:applications");
        for (QDomElement a = apps.firstChildElement("bookmark:application"); !a.isNull();
             a = a.nextSiblingElement("bookmark:application"))
            if (a.attribute("name") == name) return a;
        return QDomElement();
    }

    QTemporaryDir dir;
    fs::path list;
    // Holds the tree that `root` returns an element of; a document local to `root` would be gone
    // when the caller walks it.
    QDomDocument doc;
};

}  // namespace

TEST_F(RecentDocuments, AFirstEntryMakesTheList) {
    EXPECT_EQ(addRecentDocument(list, "/home/u/my pics/a&b.bmp", kApp, "image/bmp"), "");
    const QDomElement r = root();
    EXPECT_EQ(r.tagName(), "xbel");
    EXPECT_EQ(r.attribute("xmlns:bookmark"), "http://www.freedesktop.org/standards/desktop-bookmarks");
    EXPECT_EQ(r.attribute("xmlns:mime"), "http://www.freedesktop.org/standards/shared-mime-info");
    // The space becomes %20 while "&" stays as it is in the address; its XML escaping is already
    // undone by the parse. This is an ASSERT because the checks below need this bookmark.
    ASSERT_EQ(hrefs(), QStringList{"file:///home/u/my%20pics/a&b.bmp"});
    const QDomElement b = bookmark("file:///home/u/my%20pics/a&b.bmp");
    // A new bookmark carries one and the same time in both attributes; a later addition of the
    // same file renews only `modified`.
    EXPECT_EQ(b.attribute("added"), b.attribute("modified"));
    // The time comes from the clock, so only its form can be checked.
    EXPECT_TRUE(QDateTime::fromString(b.attribute("visited"), Qt::ISODateWithMs).isValid());
    const QDomElement metadata = b.firstChildElement("info").firstChildElement("metadata");
    EXPECT_EQ(metadata.attribute("owner"), "http://freedesktop.org");
    EXPECT_EQ(metadata.firstChildElement("mime:mime-type").attribute("type"), "image/bmp");
    const QDomElement app = application(b, "lumora3");
    EXPECT_EQ(app.attribute("exec"), "'lumora3 %u'");
    EXPECT_EQ(app.attribute("count"), "1");
    EXPECT_TRUE(bytes().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    // A relative name is entered as the absolute path it stands for.
    const QString cwd = QDir::currentPath();
    // The working directory belongs to the whole process, so it is put back before the checks go
    // on.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_EQ(addRecentDocument(list, "rel.jpg", kApp, ""), "");
    QDir::setCurrent(cwd);
    // The expected address is built from the temporary folder, not from the working directory,
    // which has already been changed back.
    EXPECT_EQ(hrefs().last(), QUrl::fromLocalFile(dir.filePath("rel.jpg")).toString(QUrl::FullyEncoded));

    // XDG_DATA_HOME names the folder when it is absolute.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/somewhere/data");
    EXPECT_EQ(recentDocumentsFile(), fs::path("/somewhere/data/recently-used.xbel"));
    // A relative value is passed over and the folder under HOME is used.
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(recentDocumentsFile(), fs::path(qgetenv("HOME").toStdString()) /
                                         ".local/share/recently-used.xbel");
    qputenv("XDG_DATA_HOME", saved);
}

TEST_F(RecentDocuments, OtherProgramsEntriesAreKept) {
    // A list as another desktop program leaves it, with elements this program does not use.
    const QByteArray other =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\""
        " xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <bookmark href=\"file:///home/u/notes.txt\" added=\"2023-01-02T03:04:05.000006Z\""
        " modified=\"2023-01-02T03:04:05.000006Z\" visited=\"2023-01-02T03:04:05.000006Z\">\n"
        "    <title>Notes</title>\n"
        "    <info><metadata owner=\"http://freedesktop.org\">"
        "<mime:mime-type type=\"text/plain\"/>"
        "<bookmark:groups><bookmark:group>Office</bookmark:group></bookmark:groups>"
        "<bookmark:applications><bookmark:application name=\"editor\" exec=\"&apos;editor %u&apos;\""
        " modified=\"2023-01-02T03:04:05.000006Z\" count=\"7\"/></bookmark:applications>"
        "</metadata></info>\n"
        "  </bookmark>\n"
        "  <bookmark href=\"file:///home/u/my%20pics/a.bmp\" added=\"2023-05-06T07:08:09.000010Z\""
        " modified=\"2023-05-06T07:08:09.000010Z\" visited=\"2023-05-06T07:08:09.000010Z\">\n"
        "    <info><metadata owner=\"http://freedesktop.org\"><mime:mime-type type=\"image/bmp\"/>"
        "<bookmark:applications><bookmark:application name=\"viewer\" exec=\"&apos;viewer %u&apos;\""
        " modified=\"2023-05-06T07:08:09.000010Z\" count=\"2\"/></bookmark:applications>"
        "</metadata></info>\n"
        "  </bookmark>\n"
        "</xbel>\n";
    write(other);
    // The list is parsed and saved by the same calls before and after, so the comparison is
    // between two trees saved alike and differences in layout outside the bookmark do not count.
    QDomDocument before;
    ASSERT_TRUE(before.setContent(other));
    const QString notes =
        [&] { QString s; QTextStream t(&s); before.documentElement().firstChildElement("bookmark").save(t, 0); return s; }();

    // The picture another program used gets this program beside that one, once.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(addRecentDocument(list, "/home/u/my pics/a.bmp", kApp, "image/bmp"), "");
    // A file not yet listed goes after the existing bookmarks, whose order stays the same.
    EXPECT_EQ(addRecentDocument(list, "/home/u/b.jpg", kApp, "image/jpeg"), "");
    EXPECT_EQ(hrefs(), (QStringList{"file:///home/u/notes.txt", "file:///home/u/my%20pics/a.bmp",
                                    "file:///home/u/b.jpg"}));
    QString after;
    QTextStream t(&after);
    root().firstChildElement("bookmark").save(t, 0);
    EXPECT_EQ(after, notes);  // untouched, unknown elements and all

    const QDomElement pic = bookmark("file:///home/u/my%20pics/a.bmp");
    EXPECT_EQ(pic.attribute("added"), "2023-05-06T07:08:09.000010Z");
    // Times in this form sort as text. The old time also sorts after its own prefix "2023", so the
    // next line is needed to show that the time really changed.
    EXPECT_GT(pic.attribute("modified"), QString("2023"));
    EXPECT_NE(pic.attribute("modified"), "2023-05-06T07:08:09.000010Z");
    // The other program's entry keeps the count it came with; the 2 for lumora3 below comes from
    // the two rounds of the loop.
    EXPECT_EQ(application(pic, "viewer").attribute("count"), "2");
    EXPECT_EQ(application(pic, "viewer").attribute("modified"), "2023-05-06T07:08:09.000010Z");
    EXPECT_EQ(application(pic, "lumora3").attribute("count"), "2");
    // The type was listed already, and adding the file twice more must not repeat it.
    EXPECT_EQ(pic.firstChildElement("info").firstChildElement("metadata").elementsByTagName(
                  "mime:mime-type").size(), 1);
}

TEST_F(RecentDocuments, AFileThatIsNoListIsLeftAsItIs) {
    // The three cases fail in different ways: no XML at all, sound XML with another root element,
    // and the right root cut off before its closing tags.
    for (const QByteArray& text : {QByteArray("not xml at all <<<"),
                                   QByteArray("<?xml version=\"1.0\"?><other/>"),
                                   QByteArray("<xbel version=\"1.0\"><bookmark href=\"x\">")}) {
        write(text);
        EXPECT_NE(addRecentDocument(list, "/home/u/a.bmp", kApp, "image/bmp"), "");
        // Compared byte for byte, so even saving the same contents in another layout would fail.
        EXPECT_EQ(bytes(), text);
    }
    EXPECT_EQ(QDir(dir.filePath("share")).entryList(QDir::Files), QStringList{"recently-used.xbel"});
}

// A list whose elements nest thousands deep (damaged, or written to harm) is left alone: the
// program adding to it neither crashes nor hangs, and a list nested as lists are still takes
// the entry.
TEST_F(RecentDocuments, AListNestedFarTooDeepIsLeftAsItIs) {
    const int depth = 20000;
    // Every tag is closed, so the text is well-formed and its depth is the only thing to refuse.
    const QByteArray deep = "<?xml version=\"1.0\"?><xbel version=\"1.0\"><bookmark href=\"x\">" +
                            QByteArray("<info>").repeated(depth) +
                            QByteArray("</info>").repeated(depth) + "</bookmark></xbel>";
    write(deep);
    EXPECT_NE(addRecentDocument(list, "/home/u/a.bmp", kApp, "image/bmp"), "");
    // Compared as bytes, so the test never has to parse the deep tree itself.
    EXPECT_EQ(bytes(), deep);

    // The same shape with 20 levels in place of 20000 must be accepted, which shows that the
    // refusal depends on depth and not on the unusual nesting.
    write("<?xml version=\"1.0\"?><xbel version=\"1.0\"><bookmark href=\"x\">" +
          QByteArray("<info>").repeated(20) + QByteArray("</info>").repeated(20) +
          "</bookmark></xbel>");
    EXPECT_EQ(addRecentDocument(list, "/home/u/a.bmp", kApp, "image/bmp"), "");
    EXPECT_EQ(hrefs(), (QStringList{"x", "file:///home/u/a.bmp"}));
}

// A pipe in the list's place (or behind its link) is left alone at once: reading it would
// wait for a writer that never comes.  A folder there is no list either.
TEST_F(RecentDocuments, APipeForTheListIsLeftAsItIs) {
    fs::create_directories(list.parent_path());
    const fs::path pipe = list.parent_path() / "pipe";
    // This pipe is the link's target in the second round; in the first it only stands beside the
    // list.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "link" : "pipe");
        // Removes the link or pipe itself, never a link's target. In the first round there is
        // nothing to remove, which is no error.
        fs::remove(list);
        if (throughLink)
            fs::create_symlink(pipe, list);
        else
            ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
        EXPECT_NE(addRecentDocument(list, "/home/u/a.bmp", kApp, "image/bmp"), "");
        EXPECT_TRUE(fs::is_fifo(pipe));
        // is_symlink looks at the entry itself while is_fifo follows it, so the two checks
        // together show that neither the link nor its target was replaced by a regular file.
        EXPECT_EQ(fs::is_symlink(list), throughLink);
        EXPECT_TRUE(fs::is_fifo(list));
    }
    fs::remove(list);
    fs::create_directory(list);
    EXPECT_EQ(addRecentDocument(list, "/home/u/a.bmp", kApp, "image/bmp"),
              "the list is no file, left as it is: " + list.string());
    EXPECT_TRUE(fs::is_empty(list));
}

TEST_F(RecentDocuments, AdditionsWaitForTheLockAndAllAreKept) {
    // Another program holds the lock: nothing is written until it lets go.
    write("");
    // A flock lock belongs to the open file, not to the process, so this descriptor shuts out the
    // addition below although both run in one process.
    const int holder = ::open(list.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // The short wait keeps the test quick: the lock is not released during this call, so the full
    // 50 ms would pass in any case.
    EXPECT_EQ(addRecentDocument(list, "/home/u/a.bmp", kApp, "", std::chrono::milliseconds(50)),
              "the list is locked by another program");
    EXPECT_EQ(bytes(), "");
    ::close(holder);

    // Writers at once, each with files of its own: every entry arrives.
    constexpr int kWriters = 4, kEach = 15;
    std::vector<std::thread> writers;
    // One slot for each writer, sized before the threads start, so no two threads write to the
    // same string.
    std::vector<std::string> errors(kWriters);
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                // Names run from w0-0.bmp to w3-14.bmp without a repeat, so 4 writers with 15
                // files each must give 60 bookmarks. The long lock wait leaves room for the other
                // writers' turns on a slow machine.
                const std::string e = addRecentDocument(
                    list, "/pics/w" + std::to_string(w) + "-" + std::to_string(i) + ".bmp", kApp,
                    "image/bmp", std::chrono::seconds(30));
                if (!e.empty()) errors[static_cast<std::size_t>(w)] = e;
            }
        });
    // The error slots and the list are read only after every writer has finished.
    for (std::thread& t : writers) t.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "");
    EXPECT_EQ(hrefs().size(), kWriters * kEach);
    // No work file is left beside the list.
    EXPECT_EQ(QDir(dir.filePath("share")).entryList(QDir::Files), QStringList{"recently-used.xbel"});
}

// A list the user gave an ACL entry and an attribute of their own keeps both.
TEST(RecentDocumentsList, KeepsItsAclAndAttributes) {
    platform::testing::MarkedFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::filesystem::path list = folder.path / "recently-used.xbel";
    // The first addition creates the list, so that there is a file to mark; the second has to
    // carry the marks over to the contents that replace it.
    ASSERT_EQ(addRecentDocument(list, "/home/u/a.bmp", kApp, "image/bmp"), "");
    // Where the marks cannot be set there is nothing to keep, so the test is skipped with the
    // reason.
    if (const std::string why = platform::testing::markFile(list); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(addRecentDocument(list, "/home/u/b.bmp", kApp, "image/bmp"), "");
    EXPECT_TRUE(platform::testing::keepsMarks(list));
}
