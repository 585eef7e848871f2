// Replacing a file: killed after each step in turn, failing at each write in turn, and what a
// replaced file keeps besides its bytes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/fs/fault_injection.h"
#include "platform/fs/replace_file.h"
#include "platform/fs/win_error.h"
#include "platform/testing/file_marks.h"
#include "platform/testing/killed_after_step.h"

namespace pfs = platform::fs;
namespace stdfs = std::filesystem;

namespace {

struct TempDir {
    TempDir() {
        std::string name = (stdfs::temp_directory_path() / "replace-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~TempDir() {
        std::error_code ec;
        stdfs::remove_all(path, ec);
    }
    stdfs::path path;
};

std::string contents(const stdfs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "(none)";
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void put(const stdfs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> namesIn(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The ways a file is replaced.  The new contents take two writes.
struct Way {
    const char* name;
    bool exists;   // a file stands there before
    bool linked;   // it is named through a symbolic link
};
constexpr Way kWays[] = {
    {"new file", false, false},
    {"replaced", true, false},
    {"replaced through a link", true, true},
};
const std::string kOld = "old contents\n";
const std::string kNew = std::string(pfs::kReplaceChunk + 300, 'n');

// Sets up a way in `dir`: the name to save under and the file that holds the contents.
std::pair<stdfs::path, stdfs::path> prepare(const stdfs::path& dir, const Way& way) {
    std::error_code ec;
    for (const auto& name : namesIn(dir)) stdfs::remove(dir / name, ec);
    const stdfs::path file = dir / "file.txt";
    if (way.exists) put(file, kOld);
    if (!way.linked) return {file, file};
    stdfs::create_symlink("file.txt", dir / "link.txt");
    return {dir / "link.txt", file};
}

}  // namespace

// Killed after each step in turn, the file holds its old contents or its new ones, whole, a
// link stays a link, and what the kill left beside it goes at the next replacement in the
// folder (of another file).
TEST(ReplaceFile, AKillAfterAnyStepLeavesTheOldOrTheNewContents) {
    TempDir dir;
    for (const Way& way : kWays) {
        int k = 1;
        for (;; ++k) {
            SCOPED_TRACE(std::string(way.name) + ", killed after step " + std::to_string(k));
            const auto [name, file] = prepare(dir.path, way);
            const bool completed = platform::testing::runKilledAfterStep(k, [&] { pfs::replaceFile(name, kNew); });
            const std::string now = contents(file);
            EXPECT_TRUE(now == kNew || now == (way.exists ? kOld : "(none)")) << now.size() << " bytes";
            if (way.linked) {
                EXPECT_TRUE(stdfs::is_symlink(name));
            }
            ASSERT_EQ(pfs::replaceFile(dir.path / "other.txt", "x"), 0u);
            std::vector<std::string> expected{"other.txt"};
            if (way.linked) expected.push_back("link.txt");
            if (now != "(none)") expected.push_back("file.txt");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(namesIn(dir.path), expected);
            if (completed) {
                EXPECT_EQ(now, kNew);
                break;
            }
            if (::testing::Test::HasFailure() || k == 50) break;
        }
        // Made, two writes, the sync, the rename, the sync of the folder: the seventh run ends.
        EXPECT_EQ(k, 7) << way.name;
    }
}

// Each write, the sync and the rename failing in turn (a full disk, an input/output error, a
// folder that takes no rename): the error comes back, the old file stays whole and nothing
// is left beside it.  A folder that cannot be synced is passed over.
TEST(ReplaceFile, AFailureAtAnyStepLeavesTheOldContents) {
    TempDir dir;
    const pfs::FaultScope scope;
    const struct {
        pfs::FsOp op;
        uint32_t fault;
        int calls;  // how often the replacement takes the step
    } faults[] = {
        {pfs::FsOp::Write, pfs::kErrorDiskFull, 2},
        {pfs::FsOp::Write, pfs::kErrorWriteFault, 2},
        {pfs::FsOp::Flush, pfs::kErrorWriteFault, 1},
        {pfs::FsOp::Rename, pfs::kErrorAccessDenied, 1},
        {pfs::FsOp::Open, pfs::kErrorDiskFull, 1},
    };
    for (const Way& way : kWays) {
        for (const auto& f : faults) {
            for (int k = 0; k < f.calls; ++k) {
                SCOPED_TRACE(std::string(way.name) + ", fault " + std::to_string(f.fault) + " at call " +
                             std::to_string(k) + " of " + std::to_string(int(f.op)));
                const auto [name, file] = prepare(dir.path, way);
                const std::vector<std::string> before = namesIn(dir.path);
                pfs::injectFault(f.op, f.fault, 1, "", k);
                EXPECT_EQ(pfs::replaceFile(name, kNew), f.fault);
                pfs::clearFaults();
                EXPECT_EQ(contents(file), way.exists ? kOld : "(none)");
                EXPECT_EQ(namesIn(dir.path), before);
            }
        }
        const auto [name, file] = prepare(dir.path, way);
        pfs::injectFault(pfs::FsOp::Flush, pfs::kErrorWriteFault, 1, "", 1);
        EXPECT_EQ(pfs::replaceFile(name, kNew), 0u);
        pfs::clearFaults();
        EXPECT_EQ(contents(file), kNew);
    }
}

// A replaced file keeps its owner, its permissions, its ACL entries and its other extended
// attributes; a new file gets the permissions asked for, less the creation mask.
TEST(ReplaceFile, TheFileKeepsItsPermissionsAclAndAttributes) {
    platform::testing::MarkedFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const stdfs::path file = folder.path / "file.txt";
    put(file, kOld);
    ::chmod(file.c_str(), 0640);
    if (const std::string why = platform::testing::markFile(file); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(pfs::replaceFile(file, kNew), 0u);
    EXPECT_EQ(contents(file), kNew);
    EXPECT_TRUE(platform::testing::keepsMarks(file));
    struct stat st = {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const mode_t mask = ::umask(022);
    pfs::ReplaceOptions options;
    options.newFileMode = 0660;
    EXPECT_EQ(pfs::replaceFile(folder.path / "new.txt", "n", options), 0u);
    ::umask(mask);
    ASSERT_EQ(::stat((folder.path / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Leftovers go by one rule: a file of a replacement's name that nobody holds locked.  The new
// file of a replacement still running and files of other names stay; a folder, a pipe or a
// read-only file under the name is not replaced.
TEST(ReplaceFile, OnlyAbandonedNewFilesAreRemovedAndOnlyRegularFilesReplaced) {
    TempDir dir;
    const stdfs::path running = dir.path / ".c.txt~save-1-0.part";
    put(running, "running");
    const int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    for (const char* name : {".a.txt~save-12-3.part", "notes.part", ".e~save-x-1.part", "a.txt.part"})
        put(dir.path / name, "x");
    ASSERT_EQ(pfs::replaceFile(dir.path / "f.txt", "f"), 0u);
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{".c.txt~save-1-0.part", ".e~save-x-1.part",
                                                           "a.txt.part", "f.txt", "notes.part"}));
    ::close(held);

    stdfs::create_directory(dir.path / "folder");
    EXPECT_EQ(pfs::replaceFile(dir.path / "folder", "x"), pfs::kErrorGenFailure);
    ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(pfs::replaceFile(dir.path / "pipe", "x"), pfs::kErrorGenFailure);
    ::chmod((dir.path / "f.txt").c_str(), 0444);
    EXPECT_EQ(pfs::replaceFile(dir.path / "f.txt", "g"), pfs::kErrorAccessDenied);
    EXPECT_EQ(contents(dir.path / "f.txt"), "f");
    stdfs::create_symlink("loop", dir.path / "loop");
    EXPECT_NE(pfs::replaceFile(dir.path / "loop", "x"), 0u);
}

// A side file the program wrote under a name of its own takes the file's place with what
// that file had of its own.
TEST(ReplaceFile, ASideFileTakesThePlaceOfTheFile) {
    platform::testing::MarkedFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const stdfs::path file = folder.path / "PROGRAM.PRG", side = folder.path / "PROGRAM.PRG~";
    put(file, kOld);
    ::chmod(file.c_str(), 0604);
    const std::string why = platform::testing::markFile(file);
    put(side, kNew);
    ASSERT_EQ(pfs::putInPlace(side, file), 0u);
    EXPECT_EQ(contents(file), kNew);
    EXPECT_FALSE(stdfs::exists(side));
    struct stat st = {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (why.empty()) {
        EXPECT_TRUE(platform::testing::keepsMarks(file));
        EXPECT_EQ(st.st_mode & 07777, 0644u);  // the ACL's mask gives the group's bits
    } else {
        EXPECT_EQ(st.st_mode & 07777, 0604u);
    }
    EXPECT_EQ(pfs::putInPlace(folder.path / "missing~", file), pfs::kErrorFileNotFound);
}
