// Only a regular file is opened for reading, without waiting on a pipe.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/fs/regular_file.h"

namespace stdfs = std::filesystem;

TEST(RegularFile, OnlyARegularFileOpensAndAPipeIsRefusedAtOnce) {
    std::string name = (stdfs::temp_directory_path() / "regular-XXXXXX").string();
    const stdfs::path dir = ::mkdtemp(name.data());
    std::ofstream(dir / "file") << "bytes";
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    stdfs::create_symlink("file", dir / "link");
    struct stat st = {};
    const int fd = platform::fs::openRegularFile(dir / "link", O_RDONLY, &st);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // reads block again
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    const struct {
        const char* name;
        int error;
    } refused[] = {{"pipe", EINVAL}, {".", EISDIR}, {"missing", ENOENT}};
    for (const auto& r : refused) {
        errno = 0;
        EXPECT_EQ(platform::fs::openRegularFile(dir / r.name), -1) << r.name;
        EXPECT_EQ(errno, r.error) << r.name;
    }
    EXPECT_EQ(platform::fs::openRegularFile("/dev/null"), -1);
    stdfs::remove_all(dir);
}

// The yes/no of a name: a regular file, also through a link; nothing else, and nothing opened
// (a pipe asked about does not wait for a writer).  "A regular file or nothing" adds the names
// that hold nothing, a link leading nowhere among them.
TEST(RegularFile, OnlyANameOfARegularFileIsOne) {
    std::string name = (stdfs::temp_directory_path() / "regular-XXXXXX").string();
    const stdfs::path dir = ::mkdtemp(name.data());
    std::ofstream(dir / "file") << "bytes";
    std::ofstream(dir / "empty");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    stdfs::create_directory(dir / "folder");
    stdfs::create_symlink("file", dir / "link");
    stdfs::create_symlink("link", dir / "link to link");
    stdfs::create_symlink("gone", dir / "dangling");
    stdfs::create_symlink("folder", dir / "link to folder");
    stdfs::create_symlink("pipe", dir / "link to pipe");
    const struct {
        stdfs::path path;
        bool regular;
        bool regularOrMissing;
    } cases[] = {
        {dir / "file", true, true},           {dir / "empty", true, true},
        {dir / "link", true, true},           {dir / "link to link", true, true},
        {dir / "dangling", false, true},      {dir / "folder", false, false},
        {dir / "link to folder", false, false}, {dir / "pipe", false, false},
        {dir / "link to pipe", false, false},  {dir / "missing", false, true},
        {dir / "file" / "below", false, true}, {"/dev/null", false, false},
        {"", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fs::isRegularFile(c.path), c.regular) << c.path;
        EXPECT_EQ(platform::fs::isRegularOrMissing(c.path), c.regularOrMissing) << c.path;
    }
    stdfs::remove_all(dir);
}
