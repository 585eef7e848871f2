// What a saved picture keeps besides its bytes.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <sys/stat.h>

#include <fstream>

#include "platform/imageio/picture_writer.h"
#include "platform/testing/file_marks.h"

using namespace platform::imageio;

// A picture the user gave an ACL entry and an attribute of their own keeps both when it is
// saved, and its permissions; so does one saved in place (it has a second name).
TEST(PictureWriter, ASavedPictureKeepsItsAclAndAttributes) {
    platform::testing::MarkedFolder folder;
    ASSERT_FALSE(folder.path.empty());
    for (const bool secondName : {false, true}) {
        SCOPED_TRACE(secondName ? "in place" : "replaced");
        const std::filesystem::path file = folder.path / (secondName ? "linked.bmp" : "picture.bmp");
        std::ofstream(file, std::ios::binary) << "old picture";
        if (secondName) std::filesystem::create_hard_link(file, folder.path / "second.bmp");
        ::chmod(file.c_str(), 0640);
        if (const std::string why = platform::testing::markFile(file); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(writePictureFile(QFile::decodeName(file.c_str()), QByteArray("new picture")), QString());
        EXPECT_TRUE(platform::testing::keepsMarks(file));
        struct stat st = {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_size, 11);
    }
}
