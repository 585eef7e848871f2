#include "platform/hook/hook.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace platform::hook {
namespace {

struct Hook {
    HHOOK id;
    int kind;
    HookProc proc;
};

class MouseFeed;
// Whether `feed` feeds the mouse chain now; a filter on its way out does not.
bool feedsNow(const MouseFeed* feed);

// Feeds the mouse chain from the Qt application's events.
class MouseFeed : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const std::uint32_t message = mouseMessageOf(*event);
        if (message == 0 || !watched->isWidgetType()) return false;
        if (!feedsNow(this)) return false;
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

// The chains and the event filter that feeds them.  Hooks are set and removed from any
// thread; the filter lives on the Qt application's thread and reads the chain there.  No
// hook procedure runs while the lock is held: a procedure may set or remove hooks, or send
// a window a message whose handler does.
struct Chains {
    std::mutex mutex;
    std::vector<Hook> hooks;  // oldest first; a chain runs from the back
    HHOOK nextId = 0;
    // The filter that feeds the mouse chain now (one on its way out is deleted later on the
    // application's thread).
    QPointer<MouseFeed> feed;

    // A library that holds this state may be unloaded, or the process may end, while a hook
    // is set: the filter, whose code goes with the library, is taken off the application.
    ~Chains();
};

Chains& chains() {
    static Chains c;
    return c;
}

bool feedsNow(const MouseFeed* feed) {
    Chains& c = chains();
    const std::lock_guard lock(c.mutex);
    return c.feed == feed;
}

bool onThreadOf(const QObject* object) {
    return object->thread() == QThread::currentThread();
}

// Puts a filter on the application while the mouse chain holds a hook, and takes it off
// when it is empty; called with the lock held.  The filter is made and placed on the
// application's thread: from another thread it is handed over and placed there as soon as
// that thread handles its events (which is also when the mouse events come).
void updateFeed(Chains& c) {
    const bool wanted = std::any_of(c.hooks.begin(), c.hooks.end(),
                                    [](const Hook& h) { return h.kind == WH_MOUSE; });
    QCoreApplication* app = QCoreApplication::instance();
    if (wanted && !c.feed && app) {
        auto* feed = new MouseFeed;
        if (onThreadOf(app)) {
            feed->setParent(app);
            app->installEventFilter(feed);
        } else {
            feed->moveToThread(app->thread());
            QPointer<QCoreApplication> owner(app);
            QMetaObject::invokeMethod(
                feed,
                [feed, owner] {
                    if (!owner) return;
                    feed->setParent(owner);
                    owner->installEventFilter(feed);
                },
                Qt::QueuedConnection);
        }
        c.feed = feed;
    } else if (!wanted && c.feed) {
        MouseFeed* feed = c.feed.data();
        c.feed = nullptr;
        if (onThreadOf(feed))
            delete feed;
        else
            feed->deleteLater();
    }
}

Chains::~Chains() {
    // Gone already when the application went before (it deletes the filters it owns).
    if (feed && QCoreApplication::instance() && onThreadOf(feed)) delete feed;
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
    Chains& c = chains();
    const std::lock_guard lock(c.mutex);
    c.hooks.push_back(Hook{++c.nextId, idHook, proc});
    updateFeed(c);
    if (!c.feed) {
        c.hooks.pop_back();
        return 0;
    }
    return c.nextId;
}

bool UnhookWindowsHookEx(HHOOK hook) {
    Chains& c = chains();
    const std::lock_guard lock(c.mutex);
    const auto it =
        std::find_if(c.hooks.begin(), c.hooks.end(), [&](const Hook& h) { return h.id == hook; });
    if (hook == 0 || it == c.hooks.end()) return false;
    c.hooks.erase(it);
    updateFeed(c);
    return true;
}

int HookCount(int idHook) {
    Chains& c = chains();
    const std::lock_guard lock(c.mutex);
    return static_cast<int>(std::count_if(c.hooks.begin(), c.hooks.end(),
                                          [&](const Hook& h) { return h.kind == idHook; }));
}

std::intptr_t CallNextHookEx(HHOOK hook, std::int32_t code, std::uintptr_t wParam,
                             std::intptr_t lParam) {
    HookProc next = nullptr;
    {
        Chains& c = chains();
        const std::lock_guard lock(c.mutex);
        const auto it = std::find_if(c.hooks.begin(), c.hooks.end(),
                                     [&](const Hook& h) { return h.id == hook; });
        if (it == c.hooks.end()) return 0;
        // The next older hook of the same kind.
        for (auto older = std::make_reverse_iterator(it); older != c.hooks.rend(); ++older) {
            if (older->kind == it->kind) {
                next = older->proc;
                break;
            }
        }
    }
    return next ? next(code, wParam, lParam) : 0;
}

std::intptr_t CallHooks(int idHook, std::int32_t code, std::uintptr_t wParam,
                        std::intptr_t lParam) {
    HookProc first = nullptr;
    {
        Chains& c = chains();
        const std::lock_guard lock(c.mutex);
        for (auto h = c.hooks.rbegin(); h != c.hooks.rend(); ++h) {
            if (h->kind == idHook) {
                first = h->proc;
                break;
            }
        }
    }
    return first ? first(code, wParam, lParam) : 0;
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
