/*
 * Hands make-call requests to applications that have registered to receive them. A request picks
 * one recipient from a process-wide registry, is copied into that recipient's queue, and a
 * notification is posted to the Qt application's thread. The callback carries no call data, so the
 * recipient must fetch it with getRequest. One mutex guards the registry and the queues, and it is
 * released before a callback runs.
 */
#include "platform/tapi/line_requests.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform::tapi {

// Owned through LineApplication; the registry and posted notifications keep only weak references,
// so neither prolongs its life.
struct LineApplication::State {
    Callback callback;
    std::string appName;
    std::uint32_t handle = 0;
    bool recipient = false;
    std::uintptr_t instance = 0;
    std::deque<MakeCallRequest> requests;
    bool shutDown = false;
};

namespace {

// Limit per application: with 16 requests waiting, the next gets kRequestQueueFull until
// getRequest removes one.
constexpr std::size_t kMaxQueued = 16;

struct Provider {
    std::mutex mutex;
    std::vector<std::weak_ptr<LineApplication::State>> apps;  // in order of registration
    // Names may be listed here before an application of that name registers, and they stay after
    // it goes.
    std::vector<std::string> priority;                        // make-call recipients, first wins
    std::uint32_t nextHandle = 1;
};

Provider& provider() {
    static Provider p;
    return p;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter because tolower is undefined for negative char values other than
               // EOF.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Truncates to size - 1 so the zero fill always leaves a terminator: "12345" in a 4-byte field
// becomes "123". Empty text skips memcpy, as its data pointer may be null.
void copyField(char* field, std::size_t size, std::string_view text) {
    std::memset(field, 0, size);
    if (!text.empty()) std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

}  // namespace

std::unique_ptr<LineApplication> LineApplication::initialize(Callback callback,
                                                             std::string_view appName,
                                                             long& result) {
    // requestMakeCall posts through the QCoreApplication instance, so one must exist before
    // registration.
    if (!callback || !QCoreApplication::instance()) {
        result = kLineErrOperationFailed;
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->callback = std::move(callback);
    state->appName = appName;
    Provider& p = provider();
    std::lock_guard lock(p.mutex);
    state->handle = p.nextHandle++;
    std::erase_if(p.apps, [](const auto& w) { return w.expired(); });
    p.apps.push_back(state);
    result = 0;
    return std::unique_ptr<LineApplication>(new LineApplication(state));
}

LineApplication::~LineApplication() {
    std::lock_guard lock(provider().mutex);
    // A notification that has already locked its weak pointer keeps the state alive past this
    // destructor; the flag is how it learns to stop.
    state_->shutDown = true;
    state_->recipient = false;
    state_->requests.clear();
}

long LineApplication::registerRequestRecipient(std::uintptr_t instance, std::uint32_t requestMode,
                                               bool enable) {
    if (requestMode != kRequestModeMakeCall) return kLineErrInvalParam;
    std::lock_guard lock(provider().mutex);
    state_->recipient = enable;
    state_->instance = instance;
    // Unregistering discards waiting requests, so registering again starts with an empty queue.
    if (!enable) state_->requests.clear();
    return 0;
}

long LineApplication::getRequest(std::uint32_t requestMode, MakeCallRequest& request) {
    if (requestMode != kRequestModeMakeCall) return kLineErrInvalParam;
    std::lock_guard lock(provider().mutex);
    if (!state_->recipient) return kLineErrNotRegistered;
    if (state_->requests.empty()) return kLineErrNoRequest;
    // Oldest request first; on the error returns above, the caller's record is left untouched.
    request = state_->requests.front();
    state_->requests.pop_front();
    return 0;
}

long setAppPriority(std::string_view appFileName, std::uint32_t /*mediaMode*/,
                    std::uint32_t requestMode, std::uint32_t priority) {
    if (requestMode != kRequestModeMakeCall || appFileName.empty()) return kLineErrInvalParam;
    Provider& p = provider();
    std::lock_guard lock(p.mutex);
    // Removing the old entry first prevents duplicates and lets a repeated call move a name to the
    // front: with A, B listed, a nonzero priority for "b" gives b, A. Zero only removes.
    std::erase_if(p.priority, [&](const std::string& n) { return sameName(n, appFileName); });
    if (priority != 0) p.priority.insert(p.priority.begin(), std::string(appFileName));
    return 0;
}

long requestMakeCall(std::string_view destAddress, std::string_view appName,
                     std::string_view calledParty, std::string_view comment) {
    Provider& p = provider();
    std::shared_ptr<LineApplication::State> target;
    {
        std::lock_guard lock(p.mutex);
        std::vector<std::shared_ptr<LineApplication::State>> recipients;
        for (const auto& w : p.apps)
            if (auto s = w.lock(); s && s->recipient && !s->shutDown) recipients.push_back(s);
        for (const auto& name : p.priority) {
            for (const auto& s : recipients)
                if (sameName(s->appName, name)) target = s;
            if (target) break;
        }
        // With no prioritised name registered, the earliest registered recipient gets the request.
        if (!target && !recipients.empty()) target = recipients.front();
        if (!target) return kRequestNoRecipient;
        // A full queue fails the request; no other recipient is tried.
        if (target->requests.size() >= kMaxQueued) return kRequestQueueFull;
        MakeCallRequest r;
        copyField(r.DestAddress, sizeof r.DestAddress, destAddress);
        copyField(r.AppName, sizeof r.AppName, appName);
        copyField(r.CalledParty, sizeof r.CalledParty, calledParty);
        copyField(r.Comment, sizeof r.Comment, comment);
        target->requests.push_back(r);
    }
    std::weak_ptr<LineApplication::State> weak = target;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            auto s = weak.lock();
            if (!s) return;
            LineMessage m;
            {
                // Scoped so the mutex is free when the callback runs: getRequest locks the same
                // non-recursive mutex and would otherwise deadlock.
                std::lock_guard lock(provider().mutex);
                if (s->shutDown) return;
                m.device = s->handle;
                m.message = kLineRequest;
                m.instance = s->instance;
                m.param1 = kRequestModeMakeCall;
            }
            s->callback(m);
        },
        Qt::QueuedConnection);
    return 0;
}

}  // namespace platform::tapi
