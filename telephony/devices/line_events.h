#pragma once
// The line events that the ISDN line component and the telephony line component share,
// so that one set of handlers serves both.  The first parameter of every event is
// PLCI_NCCI: the CAPI PLCI (controller + PLCI number * 256) or NCCI (PLCI + NCCI number *
// 65536), or the telephony call handle; 0 where no connection is concerned.

#include <QString>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>

namespace kalvex {

enum TCallStatus : std::uint8_t {
    csParked = 5,
    csResumed = 6,
    csHeld = 7,
    csRetrieved = 8,
    csConference = 9,
    csSupplServices = 10,  // the controller's supplementary services are known
};

using TCapiNotifyEvent = std::function<void(int PLCI_NCCI, std::uint16_t NotifyType)>;
using TCapiInfoStringEvent = std::function<void(int PLCI_NCCI, const QString& Info)>;
using TCapiDataEvent = std::function<void(int PLCI_NCCI, const void* Data, std::uint16_t Size)>;
using TCapiInfoMsgEvent =
    std::function<void(int PLCI_NCCI, std::uint16_t InfoType, const QString& InfoStr)>;
using TCapiStatusEvent = std::function<void(int PLCI_NCCI, TCallStatus Status)>;

using TTapiNotifyEvent = TCapiNotifyEvent;
using TTapiInfoStringEvent = TCapiInfoStringEvent;
using TTapiDataEvent = TCapiDataEvent;
using TTapiInfoWordStringEvent = TCapiInfoMsgEvent;
using TTapiStatusEvent = TCapiStatusEvent;

// NotifyType of OnConnect for an own call that got its handle, and of an arriving
// telephony call (and of OnB3Active of CAPI).
inline constexpr std::uint16_t kNotifyOwnCall = 129;
inline constexpr std::uint16_t kNotifyArrivingTapiCall = 130;

// While a line component raises an event about the dial request of an own call (its
// handle, or the request's failure), its OwnCallRequest names that request; at other times
// it is -1.  The scope puts back the value it had, since events nest while requests wait.
class TOwnCallScope {
public:
    TOwnCallScope(std::int32_t& Field, std::int32_t Request) : field_(Field), old_(Field) {
        field_ = Request;
    }
    ~TOwnCallScope() { field_ = old_; }
    TOwnCallScope(const TOwnCallScope&) = delete;
    TOwnCallScope& operator=(const TOwnCallScope&) = delete;

private:
    std::int32_t& field_;
    std::int32_t old_;
};

// The calls a line component gave the application, from their first event until they end:
// what a line that goes away under them (a driver that fails, a provider that closes the
// line) ends at once, each through OnDisconnect as the network would have ended it.
class TLiveCalls {
public:
    void Add(std::uint32_t Call) { calls_.insert(Call); }
    void Remove(std::uint32_t Call) { calls_.erase(Call); }
    void Clear() { calls_.clear(); }
    bool Contains(std::uint32_t Call) const { return calls_.count(Call) != 0; }
    // Hands each call to End once.  The calls are taken first: End may start or end calls.
    void EndAll(const std::function<void(std::uint32_t Call)>& End) {
        for (const std::uint32_t call : std::exchange(calls_, {})) End(call);
    }

private:
    std::set<std::uint32_t> calls_;
};

// Answer codes of the CAPI connect response and of the telephony answer.
inline constexpr std::uint16_t kAnswerAccept = 0;
inline constexpr std::uint16_t kAnswerIgnore = 1;
inline constexpr std::uint16_t kAnswerBusy = 3;
inline constexpr std::uint16_t kAnswerHardReject = 255;  // accept and clear at once

}  // namespace kalvex
