#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/fault_injection.h"
#include "platform/fs/file.h"

namespace fs = std::filesystem;
using namespace platform::fs;

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "filetest.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        clearFaults();
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(dir_, ec)) {
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(dir_, ec);
    }
    fs::path make(const std::string& name, const std::string& content = "0123456789") {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

// Runs `body` in a child process that opens its own files (after the fork) and returns
// the child's exit status.  The child is killed by an alarm if it hangs.
int runChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

struct ShareCase {
    Access firstAccess;
    Share firstShare;
    Access secondAccess;
    Share secondShare;
    uint32_t expected;
};

constexpr Share kDenyNone{true, true};
constexpr Share kDenyWrite{true, false};
constexpr Share kDenyRead{false, true};
constexpr Share kDenyAll{false, false};

const ShareCase kShareCases[] = {
    {Access::ReadWrite, kDenyNone, Access::ReadWrite, kDenyNone, 0},
    {Access::Read, kDenyNone, Access::Read, kDenyNone, 0},
    {Access::ReadWrite, kDenyAll, Access::Read, kDenyNone, kErrorSharingViolation},
    {Access::Read, kDenyNone, Access::ReadWrite, kDenyAll, kErrorSharingViolation},
    {Access::Read, kDenyWrite, Access::Read, kDenyNone, 0},
    {Access::Read, kDenyWrite, Access::Read, kDenyWrite, 0},
    {Access::Read, kDenyWrite, Access::ReadWrite, kDenyNone, kErrorSharingViolation},
    {Access::ReadWrite, kDenyNone, Access::Read, kDenyWrite, kErrorSharingViolation},
    {Access::Write, kDenyRead, Access::Write, kDenyNone, 0},
    {Access::Write, kDenyRead, Access::Read, kDenyNone, kErrorSharingViolation},
    {Access::Read, kDenyNone, Access::Write, kDenyRead, kErrorSharingViolation},
};

TEST_F(FileTest, ShareModesBetweenHandlesOfOneProcess) {
    const fs::path p = make("t.dat");
    for (const auto& c : kShareCases) {
        File first;
        ASSERT_EQ(first.open(p, c.firstAccess, c.firstShare), 0u);
        File second;
        EXPECT_EQ(second.open(p, c.secondAccess, c.secondShare), c.expected)
            << static_cast<int>(c.firstAccess) << "/" << c.firstShare.read << c.firstShare.write
            << " then " << static_cast<int>(c.secondAccess) << "/" << c.secondShare.read
            << c.secondShare.write;
        EXPECT_EQ(second.isOpen(), c.expected == 0);
    }
    // Once the denying handle is closed the file opens again.
    File exclusive;
    ASSERT_EQ(exclusive.open(p, Access::ReadWrite, kDenyAll), 0u);
    exclusive.close();
    File again;
    EXPECT_EQ(again.open(p, Access::ReadWrite, kDenyNone), 0u);
}

TEST_F(FileTest, ShareModesBetweenProcesses) {
    const fs::path p = make("t.dat");
    File exclusive;
    ASSERT_EQ(exclusive.open(p, Access::ReadWrite, kDenyAll), 0u);
    EXPECT_EQ(runChild([&] {
                  File f;
                  return static_cast<int>(f.open(p, Access::Read, kDenyNone));
              }),
              static_cast<int>(kErrorSharingViolation));
    exclusive.close();

    File shared;
    ASSERT_EQ(shared.open(p, Access::ReadWrite, kDenyNone), 0u);
    EXPECT_EQ(runChild([&] {
                  File f;
                  if (f.open(p, Access::ReadWrite, kDenyNone) != 0) return 1;
                  // A delete from the second process is refused while we hold it open.
                  return static_cast<int>(deleteFile(p));
              }),
              static_cast<int>(kErrorSharingViolation));
}

TEST_F(FileTest, DeleteGuard) {
    const fs::path p = make("t.dat");
    {
        File open;
        ASSERT_EQ(open.open(p, Access::Read, kDenyNone), 0u);
        EXPECT_EQ(deleteFile(p), kErrorSharingViolation);
        EXPECT_TRUE(fs::exists(p));
    }
    ASSERT_EQ(setAttributes(p, kAttrReadOnly), 0u);
    EXPECT_EQ(deleteFile(p), kErrorAccessDenied);
    ASSERT_EQ(setAttributes(p, 0), 0u);
    EXPECT_EQ(deleteFile(p), 0u);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(deleteFile(p), kErrorFileNotFound);
    EXPECT_EQ(deleteFile(dir_ / "missing" / "t.dat"), kErrorPathNotFound);
    EXPECT_EQ(deleteFile(dir_), kErrorAccessDenied);
}

TEST_F(FileTest, ANamedPipeIsNeverWaitedFor) {
    const fs::path p = dir_ / "pipe.dat";
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
    // No process writes the pipe: a blocking open for reading would never return.
    EXPECT_EQ(runChild([&] {
                  File f;
                  if (f.open(p, Access::Read, kDenyNone) != 0) return 1;
                  std::size_t done = 99;
                  char byte;
                  return f.read(0, &byte, 1, done) != 0 ? 0 : 2;
              }),
              0);
    EXPECT_EQ(runChild([&] { return deleteFile(p) == 0 ? 0 : 1; }), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
}

TEST_F(FileTest, CreateAlwaysHonoursDenyModes) {
    const fs::path p = make("t.dat", "keep me");
    {
        File holder;
        ASSERT_EQ(holder.open(p, Access::Read, kDenyWrite), 0u);
        File creator;
        EXPECT_EQ(creator.open(p, Access::ReadWrite, kDenyNone, Disposition::CreateAlways),
                  kErrorSharingViolation);
        EXPECT_EQ(slurp(p), "keep me");
    }
    {
        File holder;
        ASSERT_EQ(holder.open(p, Access::Read, kDenyNone), 0u);
        File creator;
        EXPECT_EQ(creator.open(p, Access::ReadWrite, kDenyNone, Disposition::CreateAlways), 0u);
        uint64_t size = 99;
        EXPECT_EQ(creator.size(size), 0u);
        EXPECT_EQ(size, 0u);
    }
    File fresh;
    EXPECT_EQ(fresh.open(dir_ / "new.dat", Access::ReadWrite, kDenyNone, Disposition::CreateAlways),
              0u);
    EXPECT_TRUE(fs::exists(dir_ / "new.dat"));
}

// An open that refuses links neither creates nor cuts the file a link at the name leads to;
// a plain file at the name is opened as ever.
TEST_F(FileTest, AnOpenThatRefusesLinksGoesThroughNone) {
    const fs::path victim = make("victim.dat", "keep me");
    const fs::path link = dir_ / "side.dat~";
    fs::create_symlink(victim, link);
    for (const Disposition d : {Disposition::CreateAlways, Disposition::OpenExisting}) {
        File f;
        EXPECT_NE(f.open(link, Access::ReadWrite, kDenyNone, d, Links::Refuse), 0u);
        EXPECT_FALSE(f.isOpen());
    }
    EXPECT_EQ(slurp(victim), "keep me");
    File followed;
    EXPECT_EQ(followed.open(link, Access::Read, kDenyNone), 0u);
    const fs::path plain = make("plain.dat", "old");
    File f;
    ASSERT_EQ(f.open(plain, Access::ReadWrite, kDenyNone, Disposition::CreateAlways, Links::Refuse), 0u);
    uint64_t size = 99;
    EXPECT_EQ(f.size(size), 0u);
    EXPECT_EQ(size, 0u);
}

TEST_F(FileTest, OpenErrors) {
    File f;
    EXPECT_EQ(f.open(dir_ / "missing.dat", Access::Read, kDenyNone), kErrorFileNotFound);
    EXPECT_EQ(f.open(dir_ / "nodir" / "x.dat", Access::Read, kDenyNone), kErrorPathNotFound);
    EXPECT_EQ(f.open(dir_, Access::Read, kDenyNone), kErrorAccessDenied);
    const fs::path p = make("ro.dat");
    ASSERT_EQ(setAttributes(p, kAttrReadOnly), 0u);
    EXPECT_EQ(f.open(p, Access::ReadWrite, kDenyNone), kErrorAccessDenied);
    EXPECT_EQ(f.open(p, Access::Read, kDenyNone), 0u);
}

TEST_F(FileTest, ReadWriteAtOffsets) {
    const fs::path p = make("t.dat", "");
    File f;
    ASSERT_EQ(f.open(p, Access::ReadWrite, kDenyNone), 0u);
    ASSERT_EQ(f.write(5, "abc", 3), 0u);
    uint64_t size = 0;
    ASSERT_EQ(f.size(size), 0u);
    EXPECT_EQ(size, 8u);
    char buf[16] = {};
    std::size_t done = 0;
    ASSERT_EQ(f.read(5, buf, 10, done), 0u);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    ASSERT_EQ(f.readOnce(4, buf, 10, done), 0u);  // the end, found in one call
    EXPECT_EQ(std::string(buf, done), std::string("\0abc", 4));
    ASSERT_EQ(f.readOnce(8, buf, 10, done), 0u);
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(f.truncate(6), 0u);
    ASSERT_EQ(f.size(size), 0u);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(f.write(kShareRangeStart, "x", 1), kErrorInvalidParameter);

    File reader;
    ASSERT_EQ(reader.open(p, Access::Read, kDenyNone), 0u);
    EXPECT_EQ(reader.write(0, "x", 1), kErrorAccessDenied);
    EXPECT_EQ(reader.truncate(0), kErrorAccessDenied);
}

TEST_F(FileTest, RangeLocksBetweenHandles) {
    const fs::path p = make("t.net", std::string(64, '\0'));
    File a, b;
    ASSERT_EQ(a.open(p, Access::ReadWrite, kDenyNone), 0u);
    ASSERT_EQ(b.open(p, Access::ReadWrite, kDenyNone), 0u);
    ASSERT_EQ(a.lockRange(0, 15), 0u);
    EXPECT_EQ(a.lockRange(10, 2), kErrorLockViolation);  // no nesting on one handle
    EXPECT_EQ(b.lockRange(14, 1), kErrorLockViolation);
    EXPECT_EQ(b.lockRange(15, 10), 0u);  // next to it is free
    EXPECT_EQ(a.unlockRange(0, 14), kErrorNotLocked);
    EXPECT_EQ(a.lockedRangeCount(), 1u);
    ASSERT_EQ(a.unlockRange(0, 15), 0u);
    EXPECT_EQ(b.lockRange(0, 15), 0u);
    b.close();  // closing drops the locks
    EXPECT_EQ(a.lockRange(0, 15), 0u);
    EXPECT_EQ(a.lockRange(kShareRangeStart - 1, 2), kErrorInvalidParameter);

    File reader;
    ASSERT_EQ(reader.open(p, Access::Read, kDenyNone), 0u);
    EXPECT_EQ(reader.lockRange(30, 1), kErrorAccessDenied);
}

TEST_F(FileTest, RangeLocksBetweenProcesses) {
    const fs::path p = make("t.net", std::string(64, '\0'));
    File parent;
    ASSERT_EQ(parent.open(p, Access::ReadWrite, kDenyNone), 0u);
    ASSERT_EQ(parent.lockRange(0, 15), 0u);

    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        File f;
        if (f.open(p, Access::ReadWrite, kDenyNone) != 0) ::_exit(10);
        if (f.lockRange(0, 15) != kErrorLockViolation) ::_exit(11);
        char c = 'r';
        if (::write(toParent[1], &c, 1) != 1) ::_exit(12);
        if (::read(toChild[0], &c, 1) != 1) ::_exit(13);  // parent unlocked
        if (f.lockRange(0, 15) != 0) ::_exit(14);
        if (::write(toParent[1], &c, 1) != 1) ::_exit(15);
        if (::read(toChild[0], &c, 1) != 1) ::_exit(16);  // exit holding the lock
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    ASSERT_EQ(parent.unlockRange(0, 15), 0u);
    ASSERT_EQ(::write(toChild[1], &c, 1), 1);
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    EXPECT_EQ(parent.lockRange(0, 15), kErrorLockViolation);
    ASSERT_EQ(::write(toChild[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(parent.lockRange(0, 15), 0u);  // the child's exit released its lock
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

TEST_F(FileTest, Attributes) {
    const fs::path p = make("t.dat");
    uint32_t attr = 99;
    ASSERT_EQ(getAttributes(p, attr), 0u);
    EXPECT_EQ(attr, 0u);
    ASSERT_EQ(setAttributes(p, kAttrReadOnly | kAttrArchive | kAttrHidden), 0u);
    ASSERT_EQ(getAttributes(p, attr), 0u);
    EXPECT_EQ(attr, kAttrReadOnly);
    ASSERT_EQ(setAttributes(p, kAttrArchive), 0u);
    ASSERT_EQ(getAttributes(p, attr), 0u);
    EXPECT_EQ(attr, 0u);
    EXPECT_TRUE((fs::status(p).permissions() & fs::perms::owner_write) != fs::perms::none);
    ASSERT_EQ(getAttributes(dir_, attr), 0u);
    EXPECT_EQ(attr, kAttrDirectory);
    EXPECT_EQ(getAttributes(dir_ / "missing", attr), kErrorFileNotFound);
    EXPECT_EQ(setAttributes(dir_ / "no" / "missing", 0), kErrorPathNotFound);
}

TEST_F(FileTest, DosDateAndTime) {
    const fs::path p = make("t.dat");
    File f;
    ASSERT_EQ(f.open(p, Access::ReadWrite, kDenyNone), 0u);
    // 14 March 2023, 13:45:37 is stored in 2-second steps as 13:45:36.
    const uint16_t date = static_cast<uint16_t>(((2023 - 1980) << 9) | (3 << 5) | 14);
    const uint16_t time = static_cast<uint16_t>((13 << 11) | (45 << 5) | (37 / 2));
    ASSERT_EQ(f.setDosDateTime(date, time), 0u);
    uint16_t d = 0, t = 0;
    ASSERT_EQ(f.dosDateTime(d, t), 0u);
    EXPECT_EQ(d, date);
    EXPECT_EQ(t, time);
    uint16_t early = 0;
    toDosDateTime(0, early, t);  // 1970 is before DOS time begins
    EXPECT_EQ(early, (1 << 5) | 1);
    EXPECT_EQ(t, 0);
}

TEST_F(FileTest, FaultInjection) {
    const fs::path p = make("t.dat");
    const fs::path q = make("u.dat");
    FaultScope scope;
    injectFault(FsOp::Open, kErrorAccessDenied, 1, "u.dat");
    File f;
    EXPECT_EQ(f.open(p, Access::Read, kDenyNone), 0u);  // other path
    EXPECT_EQ(f.open(q, Access::Read, kDenyNone), kErrorAccessDenied);
    EXPECT_EQ(f.open(q, Access::Read, kDenyNone), 0u);  // used up

    injectFault(FsOp::Read, kErrorReadFault, 2, "", 1);
    char buf[4];
    std::size_t done = 0;
    EXPECT_EQ(f.read(0, buf, 4, done), 0u);  // skipped
    EXPECT_EQ(f.read(0, buf, 4, done), kErrorReadFault);
    EXPECT_EQ(f.read(0, buf, 4, done), kErrorReadFault);
    EXPECT_EQ(f.read(0, buf, 4, done), 0u);

    injectFault(FsOp::Delete, kErrorAccessDenied, -1);
    f.close();
    EXPECT_EQ(deleteFile(p), kErrorAccessDenied);
    EXPECT_EQ(deleteFile(p), kErrorAccessDenied);
    clearFaults();
    EXPECT_EQ(deleteFile(p), 0u);
}

// A mapping shows every write, a store into it is a write of the file, it may reach past
// the end as long as nothing there is touched, and it goes with the handle (and with it the
// share-mode locks, which it would otherwise keep alive).
TEST_F(FileTest, AMappingIsTheFilesPages) {
    const fs::path p = make("m.dat", std::string(5000, 'a'));
    File f;
    ASSERT_EQ(f.open(p, Access::ReadWrite, Share{false, false}), 0u);
    uint8_t* view = f.map(1 << 20);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(f.mapped(), view);
    EXPECT_EQ(f.mappedLength(), std::size_t{1} << 20);
    EXPECT_EQ(view[4999], 'a');
    ASSERT_EQ(f.write(4998, "XYZW", 4), 0u);  // grows the file under the mapping
    EXPECT_EQ(std::string(reinterpret_cast<char*>(view) + 4998, 4), "XYZW");
    view[10] = 'S';
    EXPECT_EQ(slurp(p).substr(8, 4), "aaSa");
    EXPECT_EQ(slurp(p).size(), 5002u);

    File other;
    EXPECT_EQ(other.open(p, Access::Read, kDenyNone), kErrorSharingViolation);
    f.close();
    EXPECT_EQ(f.mapped(), nullptr);
    EXPECT_EQ(other.open(p, Access::Read, kDenyNone), 0u);
    EXPECT_EQ(other.map(4096) != nullptr, true);  // read-only handles map for reading
    other.unmap();
    EXPECT_EQ(other.mapped(), nullptr);
}

// Another program cuts a mapped file short: an access past its new end finds zeros where the
// process would have died of SIGBUS, the whole view reads as zeros from then on, a store goes
// nowhere, and the handle tells that the mapping was lost.  A new mapping is sound again.
TEST_F(FileTest, AMappingCutShortUnderneathIsLostNotFatal) {
    const fs::path p = make("c.dat", std::string(3 * 4096, 'a'));
    File f;
    ASSERT_EQ(f.open(p, Access::ReadWrite, Share{false, false}), 0u);
    volatile uint8_t* view = f.map(1 << 20);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[10], 'a');
    EXPECT_FALSE(f.mappingLost());
    fs::resize_file(p, 100);
    EXPECT_EQ(view[9000], 0);
    EXPECT_TRUE(f.mappingLost());
    EXPECT_EQ(view[10], 0);
    view[9001] = 'x';
    EXPECT_EQ(fs::file_size(p), 100u);
    EXPECT_EQ(slurp(p), std::string(100, 'a'));

    view = f.map(1 << 20);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(f.mappingLost());
    EXPECT_EQ(view[10], 'a');
    f.close();
}

// SIGBUS that no guarded view explains goes where it went before the first view was guarded:
// to the handler installed then, or to the default action, which ends the process.  The
// process is a death test's child, which ran the test anew with a folder of its own that no
// tear-down removes: it removes the folder once it holds the file open.
void cutUnguardedMappingAndTouch(const fs::path& p) {
    File guarded;
    const bool mapped = guarded.open(p, Access::Read, Share{true, true}) == 0 && guarded.map(4096) != nullptr;
    const int fd = ::open(p.c_str(), O_RDWR);
    std::error_code ec;
    fs::remove_all(p.parent_path(), ec);
    if (!mapped) std::_Exit(1);
    void* raw = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
    if (fd < 0 || raw == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::_Exit(2);
    std::printf("%d\n", static_cast<const volatile uint8_t*>(raw)[5000]);
    std::_Exit(3);
}

void exitSeven(int, siginfo_t*, void*) {
    std::_Exit(7);
}

TEST_F(FileTest, OtherBusErrorsGoWhereTheyWentBefore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no handler yet
    const fs::path p = make("u.dat", std::string(8192, 'u'));
    EXPECT_EXIT(
        {
            struct sigaction previous = {};
            previous.sa_sigaction = exitSeven;
            previous.sa_flags = SA_SIGINFO;
            ::sigaction(SIGBUS, &previous, nullptr);
            cutUnguardedMappingAndTouch(p);
        },
        ::testing::ExitedWithCode(7), "");
    make("u.dat", std::string(8192, 'u'));
    EXPECT_EXIT(
        {
            ::signal(SIGBUS, SIG_DFL);
            cutUnguardedMappingAndTouch(p);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

// The children of the death tests above leave no folder in the temporary folder.
TEST(FileTestChildren, LeaveNoFolderBehind) {
    std::string scratch = (fs::temp_directory_path() / "filetest-children.XXXXXX").string();
    ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
    const std::string command = "TMPDIR=" + scratch + " " + fs::read_symlink("/proc/self/exe").string() +
                                " --gtest_filter=FileTest.OtherBusErrorsGoWhereTheyWentBefore >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(scratch)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    fs::remove_all(scratch);
}

// Stores need no new room where the file has no holes; a file written past its end has one.
TEST_F(FileTest, StoresNeedNoRoomOnlyWithoutHoles) {
    const fs::path p = make("h.dat", std::string(8192, 'a'));
    File f;
    ASSERT_EQ(f.open(p, Access::ReadWrite, Share{false, false}), 0u);
    EXPECT_TRUE(f.storesNeedNoRoom(8192));
    ASSERT_EQ(f.write(uint64_t{64} << 20, "z", 1), 0u);
    ASSERT_EQ(f.flush(), 0u);
    EXPECT_TRUE(f.storesNeedNoRoom(8192));
    EXPECT_FALSE(f.storesNeedNoRoom((uint64_t{64} << 20) + 1));
}

TEST_F(FileTest, RemoteDrive) {
    EXPECT_FALSE(isRemote(dir_));
    EXPECT_FALSE(isRemote(dir_ / "not" / "there"));
    FaultScope scope;
    injectRemoteFolder(dir_ / "share");
    EXPECT_TRUE(isRemote(dir_ / "share" / "KUNDEN.DAT"));
    EXPECT_FALSE(isRemote(dir_ / "local"));
}

TEST(WinError, FromErrno) {
    const struct {
        int err;
        fs::path path;
        uint32_t win;
    } cases[] = {
        {ENOENT, "/no/such/folder/x", kErrorPathNotFound},
        {ENOENT, fs::temp_directory_path() / "x", kErrorFileNotFound},
        {EMFILE, {}, kErrorTooManyOpenFiles},
        {EACCES, {}, kErrorAccessDenied},
        {EPERM, {}, kErrorAccessDenied},
        // A read-only file system (also one turned read-only in the middle of a write) is
        // write-protected, not a matter of rights.
        {EROFS, {}, kErrorWriteProtect},
        {ENOSPC, {}, kErrorDiskFull},
        {EDQUOT, {}, kErrorDiskFull},
    };
    for (const auto& c : cases) EXPECT_EQ(winErrorFromErrno(c.err, c.path), c.win) << std::strerror(c.err);
}

}  // namespace
