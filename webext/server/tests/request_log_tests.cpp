// The request log's bound: overlong lines cut, rotation by size through a few generations,
// whole lines from many threads at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "webext/server/request_log.h"

namespace kep {

namespace fs = std::filesystem;

namespace {

class RequestLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/requestlog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = (dir / "KEP.TXT").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The log's files, the current one first, then the older generations.
    std::vector<std::string> files() const {
        std::vector<std::string> all{path};
        for (int n = 1; n <= TRequestLog::kGenerations + 1; ++n)
            if (fs::exists(path + "." + std::to_string(n))) all.push_back(path + "." + std::to_string(n));
        return all;
    }

    fs::path dir;
    std::string path;
};

}  // namespace

TEST_F(RequestLogTest, AnOverlongLineIsCutAndSaysSo) {
    TRequestLog log;
    ASSERT_TRUE(log.Open(path, 0));
    log.Write(std::string(TRequestLog::kMaxLine, 'a'));
    log.Write(std::string(TRequestLog::kMaxLine + 1, 'b'));
    log.Write(std::string(100000, 'c'));
    log.Close();
    EXPECT_EQ(read(path), std::string(TRequestLog::kMaxLine, 'a') + "\r\n" +
                              std::string(TRequestLog::kMaxLine, 'b') + " [cut: " +
                              std::to_string(TRequestLog::kMaxLine + 1) + " bytes]\r\n" +
                              std::string(TRequestLog::kMaxLine, 'c') + " [cut: 100000 bytes]\r\n");
    log.Write("after closing: nothing");
    EXPECT_EQ(read(path).find("nothing"), std::string::npos);
}

TEST_F(RequestLogTest, TheLogRotatesBySizeAndKeepsAFewGenerations) {
    TRequestLog log;
    ASSERT_TRUE(log.Open(path, 1000));
    // 100 lines of 100 bytes: ten files' worth, of which the newest generations stay.
    for (int i = 0; i < 100; ++i) {
        char line[99];
        std::snprintf(line, sizeof line, "%04d%s", i, std::string(94, '.').c_str());
        log.Write(line);
    }
    log.Close();
    const std::vector<std::string> kept = files();
    ASSERT_EQ(kept.size(), std::size_t(1 + TRequestLog::kGenerations));
    EXPECT_FALSE(fs::exists(path + "." + std::to_string(TRequestLog::kGenerations + 1)));
    std::string all;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        const std::string text = read(*it);
        EXPECT_EQ(text.size(), 1000u) << *it;
        all += text;
    }
    // The newest lines, in order and whole.
    const int first = 100 - 10 * (1 + TRequestLog::kGenerations);
    ASSERT_EQ(all.size(), std::size_t(100 - first) * 100);
    for (int i = first; i < 100; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        EXPECT_EQ(all.substr(std::size_t(i - first) * 100, 4), number);
    }
    // A start keeps the last start's log as the first older generation.
    const std::string last = read(path);
    ASSERT_TRUE(log.Open(path, 1000));
    EXPECT_EQ(read(path), "");
    EXPECT_EQ(read(path + ".1"), last);
    // A log that cannot be created stays closed.
    TRequestLog nowhere;
    EXPECT_FALSE(nowhere.Open((dir / "no" / "KEP.TXT").string(), 1000));
    EXPECT_FALSE(nowhere.IsOpen());
    nowhere.Write("x");
    // Nor does a name that holds a named pipe (which nobody may read), a device or a folder;
    // none of them is renamed away.
    const std::string pipe = (dir / "ROHR.TXT").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(dir / "ORDNER.TXT");
    for (const std::string& name : {pipe, std::string("/dev/null"), (dir / "ORDNER.TXT").string()}) {
        TRequestLog odd;
        ASSERT_FALSE(odd.Open(name, 10)) << name;
        odd.Write(std::string(100000, 'x'));
        EXPECT_FALSE(odd.IsOpen()) << name;
    }
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(pipe + ".1"));
}

// A log that cannot be renamed at the start (its folder takes no new name; here the older
// generations are folders that cannot be moved) keeps the last start's lines and goes on
// after them; once full, it starts afresh, so the bound still holds.
TEST_F(RequestLogTest, ALogThatCannotBeRotatedAtTheStartIsKept) {
    for (int n = 1; n <= TRequestLog::kGenerations; ++n) {
        const fs::path stuck = path + "." + std::to_string(n);
        fs::create_directory(stuck);
        std::ofstream(stuck / "x") << "x";
    }
    {
        TRequestLog log;
        ASSERT_TRUE(log.Open(path, 1000));
        log.Write("erster Start");
    }
    TRequestLog log;
    ASSERT_TRUE(log.Open(path, 1000));
    log.Write("zweiter Start");
    EXPECT_EQ(read(path), "erster Start\r\nzweiter Start\r\n");
    log.Write(std::string(990, 'x'));
    EXPECT_EQ(read(path), std::string(990, 'x') + "\r\n");
}

// In a shared folder another user may stand at the log's name first: a link of theirs is
// not followed (it would have the server create or write a file of their choosing), and a
// file of theirs is neither written (they would read the log) nor emptied.  The server's own
// link is followed.  (Generations that cannot be renamed keep what stands at the name there,
// as a folder whose names others cannot change does.)
TEST_F(RequestLogTest, WhatAnotherUserPutAtTheNameIsNeitherFollowedNorWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to stand for another user";
    constexpr uid_t kOther = 65534;
    for (int n = 1; n <= TRequestLog::kGenerations; ++n) {
        const fs::path stuck = path + "." + std::to_string(n);
        fs::create_directory(stuck);
        std::ofstream(stuck / "x") << "x";
    }
    const fs::path chosen = dir / "chosen";
    const auto theirs = [&](bool link) {
        fs::remove(path);
        if (link)
            fs::create_symlink(chosen, path);
        else
            std::ofstream(path) << "fremd";
        ASSERT_EQ(::lchown(path.c_str(), kOther, kOther), 0);
        if (!link) ::chmod(path.c_str(), 0666);
    };
    const auto logOnce = [&] {
        TRequestLog log;
        EXPECT_FALSE(log.Open(path, 1000));
        log.Write("geheim");
    };
    theirs(true);  // leading nowhere yet
    logOnce();
    EXPECT_FALSE(fs::exists(chosen));
    std::ofstream(chosen) << "fremd";
    logOnce();
    EXPECT_EQ(read(chosen.string()), "fremd");
    theirs(false);
    logOnce();
    EXPECT_EQ(read(path), "fremd");

    fs::remove(path);
    fs::create_symlink(chosen, path);
    fs::remove(chosen);
    {
        TRequestLog log;
        ASSERT_TRUE(log.Open(path, 1000));
        log.Write("eigen");
    }
    EXPECT_EQ(read(chosen.string()), "eigen\r\n");

    // The owner of the folder, who decides the names in it anyway, is no other user.
    ASSERT_EQ(::chown(dir.c_str(), kOther, kOther), 0);
    theirs(false);
    TRequestLog log;
    ASSERT_TRUE(log.Open(path, 1000));
    log.Write("eigen");
    EXPECT_EQ(read(path), "fremdeigen\r\n");
}

// A line the full disk takes only part of is taken back: once there is room again, the log
// goes on with whole lines and nothing runs on from the cut one.  (The disk fills through the
// file size limit of a child process, which then lifts it.)
TEST_F(RequestLogTest, ALineTheFullDiskCutsIsTakenBack) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        TRequestLog log;
        if (!log.Open(path, 0)) ::_exit(1);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t unlimited = limit.rlim_cur;
        limit.rlim_cur = 100;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        for (const char* line : {"first request line 1234567", "second request line 123456",
                                 "third request line 1234567", "fourth request line 123456"})
            log.Write(line);  // 28 bytes each: the fourth finds 16 bytes of room
        limit.rlim_cur = unlimited;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        log.Write("after the disk had room again");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read(path),
              "first request line 1234567\r\nsecond request line 123456\r\n"
              "third request line 1234567\r\nafter the disk had room again\r\n");
}

// A rotation that finds no new file to open (its folder renamed away, no descriptor left)
// loses the lines of that moment only: once the folder is back, or a descriptor free, the
// log goes on.
TEST_F(RequestLogTest, ALogLostAtARotationGoesOnOnceItCanBeOpened) {
    const fs::path folder = dir / "logs";
    fs::create_directory(folder);
    path = (folder / "KEP.TXT").string();
    {
        TRequestLog log;
        ASSERT_TRUE(log.Open(path, 100));
        log.Write(std::string(60, 'a'));
        fs::rename(folder, dir / "weg");
        log.Write(std::string(60, 'b'));  // rotates, and finds no folder
        fs::create_directory(folder);
        log.Write("wieder da");
    }
    EXPECT_EQ(read(path), "wieder da\r\n");
    fs::remove_all(folder);
    fs::create_directory(folder);

    // (the descriptors run out in a child process, which then lifts its limit)
    const pid_t child = ::fork();
    if (child == 0) {
        TRequestLog log;
        if (!log.Open(path, 100)) ::_exit(1);
        log.Write(std::string(60, 'a'));
        int logFd = -1;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (fs::read_symlink(e.path(), ec) == path) logFd = std::stoi(e.path().filename());
        }
        if (logFd < 0) ::_exit(2);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlimit before = limit;
        // Every descriptor below the log's own in use, and none from it on allowed: once the
        // log's descriptor is closed, no file can be opened.
        limit.rlim_cur = static_cast<rlim_t>(logFd);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
        log.Write(std::string(60, 'b'));
        ::setrlimit(RLIMIT_NOFILE, &before);
        log.Write("wieder offen");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read(path), "wieder offen\r\n");
}

// Worker threads log at once while the log rotates: every line lands whole in exactly one
// file, and no file passes the limit.
TEST_F(RequestLogTest, ALogDeletedOrReplacedWhileOpenGoesOnUnderItsName) {
    // Deleted: the next line starts a new log.  Replaced by another file renamed over it:
    // the lines go on after what that file holds.
    TRequestLog log;
    ASSERT_TRUE(log.Open(path, 0));
    log.Write("one");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    log.Write("two");
    EXPECT_EQ(read(path), "two\r\n");
    const std::string other = (dir / "other").string();
    std::ofstream(other, std::ios::binary) << "kept\r\n";
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    log.Write("three");
    log.Write("four");
    EXPECT_EQ(read(path), "kept\r\nthree\r\nfour\r\n");
}

// Two servers logging into one file (a second one started on the same log, or the log
// renamed away by a log rotation tool): the log follows its name once the name is looked at
// again, and lines of the two go one after the other, none over another.
TEST_F(RequestLogTest, TwoServersOnOneLogWriteAfterEachOther) {
    const auto nameLookedAtAgain = [] {
        std::this_thread::sleep_for(TRequestLog::kNameInterval + std::chrono::milliseconds(20));
    };
    TRequestLog first, second;
    ASSERT_TRUE(first.Open(path, 0));
    first.Write("a0");
    ASSERT_TRUE(second.Open(path, 0));  // the first one's lines so far become KEP.TXT.1
    nameLookedAtAgain();
    for (int i = 1; i <= 3; ++i) {
        first.Write("a" + std::to_string(i) + " from the first server");
        second.Write("b" + std::to_string(i));
    }
    EXPECT_EQ(read(path + ".1"), "a0\r\n");
    EXPECT_EQ(read(path),
              "a1 from the first server\r\nb1\r\na2 from the first server\r\nb2\r\n"
              "a3 from the first server\r\nb3\r\n");
    ASSERT_EQ(::rename(path.c_str(), (path + ".old").c_str()), 0);
    nameLookedAtAgain();
    first.Write("after the rename");
    EXPECT_EQ(read(path), "after the rename\r\n");
}

// A log named relative to the working folder stays where it was opened when the folder
// changes (a program of the project may change it).
TEST_F(RequestLogTest, ARelativeLogNameStaysInTheFolderItWasOpenedIn) {
    const fs::path before = fs::current_path();
    fs::create_directory(dir / "elsewhere");
    fs::current_path(dir);
    TRequestLog log;
    ASSERT_TRUE(log.Open("KEP.TXT", 0));
    fs::current_path(dir / "elsewhere");
    log.Write("still here");
    fs::current_path(before);
    EXPECT_EQ(read(path), "still here\r\n");
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "KEP.TXT"));
}

TEST_F(RequestLogTest, ManyThreadsWriteWholeLinesWhileItRotates) {
    TRequestLog log;
    constexpr int kThreads = 8, kLines = 300;
    constexpr std::uint64_t kLimit = 20000;
    ASSERT_TRUE(log.Open(path, kLimit));  // 8 * 300 lines of ~30 bytes: about four files
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.Write("thread " + std::to_string(t) + " line " + std::to_string(i) + " end");
        });
    for (auto& t : threads) t.join();
    log.Close();
    std::map<std::string, int> seen;
    for (const std::string& file : files()) {
        const std::string text = read(file);
        EXPECT_LE(text.size(), kLimit) << file;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << file;
            ++seen[text.substr(at, end - at)];
            at = end + 2;
        }
    }
    ASSERT_EQ(seen.size(), std::size_t(kThreads * kLines));
    for (const auto& [line, count] : seen) {
        EXPECT_EQ(count, 1) << line;
        EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
    }
}

}  // namespace kep
