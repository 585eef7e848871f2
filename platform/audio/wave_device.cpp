/*
 * Runs wave devices: opening one checks the number and format, gets an Endpoint from a backend or
 * a line port and gives it to a DeviceCore, which starts a driver thread. Callers append headers
 * to a queue; the driver thread transfers the front buffer, takes it off the queue and reports it
 * through the callback. One mutex and one condition variable guard the shared state, and the lock
 * is released around transfers and callbacks. reset and stop leave a request that the driver
 * thread carries out, while close needs an empty queue and joins the thread.
 */
#include "platform/audio/wave_device.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "platform/audio/wave_backend.h"

namespace platform::audio {
namespace detail {
// Shared by every device in the process; atomic because tests set it while driver threads read it.
std::atomic<bool> gHeld{false};
std::atomic<int> gCloseStillPlaying{0};
}  // namespace detail

void setNullDeviceHeld(bool held) {
    detail::gHeld = held;
}
void setCloseStillPlayingCount(int count) {
    detail::gCloseStillPlaying = count;
}

namespace {

using detail::Endpoint;

bool devicePcmFormatValid(const WaveFormat& f) {
    // The derived fields must agree with the basic ones: stereo at 16 bits and 8000 Hz needs
    // blockAlign 4 and avgBytesPerSec 32000.
    return f.formatTag == kTagPcm && (f.channels == 1 || f.channels == 2) &&
           (f.bitsPerSample == 8 || f.bitsPerSample == 16) && f.samplesPerSec >= 1000 &&
           f.samplesPerSec <= 192000 && f.blockAlign == f.channels * (f.bitsPerSample / 8) &&
           f.avgBytesPerSec == f.blockAlign * f.samplesPerSec;
}

// The device's queue, its driver thread and the callbacks; the endpoint moves the bytes.
class DeviceCore final : public WaveDevice {
public:
    DeviceCore(bool input, std::unique_ptr<Endpoint> ep, WaveCallback cb, uintptr_t instance)
        : input_(input), ep_(std::move(ep)), cb_(cb), instance_(instance), started_(!input) {
        // Started in the body, once all members are initialised, because run() uses some declared
        // after thread_. The open callback can therefore run before the caller's device pointer is
        // set.
        thread_ = std::thread([this] { run(); });
    }
    ~DeviceCore() override {
        if (closed_) return;
        // Returns queued buffers first, so their owners get them back before the thread ends.
        reset();
        {
            std::lock_guard lock(m_);
            closing_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    int prepareHeader(WaveHeader* h) override {
        if (!h || !h->data || h->bufferLength == 0) return kWaveInvalidParam;
        std::lock_guard lock(m_);
        if (closed_) return kWaveInvalidHandle;
        // The driver thread may be using a queued header, so its state must not change.
        if (h->flags & kHeaderInQueue) return kWaveStillPlaying;
        h->flags |= kHeaderPrepared;
        return kWaveOk;
    }
    int unprepareHeader(WaveHeader* h) override {
        if (!h) return kWaveInvalidParam;
        std::lock_guard lock(m_);
        if (closed_) return kWaveInvalidHandle;
        if (h->flags & kHeaderInQueue) return kWaveStillPlaying;
        h->flags &= ~kHeaderPrepared;
        return kWaveOk;
    }
    int queue(WaveHeader* h) override {
        if (!h) return kWaveInvalidParam;
        {
            std::lock_guard lock(m_);
            if (closed_ || closing_) return kWaveInvalidHandle;
            if (!(h->flags & kHeaderPrepared)) return kWaveUnprepared;
            if (h->flags & kHeaderInQueue) return kWaveStillPlaying;
            // Clears the done flag of an earlier round, so a returned header can be queued again
            // without preparing it anew.
            h->flags = (h->flags & ~kHeaderDone) | kHeaderInQueue;
            h->bytesRecorded = 0;
            // Only the pointer is stored: the header and its data must stay alive until the buffer
            // is returned.
            queue_.push_back(h);
        }
        cv_.notify_all();
        return kWaveOk;
    }
    int reset() override { return giveBack(Request::Reset); }
    int stop() override { return input_ ? giveBack(Request::Stop) : kWaveOk; }
    int start() override {
        std::lock_guard lock(m_);
        if (closed_) return kWaveInvalidHandle;
        started_ = true;
        cv_.notify_all();
        return kWaveOk;
    }
    int close() override {
        // On the driver thread, join would wait for itself.
        if (std::this_thread::get_id() == threadId_) return kWaveHandleBusy;
        {
            std::lock_guard lock(m_);
            if (closed_) return kWaveInvalidHandle;
            // Checked after closed_, so a closed device does not use up the count. With a count of
            // 2, two closes are refused and the third goes on.
            if (detail::gCloseStillPlaying > 0) {
                --detail::gCloseStillPlaying;
                return kWaveStillPlaying;
            }
            if (!queue_.empty()) return kWaveStillPlaying;
            // From here queue() refuses new buffers, so none can slip in before the thread ends.
            closing_ = true;
        }
        // The lock is released before joining, since the driver thread needs it to see closing_.
        cv_.notify_all();
        thread_.join();
        std::lock_guard lock(m_);
        closed_ = true;
        ep_.reset();
        return kWaveOk;
    }

private:
    enum class Request { None, Reset, Stop };

    void notify(unsigned message, uintptr_t param) {
        if (cb_) cb_(this, message, instance_, param, 0);
    }

    // Reset: every queued buffer comes back and recording stops.  Stop: the buffer being
    // filled comes back and recording stops.
    int giveBack(Request what) {
        // The driver thread cannot wait for itself to serve a request, so it returns the buffers
        // directly.
        if (std::this_thread::get_id() == threadId_) {
            // From the device's own callback: return the buffers right here.
            std::unique_lock lock(m_);
            if (closed_) return kWaveInvalidHandle;
            returnBuffers(lock, what);
            return kWaveOk;
        }
        std::unique_lock lock(m_);
        if (closed_) return kWaveInvalidHandle;
        request_ = what;
        // Set with the request so that a transfer sleeping in Interrupt wakes up, and the loop
        // leaves its buffer to the request.
        abort_ = true;
        cv_.notify_all();
        // The request is cleared after the callbacks have run, which is why reset() and stop()
        // return only then.
        cv_.wait(lock, [this] { return request_ == Request::None; });
        return kWaveOk;
    }

    // Under the lock; unlocks while it runs the callbacks.
    void returnBuffers(std::unique_lock<std::mutex>& lock, Request what) {
        // The headers move to a local list, because callbacks run unlocked and may queue buffers
        // again meanwhile.
        std::vector<WaveHeader*> back;
        if (what == Request::Reset) {
            back.assign(queue_.begin(), queue_.end());
            queue_.clear();
        } else if (!queue_.empty()) {
            back.push_back(queue_.front());
            queue_.pop_front();
        }
        // After a reset or stop, recording needs another start().
        if (input_) started_ = false;
        // Flags change before any callback runs, so a callback may requeue or unprepare its
        // header.
        for (WaveHeader* h : back) h->flags = (h->flags & ~kHeaderInQueue) | kHeaderDone;
        lock.unlock();
        for (WaveHeader* h : back)
            notify(input_ ? kInData : kOutDone, reinterpret_cast<uintptr_t>(h));
        lock.lock();
    }

    void run() {
        // Stored by the thread itself, because the constructor may still be assigning thread_ at
        // this point.
        threadId_ = std::this_thread::get_id();
        notify(input_ ? kInOpen : kOutOpen, 0);
        detail::Interrupt interrupt(m_, cv_, abort_);
        std::unique_lock lock(m_);
        for (;;) {
            // Requests come before closing_ and the hold, so a reset works on a held device and no
            // waiting caller is left behind when the thread ends.
            if (request_ != Request::None) {
                returnBuffers(lock, request_);
                request_ = Request::None;
                abort_ = false;
                cv_.notify_all();
                continue;
            }
            if (closing_) break;
            if (queue_.empty() || !started_ || detail::gHeld) {
                // Changing the hold does not signal cv_, so it is polled every 5 ms; other changes
                // notify. Either way the loop checks everything again after waking.
                if (detail::gHeld)
                    cv_.wait_for(lock, std::chrono::milliseconds(5));
                else
                    cv_.wait(lock);
                continue;
            }
            // The header stays at the front during the transfer, so close() still sees a busy
            // queue and a request can find the buffer.
            WaveHeader* h = queue_.front();
            // Interrupt locks the same mutex, so transferring under the lock would deadlock.
            lock.unlock();
            long n = ep_->transfer(h->data, h->bufferLength, interrupt);
            lock.lock();
            // Stored before the abort check, so a buffer cut short by stop() keeps its partial
            // count. A failed transfer counts as 0 bytes.
            if (input_) h->bytesRecorded = n > 0 ? uint32_t(n) : 0;
            if (abort_) {
                lock.unlock();
                ep_->interrupted();
                lock.lock();
                continue;  // the request returns the buffer
            }
            // Taken off before the callback, so a thread it wakes can close the device at once.
            queue_.pop_front();
            h->flags = (h->flags & ~kHeaderInQueue) | kHeaderDone;
            lock.unlock();
            notify(input_ ? kInData : kOutDone, reinterpret_cast<uintptr_t>(h));
            lock.lock();
        }
        lock.unlock();
        notify(input_ ? kInClose : kOutClose, 0);
    }

    bool input_;
    std::unique_ptr<Endpoint> ep_;
    WaveCallback cb_;
    uintptr_t instance_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<WaveHeader*> queue_;
    bool started_;
    bool abort_ = false;
    bool closing_ = false;
    bool closed_ = false;
    Request request_ = Request::None;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
};

// Passes kWaveMapper, which is -1, through for the backend to decide, so an unknown number is
// reported as -2. With one device, 0 is accepted and 1 gives -2.
int resolve(detail::Backend& b, bool input, int id) {
    if (id == kWaveMapper) return kWaveMapper;
    if (id < 0 || id >= b.deviceCount(input)) return -2;
    return id;
}

int openDevice(bool input, std::unique_ptr<WaveDevice>& device, int deviceId,
               const WaveFormat& format, WaveCallback callback, uintptr_t instance,
               uint32_t flags) {
    // Closes any device the caller still holds before opening another, and leaves the pointer null
    // if opening fails.
    device.reset();
    std::unique_ptr<Endpoint> ep;
    int r;
    // Line ports bypass the backend, so they open whatever KALVEX_AUDIO says.
    if (deviceId >= kLineDeviceBase) {
        if (!devicePcmFormatValid(format)) return kWaveBadFormat;
        r = detail::openLinePort(input, deviceId, format, ep);
    } else {
        auto backend = detail::selectBackend();
        if (!backend) return kWaveNoDriver;
        int id = resolve(*backend, input, deviceId);
        if (id == -2) return kWaveBadDeviceId;
        if (!devicePcmFormatValid(format)) return kWaveBadFormat;
        r = backend->open(input, id, format, ep);
    }
    if (r != kWaveOk) return r;
    // Without this flag the callback is ignored, and finished buffers show only in their header
    // flags.
    if (!(flags & kCallbackFunction)) callback = nullptr;
    device = std::make_unique<DeviceCore>(input, std::move(ep), callback, instance);
    return kWaveOk;
}

template <class Caps>
int fillCaps(bool input, int deviceId, Caps& caps) {
    auto backend = detail::selectBackend();
    if (!backend) return kWaveNoDriver;
    int id = resolve(*backend, input, deviceId);
    if (id == -2) return kWaveBadDeviceId;
    // Zeroes the name, so copying at most 31 characters below leaves it terminated.
    caps = Caps{};
    std::string name = backend->deviceName(input, id);
    std::strncpy(caps.productName, name.c_str(), kProductNameLength - 1);
    caps.formats = 0x0FFF;  // 8 and 16 bits, mono and stereo, 11, 22 and 44 kHz
    caps.channels = 2;
    return kWaveOk;
}

}  // namespace

int waveOutDeviceCount() {
    auto b = detail::selectBackend();
    return b ? b->deviceCount(false) : 0;
}
int waveInDeviceCount() {
    auto b = detail::selectBackend();
    return b ? b->deviceCount(true) : 0;
}
int waveOutCaps(int deviceId, WaveOutCaps& caps) {
    return fillCaps(false, deviceId, caps);
}
int waveInCaps(int deviceId, WaveInCaps& caps) {
    return fillCaps(true, deviceId, caps);
}

int waveOutOpen(std::unique_ptr<WaveDevice>& device, int deviceId, const WaveFormat& format,
                WaveCallback callback, uintptr_t instance, uint32_t flags) {
    return openDevice(false, device, deviceId, format, callback, instance, flags);
}
int waveInOpen(std::unique_ptr<WaveDevice>& device, int deviceId, const WaveFormat& format,
               WaveCallback callback, uintptr_t instance, uint32_t flags) {
    return openDevice(true, device, deviceId, format, callback, instance, flags);
}

namespace detail {

// Reads the environment on each call, so a change affects the next open or query but not devices
// already open.
std::unique_ptr<Backend> selectBackend() {
    const char* v = std::getenv("KALVEX_AUDIO");
    std::string s = v ? v : "";
    if (s.empty() || s == "alsa") return makeAlsaBackend();
    if (s == "null") return makeNullBackend();
    // Searching from position 0 matches only a prefix. "file:" without a directory falls through
    // to nullptr, which openDevice reports as kWaveNoDriver.
    if (s.rfind("file:", 0) == 0 && s.size() > 5) return makeFileBackend(s.substr(5));
    return nullptr;
}

}  // namespace detail
}  // namespace platform::audio
