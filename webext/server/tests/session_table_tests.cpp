// The live sessions: used, created, ended and forgotten, and the creates of one address
// limited per second.

#include <gtest/gtest.h>

#include <string>

#include "webext/server/session_table.h"

namespace kep {

TEST(SessionTable, SessionsLiveWhileUsedAndAreForgottenAfterTheirLifetime) {
    TSessionTable table(100, 60, 0);
    std::time_t now = 1000;
    const int32_t a = table.Create("10.0.0.1", now).id;
    const int32_t b = table.Create("10.0.0.1", now).id;
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(table.Use(a, now + 59), a);  // renewed
    EXPECT_EQ(table.Use(b, now + 60), 0);  // unused for its lifetime
    EXPECT_EQ(table.Use(a, now + 118), a);
    EXPECT_EQ(table.Use(a + 1, now + 118), 0);
    EXPECT_EQ(table.Use(0, now), 0);
    EXPECT_EQ(table.Count(), 1u);
    table.Terminate(a);
    EXPECT_EQ(table.Use(a, now + 118), 0);
    table.Terminate(a);  // twice is harmless
    // A clock set back ends every session.
    const int32_t c = table.Create("10.0.0.1", now).id;
    EXPECT_EQ(table.Use(c, now - 1), 0);
    // Sessions unused for their lifetime are forgotten when others are made.
    for (int i = 0; i < 10; ++i) table.Create("10.0.0.1", now);
    EXPECT_EQ(table.Count(), 10u);
    table.Create("10.0.0.1", now + 60);
    EXPECT_EQ(table.Count(), 1u);
}

TEST(SessionTable, AFullTableRefusesNewSessionsAndKeepsTheLiveOnes) {
    TSessionTable table(3, 600, 0);
    const int32_t a = table.Create("x", 1).id;
    const int32_t b = table.Create("x", 2).id;
    const int32_t c = table.Create("x", 3).id;
    EXPECT_EQ(table.Use(a, 4), a);  // b is now unused longest
    // A flood of creates from many addresses is refused, with the time until b's lifetime
    // ends, and pushes out no session in use.
    for (int i = 0; i < 100; ++i) {
        const TSessionTable::Created refused = table.Create("10.0.0." + std::to_string(i), 5);
        EXPECT_EQ(refused.id, 0);
        EXPECT_EQ(refused.refusal, TSessionTable::Refusal::Full);
        EXPECT_EQ(refused.retryAfter, 597);
    }
    EXPECT_EQ(table.Count(), 3u);
    for (int32_t id : {a, b, c}) EXPECT_EQ(table.Use(id, 6), id);
    // Once a session ends, its place takes a new one.
    table.Terminate(c);
    EXPECT_GT(table.Create("y", 7).id, 0);
    EXPECT_EQ(table.Create("y", 7).refusal, TSessionTable::Refusal::Full);
    EXPECT_EQ(table.Use(a, 300), a);
    EXPECT_EQ(table.Use(b, 606), 0);  // unused for its lifetime
    EXPECT_GT(table.Create("y", 606).id, 0);
    EXPECT_EQ(table.Use(a, 606), a);
}

TEST(SessionTable, CreatesPerAddressAndSecondAreLimited) {
    TSessionTable table(1000, 600, 3);
    int made = 0, refused = 0;
    for (int i = 0; i < 5; ++i) {
        const TSessionTable::Created created = table.Create("10.0.0.1", 100);
        ++(created.id ? made : refused);
        if (!created.id) {
            EXPECT_EQ(created.refusal, TSessionTable::Refusal::TooManyFromAddress);
        }
    }
    EXPECT_EQ(made, 3);
    EXPECT_EQ(refused, 2);
    EXPECT_GT(table.Create("10.0.0.2", 100).id, 0);  // another address has its own share
    EXPECT_GT(table.Create("10.0.0.1", 101).id, 0);  // and the next second a new one
    table.SetCreatesPerSecond(0);
    for (int i = 0; i < 20; ++i) EXPECT_GT(table.Create("10.0.0.1", 101).id, 0);
}

}  // namespace kep
