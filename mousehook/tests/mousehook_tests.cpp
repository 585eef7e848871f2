#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mousehook/vortellh.h"
#include "platform/hook/hook.h"

namespace hk = platform::hook;

namespace {

struct Got {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    bool operator==(const Got&) const = default;
};

// The host's window: records the forwarded messages and the mouse events it gets itself.
class HostWindow : public QWidget {
public:
    bool event(QEvent* e) override {
        if (e->type() == hk::MessageEvent::kType) {
            auto* m = static_cast<hk::MessageEvent*>(e);
            got.push_back({m->message, m->wParam, m->lParam});
            return true;
        }
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::Wheel) ++ownEvents;
        return QWidget::event(e);
    }
    std::uintptr_t handle() { return reinterpret_cast<std::uintptr_t>(this); }
    std::vector<Got> got;
    int ownEvents = 0;
};

class Target : public QWidget {
public:
    using QWidget::QWidget;
    void mousePressEvent(QMouseEvent* e) override {
        ++presses;
        e->accept();
    }
    void wheelEvent(QWheelEvent* e) override {
        ++wheels;
        e->accept();
    }
    int presses = 0, wheels = 0;
};

intptr_t callProc(std::uintptr_t wParam, int x, int y, int code = 0) {
    hk::MOUSEHOOKSTRUCT info;
    info.pt = {x, y};
    return MouseProc(code, wParam, reinterpret_cast<intptr_t>(&info));
}

class MouseHook : public ::testing::Test {
protected:
    void TearDown() override { InstallMouseHook(0, 0, 0); }
};

}  // namespace

TEST(MouseHookLibrary, ExportsOnlyItsTwoFunctions) {
    FILE* nm = popen("nm -D --defined-only '" VORTELLH_FILE "'", "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        names.insert(s.substr(s.rfind(' ') + 1));
    }
    ASSERT_EQ(pclose(nm), 0);
    EXPECT_EQ(names, (std::set<std::string>{"InstallMouseHook", "MouseProc"}));
}

TEST_F(MouseHook, ForwardsClientMouseMessages) {
    HostWindow w;
    ASSERT_EQ(InstallMouseHook(w.handle(), 0x8001, 1), 1);
    struct Case {
        std::uintptr_t wParam;
        int x, y, code;
        bool forwarded;
        std::intptr_t lParam;
    } cases[] = {
        {0x201, 100, 200, 0, true, 0x00C80064},  // left press at (100, 200)
        {0x200, 1, 2, 0, true, 0x00020001},      // move
        {0x209, -1, 3, 0, true, 0x0003FFFF},     // middle double click left of the screen
        {0x20A, 100, 200, 0, false, 0},          // the wheel is passed on
        {0x1FF, 100, 200, 0, false, 0},          // below the client range
        {0x0A1, 100, 200, 0, false, 0},          // a non-client press
        {0x201, 100, 200, -1, false, 0},         // a negative code is passed on
    };
    for (const auto& c : cases) {
        w.got.clear();
        EXPECT_EQ(callProc(c.wParam, c.x, c.y, c.code), 0);
        if (c.forwarded) {
            EXPECT_EQ(w.got, (std::vector<Got>{{0x8001, c.wParam, c.lParam}})) << c.wParam;
        } else {
            EXPECT_TRUE(w.got.empty()) << std::hex << c.wParam;
        }
    }
    // The message number keeps its low 16 bits; 0 forwards nothing.
    ASSERT_EQ(InstallMouseHook(w.handle(), 0x10005, 1), 1);
    w.got.clear();
    callProc(0x204, 5, 6);
    EXPECT_EQ(w.got, (std::vector<Got>{{5, 0x204, 0x00060005}}));
    ASSERT_EQ(InstallMouseHook(w.handle(), 0x10000, 1), 1);
    w.got.clear();
    callProc(0x204, 5, 6);
    EXPECT_TRUE(w.got.empty());
    // Uninstalled: nothing is forwarded any more.
    ASSERT_EQ(InstallMouseHook(w.handle(), 0x8001, 1), 1);
    EXPECT_EQ(InstallMouseHook(0, 0, 0), 1);
    callProc(0x201, 1, 1);
    EXPECT_TRUE(w.got.empty());
    EXPECT_EQ(InstallMouseHook(0, 0, 0), 1);  // again: nothing changes
}

TEST_F(MouseHook, AQtHostGetsThePressesOfItsOwnWidgets) {
    HostWindow host;
    host.setGeometry(0, 0, 300, 300);
    Target target(&host);
    target.setGeometry(10, 10, 100, 100);
    host.show();
    ASSERT_EQ(InstallMouseHook(host.handle(), 0x8001, 1), 1);

    const QPointF global(100, 200);
    QMouseEvent press(QEvent::MouseButtonPress, target.mapFromGlobal(global), global,
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &press);
    EXPECT_EQ(host.got, (std::vector<Got>{{0x8001, 0x201, 0x00C80064}}));
    EXPECT_EQ(target.presses, 1);  // the press still reaches its own widget

    host.got.clear();
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 5),
                        target.mapToGlobal(QPointF(4, 5)), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&target, &release);
    ASSERT_EQ(host.got.size(), 1u);  // once, though the release goes on to the parent
    EXPECT_EQ(host.got[0].wParam, 0x205u);

    // The wheel goes to its widget and is not forwarded.
    host.got.clear();
    QWheelEvent wheel(QPointF(5, 5), target.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&target, &wheel);
    EXPECT_TRUE(host.got.empty());
    EXPECT_EQ(target.wheels, 1);

    // Installing again for another window replaces the hook: the first window hears nothing.
    HostWindow other;
    ASSERT_EQ(InstallMouseHook(other.handle(), 0x8002, 1), 1);
    QApplication::sendEvent(&target, &press);
    EXPECT_TRUE(host.got.empty());
    ASSERT_EQ(other.got.size(), 1u);
    EXPECT_EQ(other.got[0].message, 0x8002u);

    // A window that is gone receives nothing, and the host goes on.
    auto* gone = new HostWindow;
    const std::uintptr_t stale = gone->handle();
    delete gone;
    ASSERT_EQ(InstallMouseHook(stale, 0x8001, 1), 1);
    QApplication::sendEvent(&target, &press);
    EXPECT_EQ(target.presses, 3);
}

// A host may install and remove the hook from any of its threads, also several at once,
// while its own thread goes on handling the mouse.
TEST_F(MouseHook, InstallsFromTheHostsOtherThreads) {
    HostWindow host;
    host.setGeometry(0, 0, 100, 100);
    host.show();
    auto press = [&host] {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(4, 5), host.mapToGlobal(QPointF(4, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&host, &e);
    };
    int installed = -1;
    std::thread([&] { installed = InstallMouseHook(host.handle(), 0x8001, 1); }).join();
    EXPECT_EQ(installed, 1);
    QCoreApplication::processEvents();  // the host's thread handles its events
    press();
    EXPECT_EQ(host.got.size(), 1u);
    std::thread([] { InstallMouseHook(0, 0, 0); }).join();
    QCoreApplication::processEvents();
    press();
    EXPECT_EQ(host.got.size(), 1u);

    // Installs and removals from four threads at once, while presses come.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&host, t] {
            for (int i = 0; i < 200; ++i) {
                InstallMouseHook(host.handle(), 0x8001 + t, 1);
                InstallMouseHook(0, 0, 0);
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        press();
        QCoreApplication::processEvents();
    }
    for (auto& t : threads) t.join();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // No hook of theirs stayed behind: one install forwards each press once.
    ASSERT_EQ(InstallMouseHook(host.handle(), 0x8009, 1), 1);
    host.got.clear();
    press();
    EXPECT_EQ(host.got,
              (std::vector<Got>{{0x8009, 0x201, host.got.empty() ? 0 : host.got[0].lParam}}));
}

// A host that unloads the library while the hook is set goes on handling its mouse events.
TEST(MouseHookLibrary, UnloadedWhileHooked) {
    // A copy of its own, so that unloading it really unmaps it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("libvortellh-copy.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VORTELLH_FILE), copy));
    void* library = dlopen(QFile::encodeName(copy).constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Install = int32_t (*)(uintptr_t, uint32_t, int32_t);
    auto install = reinterpret_cast<Install>(dlsym(library, "InstallMouseHook"));
    ASSERT_NE(install, nullptr);

    HostWindow host;
    Target target(&host);
    target.setGeometry(10, 10, 50, 50);
    host.show();
    ASSERT_EQ(install(host.handle(), 0x8001, 1), 1);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), target.mapToGlobal(QPointF(3, 3)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &press);
    EXPECT_EQ(host.got.size(), 1u);
    ASSERT_EQ(dlclose(library), 0);
    QApplication::sendEvent(&target, &press);
    EXPECT_EQ(host.got.size(), 1u);
    EXPECT_EQ(target.presses, 2);
}
