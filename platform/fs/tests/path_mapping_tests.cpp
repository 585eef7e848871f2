/*
 * Checks how path strings stored in Windows or Linux form become paths below a base folder. The
 * plain mappings and the containment test are compared as text against made-up folders. The
 * lookups that ignore case need real names to match, so they run on a small tree made anew for
 * each test and removed after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/fs/path_mapping.h"

namespace fs = std::filesystem;
using namespace platform::fs;

namespace {

TEST(MapStoredPath, WindowsAndLinuxForms) {
    const fs::path base = "/data/kalvex";
    struct Case {
        const char* stored;
        const char* expected;
    } cases[] = {
        {"C:\\Programme\\Kalvex\\BUCH.ADR", "/data/kalvex/Programme/Kalvex/BUCH.ADR"},
        {"c:Ansage.wav", "/data/kalvex/Ansage.wav"},
        {"\\Nachrichten\\123\\0101_0001.wav", "/data/kalvex/Nachrichten/123/0101_0001.wav"},
        {"Sounds\\ring.wav", "/data/kalvex/Sounds/ring.wav"},
        {"\\\\server\\share\\dir\\f.txt", "/data/kalvex/dir/f.txt"},
        {"Sounds/ring.wav", "/data/kalvex/Sounds/ring.wav"},
        {"/var/tmp/x.wav", "/var/tmp/x.wav"},
        {"a\\.\\b\\..\\c", "/data/kalvex/a/c"},
        {"", "/data/kalvex/"},
    };
    for (const auto& c : cases) {
        // With containment off, an absolute Linux path such as "/var/tmp/x.wav" comes back
        // unchanged instead of going below the base.
        const auto mapped = mapStoredPath(c.stored, base, false);
        ASSERT_TRUE(mapped.has_value()) << c.stored;
        EXPECT_EQ(mapped->string(), c.expected) << c.stored;
    }
}

TEST(MapStoredPath, ContainmentRefusesEveryWayOut) {
    const fs::path base = "/srv/project";
    // "a\\..\\..\\x" goes down one folder and up two, ending at /srv/x. "../project2/x" ends at
    // /srv/project2/x, which a bare string prefix test against "/srv/project" would let through.
    const char* escaping[] = {"..\\secret.txt", "a\\..\\..\\x", "C:\\..\\etc\\passwd",
                              "/etc/passwd", "../project2/x", "a/../../project/../.."};
    for (const char* s : escaping) {
        EXPECT_FALSE(mapStoredPath(s, base, true).has_value()) << s;
    }
    // The explicit length keeps the NUL in the view; built from the literal alone it would end at
    // "a", a harmless name.
    EXPECT_FALSE(mapStoredPath(std::string_view("a\0b", 3), base, true).has_value());
    const char* inside[] = {"masks\\a.msk", "a\\..\\b", "/srv/project/x", "C:\\x", "."};
    for (const char* s : inside) EXPECT_TRUE(mapStoredPath(s, base, true).has_value()) << s;
}

TEST(IsWithin, ComparesWholeComponents) {
    EXPECT_TRUE(isWithin("/a/b/c", "/a/b"));
    EXPECT_TRUE(isWithin("/a/b", "/a/b/"));
    EXPECT_FALSE(isWithin("/a/bc", "/a/b"));
    EXPECT_FALSE(isWithin("/a", "/a/b"));
}

class CaseInsensitiveLookup : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "pathtest.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "Daten" / "Sounds");
        std::ofstream(dir_ / "Daten" / "Sounds" / "Ring.WAV") << "x";
        std::ofstream(dir_ / "Daten" / "BUCH.ADR") << "x";
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(CaseInsensitiveLookup, FindsExistingFilesWhateverTheCase) {
    EXPECT_EQ(findCaseInsensitive(dir_ / "daten" / "sounds" / "ring.wav"),
              dir_ / "Daten" / "Sounds" / "Ring.WAV");
    EXPECT_EQ(findCaseInsensitive(dir_ / "Daten" / "BUCH.ADR"), dir_ / "Daten" / "BUCH.ADR");
    EXPECT_FALSE(findCaseInsensitive(dir_ / "daten" / "missing.wav").has_value());
    EXPECT_EQ(resolveStoredPath("C:\\DATEN\\buch.adr", dir_, true), dir_ / "Daten" / "BUCH.ADR");
}

TEST_F(CaseInsensitiveLookup, ExactNameWinsAndTiesAreStable) {
    std::ofstream(dir_ / "Daten" / "buch.adr") << "y";
    EXPECT_EQ(findCaseInsensitive(dir_ / "Daten" / "buch.adr"), dir_ / "Daten" / "buch.adr");
    // Neither file matches exactly. The expected one comes first in byte order ('B' is 0x42, 'b'
    // 0x62), so the result must not depend on the order the folder lists them.
    EXPECT_EQ(findCaseInsensitive(dir_ / "Daten" / "Buch.Adr"), dir_ / "Daten" / "BUCH.ADR");
}

TEST_F(CaseInsensitiveLookup, NewFilesLandInTheExistingFolders) {
    EXPECT_EQ(resolveStoredPath("daten\\SOUNDS\\New.wav", dir_, true),
              dir_ / "Daten" / "Sounds" / "New.wav");
    // "daten" takes the spelling on disk, while "Neu", which does not exist, and what follows keep
    // the stored one.
    EXPECT_EQ(resolveStoredPath("daten\\Neu\\x.wav", dir_, true), dir_ / "Daten" / "Neu" / "x.wav");
    EXPECT_FALSE(resolveStoredPath("..\\x", dir_, true).has_value());
}

}  // namespace
