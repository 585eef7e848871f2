#pragma once
// Runs a piece of work that writes files in a child process killed right after its k-th step
// (platform/fs's step hook), for tests that stop a save after each of its steps in turn.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/fs/replace_file.h"

namespace platform::testing {

// True when the work came to its end before its k-th step.
inline bool runKilledAfterStep(int k, const std::function<void()>& work) {
    static int stepsTaken = 0;
    static int killAfter = 0;
    const pid_t child = ::fork();
    if (child == 0) {
        stepsTaken = 0;
        killAfter = k;
        platform::fs::writeStepHook = [](platform::fs::WriteStep) {
            if (++stepsTaken == killAfter) ::raise(SIGKILL);
        };
        work();
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return false;
}

}  // namespace platform::testing
