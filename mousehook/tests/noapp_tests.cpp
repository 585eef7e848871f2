#include <gtest/gtest.h>

#include "mousehook/vortellh.h"

// Without a Qt application there is nothing to watch: the install says so.
TEST(MouseHookWithoutApplication, InstallFails) {
    EXPECT_EQ(InstallMouseHook(0x1234, 0x8001, 1), 0);
    EXPECT_EQ(MouseProc(0, 0x201, 0), 0);  // no hook, no target: nothing happens
    EXPECT_EQ(InstallMouseHook(0, 0, 0), 1);
}
