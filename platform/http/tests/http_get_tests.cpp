// Synchronous fetches against a loopback server: answers of every kind, and those that
// must end in a message instead of a hang: slow, oversized, lying about their length.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>

#include "platform/http/http_get.h"
#include "platform/http/tests/test_server.h"

using namespace platform::http;
using platform::http::testing::TestServer;

TEST(HttpGet, AnswersAndFailures) {
    TestServer server;
    const QByteArray big(4096, 'x');
    server.serve("/pic.gif", "GIF89a-bytes", "image/gif");
    server.serve("/big", big);
    server.serve("/gone", "missing", "text/plain", 404);
    server.serveRaw("/short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..");
    server.serveRaw("/bigstream", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big);
    server.serveRaw("/never", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nstarted", true);

    const Limits limits{1500, 1000};
    struct Case {
        const char* path;
        bool ok;
        const char* error;  // part of the message
    } cases[] = {
        {"/pic.gif", true, ""},
        {"/big", false, "larger than 1000 bytes"},        // told by its length
        {"/bigstream", false, "larger than 1000 bytes"},  // found while reading
        {"/gone", false, "404"},
        {"/short", false, ""},
        {"/never", false, "within 1.5 seconds"},
    };
    for (const Case& c : cases) {
        std::vector<int> states;
        QElapsedTimer clock;
        clock.start();
        const Result r =
            get(QUrl(server.base() + c.path), limits, [&states](int s) { states.push_back(s); });
        EXPECT_LT(clock.elapsed(), 5000) << c.path;
        EXPECT_EQ(r.ok, c.ok) << c.path << ": " << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(QString::fromLatin1(c.error)))
            << c.path << ": " << r.error.toStdString();
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), kConnecting);
        EXPECT_EQ(states.back(), c.ok ? kFinished : kError) << c.path;
        EXPECT_EQ(r.body, c.ok ? QByteArray("GIF89a-bytes") : QByteArray()) << c.path;
    }
}

TEST(HttpGet, UnusableAddressesFailAtOnce) {
    for (const char* address :
         {"", "http://", "ftp://127.0.0.1/x", "file:///etc/passwd", "nonsense"}) {
        const Result r = get(QUrl(address));
        EXPECT_FALSE(r.ok) << address;
        EXPECT_TRUE(r.error.contains("not a valid web address")) << address;
    }
    // Nothing listens on the port of a server that has gone.
    QString gone;
    {
        TestServer server;
        gone = server.base() + "/x";
    }
    const Result r = get(QUrl(gone), {3000, 100});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
}
