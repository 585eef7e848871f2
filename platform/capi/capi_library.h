#pragma once
// The CAPI 2.0 driver library, bound by name at run time.
//
// The library is "libcapi20.so.3" (it speaks to kernel CAPI or to a remote CAPI), or the
// library that the environment variable KALVEX_CAPI_LIBRARY names (the simulated exchange
// libcapisim.so in tests and demos).  A missing library, a missing entry point, or
// capi20_isinstalled() failing makes the binding unavailable; every operation then answers
// kInfoNotInstalled without touching the library.
//
// All results are CAPI info values (0 = success).

#include <cstdint>
#include <memory>
#include <string>

namespace platform::capi {

inline constexpr unsigned kInfoNotInstalled = 0x1009;
inline constexpr unsigned kInfoIllegalApplId = 0x1101;
inline constexpr unsigned kInfoQueueEmpty = 0x1104;
inline constexpr unsigned kInfoOsResourceError = 0x1108;
inline constexpr unsigned kInfoMessageNotInstalled = 0x1109;

// An answer that means the driver no longer serves the application at all (its device or
// service is gone, the registration forgotten), as against a passing condition such as a
// full or empty queue.
inline constexpr bool isDriverFailure(unsigned info) {
    return info == kInfoNotInstalled || info == kInfoIllegalApplId ||
           info == kInfoOsResourceError || info == kInfoMessageNotInstalled;
}

// waitForSignal() returns this when it was woken through its wake descriptor.
inline constexpr unsigned kWaitWoken = 0xFFFFFFFFu;

inline constexpr std::size_t kProfileSize = 64;
inline constexpr std::size_t kManufacturerSize = 64;

class CapiLibrary {
public:
    // KALVEX_CAPI_LIBRARY when set and not empty, else "libcapi20.so.3".
    static std::string defaultLibraryName();
    // The process-wide binding of the default library, loaded at first use.  Holders keep
    // the library loaded; it is freed when the last holder lets go.
    static std::shared_ptr<CapiLibrary> process();
    // A binding of the named library (a bare name is searched the system's way).
    static std::shared_ptr<CapiLibrary> load(const std::string& name);

    ~CapiLibrary();
    CapiLibrary(const CapiLibrary&) = delete;
    CapiLibrary& operator=(const CapiLibrary&) = delete;

    bool available() const { return available_; }
    const std::string& libraryName() const { return name_; }
    // Why the binding is unavailable ('' when it is available).
    const std::string& error() const { return error_; }

    // The message buffer size is part of the operation but the Linux library sizes its
    // buffers itself, so it is not passed on.
    unsigned registerApplication(unsigned messageBufferSize, unsigned maxLogicalConnections,
                                 unsigned maxBDataBlocks, unsigned maxBDataLen, unsigned& applId);
    unsigned release(unsigned applId);
    // The library copies the message (and the data of a DATA_B3_REQ).
    unsigned putMessage(unsigned applId, const std::uint8_t* message);
    // The message stays the library's and is valid until the next getMessage.
    unsigned getMessage(unsigned applId, const std::uint8_t*& message);
    // Blocks until a message waits for the application (0), the driver fails (its info
    // value), or `wakeFd` (when >= 0) becomes readable (kWaitWoken; the caller drains it).
    unsigned waitForSignal(unsigned applId, int wakeFd);
    // Zero-terminated maker text of a controller (0: of the driver).
    std::string getManufacturer(unsigned controller);
    // CAPI major, CAPI minor, maker major, maker minor; false when unavailable.
    bool getVersion(unsigned controller, std::uint32_t version[4]);
    std::string getSerialNumber(unsigned controller);
    // Fills 64 bytes; controller 0 gives the number of controllers in the first u16.
    unsigned getProfile(unsigned controller, std::uint8_t buffer[kProfileSize]);
    unsigned installed();

private:
    explicit CapiLibrary(std::string name);

    struct Entry;
    std::string name_;
    std::string error_;
    void* handle_ = nullptr;
    bool available_ = false;
    std::unique_ptr<Entry> entry_;
};

}  // namespace platform::capi
