// The phone book store: reading and writing BUCH.ADR, lookups, the tree and its changes.

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <thread>

#include "app_test_support.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/replace_file.h"
#include "platform/fs/win_error.h"
#include "telephony/app/book_store.h"
#include "telephony/app/grid_lines.h"
#include "platform/text/cp1252.h"

namespace kalvex::test {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class BookStore : public ::testing::Test {
protected:
    fs::path File() const { return dir.path() / "BUCH.ADR"; }
    void Write(const std::string& bytes) {
        std::ofstream(File(), std::ios::binary) << bytes;
    }
    // Loads and builds the tree; node keys are 100 + the row's index, parents recorded.
    void Open() {
        store.OnError = [this](const QString& e) { errors << e; };
        store.Load();
        store.BuildTree([this](int parent, const TBookEntry& row) {
            const int key = 100 + int(order.size());
            order.push_back(row.ID);
            parentOf[key] = parent;
            return key;
        });
    }
    int Node(const QString& id) const { return store.NodeOfRow(store.IndexOfId(id)); }
    // Reads the file anew into `again`: what the reading reported.
    static QStringList LoadReports(TBookStore& again) {
        QStringList reports;
        again.OnError = [&](const QString& e) { reports << e; };
        again.Load();
        again.OnError = nullptr;
        return reports;
    }

    audio_testing::TempDir dir;
    QStringList errors;  // outlives the store, whose end may try a failed write again
    TBookStore store{File()};
    std::vector<QString> order;
    std::map<int, int> parentOf;
};

// Folders 1 (with an announcement) and 5 below it, entries in both and at top level; the
// umlauts are Windows-1252.
const std::string kBook =
    "1;dir;Firma;;1;1;C:\\AB\\firma.wav;;;\r\n"
    "2;entry;M\xfcller;(030) 123456;1;0;;;;\r\n"
    "5;dir;Au\xdf" "endienst;;1;1;;ring.wav;;\r\n"
    "7;entry;Meier;(089) 654321-78;5;0;;;01019;\r\n"
    "10;entry;Schulz;0401111;10;3;;;;\r\n";

TEST_F(BookStore, SavesBackTheBytesItRead) {
    Write(kBook + "11;entry;Kurz\r\n12;entry;Lang;1;12;0;;;;;mehr;felder\r\nx;entry;Ohne ID;;x;0;;;;\r\n"
                  "2;entry;Doppelt;0;2;0;;;;\r\n");
    Open();
    EXPECT_EQ(errors, QStringList({QStringLiteral("BUCH.ADR, Zeile 6: zu wenige Felder"),
                                   QStringLiteral("BUCH.ADR, Zeile 7: zu viele Felder"),
                                   QStringLiteral("BUCH.ADR, Zeile 8: ID ist keine Zahl"),
                                   QStringLiteral("BUCH.ADR, Zeile 9: doppelte ID")}));
    ASSERT_EQ(store.Rows().size(), 9u);
    EXPECT_EQ(store.Rows()[0].Name, "Ohne ID");  // IDs that are no numbers sort first
    EXPECT_EQ(store.Rows()[3].Name, "Doppelt");   // equal IDs keep their order
    EXPECT_EQ(store.NextID(), 12);
    EXPECT_EQ(store.Rows()[2].Name, u"Müller");
    ASSERT_TRUE(store.Save());
    std::string expected = "x;entry;Ohne ID;;x;0;;;;\n" + kBook +
                           "11;entry;Kurz\n12;entry;Lang;1;12;0;;;;;mehr;felder\n";
    expected.insert(expected.find("5;dir"), "2;entry;Doppelt;0;2;0;;;;\n");
    for (size_t p; (p = expected.find('\r')) != std::string::npos;) expected.erase(p, 1);
    EXPECT_EQ(ReadBytes(File()), expected);
}

// A book an editor saved as "Unicode" (UTF-16 after its mark, either byte order) reads as the
// same book, and is written back in Windows-1252 with all its rows.
TEST_F(BookStore, ABookSavedAsUtf16ReadsAndIsKept) {
    std::string plain = kBook;
    for (size_t p; (p = plain.find('\r')) != std::string::npos;) plain.erase(p, 1);
    const std::string utf8 = platform::text::cp1252ToUtf8(kBook);
    for (bool big : {false, true}) {
        Write((big ? "\xFE\xFF" : "\xFF\xFE") + platform::text::utf8ToUtf16(utf8, big));
        errors.clear();
        Open();
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        ASSERT_EQ(store.Rows().size(), 5u);
        EXPECT_EQ(store.Rows()[1].Name, u"M\u00fcller");
        EXPECT_EQ(store.Rows()[2].Name, u"Au\u00dfendienst");
        ASSERT_TRUE(store.Save());
        EXPECT_EQ(ReadBytes(File()), plain);
    }
}

// A book as DOS and Windows tools leave it (lines ended twice over, a Ctrl-Z at the end, also
// right after the last row) reads as the same book, with no row of the mark and no carriage
// return or mark in a last field, and is written back without them.
TEST_F(BookStore, ABookFromDosReadsAsTheSameBook) {
    std::string plain = kBook;
    for (size_t p; (p = plain.find('\r')) != std::string::npos;) plain.erase(p, 1);
    std::string twice = kBook;
    for (size_t p = 0; (p = twice.find('\r', p)) != std::string::npos; p += 2) twice.insert(p, "\r");
    const std::string files[] = {twice, kBook + "\x1A", kBook.substr(0, kBook.size() - 2) + "\x1A"};
    for (const std::string& file : files) {
        SCOPED_TRACE(::testing::PrintToString(file));
        Write(file);
        errors.clear();
        Open();
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        ASSERT_EQ(store.Rows().size(), 5u);
        EXPECT_EQ(store.Rows()[4].NodeLink, QString());
        ASSERT_TRUE(store.Save());
        EXPECT_EQ(ReadBytes(File()), plain);
    }
}

// A book whose texts all have a form in Windows-1252 is written in it; one with a text that
// has none (a Polish name, an emoji) or whose form there would read back as UTF-8 in UTF-8, half a surrogate pair as the replacement
// character.
TEST_F(BookStore, TextsAreWrittenInWindows1252OrElseUtf8) {
    struct Case {
        QString name;
        std::string stored;
    } cases[] = {
        {QStringLiteral("Müller €"), "M\xfcller \x80"},
        // (in Windows-1252 "\xdf\x97", which reads as UTF-8)
        {QStringLiteral("Groß—Handel"), "Gro\xc3\x9f\xe2\x80\x94Handel"},
        {QStringLiteral("Łukasz Müller"), "\xc5\x81ukasz M\xc3\xbcller"},
        {QStringLiteral("Anna ") + QString::fromUcs4(U"\U0001F600"), "Anna \xf0\x9f\x98\x80"},
        {QStringLiteral("Ole ") + QChar(0xD83D) + QStringLiteral("x"), "Ole \xef\xbf\xbdx"},
    };
    for (const auto& c : cases) {
        Write("1;entry;Alt;0301;1;0;;;;\n");
        Open();
        store.RenameEntry(Node("1"), c.name);
        ASSERT_TRUE(store.Flush());
        EXPECT_EQ(ReadBytes(File()), "1;entry;" + c.stored + ";0301;1;0;;;;\n") << c.stored;
    }
}

// A change is written soon, by itself (the window's event loop runs), and to its row only.
TEST_F(BookStore, ChangesAreWrittenSoonAndOnlyToTheirRow) {
    Write(kBook);
    Open();
    store.RenameEntry(Node("7"), "Meier; Hans\nJun.");
    std::string expected = kBook;
    for (size_t p; (p = expected.find('\r')) != std::string::npos;) expected.erase(p, 1);
    const size_t at = expected.find("7;entry;Meier");
    expected.replace(at, expected.find('\n', at) - at, "7;entry;Meier, Hans Jun.;(089) 654321-78;5;0;;;01019;");
    EXPECT_TRUE(PumpUntil([&] { return ReadBytes(File()) == expected; })) << ReadBytes(File());

    store.AddEntry(900, "entry", "Neu", "0301", "0", "", "", "", Node("5"));
    EXPECT_EQ(store.Rows().back().Fields().join(';'), "11;entry;Neu;0301;5;0;;;;900");
    store.AddEntry(901, "dir", "Oben", "", "1", "", "", "", TBookStore::kNoNode);
    EXPECT_EQ(store.Rows().back().Parent, "12");  // top level: its own ID
    store.MoveEntry(Node("2"), 901);
    TBookEntry e;
    ASSERT_TRUE(store.GetEntryByNode(Node("2"), e));
    EXPECT_EQ(e.Parent, "12");
    e.Rufnummer = "(030) 999";
    store.UpdateEntry(Node("2"), e);
    ASSERT_TRUE(store.Flush());

    TBookStore again(File());
    again.Load();
    ASSERT_EQ(again.Rows().size(), 7u);
    EXPECT_EQ(again.Rows()[1].Rufnummer, "(030) 999");
    EXPECT_EQ(again.Rows()[1].Parent, "12");
}

// A book that is there but cannot be read (here a link to a file whose reads fail, which no
// right can mend, even root's) shows empty and is never replaced by what is added to it.
TEST_F(BookStore, ABookThatCannotBeReadIsNeverWrittenOver) {
    fs::create_symlink("/proc/self/mem", File());
    Open();
    EXPECT_TRUE(store.Rows().empty());
    store.AddEntry(900, "entry", "Neu", "0301", "0", "", "", "", TBookStore::kNoNode);
    EXPECT_FALSE(store.Flush());
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(fs::read_symlink(File()), "/proc/self/mem");
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.back().startsWith("BUCH.ADR kann nicht geschrieben werden: "));
}

// A book too large for the memory the program may use (here its reading throws as an
// allocation would) shows empty, is said so and is never replaced by what is added to it.
TEST_F(BookStore, ABookTooLargeToReadIsReportedAndNeverWrittenOver) {
    Write(kBook);
    FileMemoryHook = [] { throw std::bad_alloc(); };
    Open();
    FileMemoryHook = nullptr;
    EXPECT_TRUE(store.Rows().empty());
    EXPECT_EQ(store.IndexOfId("2"), -1);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "BUCH.ADR kann nicht gelesen werden, zu wenig Speicher: " +
                             QString::fromStdString(File().string()));
    store.AddEntry(900, "entry", "Neu", "0301", "0", "", "", "", TBookStore::kNoNode);
    EXPECT_FALSE(store.Flush());
    EXPECT_EQ(ReadBytes(File()), kBook);
}

// A write that fails (a full disk; here a folder in the book's place) loses no entry: the
// book reaches the file once it can be written, at the latest when the program ends.
TEST_F(BookStore, EntriesWhoseWriteFailedAreWrittenLater) {
    fs::create_directories(File() / "belegt");
    Open();
    store.AddEntry(900, "entry", "Neu", "0301", "0", "", "", "", TBookStore::kNoNode);
    EXPECT_FALSE(store.Flush());
    ASSERT_FALSE(errors.isEmpty());
    fs::remove_all(File());
    EXPECT_TRUE(store.Flush());
    TBookStore again(File());
    again.Load();
    ASSERT_EQ(again.Rows().size(), 1u);
    EXPECT_EQ(again.Rows()[0].Name, "Neu");
}

// A folder's new ID is carried to the rows below it and, at top level, to its own Parent,
// in one write; after a restart the rows still stand in their folders.  Of two rows that
// share an ID, only the first one's children follow it.
TEST_F(BookStore, AFoldersNewIdKeepsItsRows) {
    Write(kBook + "8;entry;Kind;;5;0;;;;\n5;entry;Doppelt;0;5;0;;;;\n");
    Open();
    auto parentOfRow = [](const TBookStore& s, const QString& name) {
        for (const auto& r : s.Rows())
            if (r.Name == name) return r.Parent;
        return QStringLiteral("?");
    };
    const int doppelt = store.IndexOfId("5") + 1;  // sorted after the first 5
    ASSERT_EQ(store.Rows()[size_t(doppelt)].Name, "Doppelt");
    ASSERT_TRUE(store.SetId(doppelt, "60"));
    EXPECT_EQ(parentOfRow(store, "Doppelt"), "60");  // still top level
    EXPECT_EQ(parentOfRow(store, "Kind"), "5");
    EXPECT_EQ(parentOfRow(store, "Meier"), "5");

    ASSERT_TRUE(store.SetId(store.IndexOfId("5"), "50"));
    ASSERT_TRUE(store.SetId(store.IndexOfId("1"), "40"));
    EXPECT_EQ(parentOfRow(store, "Firma"), "40");
    EXPECT_EQ(parentOfRow(store, "Müller"), "40");
    EXPECT_EQ(parentOfRow(store, "Außendienst"), "40");
    EXPECT_EQ(parentOfRow(store, "Meier"), "50");
    EXPECT_EQ(parentOfRow(store, "Kind"), "50");
    EXPECT_EQ(parentOfRow(store, "Schulz"), "10");
    EXPECT_FALSE(store.SetId(store.IndexOfId("40"), "10"));  // taken
    EXPECT_EQ(parentOfRow(store, "Firma"), "40");
    ASSERT_TRUE(store.Flush());

    TBookStore again(File());
    again.Load();
    std::map<QString, int> node;  // name -> node key; parent names by key
    std::map<int, QString> nameOf;
    std::map<QString, QString> parentName;
    again.BuildTree([&](int parent, const TBookEntry& row) {
        const int key = int(node.size()) + 1;
        node[row.Name] = key;
        nameOf[key] = row.Name;
        parentName[row.Name] = parent == TBookStore::kNoNode ? QString() : nameOf[parent];
        return key;
    });
    EXPECT_EQ(parentName["Müller"], "Firma");
    EXPECT_EQ(parentName["Außendienst"], "Firma");
    EXPECT_EQ(parentName["Meier"], "Außendienst");
    EXPECT_EQ(parentName["Kind"], "Außendienst");
    EXPECT_EQ(parentName["Firma"], "");
    EXPECT_EQ(parentName["Doppelt"], "");
}

TEST_F(BookStore, LookupsByNumberAndName) {
    Write(kBook);
    Open();
    struct Case {
        const char* number;
        const char* name;  // '' when nothing is found
        const char* ansage;
        const char* klingel;
    } cases[] = {
        {"0301234 56", "Müller", "C:\\AB\\firma.wav", ""},  // equal digits, folder's file
        {"123456", "Müller", "C:\\AB\\firma.wav", ""},      // suffix
        {"4930123456", "", "", ""},                         // longer than the row's number
        {"6", "", "", ""},                                  // fewer than two digits
        {"65432178", "Meier", "C:\\AB\\firma.wav", "ring.wav"},  // through two folders
        {"0401111", "Schulz", "", ""},                      // top level inherits nothing
        {"abc", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        TBookEntry e;
        e.Name = "vorher";
        store.LookupNameByNumber(QString::fromUtf8(c.number), e);
        const QString want = *c.name ? QString::fromUtf8(c.name) : QStringLiteral("vorher");
        EXPECT_EQ(e.Name, want) << c.number;
        if (*c.name) {
            EXPECT_EQ(e.Ansage, QString::fromUtf8(c.ansage)) << c.number;
            EXPECT_EQ(e.Klingel, QString::fromUtf8(c.klingel)) << c.number;
        }
    }
    store.LookupNameByNumber(QString(1000, u'9'), *std::make_unique<TBookEntry>());

    struct NameCase {
        const char* key;
        const char* found;
    } names[] = {{"meier", "Meier"}, {"MEIER", "Meier"}, {"m", ""}, {"Müller", "Müller"}, {"mÜller", ""}};
    for (const auto& c : names) {
        TBookEntry e;
        store.LookupByName(QString::fromUtf8(c.key), e);
        EXPECT_EQ(e.Name, QString::fromUtf8(c.found)) << c.key;
    }

    store.ContactsLookup = [](const QString& n, TBookEntry& e) {
        if (n != "0777") return false;
        e.Name = "Kontakt";
        return true;
    };
    TBookEntry e;
    store.LookupNameByNumber("0777", e);
    EXPECT_EQ(e.Name, "Kontakt");
}

TEST_F(BookStore, TreeAndDeletionSurviveBrokenParentChains) {
    // 20 and 21 are each other's parent, 30 names a missing parent, 31 hangs below 21.
    Write(kBook + "20;dir;A;;21;1;;;;\n21;dir;B;;20;1;;;;\n30;entry;Waise;1;99;0;;;;\n"
                  "31;entry;Kind;2;21;0;;;;\n");
    Open();
    ASSERT_EQ(order.size(), store.Rows().size());
    // Parents come before their children and every row has a node.
    std::map<QString, int> pos;
    for (size_t i = 0; i < order.size(); ++i) pos[order[i]] = int(i);
    EXPECT_LT(pos["1"], pos["2"]);
    EXPECT_LT(pos["5"], pos["7"]);
    EXPECT_EQ(parentOf[Node("30")], TBookStore::kNoNode);
    EXPECT_EQ(parentOf[Node("7")], Node("5"));
    EXPECT_EQ(parentOf[Node("10")], TBookStore::kNoNode);
    const bool oneOnTop = parentOf[Node("20")] == TBookStore::kNoNode ||
                          parentOf[Node("21")] == TBookStore::kNoNode;
    EXPECT_TRUE(oneOnTop);
    EXPECT_EQ(store.InheritedRing("31"), "");  // the loop ends the search

    store.DeleteEntry(Node("20"));  // the loop and what hangs below it
    QStringList ids;
    for (const auto& r : store.Rows()) ids << r.ID;
    EXPECT_EQ(ids, QStringList({"1", "2", "5", "7", "10", "30"}));
    store.DeleteEntry(Node("1"));  // a folder with everything below it
    ids.clear();
    for (const auto& r : store.Rows()) ids << r.ID;
    EXPECT_EQ(ids, QStringList({"10", "30"}));
    store.DeleteEntry(12345);  // no such node
    EXPECT_EQ(store.Rows().size(), 2u);
}

// A file that nests its folders as deep as it has rows: each row hangs below the next, so
// the first row needs every other one built before it.  The tree is built without running
// out of stack, and no folder hangs deeper than the tree's limit; the rows keep their
// parents.
TEST_F(BookStore, AChainOfFoldersAsDeepAsTheFileBuildsWithinTheLimit) {
    const int n = 50000;
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += std::to_string(i) + ";dir;F" + std::to_string(i) + ";;" +
                std::to_string(i == n ? i : i + 1) + ";1;;" + (i == n ? "ring.wav" : "") + ";;\n";
    Write(text);
    Open();
    ASSERT_EQ(order.size(), size_t(n));
    std::map<int, int> depth;  // parents come first
    for (const auto& [key, parent] : parentOf)
        depth[key] = parent == TBookStore::kNoNode ? 0 : depth.at(parent) + 1;
    int deepest = 0;
    for (const auto& [key, d] : depth) deepest = std::max(deepest, d);
    EXPECT_EQ(deepest, TBookStore::kMaxTreeDepth);
    const int below = n - TBookStore::kMaxTreeDepth;  // the deepest row that hangs below
    EXPECT_EQ(parentOf[Node(QString::number(below))], Node(QString::number(below + 1)));
    EXPECT_EQ(parentOf[Node(QString::number(below - 1))], TBookStore::kNoNode);
    EXPECT_EQ(store.Rows()[0].Parent, "2");
    EXPECT_EQ(store.InheritedRing("1"), "ring.wav");
}

TEST_F(BookStore, PicturesMoveDownAfterARemoval) {
    Write(kBook + "11;entry;Bild kaputt;;11;abc;;;;\n");
    Open();
    store.PictureRemoved(1);
    QStringList pics;
    for (const auto& r : store.Rows()) pics << r.Bild;
    EXPECT_EQ(pics, QStringList({"0", "0", "0", "0", "2", "abc"}));
}

// A write that fails is reported once, on the window's thread, and keeps the file; the next
// write that can be made brings the change.
TEST_F(BookStore, FailedWriteKeepsTheFileAndReports) {
    Write(kBook);
    Open();
    // The folder takes no new file.
    platform::fs::injectFault(platform::fs::FsOp::Open, platform::fs::kErrorAccessDenied, -1, "BUCH.ADR~save-");
    store.RenameEntry(Node("2"), "Anders");
    ASSERT_TRUE(PumpUntil([&] { return !errors.isEmpty(); }));
    EXPECT_TRUE(errors.last().startsWith("BUCH.ADR kann nicht geschrieben werden"));
    EXPECT_FALSE(store.Flush());
    Pump(50);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_NE(ReadBytes(File()).find("M\xfcller"), std::string::npos);
    platform::fs::clearFaults();
    EXPECT_TRUE(store.Save());
    EXPECT_NE(ReadBytes(File()).find("2;entry;Anders;"), std::string::npos);

    TBookStore missing(dir.path() / "nichts" / "BUCH.ADR");
    missing.Load();
    EXPECT_TRUE(missing.Rows().empty());
    EXPECT_EQ(missing.NextID(), 0);
}

// IDs equal as numbers are one ID: "040" is refused beside "40", as "+7" beside "7"; a start
// after the refusals finds no duplicate.
TEST_F(BookStore, IdsEqualAsNumbersAreOneId) {
    Write(kBook);
    Open();
    const int schulz = store.IndexOfId("10");
    struct Case {
        const char* id;
        bool accepted;
    } cases[] = {{"05", false}, {"007", false}, {"+7", false}, {"0010", true}, {"011", true},
                 {"11", true}, {"zwölf", false}, {"0", false}, {"-3", false},
                 {"9223372036854775808", false}};
    for (const auto& c : cases) {
        const bool set = store.SetId(schulz, QString::fromUtf8(c.id));
        EXPECT_EQ(set, c.accepted) << c.id;
        if (set) {
            EXPECT_EQ(store.Rows()[size_t(schulz)].ID, QString::fromUtf8(c.id));
        }
    }
    ASSERT_TRUE(store.Flush());
    TBookStore again(File());
    const QStringList reports = LoadReports(again);
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
    EXPECT_EQ(again.Rows().back().ID, "11");
}

// A book may hold the largest ID there is: new rows then take the lowest free IDs, never
// one past it (negative, and the same again after a restart); the book reads back whole.
TEST_F(BookStore, NewIdsStayPositiveAndUniqueAfterTheLargest) {
    Write("1;dir;Firma;;1;1;;;;\n"
          "3;entry;Meier;0301;1;0;;;;\n"
          "9223372036854775807;entry;Zoe;0891;1;0;;;;\n");
    Open();
    EXPECT_TRUE(errors.isEmpty());
    for (const char* name : {"Neu A", "Neu B"})
        store.AddEntry(int(200 + store.Rows().size()), "entry", name, "", "0", "", "", "",
                       Node("1"));
    ASSERT_EQ(store.Rows().size(), 5u);
    EXPECT_EQ(store.Rows()[3].ID, "2");
    EXPECT_EQ(store.Rows()[4].ID, "4");
    EXPECT_EQ(store.Rows()[4].Parent, "1");
    ASSERT_TRUE(store.Flush());
    TBookStore again(File());
    const QStringList reports = LoadReports(again);
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
    QStringList ids;
    for (const TBookEntry& e : again.Rows()) ids << e.ID;
    EXPECT_EQ(ids, QStringList({"1", "2", "3", "4", "9223372036854775807"}));
}

// The lookups' indexes change with the rows: after additions, new numbers, IDs and deletions
// of folders (one holding another), the live store finds what the book read anew finds.
TEST_F(BookStore, LookupsFollowEveryChange) {
    std::string book;
    for (int i = 1; i <= 300; ++i) {
        const int parent = i <= 10 ? i : 1 + i % 10;
        book += std::to_string(i) + (i <= 10 ? ";dir;Ordner " : ";entry;Person ") + std::to_string(i) +
                ";" + (i <= 10 ? "" : "(030) " + std::to_string(100000 + i * 7)) + ";" +
                std::to_string(parent) + ";0;;;;\n";
    }
    book += "301;dir;Unter;;3;1;;;;\n302;entry;Tief;0301234;301;0;;;;\n";
    Write(book);
    Open();
    for (int i = 0; i < 20; ++i)
        store.AddEntry(1000 + i, "entry", QStringLiteral("Neu %1").arg(i),
                       QStringLiteral("(040) %1").arg(200000 + i * 13), "0", "", "", "", Node("5"));
    for (int id = 20; id <= 60; id += 4) {
        TBookEntry e;
        ASSERT_TRUE(store.GetEntryByNode(Node(QString::number(id)), e));
        e.Rufnummer = QStringLiteral("(089) %1").arg(300000 + id);
        store.UpdateEntry(Node(QString::number(id)), e);
    }
    ASSERT_TRUE(store.SetId(store.IndexOfId("41"), "4100"));
    store.MoveEntry(Node("15"), Node("3"));
    store.DeleteEntry(Node("3"));  // with 301 below it and 302 below that, and 15 moved there
    store.DeleteEntry(Node("77"));
    // A folder's new ID: the rows below it, and one added there since, go with it.
    ASSERT_TRUE(store.SetId(store.IndexOfId("9"), "900"));
    store.AddEntry(2000, "entry", "Neu in 900", "", "0", "", "", "", Node("900"));
    store.DeleteEntry(Node("900"));
    ASSERT_TRUE(store.Flush());
    for (const char* gone : {"302", "12", "15", "18", "900"})  // 12 below folder 3, 18 below 9
        EXPECT_EQ(store.IndexOfId(QString::fromLatin1(gone)), -1) << gone;
    EXPECT_FALSE(store.Rows().back().Name.startsWith("Neu in"));

    TBookStore again(File());
    again.Load();
    ASSERT_EQ(again.Rows().size(), store.Rows().size());
    for (const TBookEntry& r : again.Rows()) {
        EXPECT_EQ(store.Rows()[size_t(store.IndexOfId(r.ID))].Name, r.Name) << r.ID.toStdString();
        if (r.Rufnummer.isEmpty()) continue;
        TBookEntry live, read;
        store.LookupNameByNumber(r.Rufnummer, live);
        again.LookupNameByNumber(r.Rufnummer, read);
        EXPECT_EQ(live.Name, read.Name) << r.Rufnummer.toStdString();
        EXPECT_EQ(live.Name, r.Name) << r.Rufnummer.toStdString();
    }
    for (const char* gone : {"0301234", "(030) 100084", "(030) 100539"}) {  // 302, 12, 77
        TBookEntry e;
        store.LookupNameByNumber(QString::fromLatin1(gone), e);
        EXPECT_TRUE(e.Name.isEmpty()) << gone;
    }
}

// One write at a time, each from the rows as they stood between two changes: changes made
// while a write is under way go into the next write, whole, and the last write brings the
// last change.
int g_writing = 0, g_mostWriting = 0, g_writes = 0;
std::string g_firstWritten;
fs::path g_watched;

// Holds the writer's thread where it is, the first time it comes there, until released.
struct THold {
    std::atomic<bool> reached{false}, released{false};
    void Here() {
        if (reached.exchange(true)) return;
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};
THold g_firstWrite;

void WatchWrites(platform::fs::WriteStep step) {
    if (step == platform::fs::WriteStep::Create) {
        g_mostWriting = std::max(g_mostWriting, ++g_writing);
        if (g_writes++ == 0) g_firstWrite.Here();
    }
    if (step == platform::fs::WriteStep::Rename) {
        if (g_writes == 1) g_firstWritten = Bytes(g_watched);
        --g_writing;
    }
}

TEST_F(BookStore, WritesBehindTheWindowNeverMixTwoStates) {
    Write(kBook);
    Open();
    g_watched = File();
    platform::fs::writeStepHook = WatchWrites;
    store.RenameEntry(Node("2"), "Erster");
    ASSERT_TRUE(PumpUntil([] { return g_firstWrite.reached.load(); }));
    // While the first write waits, the rows go on changing.
    store.RenameEntry(Node("10"), "Zweiter");
    Pump(20);
    TBookEntry e;
    ASSERT_TRUE(store.GetEntryByNode(Node("7"), e));
    e.Rufnummer = "(089) 111";
    store.UpdateEntry(Node("7"), e);
    store.DeleteEntry(Node("5"));
    g_firstWrite.released = true;
    ASSERT_TRUE(store.Flush());
    platform::fs::writeStepHook = nullptr;

    std::string first = kBook;
    for (size_t p; (p = first.find('\r')) != std::string::npos;) first.erase(p, 1);
    first.replace(first.find("M\xfcller"), 6, "Erster");
    EXPECT_EQ(g_firstWritten, first);
    EXPECT_EQ(ReadBytes(File()),
              "1;dir;Firma;;1;1;C:\\AB\\firma.wav;;;\n2;entry;Erster;(030) 123456;1;0;;;;\n"
              "10;entry;Zweiter;0401111;10;3;;;;\n");
    EXPECT_EQ(g_mostWriting, 1);
    EXPECT_GE(g_writes, 2);
    EXPECT_LE(g_writes, 3);  // the changes made during the first write come together
}

std::vector<std::string> g_versions;
THold g_firstPart;

void KeepVersions(platform::fs::WriteStep step) {
    if (step == platform::fs::WriteStep::Rename) g_versions.push_back(Bytes(g_watched));
}

// A large book's text is made a part at a time, and the window may change rows between two
// parts: the text is then begun anew, so that every version written is one the rows had.
// Here the first row changes, the text is begun, and the first and the last row change
// while it waits after its first part.
TEST_F(BookStore, ALargeBooksTextIsOfOneStateWhileRowsChange) {
    std::string book;
    for (int i = 1; i <= 20000; ++i)
        book += std::to_string(i) + ";entry;Stand 0;0301;" + std::to_string(i) + ";0;;;;\n";
    Write(book);
    Open();
    g_watched = File();
    platform::fs::writeStepHook = KeepVersions;
    BookTextPartHook = [] { g_firstPart.Here(); };
    store.RenameEntry(Node("1"), "Stand 1");
    ASSERT_TRUE(PumpUntil([] { return g_firstPart.reached.load(); }));
    store.RenameEntry(Node("1"), "Stand 2");
    store.RenameEntry(Node("20000"), "Stand 2");
    g_firstPart.released = true;
    ASSERT_TRUE(store.Flush());
    platform::fs::writeStepHook = nullptr;
    BookTextPartHook = nullptr;
    auto stand = [](const std::string& text, std::size_t at) {
        const std::size_t name = text.find(";Stand ", at) + 7;
        return text.substr(name, text.find(';', name) - name);
    };
    ASSERT_FALSE(g_versions.empty());
    for (const std::string& v : g_versions) {
        ASSERT_EQ(std::count(v.begin(), v.end(), '\n'), 20000);
        EXPECT_EQ(stand(v, 0) + " " + stand(v, v.rfind("\n20000;")), "2 2");
    }
}

// A book too large for the memory the program may use: making its text for a write fails
// (here the first part's end throws as an allocation would), which is a failed write that
// is reported and keeps the file, not the end of the program; once there is memory again
// the change is written.
TEST_F(BookStore, ABookTooLargeToWriteIsAFailedWrite) {
    std::string book;
    for (int i = 1; i <= 5000; ++i)
        book += std::to_string(i) + ";entry;Name " + std::to_string(i) + ";0301;" +
                std::to_string(i) + ";0;;;;\n";
    Write(book);
    Open();
    BookTextPartHook = [] { throw std::bad_alloc(); };
    store.RenameEntry(Node("1"), "Anders");
    EXPECT_FALSE(store.Flush());
    BookTextPartHook = nullptr;
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.last().startsWith("BUCH.ADR kann nicht geschrieben werden"));
    EXPECT_EQ(ReadBytes(File()), book);
    EXPECT_TRUE(store.Save());
    EXPECT_NE(ReadBytes(File()).find("1;entry;Anders;"), std::string::npos);
}

}  // namespace
}  // namespace kalvex::test
