#include "telephony/devices/capi_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <chrono>

#include "platform/capi/capi_library.h"
#include "telephony/devices/capi20.h"

namespace kalvex {

TCapiThread::TCapiThread(std::shared_ptr<platform::capi::CapiLibrary> library)
    : Library_(std::move(library)) {
    WakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Thread_ = std::thread([this] { Execute(); });
}

TCapiThread::~TCapiThread() {
    Stop();
    if (Thread_.joinable()) Thread_.join();
    if (WakeFd_ >= 0) ::close(WakeFd_);
}

void TCapiThread::Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(WakeFd_, &one, sizeof one);
}

void TCapiThread::Attach(TCapi20* component, unsigned applId) {
    std::lock_guard lock(Mutex_);
    Component_ = component;
    ApplId_ = applId;
    HandoverPending_ = false;
    Changed_.notify_all();
}

void TCapiThread::Detach() {
    {
        std::lock_guard lock(Mutex_);
        Component_ = nullptr;
        ApplId_ = 0;
        HandoverPending_ = false;
        Changed_.notify_all();
    }
    Wake();  // out of the driver's wait for the detached application
}

void TCapiThread::Stop() {
    {
        std::lock_guard lock(Mutex_);
        Stopped_ = true;
        Changed_.notify_all();
    }
    Wake();
}

void TCapiThread::HandoverDone() {
    std::lock_guard lock(Mutex_);
    HandoverPending_ = false;
    Changed_.notify_all();
}

void TCapiThread::Execute() {
    using namespace std::chrono_literals;
    std::unique_lock lock(Mutex_);
    while (!Stopped_) {
        TCapi20* component = Component_;
        const unsigned applId = ApplId_;
        if (!Library_->available() || !component) {
            Changed_.wait_for(lock, 100ms);
            continue;
        }
        lock.unlock();
        const unsigned info = Library_->waitForSignal(applId, WakeFd_);
        if (info == platform::capi::kWaitWoken) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(WakeFd_, &count, sizeof count);
        }
        lock.lock();
        if (Stopped_) break;
        if (info != 0 && info != platform::capi::kWaitWoken &&
            platform::capi::isDriverFailure(info) && Component_ == component &&
            ApplId_ == applId) {
            // The driver is gone: the component learns of it on its own thread, and the
            // thread waits for nothing more from this registration.
            Component_ = nullptr;
            ApplId_ = 0;
            QMetaObject::invokeMethod(
                component, [component, info] { component->DriverFailed(info); },
                Qt::QueuedConnection);
            continue;
        }
        if (info != 0) {
            // Woken, or the driver answered something passing: look at the attachment again
            // (after a pause in the latter case, so that the driver does not spin the thread).
            if (info != platform::capi::kWaitWoken) Changed_.wait_for(lock, 100ms);
            continue;
        }
        if (Component_ != component || ApplId_ != applId) continue;
        HandoverPending_ = true;
        QMetaObject::invokeMethod(
            component,
            [this, component] {
                component->HandleMessages();
                HandoverDone();
            },
            Qt::QueuedConnection);
        Changed_.wait(lock,
                      [&] { return !HandoverPending_ || Stopped_ || Component_ != component; });
    }
}

}  // namespace kalvex
