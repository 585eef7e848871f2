/*
 * Checks the mouse hook chain and message delivery against real widgets. Two hook procedures note
 * their number in a shared list and hand on through handles kept in globals, while a widget
 * records the presses and messages that reach it. Events enter either straight through CallHooks
 * or as synthetic presses that pass the application's event filter first. A QApplication must
 * exist before the tests run, since setting a hook fails without one.
 */
#include <gtest/gtest.h>

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <vector>

#include "platform/hook/hook.h"

namespace platform::hook {
namespace {

std::vector<int> calls;
// A HookProc is a plain function pointer and carries no context, so each procedure reads its own
// handle here to tell CallNextHookEx where to go on.
HHOOK first = 0, second = 0;
bool swallow = false;

std::intptr_t firstProc(std::int32_t code, std::uintptr_t wParam, std::intptr_t lParam) {
    calls.push_back(1);
    return CallNextHookEx(first, code, wParam, lParam);
}
std::intptr_t secondProc(std::int32_t code, std::uintptr_t wParam, std::intptr_t lParam) {
    calls.push_back(2);
    // Returning 1 without CallNextHookEx has two effects: firstProc does not run, and the non-zero
    // result makes the event filter stop a press before its widget.
    if (swallow) return 1;
    return CallNextHookEx(second, code, wParam, lParam);
}

class Host : public QWidget {
public:
    bool event(QEvent* e) override {
        if (e->type() == MessageEvent::kType) {
            auto* m = static_cast<MessageEvent*>(e);
            received.push_back({m->message, m->wParam, m->lParam});
            // SendMessage reads this field from its own event object once sendEvent returns, so
            // the answer has to be written in here.
            m->result = 42;
            return true;
        }
        if (e->type() == QEvent::MouseButtonPress) ++presses;
        return QWidget::event(e);
    }
    struct Got {
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    std::vector<Got> received;
    int presses = 0;
};

void press(QWidget* w, Qt::MouseButton b, QEvent::Type type = QEvent::MouseButtonPress) {
    QMouseEvent e(type, QPointF(3, 4), w->mapToGlobal(QPointF(3, 4)), b, b, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST(Hook, ChainRunsNewestFirstAndHandsOn) {
    calls.clear();
    first = SetWindowsHookEx(WH_MOUSE, firstProc);
    second = SetWindowsHookEx(WH_MOUSE, secondProc);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(SetWindowsHookEx(3, firstProc), 0u);  // only mouse hooks are fed
    EXPECT_EQ(SetWindowsHookEx(WH_MOUSE, nullptr), 0u);
    CallHooks(WH_MOUSE, HC_ACTION, WM_MOUSEMOVE, 0);
    EXPECT_EQ(calls, (std::vector<int>{2, 1}));

    // A real press goes through the chain and, unless a hook keeps it, on to its widget.
    Host w;
    w.resize(50, 50);
    calls.clear();
    press(&w, Qt::LeftButton);
    EXPECT_EQ(calls, (std::vector<int>{2, 1}));
    EXPECT_EQ(w.presses, 1);
    swallow = true;
    press(&w, Qt::LeftButton);
    EXPECT_EQ(w.presses, 1);
    swallow = false;
    // A press that the child leaves alone goes on to its parent: the hooks see it once.
    QWidget child(&w);
    child.resize(10, 10);
    calls.clear();
    press(&child, Qt::RightButton);
    // The count goes from 1 to 2: the swallowed press never arrived, and this one came up from the
    // child.
    EXPECT_EQ(w.presses, 2);
    EXPECT_EQ(calls, (std::vector<int>{2, 1}));

    EXPECT_TRUE(UnhookWindowsHookEx(second));
    EXPECT_FALSE(UnhookWindowsHookEx(second));
    calls.clear();
    CallHooks(WH_MOUSE, HC_ACTION, WM_MOUSEMOVE, 0);
    EXPECT_EQ(calls, (std::vector<int>{1}));
    EXPECT_TRUE(UnhookWindowsHookEx(first));
    EXPECT_EQ(HookCount(WH_MOUSE), 0);
    calls.clear();
    press(&w, Qt::LeftButton);  // no hook: nothing watches
    EXPECT_TRUE(calls.empty());
}

TEST(Hook, MouseMessagesAndSendMessage) {
    Host w;
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(), QPointF(), Qt::MiddleButton,
                    Qt::MiddleButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(), QPointF(), Qt::RightButton, Qt::NoButton,
                   Qt::NoModifier);
    QEvent other(QEvent::KeyPress);
    EXPECT_EQ(mouseMessageOf(dbl), WM_MBUTTONDBLCLK);
    EXPECT_EQ(mouseMessageOf(up), WM_RBUTTONUP);
    EXPECT_EQ(mouseMessageOf(other), 0u);
    EXPECT_EQ(SendMessage(reinterpret_cast<HWND>(&w), 0x8001, 0x201, 0x00C80064), 42);
    ASSERT_EQ(w.received.size(), 1u);
    EXPECT_EQ(w.received[0].lParam, 0x00C80064);
    // A handle that names no widget receives nothing, and nothing breaks.
    int notAWidget = 0;
    // The handle is only compared with the addresses of the live widgets, never followed, so the
    // address of an int simply matches none.
    EXPECT_EQ(SendMessage(reinterpret_cast<HWND>(&notAWidget), 0x8001, 0, 0), 0);
    EXPECT_EQ(SendMessage(0, 0x8001, 0, 0), 0);
}

}  // namespace
}  // namespace platform::hook
