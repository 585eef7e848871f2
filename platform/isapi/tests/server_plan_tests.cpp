// The limits kep-httpd plans from its options and what the system allows, without sockets.

#include <gtest/gtest.h>

#include "platform/isapi/http_server.h"

namespace {

using platform::isapi::FilesWanted;
using platform::isapi::PlanServer;
using platform::isapi::ServerOptions;
using platform::isapi::ServerPlan;
using platform::isapi::SystemLimits;

TEST(ServerPlan, FollowsTheOptionsWithinWhatTheSystemAllows) {
    ServerOptions defaults;
    ServerOptions own;
    own.threads = 3;
    own.connectionThreads = 0;
    own.maxConnections = 100;
    own.keepAliveTimeout = std::chrono::milliseconds(61500);
    const struct {
        const char* what;
        const ServerOptions& options;
        SystemLimits system;
        ServerPlan plan;  // connections, hand-over, workers, loops, connection threads,
                          // call target, lookouts, idle seconds
    } cases[] = {
        {"no limits, 8 processors", defaults, {RLIM_INFINITY, RLIM_INFINITY, 8},
         {20000, 25000, 16, 64, 64, 8, 2, 30}},
        {"one processor", defaults, {RLIM_INFINITY, RLIM_INFINITY, 1},
         {20000, 25000, 4, 8, 8, 1, 0, 30}},
        // A quarter of the files for the loops; the connections within the rest.
        {"1024 open files", defaults, {1024, RLIM_INFINITY, 8}, {615, 768, 16, 64, 64, 8, 2, 30}},
        {"100 open files", defaults, {100, RLIM_INFINITY, 8}, {40, 50, 16, 6, 64, 8, 2, 30}},
        {"3 open files", defaults, {3, RLIM_INFINITY, 8}, {2, 2, 16, 2, 64, 8, 2, 30}},
        // A quarter of the processes for the loops' threads, and one for connections' own.
        {"40 processes", defaults, {RLIM_INFINITY, 40, 8}, {20000, 25000, 16, 5, 10, 8, 2, 30}},
        {"options given", own, {RLIM_INFINITY, RLIM_INFINITY, 4}, {100, 164, 3, 32, 0, 4, 1, 62}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ServerPlan p = PlanServer(c.options, c.system);
        EXPECT_EQ(p.connections, c.plan.connections);
        EXPECT_EQ(p.handOver, c.plan.handOver);
        EXPECT_EQ(p.workers, c.plan.workers);
        EXPECT_EQ(p.loops, c.plan.loops);
        EXPECT_EQ(p.connectionThreads, c.plan.connectionThreads);
        EXPECT_EQ(p.callTarget, c.plan.callTarget);
        EXPECT_EQ(p.lookouts, c.plan.lookouts);
        EXPECT_EQ(p.idleSeconds, c.plan.idleSeconds);
    }
    // The files asked for hold every connection the library may take, and the server's own.
    EXPECT_EQ(FilesWanted(defaults), 25000u + 256u);
    EXPECT_EQ(FilesWanted(own), 164u + 256u);
}

}  // namespace
