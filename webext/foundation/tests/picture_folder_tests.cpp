// The picture folder of printed pages: each picture once, named by its bytes, and removed
// once no page has shown it for its lifetime.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <set>

#include "webext/foundation/html_context.h"
#include "webext/foundation/picture_folder.h"
#include "webext/foundation/tests/test_support.h"

namespace kep {

namespace fs = std::filesystem;

namespace {

std::set<std::string> FilesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

void SetAge(const fs::path& file, std::time_t secondsAgo) {
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo);
    fs::last_write_time(file, when);
}

}  // namespace

TEST(PictureFolder, StoresEachPictureOnceUnderANameOfItsBytes) {
    TempDir dir;
    TPictureFolder folder((dir.path / "pictures").string(), 300);
    const std::string a = folder.Store("GIF89a-one", ".GIF");
    ASSERT_TRUE(TPictureFolder::IsPictureName(a)) << a;
    EXPECT_EQ(a.substr(16), ".GIF");
    EXPECT_EQ(folder.Store("GIF89a-one", ".gif"), a);  // the same bytes, the same file
    const std::string b = folder.Store("GIF89a-two", ".GIF");
    EXPECT_NE(b, a);
    EXPECT_EQ(folder.Store("GIF89a-one", ".BMP"), a.substr(0, 16) + ".BMP");
    EXPECT_EQ(ReadFileBytes(dir.path / "pictures" / a), "GIF89a-one");
    EXPECT_EQ(FilesIn(dir.path / "pictures").size(), 3u);
    // An extension is letters and digits only.
    EXPECT_EQ(folder.Store("x", "./../\"A B").substr(16), ".AB");
    EXPECT_EQ(folder.Store("y", "").size(), 16u);

    // Other bytes under a picture's name (a hash shared, or a file cut short): the next name.
    const std::string c = folder.Store("GIF89a-three", ".GIF");
    WriteFileBytes(dir.path / "pictures" / c, "GIF89a-thr");
    const std::string twin = folder.Store("GIF89a-three", ".GIF");
    EXPECT_EQ(twin, c.substr(0, 16) + "-1.GIF");
    EXPECT_TRUE(TPictureFolder::IsPictureName(twin));
    EXPECT_EQ(ReadFileBytes(dir.path / "pictures" / twin), "GIF89a-three");
    EXPECT_EQ(folder.Store("GIF89a-three", ".GIF"), twin);

    // A named pipe under a picture's name is passed over at once for the next name.
    const std::string d = folder.Store("GIF89a-four", ".GIF");
    fs::remove(dir.path / "pictures" / d);
    ASSERT_EQ(::mkfifo((dir.path / "pictures" / d).c_str(), 0600), 0);
    EXPECT_EQ(folder.Store("GIF89a-four", ".GIF"), d.substr(0, 16) + "-1.GIF");

    // A folder that cannot be made: no name.
    WriteFileBytes(dir.path / "file", "");
    TPictureFolder nowhere((dir.path / "file" / "pictures").string(), 300);
    EXPECT_EQ(nowhere.Store("GIF89a", ".GIF"), "");
}

TEST(PictureFolder, RemovesPicturesNoPageShowedForTheirLifetime) {
    TempDir dir;
    const fs::path pictures = dir.path / "pictures";
    TPictureFolder folder(pictures.string(), 300);
    const std::string old = folder.Store("old", ".GIF");
    const std::string shownAgain = folder.Store("shown again", ".GIF");
    const std::string recent = folder.Store("recent", ".GIF");
    SetAge(pictures / old, 400);
    SetAge(pictures / shownAgain, 400);
    EXPECT_EQ(folder.Store("shown again", ".GIF"), shownAgain);  // shown now: stays
    // Files the folder did not name stay, whatever their age.
    for (const char* other : {"favicon.ico", "logo.png", "0123456789abcdef.gif",
                              "0123456789ABCDEF.GIF", "0123456789abcde.GIF", "ow70001.GIF"}) {
        WriteFileBytes(pictures / other, "x");
        SetAge(pictures / other, 4000);
    }
    fs::create_directory(pictures / "0123456789abcdef.GIF.d");
    const std::time_t now = std::time(nullptr);
    folder.RemoveOld(now);
    EXPECT_FALSE(fs::exists(pictures / old));
    EXPECT_TRUE(fs::exists(pictures / shownAgain));
    EXPECT_TRUE(fs::exists(pictures / recent));
    EXPECT_EQ(FilesIn(pictures).size(), 9u);
    // The folder is looked through at most four times a lifetime.
    SetAge(pictures / recent, 400);
    folder.RemoveOld(now + 10);
    EXPECT_TRUE(fs::exists(pictures / recent));
    folder.RemoveOld(now + 75);
    EXPECT_FALSE(fs::exists(pictures / recent));
    // A picture removed is written again when a page shows it.
    EXPECT_EQ(folder.Store("old", ".GIF"), old);
    EXPECT_EQ(ReadFileBytes(pictures / old), "old");
}

TEST(PictureFolder, PicturesShownWhileTheClockStoodAheadDoNotStayWhenItIsSetBack) {
    // Shown while the clock stood a day ahead, not since: removed once the folder is looked
    // through.  One stamped only a little ahead (less than a lifetime) stays for now.
    TempDir dir;
    const fs::path pictures = dir.path / "pictures";
    TPictureFolder folder(pictures.string(), 300);
    const std::string dayAhead = folder.Store("day ahead", ".GIF");
    const std::string littleAhead = folder.Store("little ahead", ".GIF");
    SetAge(pictures / dayAhead, -86400);
    SetAge(pictures / littleAhead, -100);
    folder.RemoveOld(std::time(nullptr));
    EXPECT_FALSE(fs::exists(pictures / dayAhead));
    EXPECT_TRUE(fs::exists(pictures / littleAhead));
}

TEST(PictureFolder, HtmlPagesNamePicturesByTheirBytes) {
    TempDir dir;
    TPictureFolder folder((dir.path / "pictures").string(), 300);
    std::string first, second;
    for (int page = 1; page <= 2; ++page) {
        TMemStream out(0, 1024);
        THTMLContext ctx("t", "", &out, (dir.path / "REPORT.HTM").c_str(), page);
        ctx.pictureFolder = &folder;
        std::unique_ptr<TMemStream> gif(StreamOf("GIF89a-bytes"));
        ctx.DrawPictureStream({0, 0, 160, 84}, 0, 5, *gif, "Bild");
        const auto source = dir.path / "A.BMP";
        WriteFileBytes(source, "BMbytes");
        ctx.DrawPictureFile({0, 0, 16, 42}, 0, source.c_str(), nullptr);
        (page == 1 ? first : second) = Contents(out);
    }
    EXPECT_EQ(first, second);  // no page-numbered names
    const std::string gifName = folder.Store("GIF89a-bytes", ".GIF");
    const std::string bmpName = folder.Store("BMbytes", ".BMP");
    EXPECT_NE(first.find("<IMG ALIGN=TOP SRC=\"" + gifName + "\" ALT=\"Bild\">"), std::string::npos)
        << first;
    EXPECT_NE(first.find("SRC=\"" + bmpName + "\" ALT=\"A.BMP\">"), std::string::npos) << first;
    EXPECT_EQ(FilesIn(dir.path / "pictures"), (std::set<std::string>{gifName, bmpName}));
    EXPECT_FALSE(fs::exists(dir.path / "REP0101.GIF"));
}

}  // namespace kep
