#include "platform/hook/hook.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::hook {
namespace {

struct Hook {
    HHOOK id;
    int kind;
    HookProc proc;
};

// Oldest first; the chain runs from the back.
std::vector<Hook>& hooks() {
    static std::vector<Hook> list;
    return list;
}

HHOOK nextId = 0;

// Feeds the mouse chain from the Qt application's events.
class MouseFeed : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const std::uint32_t message = mouseMessageOf(*event);
        if (message == 0 || !watched->isWidgetType()) return false;
        // A widget that leaves a mouse event alone passes a copy of it on to its parent, and
        // the copy comes by here too: it counts once.
        auto* widget = static_cast<QWidget*>(watched);
        const auto* input = static_cast<const QInputEvent*>(event);
        const QPointF global = globalPosition(*event);
        const int button = event->type() == QEvent::Wheel
                               ? 0
                               : static_cast<int>(static_cast<const QMouseEvent*>(event)->button());
        const bool copy = lastWidget_ && lastWidget_ != widget &&
                          widget->isAncestorOf(lastWidget_) && event->type() == lastType_ &&
                          input->timestamp() == lastTime_ && global == lastGlobal_ &&
                          button == lastButton_;
        lastWidget_ = widget;
        lastType_ = event->type();
        lastTime_ = input->timestamp();
        lastGlobal_ = global;
        lastButton_ = button;
        if (copy) return false;

        MOUSEHOOKSTRUCT info;
        info.pt.x = static_cast<std::int32_t>(std::floor(global.x()));
        info.pt.y = static_cast<std::int32_t>(std::floor(global.y()));
        info.hwnd = reinterpret_cast<HWND>(watched);
        return CallHooks(WH_MOUSE, HC_ACTION, message, reinterpret_cast<std::intptr_t>(&info)) != 0;
    }

private:
    static QPointF globalPosition(const QEvent& event) {
        if (event.type() == QEvent::Wheel)
            return static_cast<const QWheelEvent&>(event).globalPosition();
        return static_cast<const QMouseEvent&>(event).globalPosition();
    }

    QPointer<QWidget> lastWidget_;
    QEvent::Type lastType_ = QEvent::None;
    quint64 lastTime_ = 0;
    QPointF lastGlobal_;
    int lastButton_ = 0;
};

QPointer<MouseFeed>& feed() {
    static QPointer<MouseFeed> f;
    return f;
}

void updateFeed() {
    const bool wanted = HookCount(WH_MOUSE) > 0;
    if (wanted && !feed() && QCoreApplication::instance()) {
        feed() = new MouseFeed(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(feed());
    } else if (!wanted && feed()) {
        delete feed().data();
    }
}

}  // namespace

std::uint32_t mouseMessageOf(const QEvent& event) {
    int step;
    switch (event.type()) {
        case QEvent::MouseMove:
            return WM_MOUSEMOVE;
        case QEvent::Wheel:
            return WM_MOUSEWHEEL;
        case QEvent::MouseButtonPress:
            step = 0;
            break;
        case QEvent::MouseButtonRelease:
            step = 1;
            break;
        case QEvent::MouseButtonDblClick:
            step = 2;
            break;
        default:
            return 0;
    }
    switch (static_cast<const QMouseEvent&>(event).button()) {
        case Qt::LeftButton:
            return WM_LBUTTONDOWN + step;
        case Qt::RightButton:
            return WM_RBUTTONDOWN + step;
        case Qt::MiddleButton:
            return WM_MBUTTONDOWN + step;
        default:
            return 0;
    }
}

HHOOK SetWindowsHookEx(int idHook, HookProc proc) {
    if (idHook != WH_MOUSE || !proc || !QCoreApplication::instance()) return 0;
    hooks().push_back(Hook{++nextId, idHook, proc});
    updateFeed();
    if (!feed()) {
        hooks().pop_back();
        return 0;
    }
    return nextId;
}

bool UnhookWindowsHookEx(HHOOK hook) {
    auto& list = hooks();
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Hook& h) { return h.id == hook; });
    if (hook == 0 || it == list.end()) return false;
    list.erase(it);
    updateFeed();
    return true;
}

int HookCount(int idHook) {
    return static_cast<int>(std::count_if(hooks().begin(), hooks().end(),
                                          [&](const Hook& h) { return h.kind == idHook; }));
}

std::intptr_t CallNextHookEx(HHOOK hook, std::int32_t code, std::uintptr_t wParam,
                             std::intptr_t lParam) {
    const auto& list = hooks();
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Hook& h) { return h.id == hook; });
    if (it == list.end()) return 0;
    // The next older hook of the same kind.
    for (auto older = std::make_reverse_iterator(it); older != list.rend(); ++older) {
        if (older->kind == it->kind) return older->proc(code, wParam, lParam);
    }
    return 0;
}

std::intptr_t CallHooks(int idHook, std::int32_t code, std::uintptr_t wParam,
                        std::intptr_t lParam) {
    const auto& list = hooks();
    for (auto h = list.rbegin(); h != list.rend(); ++h) {
        if (h->kind == idHook) return h->proc(code, wParam, lParam);
    }
    return 0;
}

std::intptr_t SendMessage(HWND window, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
    if (window == 0 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    const QWidgetList widgets = QApplication::allWidgets();
    const auto it = std::find_if(widgets.begin(), widgets.end(),
                                 [&](QWidget* w) { return reinterpret_cast<HWND>(w) == window; });
    if (it == widgets.end()) return 0;
    MessageEvent event(message, wParam, lParam);
    QCoreApplication::sendEvent(*it, &event);
    return event.result;
}

}  // namespace platform::hook
