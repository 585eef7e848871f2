#pragma once
// Telephony line applications and assisted telephony: a program registers as the
// recipient of make-call requests, and a dial request that another part of the system
// makes (requestMakeCall) reaches it as a LINE_REQUEST message, after which the recipient
// fetches the request.
//
// Messages are posted to the Qt main thread, never delivered inside the call that causes
// them.  A line application's callback is not called after the application is shut down.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace platform::tapi {

// Results: 0 success; line errors as negative 32-bit values.
inline constexpr long kLineErrInvalAppHandle = static_cast<std::int32_t>(0x80000014);
inline constexpr long kLineErrNoRequest = static_cast<std::int32_t>(0x80000045);
inline constexpr long kLineErrNotRegistered = static_cast<std::int32_t>(0x80000047);
inline constexpr long kLineErrOperationFailed = static_cast<std::int32_t>(0x80000048);
inline constexpr long kLineErrInvalParam = static_cast<std::int32_t>(0x80000032);
// Results of requestMakeCall.
inline constexpr long kRequestNoRecipient = -2;
inline constexpr long kRequestQueueFull = -3;

inline constexpr std::uint32_t kLineRequest = 13;  // message: a request waits
inline constexpr std::uint32_t kRequestModeMakeCall = 1;
inline constexpr std::uint32_t kMediaModeInteractiveVoice = 4;

// A make-call request: four zero-terminated ANSI texts, 240 bytes.
struct MakeCallRequest {
    char DestAddress[80];
    char AppName[40];
    char CalledParty[40];
    char Comment[80];
};
static_assert(sizeof(MakeCallRequest) == 240);

struct LineMessage {
    std::uint32_t device = 0;
    std::uint32_t message = 0;
    std::uintptr_t instance = 0;
    std::uintptr_t param1 = 0;
    std::uintptr_t param2 = 0;
    std::uintptr_t param3 = 0;
};

class LineApplication {
public:
    using Callback = std::function<void(const LineMessage&)>;

    // Initialises a line application whose messages go to `callback`; `appName` names it
    // for the priority list.  Never throws; a failure leaves `result` non-zero.
    static std::unique_ptr<LineApplication> initialize(Callback callback, std::string_view appName,
                                                       long& result);
    ~LineApplication();  // shuts the application down and withdraws its registration

    // Registers (enable) or withdraws the application as recipient of requests of `mode`;
    // `instance` comes back in each LINE_REQUEST message.
    long registerRequestRecipient(std::uintptr_t instance, std::uint32_t requestMode, bool enable);
    // Takes the oldest request waiting for this recipient.
    long getRequest(std::uint32_t requestMode, MakeCallRequest& request);

    struct State;

private:
    explicit LineApplication(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Puts an application first (priority 1) or removes it (0) from the list of recipients of
// a request mode.  The recipient of a request is the registered application highest in
// that list, else the one that registered first.
long setAppPriority(std::string_view appFileName, std::uint32_t mediaMode,
                    std::uint32_t requestMode, std::uint32_t priority);

// What a dialling program calls: queues the request for the recipient (texts are cut to
// their fields) and posts LINE_REQUEST to it.
long requestMakeCall(std::string_view destAddress, std::string_view appName = {},
                     std::string_view calledParty = {}, std::string_view comment = {});

}  // namespace platform::tapi
