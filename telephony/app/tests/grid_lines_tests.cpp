// The list grids' line files, their writing through a temporary file, and column sorting.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include <algorithm>

#include "app_test_support.h"
#include "platform/fs/replace_file.h"
#include "platform/testing/file_marks.h"
#include "telephony/app/book_store.h"
#include "telephony/app/grid_lines.h"

namespace kalvex::test {
namespace {

namespace fs = std::filesystem;

// The steps of one write, and the one at which a write dies.
int g_steps = 0;
int g_killAt = 0;
platform::fs::WriteStep g_stepAt[16];

void CountStep(platform::fs::WriteStep step) {
    if (g_steps < int(std::size(g_stepAt))) g_stepAt[g_steps] = step;
    ++g_steps;
}

void KillAtStep(platform::fs::WriteStep) {
    if (++g_steps == g_killAt) ::raise(SIGKILL);
}

// A write killed after each of its steps in turn: the file holds the old contents or the
// new, whole (the new from its rename on), and what the write left beside it goes at the next
// start of the book.
TEST(FileReplacing, AKillAfterAnyStepLeavesTheOldOrTheNewFileWhole) {
    audio_testing::TempDir dir;
    const fs::path file = dir.path() / "BUCH.ADR";
    const std::string before = "1;entry;Alt;0301;1;0;;;;\n";
    std::string after;
    for (int i = 1; i <= 5000; ++i)
        after += std::to_string(i) + ";entry;Neu " + std::to_string(i) + ";0301;" + std::to_string(i) + ";0;;;;\n";
    ASSERT_TRUE(WriteFileReplacing(file, before));
    g_steps = 0;
    platform::fs::writeStepHook = CountStep;
    ASSERT_TRUE(WriteFileReplacing(file, after));
    platform::fs::writeStepHook = nullptr;
    const int steps = g_steps;
    ASSERT_GE(steps, 5);  // made, written, synced, renamed, the folder synced
    ASSERT_LE(steps, int(std::size(g_stepAt)));
    for (int k = 1; k <= steps; ++k) {
        ASSERT_TRUE(WriteFileReplacing(file, before));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_steps = 0;
            g_killAt = k;
            platform::fs::writeStepHook = KillAtStep;
            WriteFileReplacing(file, after);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << k;
        const bool renamed = std::find(g_stepAt, g_stepAt + k, platform::fs::WriteStep::Rename) != g_stepAt + k;
        const std::string now = Bytes(file);
        EXPECT_EQ(now.size(), renamed ? after.size() : before.size()) << k;
        EXPECT_TRUE(now == (renamed ? after : before)) << k;
        // The next start of the book reads the file as it stands and leaves nothing beside it.
        TBookStore store(file);
        store.Load();
        EXPECT_EQ(store.Rows().size(), renamed ? 5000u : 1u) << k;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << k;
    }
}

// A book the user gave an ACL entry and an attribute of their own keeps both.
TEST(FileReplacing, KeepsTheAclAndAttributesOfTheFileItReplaces) {
    platform::testing::MarkedFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const fs::path file = folder.path / "BUCH.ADR";
    ASSERT_TRUE(WriteFileReplacing(file, "a\n"));
    if (const std::string why = platform::testing::markFile(file); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(WriteFileReplacing(file, "b\n"));
    EXPECT_TRUE(platform::testing::keepsMarks(file));
    EXPECT_EQ(Bytes(file), "b\n");
}

// A file the user gave other rights keeps them; a new one gets the usual ones.
TEST(FileReplacing, KeepsTheRightsOfTheFileItReplaces) {
    audio_testing::TempDir dir;
    const fs::path file = dir.path() / "Anrufe.log";
    ASSERT_TRUE(WriteFileReplacing(file, "a\n"));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(WriteFileReplacing(file, "b\n"));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Bytes(file), "b\n");
}

// A file kept elsewhere behind a symbolic link (a book shared with another computer) is
// written where the link leads: the link stays, and the file it names gets the contents.
TEST(FileReplacing, WritesThroughASymbolicLink) {
    audio_testing::TempDir dir;
    fs::create_directories(dir.path() / "data");
    fs::create_directories(dir.path() / "shared");
    const fs::path absolute = dir.path() / "data" / "BUCH.ADR";
    const fs::path relative = dir.path() / "data" / "Anrufe.log";
    const fs::path dangling = dir.path() / "data" / "images.res";
    std::ofstream(dir.path() / "shared" / "book") << "alt\n";
    fs::create_symlink(dir.path() / "shared" / "book", absolute);
    std::ofstream(dir.path() / "shared" / "log") << "alt\n";
    fs::create_symlink("../shared/log", relative);
    fs::create_symlink(dir.path() / "shared" / "pictures", dangling);
    for (const auto& [link, target] : {std::pair{absolute, dir.path() / "shared" / "book"},
                                       std::pair{relative, dir.path() / "shared" / "log"},
                                       std::pair{dangling, dir.path() / "shared" / "pictures"}}) {
        ASSERT_TRUE(WriteFileReplacing(link, "neu\n")) << link;
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(Bytes(target), "neu\n") << link;
    }
    // A link that leads back to itself names no file: the write fails and makes nothing.
    const fs::path loop = dir.path() / "data" / "Kreis";
    fs::create_symlink("Kreis", loop);
    EXPECT_FALSE(WriteFileReplacing(loop, "neu\n"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "data"), fs::directory_iterator()), 4);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "shared"), fs::directory_iterator()), 3);
}

TEST(GridLines, SortsByKindWithForeignTextsFirst) {
    struct Case {
        int kind;
        bool ascending;
        QStringList in, out;
    } cases[] = {
        {gsText, true, {"b", "B", "a"}, {"B", "a", "b"}},
        {gsText, true, {"10", "9"}, {"10", "9"}},
        {gsText, true, {"ab", "a", ""}, {"", "a", "ab"}},
        {gsInteger, true, {"10", "9", "x", "-1", ""}, {"x", "", "-1", "9", "10"}},
        {gsInteger, false, {"10", "9", "x"}, {"10", "9", "x"}},
        {gsDate, true,
         {"14.03.1999 10:15:02", "kaputt", "01.01.2026", "14.03.1999 09:00:00"},
         {"kaputt", "14.03.1999 09:00:00", "14.03.1999 10:15:02", "01.01.2026"}},
        {gsDate, true, {"01.01.99", "31.12.1999"}, {"31.12.1999", "01.01.99"}},  // this century
    };
    for (const auto& c : cases) {
        std::vector<QStringList> rows;
        for (const QString& t : c.in) rows.push_back({QStringLiteral("caption"), t});
        SortGridRows(rows, 1, c.kind, c.ascending);
        QStringList got;
        for (const auto& r : rows) got << r[1];
        EXPECT_EQ(got, c.out) << c.in.join(',').toStdString();
    }
    std::vector<QStringList> ragged = {{"a"}, {"b", "2"}, {"c", "1"}};
    SortGridRows(ragged, 5, gsInteger, true);  // a column no row has: order kept
    EXPECT_EQ(ragged[0][0], "a");
}

// A folder or a pipe where a line file belongs reads as no file: no crash, no wait for a
// writer, and the rest of a plain file is read whole.
TEST(GridLines, ReadsOnlyPlainFiles) {
    audio_testing::TempDir dir;
    const fs::path folder = dir.path() / "BUCH.ADR";
    const fs::path pipe = dir.path() / "Anrufe.log";
    const fs::path plain = dir.path() / "plain";
    fs::create_directory(folder);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    {
        std::ofstream out(plain, std::ios::binary);
        out << "1;entry;M\xFC""ller\n" << std::string(200000, 'x');
    }
    for (const fs::path& p : {folder, pipe, dir.path() / "missing"}) {
        bool exists = true;
        EXPECT_TRUE(ReadGridText(p, &exists).isEmpty()) << p;
        EXPECT_FALSE(exists) << p;
    }
    bool exists = false;
    const QString text = ReadGridText(plain, &exists);
    EXPECT_TRUE(exists);
    EXPECT_EQ(text.size(), 15 + 200000);
    EXPECT_TRUE(text.startsWith(QStringLiteral("1;entry;M\u00FCller\n")));

    TBookStore book(folder);
    book.Load();
    EXPECT_TRUE(book.Rows().empty());
}

// A UTF-8 file cut inside its last character (a copy broken off) is still read as UTF-8:
// not every name of the book turns into Windows-1252 pairs ("M\u00C3\u00BCller") for it.
TEST(GridLines, AUtf8FileCutInsideACharacterStaysUtf8) {
    struct Case {
        std::string bytes;
        QString text;
    } cases[] = {
        {"1;M\xC3\xBCller\n2;J\xC3", QStringLiteral("1;M\u00FCller\n2;J\uFFFD")},
        {"1;M\xC3\xBCller\n2;\xE2\x82", QStringLiteral("1;M\u00FCller\n2;\uFFFD")},
        {"1;M\xC3\xBCller\n2;\xF0\x9F\x98", QStringLiteral("1;M\u00FCller\n2;\uFFFD")},
        // Whole UTF-8, and Windows-1252 (cut or not), read as before.
        {"1;M\xC3\xBCller\n", QStringLiteral("1;M\u00FCller\n")},
        {"1;M\xFCller\n2;J\xC3", QStringLiteral("1;M\u00FCller\n2;J\u00C3")},
        {"1;M\xFCller\n", QStringLiteral("1;M\u00FCller\n")},
        {"1;\xC3\xBC\xBC", QStringLiteral("1;\u00C3\u00BC\u00BC")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeGridText(c.bytes), c.text) << c.bytes;
}

TEST(GridLines, FitsRowsToTheirFieldCount) {
    struct Case {
        QStringList in;
        int count;
        QStringList out;
        bool changed;
    } cases[] = {
        {{"a", "b", "c"}, 3, {"a", "b", "c"}, false},
        {{"a"}, 3, {"a", "", ""}, true},
        {{"a", "b", "c", "d"}, 2, {"a", "b,c,d"}, true},
    };
    for (auto c : cases) {
        EXPECT_EQ(FitFields(c.in, c.count), c.changed);
        EXPECT_EQ(c.in, c.out);
    }
    EXPECT_EQ(StorableField("a;b\r\nc"), "a,b  c");
}

}  // namespace
}  // namespace kalvex::test
