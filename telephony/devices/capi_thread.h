#pragma once
// TCapiThread: waits in the CAPI driver for the attached component's messages and hands
// each wake-up to the component's thread, where TCapi20::HandleMessages reads them.  It
// then waits until that hand-over is done (or the component entered a confirmation wait),
// so that it never signals the same messages twice.
//
// Stopping wakes the thread out of the driver's wait and joins it, so the driver library
// can be released safely afterwards.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::capi {
class CapiLibrary;
}

namespace kalvex {

class TCapi20;

class TCapiThread {
public:
    explicit TCapiThread(std::shared_ptr<platform::capi::CapiLibrary> library);
    ~TCapiThread();  // stops and joins
    TCapiThread(const TCapiThread&) = delete;
    TCapiThread& operator=(const TCapiThread&) = delete;

    void Attach(TCapi20* component, unsigned applId);
    void Detach();
    void Stop();
    // Called on the component's thread when a handed-over HandleMessages has run, or when
    // the component starts waiting for a confirmation.
    void HandoverDone();

private:
    void Execute();
    void Wake();

    std::shared_ptr<platform::capi::CapiLibrary> Library_;
    std::mutex Mutex_;
    std::condition_variable Changed_;
    TCapi20* Component_ = nullptr;
    unsigned ApplId_ = 0;
    bool Stopped_ = false;
    bool HandoverPending_ = false;
    int WakeFd_ = -1;
    std::thread Thread_;
};

}  // namespace kalvex
