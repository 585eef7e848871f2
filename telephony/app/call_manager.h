#pragma once
// The call manager: what the main window does with calls, apart from drawing them.
//
// It keeps the call list (one TCallInfo per current call, in the order of the call list
// view), handles the ten line events of the CAPI and the TAPI line component, places and
// controls calls, moves audio between the line and the sound card, runs the answering
// machine with its remote query and the one-second timer, and writes finished calls to
// the call log.  The main window shows its state (status panels, button states, pictures,
// the LED, the new-call prompt and the callback dialog) and refreshes on OnChanged.
//
// Everything runs on the Qt main thread.  Recorded audio from the sound card's driver
// thread is handed to the main thread before it touches the call list.  The 250 ms waits
// run a nested event loop; a handler that waited finds its call again by its Id and lets
// it be when it has gone.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "telephony/app/call_info.h"
#include "telephony/devices/line_events.h"

namespace telephony {
class TWaveOut;
class TWaveIn;
}  // namespace telephony

namespace kalvex {

class TBookStore;

class TCapi20;
class TTapi;
class TCallLog;
struct TKalvexSettings;

enum TApi : int { apiTapi = 1, apiCapi = 2 };

// Who asked MakeCall: the dial pad dials its text as typed; anything else applies the
// area-code and exchange rules.
enum class TDialOrigin { None, DialPad, CallList };

struct TCallButtons {
    bool Connect = true;
    bool Disconnect = false;
    bool Hold = false;
    bool Retrieve = false;
    bool Suspend = false;
    bool Resume = false;
    bool ThreePty = false;
    bool Forward = false;
};

struct TNewCallPrompt {
    bool Visible = false;
    std::int32_t Handle = 0;
    std::uint16_t NotifyType = 0;
    QString Label1;  // name, number and place
    QString Label4;  // the called own number
    QString Label5;  // the caller's short message
    int ImageIndex = 0;
};

struct TCompleteDialog {
    bool Visible = false;
    std::int32_t Handle = 0;
    std::uint8_t Kind = 0;  // 1 callback possible, 5 the party is free now, 0 idle
    QString Number;
    QString Question;
};

class TCallManager : public QObject {
public:
    TCallManager(TKalvexSettings& settings, TCallLog& log, TCapi20* capi, TTapi* tapi,
                 telephony::TWaveOut& waveOut, telephony::TWaveIn& waveIn);
    ~TCallManager() override;

    // ---- the globals the other parts reach
    int ActiveApi = apiCapi;
    bool TapiLineAudio = true;
    bool DdeActive = false;
    bool ShuttingDown = false;
    std::uint16_t BlockBytes = 0;
    QString LastDialString;
    std::vector<TCallInfo> CallList;
    int CurrentCall = 0;

    // ---- what the main window shows
    TCallButtons Buttons;
    std::array<QString, 5> Panels;
    bool MicroOn = false, SpeakerOn = false, CasetteOn = false;
    bool LedRed = false;
    QString LedHint = QStringLiteral("Anrufbeantworter: aus");
    TNewCallPrompt Prompt;
    TCompleteDialog Complete;
    QString DdeItem;  // the DDE item text
    // Sets the DDE item text and hands it to OnDdeItem (the DDE server).
    void SetDdeItem(const QString& Text);
    // The phone book callers are looked up in; none: callers keep their numbers as names.
    TBookStore* Book = nullptr;

    // ---- hooks (defaults do the real thing)
    std::function<void()> OnChanged;              // the view redraws
    std::function<void(const QString&)> OnDebug;  // a line for the debug window
    std::function<void(const QString&)> OnDdeItem;  // the DDE item text changed
    std::function<void()> OnBringToFront;         // the prompt is about to show
    std::function<void()> OnSupplServices;        // the devices dialog refreshes
    std::function<void(bool)> SetScrollLock;      // the ScrollLock lamp
    std::function<void()> RestoreScrollLock;
    std::function<void(const QString&)> PlaySound;  // asynchronous; '' stops
    std::function<QDateTime()> Now;
    std::function<qint64()> TickCount;  // ms since start
    // Runs once, just before the next dial or hang-up request goes to the line: what the
    // caller reports of the request (the DDE item text) comes before anything the line
    // reports while the request waits for its reply.
    std::function<void()> OnBeforeLineRequest;
    int WaitMs = 250;

    // ---- the line
    void BindLineEvents();
    void OpenLine();
    void CloseLine();
    // The program ends: each call still in the list ends as a clearing would end it, so that
    // it is logged and a recording running for it is finished and listed as a message.
    void EndCalls();

    // ---- call list
    TCallInfo GetCallInfo(int Index) const;
    void PutCallInfo(int Index, const TCallInfo& Info);
    int AddCall(const QString& Number, const QString& Name, std::int32_t Handle, std::uint8_t State,
                int ImageIndex, const QString& CallByCall, const QString& RingSound);
    int FindCallByHandle(std::int32_t Handle) const;
    int IndexOfId(std::uint32_t Id) const;
    // Gives the own call that Request dials (see TCallInfo::Request) its handle; a call the
    // user hung up meanwhile is cleared at once.
    void AttachOwnCallHandle(std::int32_t Request, std::int32_t NewHandle);
    // The first call that has been added and not dialled yet (-1 when none).
    int FirstUndialledCall() const;
    void SetCallState(int Index, std::uint8_t State);
    // The buttons, the state panel and the current call's panels for a call in State.
    void UpdateButtons(std::uint8_t State);
    void RemoveCall(int Index);
    void ShowCurrentCall();
    void ShowCallTime(int Seconds);
    void ShowCharge(int Units);
    void HoldActiveCalls();
    bool AllCallsHeld() const;
    // The user selected another call in the call list view.
    void ListViewChange(int Index);
    static QString StateText(std::uint8_t State);
    static int StatePicture(std::uint8_t State);

    // ---- line events
    void CapiConnect(int Handle, std::uint16_t NotifyType);
    void CapiB3Active(int Handle);
    void CapiDisconnect(int Handle, const QString& Reason);
    void CapiInfo(int Handle, std::uint16_t InfoNumber, const QString& Text);
    void CapiStatus(int Handle, TCallStatus Status);
    void CapiHandset(int Handle, const QString& State);
    void CapiData(int Handle, const void* Data, std::uint16_t Size);
    void CapiDigit(int Handle, const QString& Digits);
    void CapiRequestCall(int Handle, const QString& Number);
    void CapiCompleteOffer(int Handle, std::uint16_t Kind, const QString& Number);

    // ---- the new-call prompt
    void PromptYes();
    void PromptNo();
    void PromptIgnore();
    void PromptAB();
    void AcceptIfShown();

    // ---- outgoing calls and controls
    void MakeCall(TDialOrigin Origin);
    // Adds a call in state 4 and dials it (dial pad, phone book, call log).
    void Dial(const QString& Number, const QString& Name, TDialOrigin Origin,
              const QString& CallByCall = {});
    void Disconnect();
    // Sends DTMF tones into the current call when it is connected.
    void SendDigits(const QString& Digits);
    // Whether the own number is shown to the called party (the line in use).
    bool Presentation() const;
    void SetPresentation(bool On);
    void HoldCall();
    void RetrieveCall();
    void Suspend(const QString& Identity);
    void Resume(const QString& Identity);
    void ThreePty();
    void Transfer(int HeldIndex);

    // ---- forwarding and callback
    QStringList ForwardSources();
    void SetForward(const QString& Source, const QString& Destination, int Type);
    void CancelForward(const QString& Source, int Type);
    void CompleteActivate();
    void CompleteCancel();

    // ---- audio path
    void WaveInData(const void* Data, std::uint16_t Size);
    void FeedPlayback(std::uint16_t Bytes);
    void OpenPlayback();
    void ClosePlayback();
    void OpenRecording();
    void CloseRecording();
    // With the telephony line's wave devices: both run (the answering machine's path, which
    // opens the sound card only when asked to).
    void OpenLineAudio();
    // A sound file played into the current call (a file dropped on the window).
    void PlayIntoCall(const QString& File);
    // The volume sliders: both channels of the wave device, or the phone's speaker.
    void SetPlaybackVolume(std::uint16_t v);
    void SetRecordingVolume(std::uint16_t v);
    int PlaybackVolume();
    int RecordingVolume();

    // ---- answering machine and timer
    void AnswerByMachine(int Index);
    QString NewRecordingFileName(const QString& Msn);
    void MachineStep();
    void TimerCompTimer();
    void LedClick();
    void CasetteClick();

private:
    bool Tapi() const { return ActiveApi == apiTapi && tapi_; }
    bool Capi() const { return ActiveApi == apiCapi && capi_; }
    void Changed();
    void Debug(const QString& line);
    // The recording into File could not be made or broke off: the debug list and the row of
    // its call say so.
    void RecordingFailed(const QString& File);
    // The running recording is the message of a call other than call i.
    bool RecordsAnotherCall(int i) const;
    void Wait(int ms);
    void BeforeLineRequest();
    // The dial request of an own call that the line in use names in the event it raises now
    // (-1: none), and the call that waits under it (-1: none).
    std::int32_t LineOwnCallRequest() const;
    int OwnCallOfLineRequest() const;
    // Asks the line to clear a call that has its handle.
    void ClearLineCall(std::int32_t Handle);
    // The end of a clearing the line reported: the call goes idle and leaves the list, the
    // sound card closes first when asked and the call is still the last one.
    void FinishClearing(std::uint32_t Id, const QString& Reason, bool CloseSound);
    // The clearing of a call, as the line reports it: logged, then removed.
    void ClearCall(int Index, const QString& Reason);
    void Answer(std::int32_t Handle, std::uint16_t Code, std::uint16_t NotifyType);
    void SendBlock(const void* Data, std::uint16_t Size, const void* Pcm, std::uint16_t PcmSize);
    // Sends what waits for the ISDN line's call, oldest first, as long as the line takes it.
    void SendBacklog();
    // The ISDN line holds back bytes of the current call that it refused.
    bool LineHoldsBack() const;
    // Live sound that has waited longer than a normal send for a while loses its oldest bytes,
    // as many as a new block brings, until no more than a normal send waits.
    void CatchUpLiveSound(std::size_t BlockSize);
    void DropOldest(std::size_t Bytes);
    void SetSource(const QString& File);
    void StopSource();
    bool LineHold() const;
    bool LinePark() const;
    void DigitOf(int Index, QChar Digit);

    TKalvexSettings& settings_;
    TCallLog& log_;
    TCapi20* capi_;
    TTapi* tapi_;
    telephony::TWaveOut& waveOut_;
    telephony::TWaveIn& waveIn_;
    std::uint32_t nextId_ = 1;
    // The call whose dial request is being made and has no request number yet: a failure the
    // line reports at once belongs to it.
    std::uint32_t dialing_ = 0;
    std::set<std::uint32_t> clearing_;  // calls whose reported clearing waits to finish
    bool scrollBlinking_ = false;

    // Audio rings, allocated once.
    std::array<std::array<std::uint8_t, 8192>, 8> playbackRing_{};
    std::array<std::array<std::uint8_t, 8192>, 8> recordRing_{};
    int playbackIndex_ = 0, recordIndex_ = 0;
    std::array<std::uint8_t, 8192> sendBuffer_{};
    // Bytes for the ISDN line that it refused while all its send slots were taken: a busy
    // machine handles a burst of received blocks, and sends a block for each, before the
    // confirmations of its earlier blocks come.  They go out first, in order, once the line
    // takes blocks again, so that what plays into the call keeps every byte.  At most a
    // second's worth waits (the oldest bytes give way); it belongs to one call's connection.
    // A file played into the call pauses while bytes wait (nothing of it is lost), live sound
    // from the sound card catches up (its delay comes back to normal soon after a stall).
    std::array<std::uint8_t, 8192> backlog_{};
    std::size_t backlogBytes_ = 0;
    std::int32_t backlogHandle_ = 0;
    qint64 liveLateSince_ = -1;  // tick count since which live sound waits too long
    // What waits normally (blocks at the line, not yet confirmed, and kept here), and for how
    // long more may wait before live sound catches up.
    static constexpr int kNormalBlocksWaiting = 2;
    static constexpr qint64 kLiveLateMs = 300;
};

}  // namespace kalvex
