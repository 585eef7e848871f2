#pragma once
// One current call as the call manager keeps it.

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace kalvex {

// Call states.
enum : std::uint8_t {
    csRinging = 0,
    csConnecting = 1,
    csConnected = 2,
    csClearing = 3,
    csIdle = 4,
    csParkedCall = 5,
    csHeldCall = 6,
    csConferenceCall = 7,
};

// Answering-machine modes of a call.
enum : std::uint8_t {
    mmNone = 0,
    mmAnnouncement = 1,
    mmBeep = 2,
    mmRecording = 3,
    mmAllMessages = 4,
    mmNewMessages = 5,
};

// Remote-query states of a call.
enum : std::uint8_t {
    rsIdle = 0,
    rsCommand = 1,
    rsCollecting = 2,
    rsUnlocked = 3,
};

struct TCallInfo {
    std::int32_t Handle = 0;  // PLCI, then NCCI (CAPI); call handle (TAPI); 0 = none yet
    bool Outgoing = true;
    QString Number;
    QString Name;
    QString Msn;
    QDateTime Start;  // null = unknown
    QDateTime End;
    bool Connected = false;
    std::uint16_t Units = 0;
    std::int32_t ImageIndex = 0;
    std::uint8_t State = csIdle;
    std::int32_t Seconds = 0;
    std::uint16_t ConnectMsgNo = 0;
    std::uint8_t MachineMode = mmNone;
    std::uint8_t RemoteState = rsIdle;
    QString Dtmf;
    QString Cause;
    QString Recording;
    QString Announcement;
    QString RingSound;
    QString CallByCall;
    // Wrong remote-query codes so far; at three the call stays locked.
    std::uint8_t WrongCodes = 0;
    // The telephony line refused to dial the call: no line call exists for it, so no line
    // event names it, and hanging it up clears it at once.
    bool Refused = false;
    // Identifies the record for as long as it lives, so that a handler can find it again
    // after a wait during which other calls came and went (0 for the defaults).
    std::uint32_t Id = 0;
};

}  // namespace kalvex
