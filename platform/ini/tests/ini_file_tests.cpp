#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/fs/replace_file.h"
#include "platform/ini/ini_file.h"
#include "platform/testing/file_marks.h"
#include "platform/ini/tests/replacements.h"

namespace fs = std::filesystem;
using platform::ini::IniFile;
using platform::ini::testing::ReplacementsDuring;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "initest.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = dir_ / "Kalvex.ini";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void put(const std::string& bytes) {
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    std::string bytes() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
    fs::path path_;
};

TEST_F(IniFileTest, FindsSectionsAndKeysWithoutCaseAndTakesTheFirst) {
    put("[MainWindow]\r\nLeft = 10 \r\nleft=99\r\n[mainwindow]\r\nTop=5\r\n");
    IniFile ini(path_);
    EXPECT_EQ(ini.readString("MAINWINDOW", "LEFT", "x"), "10");
    EXPECT_EQ(ini.readString("MainWindow", "Top", "none"), "none");  // only the first section counts
    EXPECT_EQ(ini.readSections(), (std::vector<std::string>{"MainWindow"}));
    EXPECT_EQ(ini.readSection("mainWindow"), (std::vector<std::string>{"Left"}));
}

TEST_F(IniFileTest, ValuesKeepBlanksAndBackslashesAndLoseQuotePairs) {
    put("[Sound]\nRing File = C:\\Programme\\Kalvex\\ring tone.wav\nQ=\"  quoted  \"\n"
        "S='x'\nHalf=\"open\n;Commented=1\nno equals sign\n");
    IniFile ini(path_);
    EXPECT_EQ(ini.readString("Sound", "Ring File", ""), "C:\\Programme\\Kalvex\\ring tone.wav");
    EXPECT_EQ(ini.readString("Sound", "Q", ""), "  quoted  ");
    EXPECT_EQ(ini.readString("Sound", "S", ""), "x");
    EXPECT_EQ(ini.readString("Sound", "Half", ""), "\"open");
    EXPECT_FALSE(ini.valueExists("Sound", ";Commented"));
    EXPECT_FALSE(ini.valueExists("Sound", "no equals sign"));
}

TEST_F(IniFileTest, MissingOrUnreadableFileReadsAsEmpty) {
    IniFile missing(dir_ / "nothere.ini");
    EXPECT_EQ(missing.readString("A", "B", "def"), "def");
    EXPECT_EQ(missing.readInteger("A", "B", 42), 42);
    EXPECT_FALSE(missing.sectionExists("A"));
    fs::create_directory(dir_ / "adir.ini");
    IniFile directory(dir_ / "adir.ini");
    EXPECT_EQ(directory.readString("A", "B", "def"), "def");
}

// What stands under the name but cannot be read gives the defaults at once and is never
// written over: a write would replace all it holds with the one key.
TEST_F(IniFileTest, WhatCannotBeReadGivesDefaultsAndIsNeverWrittenOver) {
    const struct {
        const char* what;
        std::function<bool(const fs::path&)> make;  // false: cannot be made here
    } cases[] = {
        {"pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"endless device",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); return true; }},
        {"file without read permission",
         [](const fs::path& p) {
             std::ofstream(p) << "[A]\nx=1\n[B]\ny=2\n";
             ::chmod(p.c_str(), 0200);
             return ::access(p.c_str(), R_OK) != 0;  // root reads it anyway
         }},
    };
    for (const auto& c : cases) {
        const fs::path file = dir_ / (std::string(c.what) + ".ini");
        if (!c.make(file)) continue;
        struct stat before {};
        ASSERT_EQ(::lstat(file.c_str(), &before), 0) << c.what;
        IniFile ini(file);
        EXPECT_EQ(ini.readString("A", "x", "def"), "def") << c.what;
        EXPECT_FALSE(ini.writeString("New", "k", "v")) << c.what;
        {
            IniFile::Update update(ini);
            ini.writeString("New", "k", "v");
            EXPECT_FALSE(update.commit()) << c.what;
        }
        struct stat after {};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0) << c.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ((after.st_mode & S_IFMT), (before.st_mode & S_IFMT)) << c.what;
        EXPECT_EQ(after.st_size, before.st_size) << c.what;
    }
}

TEST_F(IniFileTest, WritingKeepsEveryOtherLineAndItsOrder) {
    put("; settings\r\n[Devices]\r\nApi=1\r\nController = 1\r\n\r\n[Optionen]\r\nMSN=123\r\n");
    IniFile ini(path_);
    ASSERT_TRUE(ini.writeString("devices", "api", "2"));        // existing key, its spelling kept
    ASSERT_TRUE(ini.writeString("Devices", "Line", "3"));       // new key after the last one
    ASSERT_TRUE(ini.writeString("Sound", "Ring", "a b\\c"));    // new section at the end
    EXPECT_EQ(bytes(),
              "; settings\n[Devices]\nApi=2\nController = 1\nLine=3\n\n[Optionen]\nMSN=123\n"
              "[Sound]\nRing=a b\\c\n");
    IniFile again(path_);
    EXPECT_EQ(again.readString("Sound", "Ring", ""), "a b\\c");
}

// The writes of an Update: read back at once, on the disk once at its end, in the very
// bytes that writing them one by one gives.
TEST_F(IniFileTest, AnUpdateWritesTheFileOnceWithAllItsWrites) {
    const std::string before = "; settings\n[Devices]\nApi=1\n\n[Old]\nx=1\n[Optionen]\nMSN=123\n";
    auto writeAll = [](IniFile& ini) {
        EXPECT_TRUE(ini.writeString("devices", "api", "2"));
        EXPECT_TRUE(ini.writeInteger("Devices", "Line", 3));
        EXPECT_TRUE(ini.writeBool("Sound", "Aus", true));
        EXPECT_TRUE(ini.writeString("Sound", "Ring", "ä b\\c"));
        EXPECT_TRUE(ini.deleteKey("Optionen", "MSN"));
        EXPECT_TRUE(ini.eraseSection("Old"));
        EXPECT_FALSE(ini.writeString("Sound", "k=1", "v"));  // refused as ever
    };
    put(before);
    IniFile oneByOne(path_);
    EXPECT_EQ(ReplacementsDuring(path_, [&] { writeAll(oneByOne); }), 6);
    const std::string expected = bytes();

    put(before);
    IniFile ini(path_);
    const int written = ReplacementsDuring(path_, [&] {
        IniFile::Update update(ini);
        {
            IniFile::Update inner(ini);  // only the outermost one writes
            writeAll(ini);
        }
        EXPECT_EQ(ini.readString("Sound", "Ring", ""), "ä b\\c");
        EXPECT_FALSE(ini.valueExists("Optionen", "MSN"));
        EXPECT_EQ(bytes(), before) << "nothing on the disk before the end";
        EXPECT_TRUE(update.commit());
    });
    EXPECT_EQ(written, 1);
    EXPECT_EQ(bytes(), expected);
    EXPECT_EQ(IniFile(path_).readInteger("Devices", "Line", 0), 3);
    // An Update that changes nothing writes nothing: values written as they stand neither.
    EXPECT_EQ(ReplacementsDuring(path_, [&] {
        IniFile::Update same(ini);
        EXPECT_TRUE(ini.writeString("Devices", "Line", "3"));
        EXPECT_TRUE(ini.deleteKey("Devices", "Gone"));
    }), 0);
}

// An Update whose file cannot be written says so at its end, and what it held is dropped:
// the reads give what the file holds.
TEST_F(IniFileTest, AnUpdateThatCannotBeWrittenReportsItAndKeepsTheFile) {
    put("x");
    IniFile blocked(path_ / "child.ini");  // parent is a regular file
    IniFile::Update update(blocked);
    EXPECT_TRUE(blocked.writeString("A", "b", "c"));
    EXPECT_EQ(blocked.readString("A", "b", ""), "c");
    EXPECT_FALSE(update.commit());
    EXPECT_EQ(blocked.readString("A", "b", "gone"), "gone");
    EXPECT_FALSE(blocked.writeString("A", "b", "c"));  // outside the Update: at once, and fails
}

TEST_F(IniFileTest, DeletesKeysAndSections) {
    put("[A]\nx=1\ny=2\n[B]\nz=3\n[C]\nw=4\n");
    IniFile ini(path_);
    ASSERT_TRUE(ini.deleteKey("a", "X"));
    ASSERT_TRUE(ini.eraseSection("b"));
    ASSERT_TRUE(ini.deleteKey("nope", "x"));
    EXPECT_EQ(bytes(), "[A]\ny=2\n[C]\nw=4\n");
}

TEST_F(IniFileTest, ReadsWindows1252AndUtf8AndWritesWindows1252WhenItFits) {
    put("[Buch]\nOrt=M\xFCnchen\n");
    IniFile ini(path_);
    EXPECT_EQ(ini.readString("Buch", "Ort", ""), "M\u00FCnchen");
    ASSERT_TRUE(ini.writeString("Buch", "Stra\u00DFe", "Gr\u00FCn \u20AC"));
    EXPECT_EQ(bytes(), "[Buch]\nOrt=M\xFCnchen\nStra\xDF" "e=Gr\xFCn \x80\n");

    put("[Buch]\nOrt=M\xC3\xBCnchen\n");
    EXPECT_EQ(ini.readString("Buch", "Ort", ""), "M\u00FCnchen");
    // A character Windows-1252 lacks: the whole file is written as UTF-8 and reads back.
    ASSERT_TRUE(ini.writeString("Buch", "Name", "\u4E2D"));
    EXPECT_EQ(bytes(), "[Buch]\nOrt=M\xC3\xBCnchen\nName=\xE4\xB8\xAD\n");
    EXPECT_EQ(IniFile(path_).readString("Buch", "Name", ""), "\u4E2D");
}

// "Unicode" files as Windows writes them: UTF-16 after a byte-order mark, read and written back
// in their own byte order; one whose UTF-16 is broken gives defaults and is never written over.
TEST_F(IniFileTest, ReadsUtf16AndWritesItBackAsItWas) {
    const auto utf16 = [](std::u16string_view text, bool big) {
        std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t u : text) {
            const char hi = char(u >> 8), lo = char(u & 0xFF);
            out += big ? hi : lo;
            out += big ? lo : hi;
        }
        return out;
    };
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        put(utf16(u"[Buch]\r\nOrt=M\u00FCnchen \U0001F4DE\r\n; Kommentar\r\n", big));
        IniFile ini(path_);
        EXPECT_EQ(ini.readString("Buch", "Ort", ""), "M\u00FCnchen \U0001F4DE");
        ASSERT_TRUE(ini.writeString("Buch", "Name", "\u4E2D"));
        ASSERT_TRUE(ini.writeString("Neu", "k", "1"));
        EXPECT_EQ(bytes(), utf16(u"[Buch]\nOrt=M\u00FCnchen \U0001F4DE\n; Kommentar\nName=\u4E2D\n"
                                 u"[Neu]\nk=1\n",
                                 big));
        EXPECT_EQ(IniFile(path_).readString("Buch", "Ort", ""), "M\u00FCnchen \U0001F4DE");
    }
    const std::string broken[] = {
        utf16(u"[A]\nx=1\n", false) + "z",             // an odd number of bytes
        utf16(u"[A]\nx=\xD800\n", false),              // a surrogate without its pair
        utf16(u"[A]\nx=1", true) + "\xDB\xFF",          // a pair cut at the end
    };
    for (const std::string& file : broken) {
        put(file);
        IniFile ini(path_);
        EXPECT_EQ(ini.readString("A", "x", "def"), "def");
        EXPECT_FALSE(ini.writeString("A", "x", "2"));
        EXPECT_EQ(bytes(), file);
    }
}

// Files from DOS end in a Ctrl-Z, also after a last line without its line break, and "copy"
// appends one byte of it to UTF-16 text: the mark is no part of the last value, and a write
// keeps every key.
TEST_F(IniFileTest, ACtrlZThatEndsTheFileIsNoPartOfIt) {
    const auto utf16le = [](std::string_view ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    const std::string files[] = {
        "[Kalvex]\r\nMSN=1234\r\nPIN=42\x1A",
        "[Kalvex]\r\nMSN=1234\r\nPIN=42\r\n\x1A",
        "[Kalvex]\r\nMSN=1234\r\nPIN=42\r\n\x1A\x1A",
        utf16le("[Kalvex]\r\nMSN=1234\r\nPIN=42\r\n") + "\x1A",
        utf16le("[Kalvex]\r\nMSN=1234\r\nPIN=42\x1A"),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(::testing::PrintToString(file));
        put(file);
        IniFile ini(path_);
        EXPECT_EQ(ini.readInteger("Kalvex", "PIN", 0), 42);
        ASSERT_TRUE(ini.writeString("Kalvex", "Neu", "1"));
        IniFile back(path_);
        EXPECT_EQ(back.readSectionValues("Kalvex"),
                  (std::vector<std::pair<std::string, std::string>>{{"MSN", "1234"}, {"PIN", "42"}, {"Neu", "1"}}));
    }
    // A Ctrl-Z inside the text stays where it is.
    put("[a]\nk=x\x1Ay\n");
    EXPECT_EQ(IniFile(path_).readString("a", "k", ""), "x\x1Ay");
}

// Text whose Windows-1252 bytes would read back as something else is written as UTF-8, and
// the carriage returns that end a line are not part of it: a write never changes the other
// keys of the file.
TEST_F(IniFileTest, WritingNeverChangesTextThatWouldReadBackOtherwise) {
    struct Case {
        const char* name;
        std::string file;
        std::string section, key, value;  // a key of the file, as read
    } cases[] = {
        {"Windows-1252 bytes that form UTF-8", "[a]\nk=\xC3\x83\xC2\xA4\n", "a", "k",
         "\u00C3\u00A4"},
        {"Windows-1252 text that starts like a byte-order mark",
         "\xEF\xBB\xBF\xEF\xBB\xBF[s]\xAC\nk=1\n[a]\nk=2\n", "a", "k", "2"},
        {"UTF-8 text that starts with the mark's character",
         "\xEF\xBB\xBF\xEF\xBB\xBF[s]\nk=1\n[a]\nk=2\n", "a", "k", "2"},
        {"a line that ends in two carriage returns", "[a]\r\nk=v\xE4\r\r\n", "a", "k", "v\u00E4"},
        {"UTF-8 text that starts with the characters of a UTF-16 mark",
         "\xC3\xBF\xC3\xBE[s]\nk=1\n[a]\nk=2\n", "a", "k", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.file);
        const std::vector<std::string> sections = IniFile(path_).readSections();
        ASSERT_EQ(IniFile(path_).readString(c.section, c.key, ""), c.value);
        ASSERT_TRUE(IniFile(path_).writeString("Neu", "Name", "\u00E4"));
        ASSERT_TRUE(IniFile(path_).writeString("Neu", "Name", "\u4E2D"));
        IniFile back(path_);
        EXPECT_EQ(back.readString(c.section, c.key, ""), c.value);
        std::vector<std::string> expected = sections;
        expected.push_back("Neu");
        EXPECT_EQ(back.readSections(), expected);
        EXPECT_EQ(back.readString("Neu", "Name", ""), "\u4E2D");
    }
}

TEST_F(IniFileTest, IntegersAndBooleans) {
    put("[N]\na=42\nb= -7 \nc=$1F\nd=0x10\ne=12abc\nf=\ng=99999999999\nh=$FFFFFFFF\ni=-2147483648\n"
        "t=1\nz=0\n");
    IniFile ini(path_);
    struct Case {
        const char* key;
        int expected;
    } cases[] = {{"a", 42}, {"b", -7}, {"c", 31}, {"d", 16}, {"e", -1}, {"f", -1},
                 {"g", -1}, {"h", -1}, {"i", -2147483647 - 1}, {"missing", -1}};
    for (const auto& c : cases) EXPECT_EQ(ini.readInteger("N", c.key, -1), c.expected) << c.key;
    EXPECT_TRUE(ini.readBool("N", "t", false));
    EXPECT_FALSE(ini.readBool("N", "z", true));
    EXPECT_TRUE(ini.readBool("N", "missing", true));
    ASSERT_TRUE(ini.writeInteger("N", "a", -5));
    ASSERT_TRUE(ini.writeBool("N", "t", false));
    EXPECT_EQ(ini.readInteger("N", "a", 0), -5);
    EXPECT_EQ(ini.readString("N", "t", ""), "0");
}

TEST_F(IniFileTest, RefusesNamesThatCannotBeStoredAndLeavesTheFile) {
    put("[A]\nx=1\n");
    IniFile ini(path_);
    EXPECT_FALSE(ini.writeString("", "k", "v"));
    EXPECT_FALSE(ini.writeString("A]", "k", "v"));
    EXPECT_FALSE(ini.writeString("A", "k=1", "v"));
    EXPECT_FALSE(ini.writeString("A", "", "v"));
    EXPECT_FALSE(ini.writeString("A", "k", "two\nlines"));
    EXPECT_FALSE(ini.writeString("A", ";k", "v"));
    EXPECT_EQ(bytes(), "[A]\nx=1\n");
}

TEST_F(IniFileTest, SeesChangesMadeByAnotherWriter) {
    IniFile reader(path_);
    EXPECT_EQ(reader.readString("A", "x", "-"), "-");
    IniFile writer(path_);
    ASSERT_TRUE(writer.writeString("A", "x", "1"));
    EXPECT_EQ(reader.readString("A", "x", "-"), "1");
    ASSERT_TRUE(writer.writeString("A", "x", "2"));
    EXPECT_EQ(reader.readString("A", "x", "-"), "2");
}

TEST_F(IniFileTest, CreatesFoldersAndKeepsOrSetsThePermissionBits) {
    IniFile secret(dir_ / "sub" / "dir" / "secret.ini");
    secret.setCreateMode(0600);
    ASSERT_TRUE(secret.writeString("Login", "User", "u"));
    struct stat st {};
    ASSERT_EQ(::stat(secret.fileName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    put("[A]\n");
    ::chmod(path_.c_str(), 0640);
    IniFile ini(path_);
    ASSERT_TRUE(ini.writeString("A", "b", "c"));
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A new file follows the user's creation mask, as every program's new files do.
    const struct {
        mode_t mask, create, expected;
    } masks[] = {{022, 0644, 0644}, {077, 0644, 0600}, {027, 0644, 0640}, {0, 0644, 0644},
                 {002, 0600, 0600}};
    int n = 0;
    for (const auto& m : masks) {
        const mode_t before = ::umask(m.mask);
        IniFile made(dir_ / ("new" + std::to_string(++n) + ".ini"));
        made.setCreateMode(m.create);
        const bool written = made.writeString("A", "b", "c");
        ::umask(before);
        ASSERT_TRUE(written) << n;
        ASSERT_EQ(::stat(made.fileName().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, m.expected) << "mask " << std::oct << m.mask;
    }
}

// A pipe in the file's place (or a link to a device) is no settings file: it reads as empty
// at once, without waiting for a writer, and a write leaves it in its place.
TEST_F(IniFileTest, AFailedWriteReportsFailure) {
    put("x");
    IniFile blocked(path_ / "child.ini");  // parent is a regular file
    EXPECT_FALSE(blocked.writeString("A", "b", "c"));
}

}  // namespace

namespace {

TEST_F(IniFileTest, WritesThroughASymbolicLinkAndKeepsIt) {
    put("[A]\nx=1\n");
    const fs::path link = dir_ / "link.ini";
    fs::create_symlink(path_, link);
    IniFile ini(link);
    ASSERT_TRUE(ini.writeString("A", "x", "2"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(bytes(), "[A]\nx=2\n");
}

}  // namespace

namespace {

int g_step = 0, g_killAt = 0;
void KillAtStep(platform::fs::WriteStep) {
    if (++g_step == g_killAt) ::kill(::getpid(), SIGKILL);
}

// A save killed after each of its steps in turn leaves the file old or new, whole; what it
// left beside the file (its temporary file, until its rename) goes at the next start, and
// files that only look alike stay.
TEST_F(IniFileTest, WhatAKilledSaveLeftGoesAtTheNextStart) {
    const std::string before = "[A]\nx=1\n";
    const std::string after = "[A]\nx=" + std::string(100000, '2') + "\n";
    // (a user's own copies too, whatever their names)
    const char* others[] = {"Kalvex.ini.bak", "Kalvex.ini.abc12345", "Other.ini.abc123",
                            "Kalvex.ini.backup", "Kalvex.ini.kopie1"};
    const long kept = long(std::size(others)) + 2;  // with the file and the folder
    for (const char* o : others) std::ofstream(dir_ / o) << "x";
    fs::create_directory(dir_ / "Kalvex.ini.dir123");
    // Made, written, synced, renamed, the folder synced.
    for (int k = 1; k <= 5; ++k) {
        put(before);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_killAt = k;
            platform::fs::writeStepHook = KillAtStep;
            IniFile(path_).writeString("A", "x", std::string(100000, '2'));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << k;
        EXPECT_EQ(bytes(), k >= 4 ? after : before) << k;
        const auto entries = [this] {
            return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
        };
        EXPECT_EQ(entries(), k >= 4 ? kept : kept + 1) << k;  // and a leftover
        platform::ini::removeSaveLeftovers(path_);
        EXPECT_EQ(entries(), kept) << k;
        for (const char* o : others) EXPECT_TRUE(fs::exists(dir_ / o)) << o;
        EXPECT_EQ(IniFile(path_).readString("A", "x", ""), k >= 4 ? std::string(100000, '2') : "1");
    }
}

// A settings file the user gave an ACL entry and an attribute of their own keeps both, and
// its permissions, when it is saved.
TEST(IniFile, ASavedFileKeepsItsAclAndAttributes) {
    platform::testing::MarkedFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const fs::path file = folder.path / "Kalvex.ini";
    std::ofstream(file) << "[A]\nx=1\n";
    ::chmod(file.c_str(), 0640);
    if (const std::string why = platform::testing::markFile(file); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(IniFile(file).writeString("A", "x", "2"));
    EXPECT_EQ(IniFile(file).readString("A", "x", ""), "2");
    EXPECT_TRUE(platform::testing::keepsMarks(file));
    struct stat st = {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
