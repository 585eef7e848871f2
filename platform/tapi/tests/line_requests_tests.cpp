/*
 * Checks how a dial request from one program reaches another that has registered for such
 * requests. A request picks its recipient when it is made, the notice comes later through the
 * event loop, and the recipient then fetches the details with getRequest. Registrations and
 * priorities outlast a single call, so each test has to undo what it sets.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "platform/events/event_wait.h"
#include "platform/tapi/line_requests.h"

using namespace platform::tapi;

namespace {

// A fixed wait and not a condition, because the tests also have to show that no message arrives.
void pump() {
    platform::events::WaitFor(20);
}

// The callback captures this, so a Recipient must stay where it was built.
struct Recipient {
    explicit Recipient(const char* name) {
        long result = -1;
        app = LineApplication::initialize([this](const LineMessage& m) { messages.push_back(m); },
                                          name, result);
        EXPECT_EQ(result, 0);
    }
    std::unique_ptr<LineApplication> app;
    std::vector<LineMessage> messages;
};

TEST(LineRequests, RequestReachesTheRecipientThroughTheEventLoop) {
    EXPECT_EQ(requestMakeCall("123"), kRequestNoRecipient);
    Recipient r("dialer");
    EXPECT_EQ(r.app->registerRequestRecipient(42, kRequestModeMakeCall, true), 0);
    const std::string longNumber(100, '7');
    EXPECT_EQ(requestMakeCall(longNumber, "other program"), 0);
    EXPECT_TRUE(r.messages.empty());  // never inside the request
    pump();
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].message, kLineRequest);
    EXPECT_EQ(r.messages[0].param1, kRequestModeMakeCall);
    EXPECT_EQ(r.messages[0].instance, 42u);
    MakeCallRequest req;
    ASSERT_EQ(r.app->getRequest(kRequestModeMakeCall, req), 0);
    // Of the 100 digits 79 are kept, leaving room for the closing zero.
    EXPECT_EQ(std::string(req.DestAddress), std::string(79, '7'));
    EXPECT_EQ(std::string(req.AppName), "other program");
    // Fetching a request removes it.
    EXPECT_EQ(r.app->getRequest(kRequestModeMakeCall, req), kLineErrNoRequest);
    EXPECT_EQ(r.app->registerRequestRecipient(42, kRequestModeMakeCall, false), 0);
    EXPECT_EQ(requestMakeCall("1"), kRequestNoRecipient);
}

TEST(LineRequests, PriorityChoosesTheRecipientAndShutDownStopsMessages) {
    Recipient first("first"), second("second");
    first.app->registerRequestRecipient(1, kRequestModeMakeCall, true);
    second.app->registerRequestRecipient(2, kRequestModeMakeCall, true);
    // The name is matched without regard to case.
    EXPECT_EQ(setAppPriority("SECOND", kMediaModeInteractiveVoice, kRequestModeMakeCall, 1), 0);
    EXPECT_EQ(requestMakeCall("5"), 0);
    second.app.reset();  // shut down before the message is delivered
    pump();
    // The request had already chosen second, so it does not pass to first when second shuts down.
    EXPECT_TRUE(first.messages.empty());
    EXPECT_TRUE(second.messages.empty());
    EXPECT_EQ(requestMakeCall("6"), 0);
    pump();
    EXPECT_EQ(first.messages.size(), 1u);
    // The priority belongs to the name and not to the closed application, so it is taken back
    // here.
    setAppPriority("second", kMediaModeInteractiveVoice, kRequestModeMakeCall, 0);
}

}  // namespace
