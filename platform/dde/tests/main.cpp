#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>
#include <functional>
#include <future>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <chrono>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/dde/dde_client.h"
#include "platform/dde/dde_server.h"
#include "platform/dde/local_listener.h"
#include "platform/events/event_wait.h"
#include "platform/dde/tests/raw_client.h"

namespace fs = std::filesystem;
using platform::dde::DdeClient;
using platform::dde::DdeServer;

namespace {

// Runs blocking client code on a thread while the server's events are handled here.
void WithClient(const std::function<void()>& body) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        body();
        done = true;
    });
    // As the program's main loop: an event loop that runs, not single passes.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done) loop.quit();
    });
    poll.start(5);
    loop.exec();
    t.join();
    QCoreApplication::processEvents();
}

using platform::dde::testing::Connect;
using platform::dde::testing::Converse;
using platform::dde::testing::Step;

bool PumpUntil(const std::function<bool()>& done) {
    return platform::events::WaitUntil(done, 5000);
}

class DdeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dde-test-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        server_.AddTopic("DDEServerConv");
        server_.OnOpen = [this](int, const QString& topic) { events_ << "open " + topic; };
        server_.OnClose = [this](int) { events_ << "close"; };
        server_.OnExecute = [this](int, const QString& text) {
            events_ << "exec " + text;
            server_.SetItemText("DdeServerItem", "DONE " + text);
        };
        server_.OnPoke = [this](int, const QString& item, const QString& text) {
            events_ << "poke " + item + "=" + text;
        };
        QString error;
        ASSERT_TRUE(server_.Listen(&error)) << error.toStdString();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    DdeServer server_{"kalvex"};
    QStringList events_;
};

TEST_F(DdeTest, ConversationRepliesToEveryRequest) {
    EXPECT_EQ(server_.SocketPath(), dir_ / "dde" / "kalvex");
    EXPECT_EQ(fs::status(dir_ / "dde").permissions() & fs::perms::all, fs::perms::owner_all);
    struct Step {
        std::string line;
        std::string reply;
    };
    const std::vector<Step> steps = {
        {"EXECUTE CONNECT 030", "ERR not connected"},
        {"REQUEST DdeServerItem", "ERR not connected"},
        {"CONNECT OtherTopic", "ERR unknown topic"},
        {"CONNECT DDEServerConv", "OK"},
        {"CONNECT DDEServerConv", "ERR already connected"},
        {"FROBNICATE x", "ERR unknown request"},
        {"connect DDEServerConv", "ERR unknown request"},
        {"ADVISE", "ERR no item"},
        {std::string("EXECUTE \xC3\x28"), "ERR invalid UTF-8"},
        {"ADVISE DdeServerItem", "OK"},
        {"EXECUTE CONNECT 0301234567", "OK"},
        {"REQUEST DdeServerItem", "OK DONE CONNECT 0301234567"},
        {"POKE DdeServerItem hallo welt", "OK"},
        {"UNADVISE DdeServerItem", "OK"},
        {"EXECUTE 8BIT ", "OK"},
        {"DISCONNECT", "OK"},
        {"DISCONNECT", "ERR not connected"},
    };
    std::vector<std::string> replies, data;
    WithClient([&] {
        DdeClient c;
        c.OnData = [&](const std::string& l) { data.push_back(l); };
        ASSERT_TRUE(c.Open("kalvex")) << c.Error();
        for (const Step& s : steps) {
            c.Request(s.line);
            replies.push_back(c.Reply());
        }
    });
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(replies[i], steps[i].reply) << steps[i].line;
    // Only the item change while advising is pushed, after the EXECUTE's own reply.
    EXPECT_EQ(data, std::vector<std::string>{"DATA DdeServerItem DONE CONNECT 0301234567"});
    EXPECT_EQ(events_, QStringList({"open DDEServerConv", "exec CONNECT 0301234567",
                                    "poke DdeServerItem=hallo welt", "exec 8BIT ", "close"}));
}

// A command that waits in a nested event loop (as the program's macros do) while its client
// goes away, or while the client's next lines arrive: the server neither crashes nor leaves a
// line unanswered.
TEST_F(DdeTest, ClientsOfACommandThatWaitsAreServedAndMayLeaveEarly) {
    server_.OnExecute = [this](int, const QString& text) {
        events_ << "exec " + text;
        QEventLoop wait;
        QTimer::singleShot(300, &wait, &QEventLoop::quit);
        wait.exec();
        server_.SetItemText("DdeServerItem", "DONE " + text);
    };
    const std::string open = "CONNECT DDEServerConv\n";
    struct Case {
        std::vector<Step> steps;
        std::string replies;
    } cases[] = {
        // reads the EXECUTE's reply and closes while the command still waits
        {{{open + "EXECUTE one\n", 2}}, "OK\nOK\n"},
        // the next requests come while the command waits: they are answered afterwards
        {{{open + "EXECUTE two\n", 2}, {"REQUEST DdeServerItem\nDISCONNECT\n", 2}},
         "OK\nOK\nOK DONE two\nOK\n"},
        // two commands in one write, and the client leaves during the second
        {{{open + "EXECUTE three\nEXECUTE four\n", 3}}, "OK\nOK\nOK\n"},
    };
    for (const Case& k : cases) {
        std::string got;
        WithClient([&] { got = Converse(server_.SocketPath(), k.steps); });
        EXPECT_EQ(got, k.replies) << k.steps.front().send;
    }
    // Whatever the clients did, every conversation closed and the server still serves.
    ASSERT_TRUE(PumpUntil([this] { return server_.ConversationCount() == 0; }));
    EXPECT_EQ(events_.filter("exec").size(), 4);
    EXPECT_EQ(events_.filter("close").size(), 3);
    std::string reply;
    WithClient([&] { reply = Converse(server_.SocketPath(), {{open + "REQUEST DdeServerItem\n", 2}}); });
    EXPECT_EQ(reply, "OK\nOK DONE four\n");
}

// A command that keeps the server's thread busy without an event loop (work, or a write to
// the disk that waits): the replies made before it, its own "OK" among them, reach the client
// while it runs, not only once it returns.
TEST_F(DdeTest, RepliesGoOutWhileACommandKeepsTheThreadBusy) {
    std::promise<void> answered;
    auto got = answered.get_future();
    bool whileBusy = false;
    server_.OnExecute = [&](int, const QString&) {
        whileBusy = got.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    const std::string open = "CONNECT DDEServerConv\n";
    std::string replies;
    WithClient([&] {
        replies = Converse(server_.SocketPath(), {{open + "EXECUTE busy\n", 2}});
        answered.set_value();
    });
    EXPECT_EQ(replies, "OK\nOK\n");
    EXPECT_TRUE(whileBusy);
}

// A line longer than any request needs is refused and passed over to its end; the next line
// is a request as any other.  A line of the limit, with "\n" or "\r\n", is served.
TEST_F(DdeTest, OverlongLinesAreRefusedAndTheConversationGoesOn) {
    using platform::dde::kMaxLine;
    const std::string limit(size_t(kMaxLine) - 8, 'x');  // "EXECUTE " and these: the limit
    const std::string requests =
        "CONNECT DDEServerConv\n"
        "EXECUTE " + limit + "\n"
        "EXECUTE " + limit + "y\n"
        "EXECUTE " + limit + "\r\n"
        "EXECUTE " + std::string(70 * 1024, 'z') + "\n"
        "EXECUTE " + limit + "yy\r\n"
        "REQUEST DdeServerItem\n";
    std::string got;
    WithClient([&] { got = Converse(server_.SocketPath(), {{requests, 7}}); });
    EXPECT_EQ(got, "OK\nOK\nERR line too long\nOK\nERR line too long\nERR line too long\nOK DONE " +
                       limit + "\n");
    EXPECT_EQ(events_, QStringList({"open DDEServerConv", "exec " + QString::fromStdString(limit),
                                    "exec " + QString::fromStdString(limit), "close"}));
}

// Takes what has come on a socket without waiting; false once the server closed it.
bool Take(int fd, std::string& got) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buf, size_t(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

long Lines(const std::string& s) { return long(std::count(s.begin(), s.end(), '\n')); }

// While a command waits (in a nested event loop, as the program's macros do), a client that
// sends on and on is read only so far ahead: the rest waits in the system's socket, which
// holds the client up, and the server's memory stays bounded.
TEST_F(DdeTest, AClientIsReadOnlySoFarAheadWhileItsCommandWaits) {
    std::atomic<bool> release{false};
    server_.OnExecute = [&](int, const QString& text) {
        events_ << "exec " + text.left(10);
        if (text != "wait") return;
        QEventLoop wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (release) wait.quit();
        });
        poll.start(5);
        wait.exec();
    };
    std::size_t sent = 0;
    long expected = 0;
    std::string got;
    WithClient([&] {
        const int fd = Connect(server_.SocketPath());
        ASSERT_GE(fd, 0);
        const std::string open = "CONNECT DDEServerConv\nEXECUTE wait\n";
        ASSERT_EQ(::send(fd, open.data(), open.size(), 0), ssize_t(open.size()));
        char c;
        while (Lines(got) < 2 && ::read(fd, &c, 1) == 1) got += c;
        ASSERT_EQ(got, "OK\nOK\n");
        // Lines of the limit, sent without waiting, until the socket has taken nothing for
        // a while.
        const std::string line = "EXECUTE " + std::string(size_t(platform::dde::kMaxLine) - 8, 'f') + "\n";
        for (int idle = 0; idle < 100 && sent < (64u << 20);) {
            const ssize_t n = ::send(fd, line.data() + sent % line.size(), line.size() - sent % line.size(),
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += size_t(n);
                idle = 0;
            } else {
                ++idle;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // The part of a line still unsent goes too; then the command ends, and every line
        // is answered.
        while (sent % line.size() != 0) {
            const ssize_t n = ::send(fd, line.data() + sent % line.size(), line.size() - sent % line.size(),
                                     MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        release = true;
        expected = 2 + long(sent / line.size());
        timeval five{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
        char buf[4096];
        for (ssize_t n; Lines(got) < expected && (n = ::read(fd, buf, sizeof buf)) > 0;)
            got.append(buf, size_t(n));
        ::close(fd);
    });
    EXPECT_LT(sent, 4u << 20) << "the server kept reading while its command waited";
    EXPECT_EQ(Lines(got), expected);
}

// Clients that take nothing of what they are sent, one asking for a long item again and
// again and one advising on it, are dropped once their queue passes the bound; a client that
// reads gets every line, before and after.
TEST_F(DdeTest, ClientsThatNeverReadAreDroppedAndTheOthersServed) {
    const QString text(60 * 1024, u'x');
    server_.SetItemText("DdeServerItem", text);
    const std::string open = "CONNECT DDEServerConv\nADVISE DdeServerItem\n";
    const int reader = Connect(server_.SocketPath()), lazy = Connect(server_.SocketPath()),
              asker = Connect(server_.SocketPath());
    ASSERT_TRUE(reader >= 0 && lazy >= 0 && asker >= 0);
    std::string readerGot, lazyGot;
    for (int fd : {reader, lazy}) ASSERT_EQ(::send(fd, open.data(), open.size(), 0), ssize_t(open.size()));
    ASSERT_TRUE(PumpUntil([&] { return Take(reader, readerGot) && Take(lazy, lazyGot) &&
                                       readerGot == "OK\nOK\n" && lazyGot == "OK\nOK\n"; }));
    std::string requests = "CONNECT DDEServerConv\n";
    for (int i = 0; i < 100; ++i) requests += "REQUEST DdeServerItem\n";
    ASSERT_EQ(::send(asker, requests.data(), requests.size(), 0), ssize_t(requests.size()));
    ASSERT_TRUE(PumpUntil([this] { return server_.ConversationCount() == 2; })) << "the asker stays";

    const int changes = 60;  // 3.6 MB in all
    for (int i = 0; i < changes; ++i) {
        server_.SetItemText("DdeServerItem", QString::number(i) + text);
        std::string line;
        ASSERT_TRUE(PumpUntil([&] { return Take(reader, line) && Lines(line) == 1; })) << i;
        EXPECT_EQ(line.rfind("DATA DdeServerItem " + std::to_string(i) + "xxx", 0), 0u) << i;
    }
    EXPECT_EQ(server_.ConversationCount(), 1);
    EXPECT_EQ(events_.filter("close").size(), 2);
    ASSERT_TRUE(PumpUntil([&] { return !Take(lazy, lazyGot); })) << "the lazy client stays";
    EXPECT_LT(Lines(lazyGot), 2 + changes);
    for (int fd : {reader, lazy, asker}) ::close(fd);
}

// A client that connects again and again and never leaves: the conversations are bounded,
// the clients past the bound are told so and let go, and the service stays for the others.
// The descriptors the process may have are few here, as on many desktops: clients that
// took them all would leave no room for a file or a socket, and the server closed for good
// at the first connection it could not take.
TEST_F(DdeTest, ClientsPastTheBoundAreTurnedAwayAndTheServiceStays) {
    using platform::dde::kMaxConversations;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    long inUse = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++inUse;
    // Two descriptors a conversation in this process (the client's and the server's).
    rlimit low = old;
    low.rlim_cur = rlim_t(inUse + 2 * kMaxConversations + 40);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> kept;
    std::string replies;
    for (int i = 0; i < kMaxConversations + 60; ++i) {
        const int fd = Connect(server_.SocketPath());
        ASSERT_GE(fd, 0) << "client " << i;
        if (i < kMaxConversations) {
            kept.push_back(fd);
            ASSERT_TRUE(PumpUntil([&] { return server_.ConversationCount() == i + 1; })) << i;
            continue;
        }
        std::string got;
        ASSERT_TRUE(PumpUntil([&] { return !Take(fd, got); })) << "client " << i << " stays";
        ::close(fd);
        EXPECT_EQ(got, "ERR too many conversations\n") << "client " << i;
    }
    EXPECT_EQ(server_.ConversationCount(), kMaxConversations);
    // One leaves: the next is served.
    ::close(kept.back());
    kept.pop_back();
    ASSERT_TRUE(PumpUntil([&] { return server_.ConversationCount() == kMaxConversations - 1; }));
    std::string reply;
    WithClient([&] { reply = Converse(server_.SocketPath(), {{"CONNECT DDEServerConv\n", 1}}); });
    EXPECT_EQ(reply, "OK\n");
    for (int fd : kept) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
}

// The program's descriptors run out (its files, sounds and sockets took them, not DDE
// clients) just as a client connects: the client waits until one is free and is served
// then, and the service stays for those after it.
TEST_F(DdeTest, AClientThatComesWhenDescriptorsRunOutIsServedOnceOneIsFree) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const fs::path path = server_.SocketPath();
    rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Every descriptor but one is taken; the client's socket takes that one.
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    ASSERT_FALSE(taken.empty());
    ::close(taken.back());
    taken.pop_back();
    const int client = Connect(path);
    ASSERT_GE(client, 0);
    const std::string open = "CONNECT DDEServerConv\n";
    ASSERT_EQ(::send(client, open.data(), open.size(), 0), ssize_t(open.size()));
    // The server has no descriptor to take it with meanwhile.  (Only plain calls run while
    // none is free: the sanitizer builds' check of a call on a class may need one.)
    platform::events::WaitFor(3 * platform::dde::LocalListener::kRetryMs);
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    std::string got;
    platform::events::WaitUntil([&] { return !Take(client, got) || got == "OK\n"; }, 5000);
    EXPECT_EQ(got, "OK\n");
    ::close(client);
    std::string reply;
    WithClient([&] { reply = Converse(server_.SocketPath(), {{"CONNECT DDEServerConv\n", 1}}); });
    EXPECT_EQ(reply, "OK\n");
}

// Whoever finds the socket's name finds a socket that takes connections: while the listener
// starts, the name is not there or it listens.  (A copy of the program that found the name
// refusing took it for a stale one, removed it and started beside the first.)  The
// listeners start under new names in turn; the one before closes once the next is there.
TEST(LocalListenerTest, TheNameIsThereOnlyWhileTheSocketListens) {
    char folder[] = "/tmp/listenerXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const auto nameOf = [&](int k) { return std::string(folder) + "/s" + std::to_string(k); };
    std::atomic<int> current{-1};
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0}, served{0};
    std::thread caller([&] {
        while (!stop) {
            const int k = current;
            if (k < 0) continue;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", nameOf(k).c_str());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                ++served;
            else if (errno == ECONNREFUSED && current == k)  // (not one closed meanwhile)
                ++refused;
            ::close(fd);
        }
    });
    std::unique_ptr<platform::dde::LocalListener> before;
    for (int k = 0; k < 2000; ++k) {
        current = k;
        auto listener = std::make_unique<platform::dde::LocalListener>();
        if (!listener->Listen(QString::fromStdString(nameOf(k)))) {
            ADD_FAILURE() << "listener " << k;
            break;
        }
        before = std::move(listener);  // (the one before closes)
    }
    stop = true;
    caller.join();
    EXPECT_EQ(refused, 0) << served << " connections taken";
    before.reset();
    EXPECT_TRUE(fs::is_empty(folder));
    const std::string path = nameOf(0);
    // Nothing is left beside the name, and a name in use is refused as before.
    platform::dde::LocalListener first, second;
    ASSERT_TRUE(first.Listen(QString::fromStdString(path)));
    QString why;
    EXPECT_FALSE(second.Listen(QString::fromStdString(path), &why));
    EXPECT_EQ(why, QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    first.Close();
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);
}

// The last text a server sets before it ends (the program's "DDE/CLOSE") reaches the
// clients, though no event loop runs after it.
TEST_F(DdeTest, TheLastTextGoesOutWhenTheServerEnds) {
    auto server = std::make_unique<DdeServer>("farewell");
    server->AddTopic("DDEServerConv");
    ASSERT_TRUE(server->Listen());
    const int fd = Connect(server->SocketPath());
    ASSERT_GE(fd, 0);
    const std::string open = "CONNECT DDEServerConv\nADVISE DdeServerItem\n";
    ASSERT_EQ(::send(fd, open.data(), open.size(), 0), ssize_t(open.size()));
    std::string got;
    ASSERT_TRUE(PumpUntil([&] { return Take(fd, got) && got == "OK\nOK\n"; }));
    server->SetItemText("DdeServerItem", "DDE/CLOSE");
    server.reset();
    timeval two{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &two, sizeof two);
    char c;
    while (::read(fd, &c, 1) == 1) got += c;  // until the socket closes
    ::close(fd);
    EXPECT_EQ(got, "OK\nOK\nDATA DdeServerItem DDE/CLOSE\nDISCONNECT\n");
}

// dde-send --advise succeeds only when the service ends the conversation; one that goes away
// (killed: its socket just closes) or sends a line without end is a failure with a message.
TEST_F(DdeTest, DdeSendAdviseTellsAnEndFromAServiceThatWentAway) {
    const fs::path path = dir_ / "dde" / "fake";
    struct Case {
        const char* name;
        std::function<void(int fd)> after;  // what the service does once the client advises
        int status;
        std::string message;
        const char* output = nullptr;  // where the DATA lines go (a temporary file)
    };
    const std::vector<Case> cases = {
        {"ends", [](int fd) { ::send(fd, "DATA i x\nDISCONNECT\n", 20, MSG_NOSIGNAL); }, 0, ""},
        {"output fails", [](int fd) { ::send(fd, "DATA i x\nDISCONNECT\n", 20, MSG_NOSIGNAL); }, 1,
         "cannot write the item's text: No space left on device", "/dev/full"},
        {"vanishes", [](int fd) { ::send(fd, "DATA i x\n", 9, MSG_NOSIGNAL); }, 1,
         "connection to service fake lost"},
        {"endless line",
         [](int fd) {
             // Up to 64 MiB, or until the client gives up on it.
             const std::string block(64 * 1024, 'x');
             for (int i = 0; i < 1024; ++i)
                 if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
         },
         1, "service fake sent a line too long"},
    };
    for (const Case& k : cases) {
        fs::remove(path);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        std::FILE* out = k.output ? std::fopen(k.output, "w") : std::tmpfile();
        ASSERT_NE(out, nullptr) << k.name;
        std::thread service([&] {
            const int fd = ::accept(listener, nullptr, nullptr);
            std::string in;
            char c;
            while (Lines(in) < 2 && ::read(fd, &c, 1) == 1) {  // CONNECT, ADVISE
                in += c;
                if (c == '\n') ::send(fd, "OK\n", 3, MSG_NOSIGNAL);
            }
            k.after(fd);
            ::close(fd);
        });
        std::vector<std::string> args = {"dde-send", "fake", "DDEServerConv", "--advise", "i"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        std::FILE* err = std::tmpfile();
        const int status = platform::dde::DdeSendMain(int(argv.size()), argv.data(), out, err);
        service.join();
        ::close(listener);
        std::string message(4096, '\0'), data(64, '\0');
        std::rewind(err);
        message.resize(std::fread(message.data(), 1, message.size(), err));
        std::rewind(out);
        data.resize(k.output ? 0 : std::fread(data.data(), 1, data.size(), out));
        std::fclose(out);
        std::fclose(err);
        EXPECT_EQ(status, k.status) << k.name;
        if (k.message.empty()) {
            EXPECT_EQ(message, "") << k.name;
        } else {
            EXPECT_NE(message.find(k.message), std::string::npos) << k.name << ": " << message;
        }
        if (k.status == 0 || std::string(k.name) == "vanishes") {
            EXPECT_EQ(data, "DATA i x\n") << k.name;  // what came before the end is shown
        }
    }
}

TEST_F(DdeTest, PeerOfAnotherUserIsTurnedAway) {
    server_.PeerUid = [](int) { return std::optional<uid_t>(::getuid() + 1); };
    bool connected = true;
    std::string error;
    WithClient([&] {
        DdeClient c;
        ASSERT_TRUE(c.Open("kalvex"));
        connected = c.Request("CONNECT DDEServerConv");
        error = c.Error();
    });
    EXPECT_FALSE(connected);
    EXPECT_EQ(error, "ERR peer of another user");
    EXPECT_TRUE(events_.isEmpty());
}

TEST_F(DdeTest, SeveralConversationsAdviseAtOnce) {
    std::vector<std::string> a, b;
    WithClient([&] {
        DdeClient c1, c2;
        c1.OnData = [&](const std::string& l) { a.push_back(l); };
        c2.OnData = [&](const std::string& l) { b.push_back(l); };
        for (DdeClient* c : {&c1, &c2}) {
            ASSERT_TRUE(c->Open("kalvex"));
            ASSERT_TRUE(c->Request("CONNECT DDEServerConv"));
            ASSERT_TRUE(c->Request("ADVISE DdeServerItem"));
        }
        ASSERT_TRUE(c1.Request("EXECUTE one"));
        ASSERT_TRUE(c2.WaitData());
        ASSERT_TRUE(c1.Request("DISCONNECT"));
        ASSERT_TRUE(c2.Request("EXECUTE two"));
        ASSERT_TRUE(c2.WaitData());
    });
    EXPECT_EQ(a, std::vector<std::string>{"DATA DdeServerItem DONE one"});
    EXPECT_EQ(b, (std::vector<std::string>{"DATA DdeServerItem DONE one", "DATA DdeServerItem DONE two"}));
}

TEST_F(DdeTest, SecondServerOfOneServiceIsRefused) {
    DdeServer other("kalvex");
    QString error;
    EXPECT_FALSE(other.Listen(&error));
    EXPECT_TRUE(error.contains("already served"));
}

TEST_F(DdeTest, DdeSendExitStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        QString event;
    };
    const std::vector<Case> cases = {
        {{"dde-send", "kalvex", "DDEServerConv", "CONNECT", "0301234567"}, 0,
         "exec CONNECT 0301234567"},
        {{"dde-send", "kalvex", "DDEServerConv", "--timeout", "5", "CONNECT", "030"}, 0,
         "exec CONNECT 030"},
        {{"dde-send", "kalvex", "Wrong", "CONNECT"}, 1, ""},
        {{"dde-send", "nobody", "DDEServerConv", "x"}, 1, ""},
        {{"dde-send", "kalvex"}, 2, ""},
        // A text or topic of several lines (from a script's variable, a file of Windows) is
        // refused whole: its further lines would run as requests of their own.
        {{"dde-send", "kalvex", "DDEServerConv", "CONNECT 030\nEXECUTE DISCONNECT"}, 1, ""},
        {{"dde-send", "kalvex", "DDEServerConv\nEXECUTE CONNECT 030"}, 1, ""},
    };
    for (const Case& k : cases) {
        events_.clear();
        std::vector<char*> argv;
        for (const auto& s : k.args) argv.push_back(const_cast<char*>(s.c_str()));
        int status = -1;
        std::FILE* null = std::fopen("/dev/null", "w");
        WithClient([&] { status = platform::dde::DdeSendMain(int(argv.size()), argv.data(), null, null); });
        std::fclose(null);
        EXPECT_EQ(status, k.status) << k.args.back();
        if (!k.event.isEmpty()) {
            EXPECT_TRUE(events_.contains(k.event));
        } else {
            EXPECT_TRUE(events_.filter(QRegularExpression("^exec")).isEmpty()) << events_.join(", ").toStdString();
        }
    }
}

// Against a service that does not answer (a stopped program: its socket takes the
// connection, or its queue is full, and nobody reads), dde-send gives up after --timeout with
// a message and its own exit status.
TEST_F(DdeTest, DdeSendGivesUpOnAServiceThatDoesNotAnswer) {
    auto listener = [this](const char* name, int backlog) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir_ / "dde" / name).c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd, backlog), 0);
        return fd;
    };
    int silent = listener("silent", 4), full = listener("full", 0);
    const int filler = Connect(dir_ / "dde" / "full");  // the one place in its queue
    const std::string within = "did not answer within 0.2 s";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"dde-send", "silent", "DDEServerConv", "--timeout", "0.2", "CONNECT", "030"}, 3, within},
        {{"dde-send", "full", "DDEServerConv", "--timeout", "0.2"}, 3, within},
        {{"dde-send", "silent", "DDEServerConv", "--timeout", "x"}, 2, "--timeout"},
        {{"dde-send", "silent", "DDEServerConv", "--timeout", "-1"}, 2, "--timeout"},
        {{"dde-send", "silent", "DDEServerConv", "--timeout"}, 2, "--timeout"},
    };
    for (const Case& k : cases) {
        std::vector<char*> argv;
        for (const auto& a : k.args) argv.push_back(const_cast<char*>(a.c_str()));
        std::FILE* err = std::tmpfile();
        std::FILE* null = std::fopen("/dev/null", "w");
        std::atomic<int> status{-1};
        std::thread t([&] { status = platform::dde::DdeSendMain(int(argv.size()), argv.data(), null, err); });
        for (int i = 0; i < 500 && status == -1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (status == -1) {  // still waiting: the services go, which ends the wait
            for (int* fd : {&silent, &full})
                if (*fd >= 0) ::close(std::exchange(*fd, -1));
        }
        t.join();
        std::fclose(null);
        std::string message(4096, '\0');
        std::rewind(err);
        message.resize(std::fread(message.data(), 1, message.size(), err));
        std::fclose(err);
        ASSERT_EQ(status, k.status) << k.args[1] << " " << k.args.back();
        EXPECT_NE(message.find(k.message), std::string::npos) << message;
    }
    for (int fd : {silent, full, filler})
        if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
