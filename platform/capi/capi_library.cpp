/*
 * Loads the driver library, resolves its entry points by name and forwards each operation to them.
 * The constructor decides once whether the binding is usable, and the operations that exchange
 * messages test that flag before they call through the entry table. waitForSignal() joins the
 * driver's wait with a wake descriptor, by polling both or, without a driver descriptor, by
 * waiting in short steps.
 */
#include "platform/capi/capi_library.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::capi {

// Entry points with the Linux library's signatures.
struct CapiLibrary::Entry {
    // The pointers stay null until the constructor binds them, which lets installed() test one
    // even after a failed load.
    unsigned (*registerFn)(unsigned, unsigned, unsigned, unsigned*) = nullptr;
    unsigned (*releaseFn)(unsigned) = nullptr;
    unsigned (*putMessage)(unsigned, unsigned char*) = nullptr;
    unsigned (*getMessage)(unsigned, unsigned char**) = nullptr;
    unsigned (*waitForMessage)(unsigned, struct timeval*) = nullptr;
    unsigned char* (*getManufacturer)(unsigned, unsigned char*) = nullptr;
    unsigned char* (*getVersion)(unsigned, unsigned char*) = nullptr;
    unsigned char* (*getSerialNumber)(unsigned, unsigned char*) = nullptr;
    unsigned (*getProfile)(unsigned, unsigned char*) = nullptr;
    unsigned (*isInstalled)() = nullptr;
    int (*fileNo)(unsigned) = nullptr;  // optional: a descriptor readable while messages wait
};

std::string CapiLibrary::defaultLibraryName() {
    const char* env = std::getenv("KALVEX_CAPI_LIBRARY");
    if (env && *env) return env;
    return "libcapi20.so.3";
}

std::shared_ptr<CapiLibrary> CapiLibrary::process() {
    static std::mutex mutex;
    static std::shared_ptr<CapiLibrary> binding;
    std::lock_guard lock(mutex);
    // load() never returns null, so a binding that failed is kept as well: later callers get the
    // same unavailable object and no second attempt is made. The static pointer is itself a
    // holder.
    if (!binding) binding = load(defaultLibraryName());
    return binding;
}

std::shared_ptr<CapiLibrary> CapiLibrary::load(const std::string& name) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<CapiLibrary>(new CapiLibrary(name));
}

namespace {
template <typename F>
bool bind(void* handle, const char* symbol, F& out) {
    out = reinterpret_cast<F>(::dlsym(handle, symbol));
    return out != nullptr;
}
}  // namespace

CapiLibrary::CapiLibrary(std::string name) : name_(std::move(name)), entry_(new Entry) {
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // library's symbols out of the lookup of others.
    handle_ = ::dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = ::dlerror();
        error_ = e ? e : "cannot load " + name_;
        return;
    }
    Entry& f = *entry_;
    // The chain stops at the first missing symbol and leaves the later pointers null. isInstalled
    // comes last, so it is set only when the other nine were found.
    const bool all = bind(handle_, "capi20_register", f.registerFn) &&
                     bind(handle_, "capi20_release", f.releaseFn) &&
                     bind(handle_, "capi20_put_message", f.putMessage) &&
                     bind(handle_, "capi20_get_message", f.getMessage) &&
                     bind(handle_, "capi20_waitformessage", f.waitForMessage) &&
                     bind(handle_, "capi20_get_manufacturer", f.getManufacturer) &&
                     bind(handle_, "capi20_get_version", f.getVersion) &&
                     bind(handle_, "capi20_get_serial_number", f.getSerialNumber) &&
                     bind(handle_, "capi20_get_profile", f.getProfile) &&
                     bind(handle_, "capi20_isinstalled", f.isInstalled);
    // The result is ignored on purpose: without this symbol waitForSignal() uses its stepping
    // loop.
    bind(handle_, "capi20_fileno", f.fileNo);
    if (!all) {
        error_ = name_ + " lacks a CAPI entry point";
        return;
    }
    // Only the low 16 bits count as the info value here.
    if ((f.isInstalled() & 0xFFFF) != 0) {
        error_ = "CAPI is not installed";
        return;
    }
    available_ = true;
}

CapiLibrary::~CapiLibrary() {
    // The entry pointers lead into the library, so it may be closed only once nobody can call
    // through this object any more.
    if (handle_) ::dlclose(handle_);
}

unsigned CapiLibrary::registerApplication(unsigned /*messageBufferSize*/,
                                          unsigned maxLogicalConnections, unsigned maxBDataBlocks,
                                          unsigned maxBDataLen, unsigned& applId) {
    if (!available_) return kInfoNotInstalled;
    return entry_->registerFn(maxLogicalConnections, maxBDataBlocks, maxBDataLen, &applId);
}

unsigned CapiLibrary::release(unsigned applId) {
    if (!available_) return kInfoNotInstalled;
    return entry_->releaseFn(applId);
}

unsigned CapiLibrary::putMessage(unsigned applId, const std::uint8_t* message) {
    if (!available_) return kInfoNotInstalled;
    // The C signature takes a non-const pointer, hence the cast.
    return entry_->putMessage(applId, const_cast<unsigned char*>(message));
}

unsigned CapiLibrary::getMessage(unsigned applId, const std::uint8_t*& message) {
    message = nullptr;
    if (!available_) return kInfoNotInstalled;
    unsigned char* buffer = nullptr;
    unsigned info = entry_->getMessage(applId, &buffer);
    // Success without a buffer is turned into an empty queue, so a result of 0 guarantees the
    // caller a non-null message.
    if (info == 0 && buffer == nullptr) return kInfoQueueEmpty;
    if (info == 0) message = buffer;
    return info;
}

namespace {
bool readable(int fd) {
    // A negative descriptor is never readable, so waitForSignal() can pass a missing wakeFd
    // straight in.
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}
}  // namespace

unsigned CapiLibrary::waitForSignal(unsigned applId, int wakeFd) {
    if (!available_) return kInfoNotInstalled;
    const int fd = entry_->fileNo ? entry_->fileNo(applId) : -1;
    if (fd >= 0) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        for (;;) {
            // A count of 1 leaves the wake entry out of the poll when there is no wake descriptor.
            int n = ::poll(p, wakeFd >= 0 ? 2 : 1, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return kInfoIllegalApplId;
            // The wake-up is tested first: when both are ready the caller gets kWaitWoken and the
            // message stays queued for the next call.
            if (wakeFd >= 0 && (p[1].revents & POLLIN)) return kWaitWoken;
            if (p[0].revents & POLLIN) return 0;
            // Tested after POLLIN, so messages still waiting are announced before a hang-up is
            // reported as a failure.
            if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return kInfoIllegalApplId;
        }
    }
    // No descriptor: wait in the driver in short steps so that a wake-up is seen.
    for (;;) {
        if (readable(wakeFd)) return kWaitWoken;
        // 50 * 1000 microseconds is 50 ms, which bounds how late a wake-up is noticed when the
        // driver keeps to the timeout. The value is rebuilt for each pass in case the driver
        // changes it.
        timeval step{0, 50 * 1000};
        unsigned info = entry_->waitForMessage(applId, &step);
        // An empty queue means only that the step ran out; a waiting message (0) or a failure ends
        // the wait.
        if (info != kInfoQueueEmpty) return info;
    }
}

std::string CapiLibrary::getManufacturer(unsigned controller) {
    if (!available_) return {};
    // One byte more than the library's 64, so the text is terminated even if all 64 are filled.
    unsigned char buffer[kManufacturerSize + 1] = {};
    entry_->getManufacturer(controller, buffer);
    buffer[kManufacturerSize] = 0;
    return reinterpret_cast<const char*>(buffer);
}

bool CapiLibrary::getVersion(unsigned controller, std::uint32_t version[4]) {
    // Cleared before the checks, so a caller that gets false finds zeros.
    for (int i = 0; i < 4; ++i) version[i] = 0;
    if (!available_) return false;
    unsigned char buffer[16 + 16] = {};
    if (!entry_->getVersion(controller, buffer)) return false;
    // Copies four 32-bit numbers in the machine's own byte order.
    std::memcpy(version, buffer, 16);
    return true;
}

std::string CapiLibrary::getSerialNumber(unsigned controller) {
    if (!available_) return {};
    unsigned char buffer[kManufacturerSize + 1] = {};
    entry_->getSerialNumber(controller, buffer);
    buffer[kManufacturerSize] = 0;
    return reinterpret_cast<const char*>(buffer);
}

unsigned CapiLibrary::getProfile(unsigned controller, std::uint8_t buffer[kProfileSize]) {
    std::memset(buffer, 0, kProfileSize);
    if (!available_) return kInfoNotInstalled;
    return entry_->getProfile(controller, buffer);
}

unsigned CapiLibrary::installed() {
    // Tests the pointer instead of available_, so a library that loaded completely but said it was
    // not installed is asked again.
    if (!entry_->isInstalled) return kInfoNotInstalled;
    return entry_->isInstalled();
}

}  // namespace platform::capi
