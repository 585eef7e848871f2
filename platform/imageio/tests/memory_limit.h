#pragma once
// For tests of what a shortage of memory does: a limit on the address space of a process,
// set to what it holds now plus some room, so that the next large allocation fails (as on a
// machine out of memory, or under `ulimit -v`).  The limit is set in a child process of a
// death test ("threadsafe" style: the test binary started again), made ready by
// LowMemoryChildren: under the sanitizers a failed large allocation answers null there, as it
// does without them, instead of ending the process; and what the children leave in the
// temporary folder (they end at once, with std::_Exit) goes with the folder they are given.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace platform::imageio::testing {

// The address space the process holds now, in bytes (0 when it cannot be read).
inline rlim_t addressSpaceInUse() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ')[0].toULongLong() * 1024;
    return 0;
}

// While it lives, the process may take `room` bytes more address space than it holds.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t room) {
        ::getrlimit(RLIMIT_AS, &old_);
        rlimit low = old_;
        low.rlim_cur = addressSpaceInUse() + room;
        ::setrlimit(RLIMIT_AS, &low);
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &old_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    rlimit old_{};
};

// While it lives, the death tests of this process start their children ready for a limit.
class LowMemoryChildren {
public:
    LowMemoryChildren()
        : options_(qgetenv("ASAN_OPTIONS")),
          temporary_(qgetenv("TMPDIR")),
          hadTemporary_(qEnvironmentVariableIsSet("TMPDIR")) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        qputenv("ASAN_OPTIONS", options_ + (options_.isEmpty() ? "" : ":") +
                                    "allocator_may_return_null=1:detect_leaks=0");
        EXPECT_TRUE(runs_.isValid());
        qputenv("TMPDIR", runs_.path().toLocal8Bit());
    }
    ~LowMemoryChildren() {
        qputenv("ASAN_OPTIONS", options_);
        if (hadTemporary_)
            qputenv("TMPDIR", temporary_);
        else
            qunsetenv("TMPDIR");
    }
    LowMemoryChildren(const LowMemoryChildren&) = delete;
    LowMemoryChildren& operator=(const LowMemoryChildren&) = delete;

private:
    QByteArray options_, temporary_;
    bool hadTemporary_;
    QTemporaryDir runs_;
};

}  // namespace platform::imageio::testing
