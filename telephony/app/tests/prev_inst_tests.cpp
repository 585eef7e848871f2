// The limit on running copies.

#include "app_test_support.h"
#include "telephony/app/prev_inst.h"

namespace kalvex::test {
namespace {

TEST(PrevInst, CopiesBeyondTheLimitEndAndRaiseAnEarlierOne) {
    struct Copy {
        TPrevInst inst;
        QStringList messages;
        int raised = 0;
    };
    auto make = [](Copy& c, int allowed) {
        c.inst.AllowedInst = allowed;
        c.inst.OnMessage = [&c](const QString& m) { c.messages << m; };
        c.inst.OnRaise = [&c] { ++c.raised; };
    };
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

}  // namespace
}  // namespace kalvex::test
