// The limit on running copies.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "app_test_support.h"
#include "telephony/app/prev_inst.h"

namespace kalvex::test {
namespace {

struct Copy {
    TPrevInst inst;
    QStringList messages;
    int raised = 0;
};

void make(Copy& c, int allowed) {
    c.inst.AllowedInst = allowed;
    c.inst.OnMessage = [&c](const QString& m) { c.messages << m; };
    c.inst.OnRaise = [&c] { ++c.raised; };
}

TEST(PrevInst, CopiesBeyondTheLimitEndAndRaiseAnEarlierOne) {
    Copy first, second, third, other, untitled1, untitled2;
    for (Copy* c : {&first, &second, &third, &other, &untitled1, &untitled2}) make(*c, 2);
    EXPECT_FALSE(first.inst.CheckInstances("Kalvex Test"));
    EXPECT_FALSE(second.inst.CheckInstances("Kalvex Test"));
    EXPECT_TRUE(third.inst.CheckInstances("Kalvex Test"));
    EXPECT_TRUE(third.inst.Terminating());
    EXPECT_EQ(third.messages, QStringList{"Kalvex Test läuft bereits 2 mal!"});
    ASSERT_TRUE(PumpUntil([&] { return second.raised == 1; }));
    EXPECT_EQ(first.raised, 0);
    EXPECT_FALSE(other.inst.CheckInstances("Anderes Programm"));
    EXPECT_FALSE(untitled1.inst.CheckInstances(""));
    EXPECT_FALSE(untitled2.inst.CheckInstances(""));

    // Titles longer than 255 characters are told apart on their first 255 only.
    Copy longA, longB;
    make(longA, 1);
    make(longB, 1);
    EXPECT_FALSE(longA.inst.CheckInstances(QString(255, u'x') + "A"));
    EXPECT_TRUE(longB.inst.CheckInstances(QString(255, u'x') + "B"));
    EXPECT_TRUE(longB.messages.first().endsWith(" läuft bereits 1 mal!"));
}

// Two copies that start at the same moment: the one that comes second, while the first has
// found the place free and not yet taken it, ends, and the first runs and is found.
TEST(PrevInst, OfTwoCopiesStartingAtOnceOneRuns) {
    Copy first, second, later;
    for (Copy* c : {&first, &second, &later}) make(*c, 1);
    const QString title = QStringLiteral("Kalvex Zugleich");
    std::optional<bool> secondEnds;
    first.inst.OnPlaceFound = [&] {
        if (!secondEnds) secondEnds = second.inst.CheckInstances(title);
    };
    EXPECT_FALSE(first.inst.CheckInstances(title));
    ASSERT_TRUE(secondEnds.has_value());
    EXPECT_TRUE(*secondEnds) << "both copies run";
    EXPECT_TRUE(later.inst.CheckInstances(title));
    EXPECT_TRUE(PumpUntil([&] { return first.raised == 1; }));
}

// Programs that connect to a running copy and stay neither use up its descriptors (few, as
// on many desktops) nor take its place away: a copy started afterwards still finds it.
TEST(PrevInst, CallersThatStayLeaveTheRunningCopyInItsPlace) {
    Copy first, later;
    make(first, 1);
    make(later, 1);
    const QString title = QStringLiteral("Kalvex Flood");
    ASSERT_FALSE(first.inst.CheckInstances(title));
    const std::string path =
        std::string(std::getenv("XDG_RUNTIME_DIR")) + "/instance-" +
        QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha1).toHex().left(16).toStdString() +
        "-1";
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    long inUse = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++inUse;
    constexpr int kCallers = 150;
    // Room for the callers' own ends in this process, not for the copy's ends of them too.
    rlimit low = old;
    low.rlim_cur = rlim_t(inUse + kCallers + 40);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> callers;
    for (int i = 0; i < kCallers; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval five{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            break;
        }
        callers.push_back(fd);
        for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(callers.size(), std::size_t(kCallers)) << "the copy kept a descriptor for every caller";
    EXPECT_TRUE(later.inst.CheckInstances(title));
    EXPECT_TRUE(PumpUntil([&] { return first.raised == 1; }));
    for (int fd : callers) ::close(fd);
}

// A runtime folder so deep that no socket's name fits below it: the one copy runs (it
// said that it ran already, and ended), and its lock still keeps the limit.
TEST(PrevInst, ARuntimeFolderTooDeepForASocketKeepsTheLimitByTheLock) {
    const std::string run = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path deep = std::filesystem::path(run) / std::string(100, 'r');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
    std::filesystem::permissions(deep, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    {
        Copy first, second;
        make(first, 1);
        make(second, 1);
        EXPECT_FALSE(first.inst.CheckInstances("Kalvex Tief"));
        EXPECT_TRUE(first.messages.isEmpty()) << first.messages.join(u'\n').toStdString();
        EXPECT_TRUE(second.inst.CheckInstances("Kalvex Tief"));
        EXPECT_EQ(second.messages, QStringList{"Kalvex Tief läuft bereits 1 mal!"});
    }
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    std::filesystem::remove_all(deep);
}

}  // namespace
}  // namespace kalvex::test
