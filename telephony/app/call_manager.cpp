/*
 * Keeps the list of telephone calls and takes each from ringing or dialling to its end, over
 * either a CAPI or a TAPI driver. Line events come in through callbacks, are matched to a record
 * by handle and change its state; user actions go out to the driver, and the record mostly follows
 * when the line reports back. Received sound blocks clock the audio: they are played, move the
 * answering machine on and queue the next recording buffer, whose data goes back to the line.
 * Waits run nested event loops in which the list can change, so methods find their call again by
 * Id instead of trusting an index.
 */
#include "telephony/app/call_manager.h"

#include "telephony/app/book_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "platform/audio/sound_player.h"
#include "platform/fs/path_mapping.h"
#include "telephony/app/call_log.h"
#include "telephony/app/kalvex_settings.h"
#include "telephony/app/number_parts.h"
#include "telephony/devices/alaw_tables.h"
#include "telephony/devices/capi20.h"
#include "telephony/devices/tapi.h"
#include "telephony/devices/wave_in.h"
#include "telephony/devices/wave_out.h"

namespace kalvex {
namespace {

// Bytes used at most in one slot of the playback and recording rings. An A-law byte turns into two
// bytes of 16-bit PCM, so 4096 A-law samples fill a slot.
constexpr std::size_t kRingBytes = 8192;

// Pads with a leading zero and never shortens: 7 gives "07", 123 stays "123".
QString TwoDigits(int v) {
    return QString::number(v).rightJustified(2, u'0');
}

}  // namespace

TCallManager::TCallManager(TKalvexSettings& settings, TCallLog& log, TCapi20* capi, TTapi* tapi,
                           telephony::TWaveOut& waveOut, telephony::TWaveIn& waveIn)
    : settings_(settings), log_(log), capi_(capi), tapi_(tapi), waveOut_(waveOut), waveIn_(waveIn) {
    // Counted in bytes of 16-bit PCM, two for each A-law byte of a CAPI block. The value holds
    // until CapiB3Active or CapiData sets it from the live connection.
    BlockBytes = std::uint16_t(2 * CapiBlockSize - 2);
    PlaySound = [](const QString& file) { platform::audio::playSoundAsync(file.toStdString()); };
    Now = [] { return QDateTime::currentDateTime(); };
    // The timer is a static local that starts at the first call, so the value is milliseconds
    // since then. It does not follow changes of the wall clock, which Now() does.
    TickCount = [] {
        static QElapsedTimer t = [] {
            QElapsedTimer e;
            e.start();
            return e;
        }();
        return t.elapsed();
    };
    // Recorded buffers: those of a sound file come on this thread; those of the sound card
    // come on the driver's thread and are copied over to this one first.
    waveIn_.OnData = [this](void* data, std::uint16_t size) {
        if (QThread::currentThread() == thread()) {
            WaveInData(data, size);
            return;
        }
        // The bytes are copied before queuing, because the driver may refill its buffer before the
        // queued call runs. With this object as the context, Qt drops the call if the manager is
        // destroyed first.
        QByteArray copy(static_cast<const char*>(data), size);
        QMetaObject::invokeMethod(
            this, [this, copy] { WaveInData(copy.constData(), std::uint16_t(copy.size())); },
            Qt::QueuedConnection);
    };
    waveOut_.OnRecordError = [this](const std::string& file) {
        RecordingFailed(QString::fromStdString(file));
    };
    SetCallState(0, csIdle);
    ShowCallTime(0);
    ShowCharge(0);
}

TCallManager::~TCallManager() {
    // The callbacks go first, so nothing the devices report while they close reaches a manager
    // that is being destroyed.
    waveIn_.OnData = nullptr;
    waveOut_.OnRecordError = nullptr;
    // The buffers queued on the sound card are this manager's rings: the devices give them
    // back before the rings go.
    waveOut_.Close();
    waveIn_.Close();
}

void TCallManager::Changed() {
    if (OnChanged) OnChanged();
}

void TCallManager::Debug(const QString& line) {
    if (OnDebug) OnDebug(line);
}

void TCallManager::RecordingFailed(const QString& File) {
    Debug(QStringLiteral("Aufnahme kann nicht geschrieben werden: ") + File);
    // The message ends where the disk took no more (or was never begun): the call's row
    // does not list it as whole.
    const QString cut = QStringLiteral("Aufnahme abgebrochen");
    for (TCallInfo& c : CallList) {
        // A call without a recording has an empty name too, so an empty File must match none. The
        // test for the text keeps the mark single when the same file fails more than once.
        if (File.isEmpty() || c.Recording != File || c.Cause.contains(cut)) continue;
        if (!c.Cause.isEmpty()) c.Cause += QStringLiteral(" - ");
        c.Cause += cut;
    }
}

// Runs the hook once, before the next request to the line. It is taken out of the member before it
// runs, so a hook that itself leads to a line request does not start itself again, and one that
// installs a successor does not lose it.
void TCallManager::BeforeLineRequest() {
    if (!OnBeforeLineRequest) return;
    const auto hook = std::move(OnBeforeLineRequest);
    OnBeforeLineRequest = nullptr;
    hook();
}

// Keeps the event loop running for ms milliseconds, so line events and timers are handled inside
// the wait. Calls may come, go or change place meanwhile: indexes and references into CallList
// taken before are stale afterwards. Zero or less returns at once without handling anything.
void TCallManager::Wait(int ms) {
    if (ms <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// ---------------------------------------------------------------- the line

void TCallManager::BindLineEvents() {
    // The parameter is auto because the two drivers are separate types with the same callback
    // names. Both are bound whichever API is active; the handlers decide by the active one how a
    // handle is read.
    auto bind = [this](auto* line) {
        line->OnConnect = [this](int h, std::uint16_t n) { CapiConnect(h, n); };
        line->OnDisconnect = [this](int h, const QString& r) { CapiDisconnect(h, r); };
        line->OnB3Active = [this](int h, std::uint16_t) { CapiB3Active(h); };
        line->OnData = [this](int h, const void* d, std::uint16_t n) { CapiData(h, d, n); };
        line->OnInfo = [this](int h, std::uint16_t n, const QString& t) { CapiInfo(h, n, t); };
        line->OnDigit = [this](int h, const QString& d) { CapiDigit(h, d); };
        line->OnHandset = [this](int h, const QString& s) { CapiHandset(h, s); };
        line->OnStatus = [this](int h, TCallStatus s) { CapiStatus(h, s); };
        line->OnRequestCall = [this](int h, const QString& n) { CapiRequestCall(h, n); };
        line->OnCompleteOffer = [this](int h, std::uint16_t k, const QString& n) {
            CapiCompleteOffer(h, k, n);
        };
    };
    if (capi_) bind(capi_);
    if (tapi_) bind(tapi_);
}

void TCallManager::OpenLine() {
    if (ActiveApi == apiTapi) {
        if (tapi_) tapi_->Open();
    } else if (capi_) {
        capi_->Open();
        capi_->HandsetRequest(capi_->Controller);
    }
    // Sets the state to what it already is. The point is the UpdateButtons call inside, since what
    // the line can do may have changed with its opening.
    SetCallState(CurrentCall, GetCallInfo(CurrentCall).State);
}

void TCallManager::CloseLine() {
    if (capi_) capi_->Close();
    if (tapi_) tapi_->Close();
}

// ---------------------------------------------------------------- call list

TCallInfo TCallManager::GetCallInfo(int Index) const {
    // An index outside the list gives a default record, so the current call can be asked for even
    // while the list is empty. The result is a copy: changes to it count only after PutCallInfo.
    if (Index < 0 || Index >= int(CallList.size())) return TCallInfo{};
    return CallList[Index];
}

void TCallManager::PutCallInfo(int Index, const TCallInfo& Info) {
    if (Index < 0 || Index >= int(CallList.size())) return;
    CallList[Index] = Info;
}

// An Id stays with its call while indexes shift with every removal. Code that ran the event loop
// uses this to find its call again; -1 means that the call has gone.
int TCallManager::IndexOfId(std::uint32_t Id) const {
    for (int i = 0; i < int(CallList.size()); ++i)
        if (CallList[i].Id == Id) return i;
    return -1;
}

// Connected calls are put on hold before the record is added, because holding can run the event
// loop and change the list. The new call becomes the current one. It starts out marked as
// outgoing, which CapiConnect turns round for a caller; a Handle of 0 means that the line has not
// named the call yet.
int TCallManager::AddCall(const QString& Number, const QString& Name, std::int32_t Handle,
                          std::uint8_t State, int ImageIndex, const QString& CallByCall,
                          const QString& RingSound) {
    HoldActiveCalls();
    TCallInfo c;
    c.Handle = Handle;
    c.Outgoing = true;
    c.Number = Number;
    c.Name = Name;
    c.ImageIndex = ImageIndex;
    c.State = State;
    c.RingSound = RingSound;
    c.CallByCall = CallByCall;
    c.Id = nextId_++;
    CallList.push_back(c);
    CurrentCall = int(CallList.size()) - 1;
    SetCallState(CurrentCall, State);
    ShowCurrentCall();
    return CurrentCall;
}

int TCallManager::FindCallByHandle(std::int32_t Handle) const {
    for (int i = 0; i < int(CallList.size()); ++i) {
        // A call without a handle (not dialled, waiting for it, or refused) is named by no
        // line event.
        const std::int32_t h = CallList[i].Handle;
        if (h == 0) continue;
        // A CAPI connection identifier carries the identifier of its physical call in the low 16
        // bits, so events naming either one find the same record: 0x00010101 matches a stored
        // 0x0101. TAPI handles have no such parts and are compared whole.
        if (ActiveApi == apiCapi ? (h & 0xFFFF) == (Handle & 0xFFFF) : h == Handle) return i;
    }
    return -1;
}

void TCallManager::AttachOwnCallHandle(std::int32_t Request, std::int32_t NewHandle) {
    // Records without a pending request hold -1 as well. Without this test a negative number would
    // match a call that was never dialled and give it a foreign handle.
    if (Request < 0) return;
    for (auto& c : CallList) {
        if (c.Request != Request || c.Handle != 0) continue;
        c.Handle = NewHandle;
        c.Request = -1;
        if (ActiveApi == apiCapi && c.Msn.isEmpty()) c.Msn = settings_.Msn[0];
        // Read before Changed(), whose listener may alter the list and leave c pointing at
        // nothing. After that call only values are used.
        const bool hungUp = c.State == csClearing;
        Changed();
        // The user hung up while the line had not named the call yet: it is cleared now.
        if (hungUp) ClearLineCall(NewHandle);
        return;
    }
}

// Finds the oldest call still to be dialled. Handle, state and request number alone would also let
// through a call that MakeCall is just handing to the line, which has no number yet; dialing_
// holds its Id and rules it out.
int TCallManager::FirstUndialledCall() const {
    for (int i = 0; i < int(CallList.size()); ++i) {
        const TCallInfo& c = CallList[i];
        if (c.Handle == 0 && c.State == csIdle && c.Request < 0 && c.Id != dialing_) return i;
    }
    return -1;
}

std::int32_t TCallManager::LineOwnCallRequest() const {
    if (Tapi()) return tapi_->OwnCallRequest;
    return Capi() ? capi_->OwnCallRequest : -1;
}

int TCallManager::OwnCallOfLineRequest() const {
    const std::int32_t request = LineOwnCallRequest();
    // A failure reported at once, before the line gave the request a number.
    if (request < 0) return dialing_ != 0 ? IndexOfId(dialing_) : -1;
    // MakeCall stores the request number in the record as soon as the line gives it. A call that
    // already has a handle is passed over, since events name it by that handle.
    for (int i = 0; i < int(CallList.size()); ++i)
        if (CallList[i].Request == request && CallList[i].Handle == 0) return i;
    return -1;
}

// Only asks the line to clear; the record stays until the line reports the end through
// CapiDisconnect. CAPI clears the physical call, so the part of the handle above 16 bits is cut
// off.
void TCallManager::ClearLineCall(std::int32_t Handle) {
    if (Tapi())
        tapi_->Drop(std::uint32_t(Handle));
    else if (Capi())
        capi_->DisconnectRequest(std::uint32_t(Handle) & 0xFFFF);
}

QString TCallManager::StateText(std::uint8_t State) {
    switch (State) {
        case csRinging:
            return QStringLiteral("Rufton");
        case csConnecting:
            return QStringLiteral("verbinden");
        case csConnected:
            return QStringLiteral("verbunden");
        case csClearing:
            return QStringLiteral("trennen");
        case csParkedCall:
            return QStringLiteral("geparkt");
        case csHeldCall:
            return QStringLiteral("gehalten");
        case csConferenceCall:
            return QStringLiteral("3er-Konferenz");
    }
    return {};
}

// The table is indexed by the state's number: state 5 gives picture 3, state 7 gives 5. A number
// of 8 or more is outside the table and gives 0.
int TCallManager::StatePicture(std::uint8_t State) {
    static const int pictures[8] = {1, 1, 2, 0, 0, 3, 4, 5};
    return State < 8 ? pictures[State] : 0;
}

bool TCallManager::LineHold() const {
    if (Tapi()) return tapi_->FeatureFlags.Hold;
    return Capi() && capi_->SupplServices.HoldRetrieve;
}

bool TCallManager::LinePark() const {
    if (Tapi()) return tapi_->FeatureFlags.Park;
    return Capi() && capi_->SupplServices.TerminalPortability;
}

// The buttons are set for State even when Index names no record. The constructor and RemoveCall
// rely on this to show an empty list as idle.
void TCallManager::SetCallState(int Index, std::uint8_t State) {
    if (Index >= 0 && Index < int(CallList.size())) CallList[Index].State = State;
    UpdateButtons(State);
}

// Works out the buttons afresh from State and from what the active line offers. Suspend, Hold and
// Retrieve start as off and come on only in the states that allow them, so a button never survives
// from the state before.
void TCallManager::UpdateButtons(std::uint8_t State) {
    Buttons.Suspend = false;
    Buttons.ThreePty = false;
    if (Tapi()) {
        Buttons.Resume = tapi_->FeatureFlags.Park;
        Buttons.Forward = tapi_->FeatureFlags.Forward;
        // A conference needs a second call in the list.
        if (CallList.size() > 1) Buttons.ThreePty = tapi_->FeatureFlags.Conference;
    } else {
        const bool capi = Capi();
        Buttons.Resume = capi && capi_->SupplServices.TerminalPortability;
        // Under CAPI the setting alone is enough to offer forwarding, even when the line does not
        // list the service.
        Buttons.Forward = (capi && capi_->SupplServices.CallForwarding) || settings_.Forward;
        if (capi && CallList.size() > 1) Buttons.ThreePty = capi_->SupplServices.ThreePty;
    }
    Buttons.Hold = false;
    Buttons.Retrieve = false;
    // Idle leaves the status text as it is. The reason that FinishClearing writes there thus stays
    // readable after the last call has left the list.
    if (State != csIdle) Panels[1] = StateText(State);
    if (State == csConnected) {
        Buttons.Suspend = LinePark();
        Buttons.Hold = LineHold();
    }
    if (State == csHeldCall) Buttons.Retrieve = true;
    Buttons.Disconnect = !CallList.empty();
    ShowCurrentCall();
}

void TCallManager::RemoveCall(int Index) {
    if (Index < 0 || Index >= int(CallList.size())) return;
    // A call that is not idle is hung up first. Its clearing can run to the end inside the wait
    // and take the record away, hence the search by Id. If the line has not reported the end by
    // then, the record stays and leaves with that report.
    if (CallList[Index].State != csIdle) {
        const std::uint32_t id = CallList[Index].Id;
        CurrentCall = Index;
        Disconnect();
        Wait(WaitMs);
        Index = IndexOfId(id);
    }
    if (Index >= 0 && CallList[Index].State == csIdle) CallList.erase(CallList.begin() + Index);
    CurrentCall = 0;
    if (!CallList.empty()) {
        // When all the calls left are on hold, the first of them is retrieved. RetrieveCall works
        // on CurrentCall, which therefore has to be 0 already.
        if (AllCallsHeld()) RetrieveCall();
        SetCallState(CurrentCall, GetCallInfo(CurrentCall).State);
    } else {
        SetCallState(0, csIdle);
        ShowCallTime(0);
    }
    Changed();
}

void TCallManager::ShowCurrentCall() {
    const TCallInfo c = GetCallInfo(CurrentCall);
    Panels[2] = c.Number;
    ShowCallTime(c.Seconds);
}

// Writes hours, minutes and seconds: 3725 becomes "01:02,05", from 3725 / 3600 = 1, 62 % 60 = 2
// and 3725 % 60 = 5. Negative values show as zero.
void TCallManager::ShowCallTime(int Seconds) {
    Seconds = std::max(Seconds, 0);
    Panels[3] = TwoDigits(Seconds / 3600) + u':' + TwoDigits(Seconds / 60 % 60) + u',' +
                TwoDigits(Seconds % 60);
    Changed();
}

// No units leave the field empty instead of showing a zero amount. At a price of 0.12 per unit, 12
// units show as "1.44 DM".
void TCallManager::ShowCharge(int Units) {
    Panels[4] = Units == 0 ? QString()
                           : QString::number(Units * settings_.ChargePerUnit(), 'f', 2) +
                                 QStringLiteral(" DM");
    Changed();
}

// Puts the connected calls on hold one by one and gives the line WaitMs after each to confirm. The
// Ids are collected first because these waits can change the list, and the state is looked at
// again before each request since a call may have ended by then. A line that cannot hold leaves
// them all connected.
void TCallManager::HoldActiveCalls() {
    if (!LineHold()) return;
    std::vector<std::uint32_t> ids;
    for (const auto& c : CallList)
        if (c.State == csConnected) ids.push_back(c.Id);
    for (std::uint32_t id : ids) {
        const int i = IndexOfId(id);
        if (i < 0 || CallList[i].State != csConnected) continue;
        if (Tapi())
            tapi_->Hold(std::uint32_t(CallList[i].Handle));
        else if (Capi())
            capi_->Hold(std::uint32_t(CallList[i].Handle) & 0xFFFF);
        Wait(WaitMs);
    }
}

// An empty list does not count as held, although all_of alone would say so.
bool TCallManager::AllCallsHeld() const {
    return !CallList.empty() && std::all_of(CallList.begin(), CallList.end(),
                                            [](const auto& c) { return c.State == csHeldCall; });
}

// Selecting a held call while there are others swaps the speakers: the connected calls go on hold,
// then the selected one is retrieved. CurrentCall is set again before RetrieveCall, which acts on
// it, because the waits in HoldActiveCalls may have moved or removed the call.
void TCallManager::ListViewChange(int Index) {
    if (Index < 0 || Index >= int(CallList.size())) return;
    CurrentCall = Index;
    const std::uint32_t id = CallList[Index].Id;
    if (CallList[Index].State == csHeldCall && CallList.size() > 1) {
        HoldActiveCalls();
        Index = IndexOfId(id);
        if (Index < 0) return;
        CurrentCall = Index;
        RetrieveCall();
    }
    Index = IndexOfId(id);
    if (Index < 0) return;
    CurrentCall = Index;
    SetCallState(Index, CallList[Index].State);
    Changed();
}

// ---------------------------------------------------------------- line events

void TCallManager::Answer(std::int32_t Handle, std::uint16_t Code, std::uint16_t NotifyType) {
    if (Tapi())
        tapi_->Answer(std::uint32_t(Handle), Code);
    else if (Capi())
        capi_->ConnectResponse(std::uint32_t(Handle), Code, NotifyType, settings_.Msn[0]);
}

void TCallManager::CapiConnect(int Handle, std::uint16_t NotifyType) {
    // For an own call this event only brings the handle, which goes to the record that waits under
    // the line's request number. Everything below deals with a caller.
    if (NotifyType == kNotifyOwnCall) {
        AttachOwnCallHandle(LineOwnCallRequest(), Handle);
        return;
    }
    // Busy: the current call is with the machine, or it can be neither held nor retrieved.
    if (!CallList.empty() &&
        (GetCallInfo(CurrentCall).MachineMode != mmNone || (!Buttons.Hold && !Buttons.Retrieve))) {
        // Refused without a record, so this caller does not show up in the call list.
        Answer(Handle, kAnswerBusy, NotifyType);
        return;
    }
    const QString calling = Tapi()  ? tapi_->CallingNumber
                            : capi_ ? capi_->CallingNumber
                                    : QString();
    const QString called = Tapi() ? tapi_->CalledNumber : capi_ ? capi_->CalledNumber : QString();
    QString shown, place;
    FormatAreaNumber(calling, shown, place);
    TBookEntry entry;
    // These values stand when there is no address book: the number serves as the name, with
    // picture 0.
    entry.Rufnummer = shown;
    entry.Name = shown;
    entry.Bild = QStringLiteral("0");
    if (Book) Book->LookupNameByNumber(shown, entry);
    const QString name = entry.Name.isEmpty() ? QStringLiteral("unbekannt") : entry.Name;
    // An announcement or ring sound of the caller's own book entry goes before the general one,
    // which for announcements depends on the number that was called.
    const QString announcement =
        entry.Ansage.isEmpty() ? settings_.AnnouncementFileForMsn(called) : entry.Ansage;
    const QString ring = entry.Klingel.isEmpty() ? settings_.CallIn : entry.Klingel;
    AddCall(shown, name, Handle, csRinging, entry.Bild.toInt(), QString(), ring);
    // AddCall may have run the event loop while holding other calls, and the caller can have hung
    // up in that time. The record is therefore looked for by handle instead of using the index it
    // returned.
    const int i = FindCallByHandle(Handle);
    if (i < 0) return;
    TCallInfo c = CallList[i];
    // Kept in the record because AnswerByMachine accepts the call later and has to pass it back to
    // the line.
    c.ConnectMsgNo = NotifyType;
    c.Outgoing = false;
    c.Start = Now();
    c.Announcement = announcement;
    c.RingSound = ring;
    if (c.Msn.isEmpty()) c.Msn = called;
    PutCallInfo(i, c);
    if (DdeActive) SetDdeItem(QStringLiteral("CONNECTING FROM ") + shown);
    // There is one sound path for all calls. While a file is played or a recording runs, the
    // caller is refused, but the record stays in the list and is logged when the line reports the
    // clearing.
    if (waveIn_.HasFileSource() || !waveOut_.SaveToFile().empty()) {
        Answer(Handle, settings_.HardReject() ? kAnswerHardReject : kAnswerBusy, NotifyType);
        Changed();
        return;
    }
    if (OnBringToFront) OnBringToFront();
    Prompt.Visible = true;
    Prompt.Handle = Handle;
    Prompt.NotifyType = NotifyType;
    Prompt.Label4 = called;
    Prompt.Label5 = Tapi() || !capi_ ? QString() : capi_->CallingSubaddress;
    Prompt.Label1 = name + QStringLiteral("\n \"") + shown + QStringLiteral("\"\n") + place;
    Prompt.ImageIndex = c.ImageIndex;
    Changed();
}

void TCallManager::CapiB3Active(int Handle) {
    int i = FindCallByHandle(Handle);
    if (i < 0) {
        // A voice connection that no record knows still gets one, so that it can be heard and hung
        // up. It is searched for again, as AddCall can run the event loop.
        AddCall(QStringLiteral("0"), QStringLiteral("unbekannt"), Handle, csRinging, 0, {}, {});
        i = FindCallByHandle(Handle);
        if (i < 0) return;
    }
    TCallInfo c = CallList[i];
    // The voice connection comes up again (after a hold and a retrieve, or the B channel
    // set up anew): what runs on the call goes on as it is.
    const bool again = c.Connected;
    // From now on the record holds the handle of the voice connection. CapiData compares it whole
    // before playing a block, while FindCallByHandle under CAPI looks at the low 16 bits.
    c.Handle = Handle;
    PlaySound(QString());
    c.Connected = true;
    // Once TimerCompTimer has counted a second for the call, the start taken at ringing or
    // dialling stands.
    if (c.Seconds == 0) {
        c.Start = Now();
        c.Units = 0;
    }
    PutCallInfo(i, c);
    SetCallState(i, csConnected);
    if (Tapi()) {
        tapi_->MonitorDigits(std::uint32_t(Handle), true);
        BlockBytes = 1024;
    } else if (Capi()) {
        capi_->DTMFOnOff(std::uint32_t(Handle), 1);
        BlockBytes = std::uint16_t(2 * CapiBlockSize);
    }
    // The listeners told of the new state may have changed the list, so the index is found again
    // before it is used.
    i = IndexOfId(c.Id);
    if (i < 0) return;
    CurrentCall = i;
    // AnswerByMachine gives the call a recording name before accepting it, and that name tells its
    // calls from the user's. When the connection comes up again the name is not enough, since
    // CasetteClick also sets one on a call the user is speaking on; then the machine's mode
    // decides.
    const bool machine = !CallList[i].Recording.isEmpty() &&
                         (!again || CallList[i].MachineMode != mmNone);
    if (!again) {
        CasetteOn = false;
        if (machine) {
            CallList[i].MachineMode = mmAnnouncement;
            const QString ann =
                CallList[i].Announcement.isEmpty() ? settings_.Text : CallList[i].Announcement;
            // If the file cannot be read there is no source, and the first MachineStep goes
            // straight on to the beep.
            SetSource(ann);
            CasetteOn = true;
        }
    }
    // A call with the machine opens the sound card only as far as the settings ask for listening
    // in or speaking. The line's own audio has to run in any case, as its blocks drive the
    // machine.
    if (machine) {
        OpenLineAudio();
        if (settings_.ABWithSpeaker) OpenPlayback();
        if (settings_.ABWithMic) OpenRecording();
    } else {
        OpenPlayback();
        OpenRecording();
    }
    // Queues the first buffer. From here on each block that arrives in CapiData queues the next.
    FeedPlayback(BlockBytes);
    if (DdeActive) SetDdeItem(QStringLiteral("CONNECTED TO ") + c.Number);
    Changed();
}

void TCallManager::CapiDisconnect(int Handle, const QString& Reason) {
    int i = FindCallByHandle(Handle);
    if (i < 0) {
        // The end of an own call that the line has not named yet, or the failure of its dial
        // request; the clearing of any other call no record holds changes nothing.
        i = OwnCallOfLineRequest();
        if (i < 0) return;
        if (Handle != 0) CallList[i].Handle = Handle;
    }
    ClearCall(i, Reason);
}

// Ends a call in two parts. This one closes its recording, notes the reason, writes the log row
// and marks the record as clearing; FinishClearing then removes it, at once or after WaitMs. The
// work is done on the copy c, which has to be written back before anything that reads the list.
void TCallManager::ClearCall(int i, const QString& Reason) {
    TCallInfo c = CallList[i];
    if (clearing_.count(c.Id)) return;  // reported again while its clearing runs
    const QString running = QString::fromStdString(waveOut_.SaveToFile());
    // Only the clearing call's own recording ends here (a failing end marks the call).
    if (!running.isEmpty() && running == c.Recording) {
        waveOut_.SetSaveToFile("");
        c = CallList[i];
    }
    // The call never reached the recording, or its file could not be made (a folder that
    // cannot be created): there is no message to be heard.
    if (!c.Recording.isEmpty() && !QFile::exists(c.Recording)) c.Recording.clear();
    // The file source feeds the current call, so the end of another call leaves it playing.
    if (waveIn_.HasFileSource() && i == CurrentCall) StopSource();
    // The reason of the clearing is one of the call's causes (a busy line's, too).
    if (!Reason.isEmpty() && !c.Cause.contains(Reason)) {
        if (!c.Cause.isEmpty()) c.Cause += QStringLiteral(" - ");
        c.Cause += Reason;
    }
    c.End = Now();
    c.Request = -1;  // a handle the line names later is not this call's
    PutCallInfo(i, c);
    SetCallState(i, csClearing);
    if (DdeActive) SetDdeItem(QStringLiteral("DISCONNECTED FROM ") + c.Number);
    // The row is written before the number and the start are wiped. A call that was never dialled
    // has no start and gets no row, and wiping the start keeps a second pass from logging the same
    // call again.
    if (!c.Start.isNull()) log_.AddLogEntry(c);
    c.Start = QDateTime();
    c.Number.clear();
    c.State = csClearing;
    PutCallInfo(i, c);
    Prompt.Visible = false;
    // Another call still uses the sound card, so there is no closing to wait for.
    if (CallList.size() >= 2) {
        FinishClearing(c.Id, Reason, false);
        return;
    }
    // The last call: the sound card closes 250 ms later, and then the call leaves.  The
    // wait runs on its own, not in a nested event loop: the line's further events are
    // handled meanwhile, and the waits of calls that end one after the other do not add up.
    if (WaitMs <= 0) {
        FinishClearing(c.Id, Reason, true);
        return;
    }
    clearing_.insert(c.Id);
    Changed();
    // The Id goes along instead of the index, which may have shifted by then. As this object is
    // the timer's context, nothing runs if it is destroyed first.
    QTimer::singleShot(WaitMs, this, [this, id = c.Id, Reason] {
        clearing_.erase(id);
        FinishClearing(id, Reason, true);
    });
}

// Ends every record without sending a disconnect to the line. The Ids are collected beforehand
// because each ClearCall takes its call out of the list.
void TCallManager::EndCalls() {
    const int wait = WaitMs;
    WaitMs = 0;  // nothing waits any more: each call leaves at once
    std::vector<std::uint32_t> ids;
    // A call whose clearing waits to finish has been logged already.
    for (const TCallInfo& c : CallList)
        if (!clearing_.count(c.Id)) ids.push_back(c.Id);
    for (std::uint32_t id : ids) {
        const int i = IndexOfId(id);
        if (i >= 0) ClearCall(i, QString());
    }
    WaitMs = wait;
}

void TCallManager::FinishClearing(std::uint32_t Id, const QString& Reason, bool CloseSound) {
    int i = IndexOfId(Id);
    if (i < 0) return;  // the call has gone meanwhile
    // Only while it is still the last call: one that came meanwhile keeps the sound card.
    if (CloseSound && CallList.size() < 2) {
        CloseRecording();
        ClosePlayback();
        CasetteOn = false;
        // Closing the devices notifies listeners, so the index is looked up again.
        i = IndexOfId(Id);
        if (i < 0) return;
    }
    // The call must be idle before RemoveCall sees it; otherwise RemoveCall would hang up and wait
    // once more.
    SetCallState(i, csIdle);
    Panels[1] = Reason.isEmpty() ? QStringLiteral("getrennt") : Reason;
    if (CallList[i].Cause.contains(QStringLiteral("busy"))) PlaySound(settings_.Busy);
    RemoveCall(i);
    Buttons.Disconnect = !CallList.empty();
    Changed();
}

void TCallManager::CapiInfo(int Handle, std::uint16_t InfoNumber, const QString& Text) {
    const int i = FindCallByHandle(Handle);
    if (i < 0) return;
    TCallInfo& c = CallList[i];
    // Text for number 8 is added to the call's causes. FinishClearing later searches them for
    // "busy" to decide on the busy tone.
    if (InfoNumber == 8) {
        if (!c.Cause.isEmpty()) c.Cause += QStringLiteral(" - ");
        c.Cause += Text;
    } else if (InfoNumber == 112) {
        // Text that does not start with a digit leaves the known number in place.
        if (!Text.isEmpty() && Text[0].isDigit()) c.Msn = Text;
    } else if (InfoNumber == 16384) {
        bool ok = false;
        const int units = Text.trimmed().toInt(&ok);
        // The field takes 16 bits. Text that is no number, a negative value or one above 65535
        // counts as no charge: "12" gives 12, "70000" gives 0.
        c.Units = ok && units >= 0 && units <= 0xFFFF ? std::uint16_t(units) : 0;
        ShowCharge(c.Units);
    }
    Changed();
}

void TCallManager::CapiStatus(int Handle, TCallStatus Status) {
    const int i = FindCallByHandle(Handle);
    if (i < 0) {
        // The line's services can be reported without belonging to a call. The button states are
        // then worked out as for an idle call.
        if (Status == csSupplServices) {
            if (OnSupplServices) OnSupplServices();
            UpdateButtons(csIdle);  // the buttons as for an idle call; no call changes
            Changed();
        }
        return;
    }
    switch (Status) {
        case csParked:
            SetCallState(i, csParkedCall);
            break;
        case csResumed:
        case csRetrieved:
            SetCallState(i, csConnected);
            break;
        case csHeld:
            SetCallState(i, csHeldCall);
            break;
        case csConference:
            SetCallState(i, csConferenceCall);
            break;
        case csSupplServices:
            // The state stays the same; setting it again refreshes the buttons from the services
            // just reported.
            SetCallState(i, CallList[i].State);
            break;
        default:
            return;
    }
    Changed();
}

// The handle in the event is not used: lifting and hanging up act on the current call. A "+"
// accepts the call if the prompt is open, a "-" hangs up.
void TCallManager::CapiHandset(int, const QString& State) {
    if (CallList.empty()) return;
    const TCallInfo c = GetCallInfo(CurrentCall);
    if (c.Handle == 0) return;
    const bool handset = Capi() && settings_.Handset;
    if (State == u"+") {
        AcceptIfShown();
        if (handset) {
            capi_->ExternalDevice(std::uint32_t(c.Handle), 1, 2, 0);
            capi_->ExternalDevice(std::uint32_t(c.Handle), 260, 2, 1);
        }
    } else if (State == u"-") {
        if (handset) {
            capi_->ExternalDevice(std::uint32_t(c.Handle), 0, 2, 0);
            capi_->ExternalDevice(std::uint32_t(c.Handle), 260, 2, 0);
        }
        // The requests to the driver may have changed the list. Disconnect acts on CurrentCall, so
        // that has to point at this very call again.
        const int i = IndexOfId(c.Id);
        if (i < 0) return;
        CurrentCall = i;
        Disconnect();
    }
}

void TCallManager::CapiRequestCall(int, const QString& Number) {
    if (Number.isEmpty()) return;
    AddCall(Number, Number, 0, csIdle, 0, QString(), QString());
    // An older call may still be waiting to be dialled. It goes first, even though the new one was
    // just made current.
    if (const int i = FirstUndialledCall(); i >= 0) CurrentCall = i;
    MakeCall(TDialOrigin::None);
}

void TCallManager::CapiCompleteOffer(int Handle, std::uint16_t Kind, const QString& Number) {
    // With the setting off all kinds are ignored. Otherwise kind 1 asks whether to call back when
    // the line is busy, kind 5 says that Number is free now, and kind 10 withdraws the question.
    if (!settings_.CompleteCall) return;
    if (Kind == 1) {
        Complete.Handle = Handle;
        Complete.Kind = 1;
        Complete.Question =
            QStringLiteral("Soll der automatische \"Rückruf bei besetzt\" aktiviert werden?");
        Complete.Visible = true;
    } else if (Kind == 5) {
        Complete.Handle = Handle;
        Complete.Kind = 5;
        Complete.Number = Number;
        Complete.Question = QStringLiteral("Der Anschluß für ") + Number +
                            QStringLiteral(
                                " ist nunmehr frei. Soll selbständig eine "
                                "Verbindung aufgebaut werden?");
        Complete.Visible = true;
    } else if (Kind == 10) {
        Complete.Visible = false;
    }
    Changed();
}

// ---------------------------------------------------------------- the prompt

void TCallManager::PromptYes() {
    // Hidden before the answer goes out, so that whatever runs inside Answer no longer finds an
    // open prompt to accept.
    Prompt.Visible = false;
    Answer(Prompt.Handle, kAnswerAccept, Prompt.NotifyType);
    Changed();
}

void TCallManager::PromptNo() {
    Prompt.Visible = false;
    Answer(Prompt.Handle, settings_.HardReject() ? kAnswerHardReject : kAnswerBusy,
           Prompt.NotifyType);
    Changed();
}

void TCallManager::PromptIgnore() {
    Prompt.Visible = false;
    Answer(Prompt.Handle, kAnswerIgnore, Prompt.NotifyType);
    Changed();
}

void TCallManager::PromptAB() {
    // The call the prompt shows, whichever call has become the current one meanwhile.
    if (const int i = FindCallByHandle(Prompt.Handle); i >= 0) AnswerByMachine(i);
}

void TCallManager::AcceptIfShown() {
    if (Prompt.Visible) PromptYes();
}

// ---------------------------------------------------------------- outgoing calls

void TCallManager::MakeCall(TDialOrigin Origin) {
    // Dials the current call, which has to be idle. The call goes to csConnecting here; handle,
    // connection and end arrive later as line events.
    if (CallList.empty() || CallList[CurrentCall].State != csIdle) return;
    ShowCharge(0);
    TCallInfo c = CallList[CurrentCall];
    QString dial = c.Number;
    // A number typed on the dial pad goes out as it is. Others are fitted to the place of
    // dialling. Say the own area is 089 and the line is an extension of 4711 with prefix 0: 089
    // 4711 with extension 23 dials 23, 089 555 dials 0555, and a number in area 030 dials 0 and
    // the whole number. On a direct line the first one dials 471123.
    if (Origin != TDialOrigin::DialPad) {
        const QString area = AreaPart(c.Number), main = MainPart(c.Number),
                      ext = ExtensionPart(c.Number);
        const QString& prefix = settings_.Amtholungszeichen;
        if (area != settings_.Vorwahl) {
            dial = settings_.Nebenstelle ? prefix + c.Number : c.Number;
        } else if (!settings_.Nebenstelle) {
            dial = main + ext;
        } else if (main == settings_.NebenstellenNummer && !ext.isEmpty()) {
            dial = ext;
        } else {
            dial = prefix + main + ext;
        }
    }
    // CAPI gets digits only; TAPI keeps other characters of the number.
    if (Capi()) dial = DigitsOnly(dial);
    if (dial.isEmpty()) {
        // Nothing is left to dial. The call is still idle, so RemoveCall takes it out without
        // hanging up.
        RemoveCall(CurrentCall);
        return;
    }
    // Put in front after the test for an empty number, so a prefix alone does not count as one.
    dial = c.CallByCall + dial;
    c.Outgoing = true;
    c.Start = Now();
    c.Seconds = 0;
    LastDialString = dial;
    PutCallInfo(CurrentCall, c);
    SetCallState(CurrentCall, csConnecting);
    Changed();
    BeforeLineRequest();
    // The call waits for its handle under the number the line gives its request; a failure
    // that the line reports before it gave one is the call's too.
    const std::uint32_t outer = dialing_;
    // A request can run the event loop and start another call inside itself. dialing_ therefore
    // works like a stack: each MakeCall keeps the Id it found and puts it back when its own
    // request is numbered.
    const auto requested = [this, id = c.Id, outer](auto request) {
        dialing_ = outer;
        if (const int i = IndexOfId(id); i >= 0) CallList[i].Request = std::int32_t(request);
    };
    // The drivers report success differently: TAPI with a value above zero, CAPI with exactly
    // zero. With neither line active this stays false and the call leaves below.
    bool placed = false;
    dialing_ = c.Id;
    if (Tapi())
        placed = tapi_->MakeCall(dial, requested) > 0;
    else if (Capi())
        placed = capi_->ConnectRequest(dial, settings_.Msn[0], requested) == 0;
    // Needed again here for a line that returned without giving the request a number.
    dialing_ = outer;
    if (placed) return;
    const int i = IndexOfId(c.Id);
    if (i < 0) return;
    // No handle will come for this call, so a later hang-up must not wait for one.
    CallList[i].Request = -1;
    // Refused by the telephony line: unless the line reported a clearing for it, the call
    // stays (the debug window says why) until the user hangs up, which clears it at once;
    // when the user hung up while the line was asked, that is now.
    if (Tapi() && !clearing_.count(c.Id)) {
        CallList[i].Refused = true;
        if (CallList[i].State == csClearing) ClearCall(i, QString());
        Changed();
        return;
    }
    // Refused by the exchange, or by the telephony line together with a clearing, or no
    // line at all: the call leaves.
    SetCallState(i, csIdle);
    RemoveCall(i);
}

void TCallManager::Dial(const QString& Number, const QString& Name, TDialOrigin Origin,
                        const QString& CallByCall) {
    if (Number.isEmpty()) return;
    AddCall(Number, Name.isEmpty() ? Number : Name, 0, csIdle, 0, CallByCall, QString());
    MakeCall(Origin);
}

void TCallManager::Disconnect() {
    if (CallList.empty()) return;
    const TCallInfo c = GetCallInfo(CurrentCall);
    // Set before the request goes out. If the line names the call only afterwards,
    // AttachOwnCallHandle sees csClearing and clears it then.
    SetCallState(CurrentCall, csClearing);
    if (DdeActive) SetDdeItem(QStringLiteral("DISCONNECTINGING FROM ") + c.Number);
    Changed();
    BeforeLineRequest();
    if (c.Refused)
        ClearCall(CurrentCall, QString());  // no line call to drop: cleared here
    else if (c.Handle == 0 && c.Request >= 0)
        return;  // cleared as soon as the line names the call (AttachOwnCallHandle)
    else
        ClearLineCall(c.Handle);
}

// Only sends the request. The record goes to csHeldCall when the line confirms it in CapiStatus;
// the same holds for RetrieveCall and csConnected.
void TCallManager::HoldCall() {
    if (CallList.empty()) return;
    const std::uint32_t h = std::uint32_t(GetCallInfo(CurrentCall).Handle);
    if (Tapi())
        tapi_->Hold(h);
    else if (Capi())
        capi_->Hold(h & 0xFFFF);
}

void TCallManager::RetrieveCall() {
    if (CallList.empty()) return;
    const std::uint32_t h = std::uint32_t(GetCallInfo(CurrentCall).Handle);
    if (Tapi())
        tapi_->UnHold(h);
    else if (Capi())
        capi_->Retrieve(h);
}

void TCallManager::Suspend(const QString& Identity) {
    if (CallList.empty()) return;
    const std::uint32_t h = std::uint32_t(GetCallInfo(CurrentCall).Handle);
    if (Tapi())
        tapi_->Park(h, Identity);
    else if (Capi())
        capi_->Suspend(h & 0xFFFF, Identity);
}

void TCallManager::Resume(const QString& Identity) {
    if (Identity.isEmpty()) return;
    if (Tapi())
        tapi_->UnPark(Identity);
    else if (Capi())
        capi_->Resume(std::uint32_t(capi_->Controller), Identity);
}

// Joins a connected and a held call; where there are several of either, the last one in the list
// is taken. Under CAPI both must exist, with 0 standing for none.
void TCallManager::ThreePty() {
    std::uint32_t active = 0, held = 0;
    for (const auto& c : CallList) {
        if (c.State == csConnected) active = std::uint32_t(c.Handle);
        if (c.State == csHeldCall) held = std::uint32_t(c.Handle);
    }
    if (Tapi())
        tapi_->Conference(active, held);
    else if (Capi() && active && held)
        capi_->BeginConference(active & 0xFFFF, held & 0xFFFF);
}

// Connects the current call's partner with the one held at HeldIndex. Any other state at that
// index ends the method without a request.
void TCallManager::Transfer(int HeldIndex) {
    if (HeldIndex < 0 || HeldIndex >= int(CallList.size()) ||
        CallList[HeldIndex].State != csHeldCall || CallList.empty())
        return;
    const std::uint32_t a = std::uint32_t(GetCallInfo(CurrentCall).Handle);
    const std::uint32_t b = std::uint32_t(CallList[HeldIndex].Handle);
    if (Tapi())
        tapi_->Transfer(a, b);
    else if (Capi())
        capi_->ECT(a, b & 0xFFFF);
}

// ---------------------------------------------------------------- forwarding, callback

QStringList TCallManager::ForwardSources() {
    QStringList list;
    if (!Capi()) return list;
    const QString text = capi_->InterrogateNumbers();
    // Every number has to end with a semicolon, and what follows the last one is dropped:
    // "123;456;" gives 123 and 456, "123;456" gives only 123.
    const qsizetype last = text.lastIndexOf(u';');
    if (last < 0) return list;
    for (const QString& n : text.left(last).split(u';'))
        if (!n.isEmpty()) list << n;
    return list;
}

void TCallManager::SetForward(const QString& Source, const QString& Destination, int Type) {
    if (Destination.isEmpty()) return;
    if (Tapi())
        tapi_->Forward(Source.left(255), Destination.left(255), Type);
    else if (Capi())
        capi_->Forward(Source.left(255), Destination.left(255), std::uint16_t(Type));
}

void TCallManager::CancelForward(const QString& Source, int Type) {
    // TAPI is told neither number nor kind, so Source and Type matter only under CAPI.
    if (Tapi())
        tapi_->UnForward();
    else if (Capi())
        capi_->UnForward(Source.left(255), std::uint16_t(Type));
}

void TCallManager::CompleteActivate() {
    if (Complete.Kind == 1) {
        if (Tapi())
            tapi_->CompleteCall(std::uint32_t(Complete.Handle));
        else if (Capi())
            capi_->CompleteCall(std::uint32_t(Complete.Handle), 2);
        Complete.Visible = false;
    } else if (Complete.Kind == 5) {
        if (!Complete.Number.isEmpty()) {
            if (Tapi()) tapi_->Drop(std::uint32_t(Complete.Handle));
            // Copied out because AddCall can run the event loop, in which a new offer may
            // overwrite Complete.
            const QString number = Complete.Number;
            AddCall(number, number, 0, csIdle, 0, QString(), QString());
            MakeCall(TDialOrigin::None);
        }
        Complete.Number.clear();
        Complete.Kind = 0;
        Complete.Visible = false;
    }
    Changed();
}

void TCallManager::CompleteCancel() {
    if (Tapi() && Complete.Kind == 5) tapi_->Drop(std::uint32_t(Complete.Handle));
    Complete.Kind = 0;
    Complete.Number.clear();
    Complete.Visible = false;
    Changed();
}

// ---------------------------------------------------------------- audio path

void TCallManager::CapiData(int Handle, const void* Data, std::uint16_t Size) {
    const int i = FindCallByHandle(Handle);
    if (i < 0) return;
    // A CAPI block is A-law, one byte a sample: the sound card takes twice its size.  The
    // TAPI line delivers PCM already: the same size.
    BlockBytes = std::uint16_t(std::min<int>(Tapi() ? Size : 2 * Size, kRingBytes / 2));
    const auto* in = static_cast<const std::uint8_t*>(Data);
    // Compared whole, unlike in FindCallByHandle: a block from another connection of the same call
    // is not played. It still clocks the sending further down.
    if (CallList[i].Handle == Handle && Size > 0) {
        // The device plays from this memory after Write has returned, so a slot must not be
        // refilled at once. Eight slots take turns.
        std::uint8_t* out = playbackRing_[playbackIndex_].data();
        std::size_t bytes = 0;
        const bool pcm = Tapi();
        if (waveOut_.Bits() == telephony::TBits::_8) {
            // 8-bit PCM is unsigned around 128.  The telephony line's samples are 16 bits
            // wide: each becomes one byte, so that a block plays (and records) as long as it
            // lasted on the line.
            const std::size_t n = std::min<std::size_t>(pcm ? Size / 2 : Size, kRingBytes);
            for (std::size_t k = 0; k < n; ++k) {
                int s;
                if (pcm) {
                    // Copied byte by byte, since the line's data need not be aligned for 16-bit
                    // access.
                    std::int16_t v;
                    std::memcpy(&v, in + 2 * k, 2);
                    s = v / 256;
                } else {
                    // Times 8 brings the table's value to the 16-bit scale used further down, and
                    // the division keeps its upper byte. A result of 50 is stored as 178, silence
                    // as 128.
                    s = ALawToLinear[in[k]] * 8 / 256;
                }
                out[k] = std::uint8_t(std::clamp(s, -128, 127) + 128);
            }
            bytes = n;
        } else if (pcm) {
            bytes = std::min<std::size_t>(Size, kRingBytes);
            std::memcpy(out, in, bytes);
        } else {
            // Half a slot at most, as each byte becomes a two-byte sample.
            const std::size_t n = std::min<std::size_t>(Size, kRingBytes / 2);
            for (std::size_t k = 0; k < n; ++k) {
                const std::int16_t s = std::int16_t(ALawToLinear[in[k]] * 8);
                std::memcpy(out + 2 * k, &s, 2);
            }
            bytes = 2 * n;
        }
        waveOut_.Write(out, std::uint16_t(bytes), !RecordsAnotherCall(i));
        playbackIndex_ = (playbackIndex_ + 1) & 7;
    }
    // The line has taken blocks meanwhile: what it refused goes out before anything new.
    SendBacklog();
    FeedPlayback(BlockBytes);
}

// A running recording is one call's message: another call's speech (the user's, while the
// recorded caller is held) is played but not written into it.
bool TCallManager::RecordsAnotherCall(int i) const {
    if (waveOut_.SaveToFile().empty()) return false;
    const QString running = QString::fromStdString(waveOut_.SaveToFile());
    if (CallList[i].Recording == running) return false;
    for (int j = 0; j < int(CallList.size()); ++j)
        if (j != i && CallList[j].Recording == running) return true;
    // A running file that no call in the list names is nobody else's message, so the block is
    // written into it.
    return false;
}

void TCallManager::FeedPlayback(std::uint16_t Bytes) {
    // Goes first, so that a file the machine has just chosen already fills the buffer queued
    // below.
    MachineStep();
    // A file played into the call is read no further while the line holds back what it was
    // sent: a stall delays it and loses nothing of it.
    if (waveIn_.HasFileSource() && LineHoldsBack()) return;
    // An 8-bit buffer holds one sample per byte: half the bytes make the same block.
    if (waveIn_.Bits() == telephony::TBits::_8) Bytes /= 2;
    Bytes = std::uint16_t(std::min<std::size_t>(Bytes, kRingBytes));
    if (Bytes == 0) return;
    std::uint8_t* buffer = recordRing_[recordIndex_].data();
    // The slot belongs to the device from AddBuffer until its data comes back through WaveInData,
    // so the next buffer uses the next of eight slots.
    recordIndex_ = (recordIndex_ + 1) & 7;
    waveIn_.AddBuffer(buffer, Bytes);
}

void TCallManager::WaveInData(const void* Data, std::uint16_t Size) {
    const bool eight = waveIn_.Bits() == telephony::TBits::_8;
    // One CAPI block at most. BlockBytes counts 16-bit samples, so an 8-bit buffer may hold half
    // as many bytes.
    if (Capi()) Size = std::min<std::uint16_t>(Size, eight ? BlockBytes / 2 : BlockBytes);
    if (Size == 0) return;
    const auto* in = static_cast<const std::uint8_t*>(Data);
    // TAPI takes 16-bit PCM as it was recorded; every other case below is converted first.
    if (Tapi() && !eight) {
        SendBlock(Data, Size, Data, Size);
        return;
    }
    std::size_t n = 0;
    if (eight) {
        for (std::size_t k = 0; k < Size && n < sendBuffer_.size(); ++k) {
            // Moves unsigned 8-bit sound to signed 16 bits: 128 becomes 0, 255 becomes 32512 and 0
            // becomes -32768.
            const std::int16_t s = std::int16_t((int(in[k]) - 128) * 256);
            sendBuffer_[n++] = LinearSampleToALaw(s);
        }
    } else {
        // An odd last byte is half a sample and is left out.
        for (std::size_t k = 0; k + 1 < Size && n < sendBuffer_.size(); k += 2) {
            std::int16_t s;
            std::memcpy(&s, in + k, 2);
            sendBuffer_[n++] = LinearSampleToALaw(s);
        }
    }
    if (Tapi()) {
        // The line's wave device takes 16-bit PCM: widen the 8-bit samples.
        std::uint8_t* wide = playbackRing_[playbackIndex_].data();
        // At most 4096 samples, as each takes two bytes of the slot.
        std::size_t m = std::min<std::size_t>(Size, kRingBytes / 2);
        for (std::size_t k = 0; k < m; ++k) {
            const std::int16_t s = std::int16_t((int(in[k]) - 128) * 256);
            std::memcpy(wide + 2 * k, &s, 2);
        }
        SendBlock(wide, std::uint16_t(2 * m), Data, Size);
        return;
    }
    SendBlock(sendBuffer_.data(), std::uint16_t(n), Data, Size);
}

void TCallManager::SendBlock(const void* Data, std::uint16_t Size, const void* Pcm,
                             std::uint16_t PcmSize) {
    if (!CallList.empty() && GetCallInfo(CurrentCall).Handle != 0) {
        const std::uint32_t h = std::uint32_t(GetCallInfo(CurrentCall).Handle);
        if (Tapi()) {
            tapi_->SendData(h, Data, Size);
        } else if (Capi()) {
            // The backlog is kept for one handle. What waited for another call must not be heard
            // in this one.
            if (backlogHandle_ != std::int32_t(h)) backlogBytes_ = 0;
            backlogHandle_ = std::int32_t(h);
            // The block joins what waits; when that is full, the oldest bytes give way.
            const auto* p = static_cast<const std::uint8_t*>(Data);
            // A block larger than the whole backlog keeps its end, the newest sound.
            std::size_t n = std::min<std::size_t>(Size, backlog_.size());
            p += Size - n;
            // Makes exactly the room that is missing. With a capacity of 1000, 900 bytes waiting
            // and 160 new, max(1060, 1000) - 1000 drops 60; with 500 waiting it is max(660, 1000)
            // - 1000, so nothing. Taking the maximum first keeps the unsigned subtraction from
            // going below zero.
            DropOldest(std::max<std::size_t>(backlogBytes_ + n, backlog_.size()) - backlog_.size());
            std::memcpy(backlog_.data() + backlogBytes_, p, n);
            backlogBytes_ += n;
            // Only live sound is shortened to catch up. A file is delayed instead: FeedPlayback
            // stops reading it while the line holds back.
            if (!waveIn_.HasFileSource()) CatchUpLiveSound(n);
            SendBacklog();
        }
        return;
    }
    // There is no line call to send to. With an empty list the sound goes to the sound card, in
    // the form in which it was recorded; if the current call just has no handle yet, it is
    // dropped.
    backlogBytes_ = 0;
    if (CallList.empty()) waveOut_.Write(Pcm, PcmSize);
}

// True only under CAPI, and only if the waiting bytes are those of the current call.
bool TCallManager::LineHoldsBack() const {
    return Capi() && backlogBytes_ > 0 && !CallList.empty() &&
           GetCallInfo(CurrentCall).Handle == backlogHandle_;
}

void TCallManager::CatchUpLiveSound(std::size_t BlockSize) {
    if (BlockSize == 0) return;
    // A line that confirms at its own rate never takes up what waits after a stall: live
    // sound would stay late for the rest of the call.
    const std::size_t waiting =
        capi_->Outstanding() + (backlogBytes_ + BlockSize - 1) / BlockSize;
    if (waiting <= std::size_t(kNormalBlocksWaiting)) {
        liveLateSince_ = -1;
        return;
    }
    const qint64 now = TickCount();
    if (liveLateSince_ < 0) liveLateSince_ = now;
    // A short delay is left alone. Once it has lasted kLiveLateMs, every new block costs the
    // oldest one, so the queue no longer grows and shrinks with each block the line confirms,
    // until it is back to normal and liveLateSince_ is reset.
    if (now - liveLateSince_ < kLiveLateMs) return;
    DropOldest(BlockSize);
}

void TCallManager::DropOldest(std::size_t Bytes) {
    Bytes = std::min(Bytes, backlogBytes_);
    // The two ranges can overlap, which memmove allows and memcpy does not.
    std::memmove(backlog_.data(), backlog_.data() + Bytes, backlogBytes_ - Bytes);
    backlogBytes_ -= Bytes;
}

void TCallManager::SendBacklog() {
    if (backlogBytes_ == 0 || !Capi() || CallList.empty() ||
        GetCallInfo(CurrentCall).Handle != backlogHandle_)
        return;
    // One CAPI block at most per request.
    std::size_t sent = 0;
    while (sent < backlogBytes_) {
        const std::size_t n = std::min<std::size_t>(backlogBytes_ - sent, CapiBlockSize);
        // Anything but 0 means that the line takes no more for now. The rest stays in the backlog
        // in its order and goes out with the next block sent or received.
        if (capi_->DataB3Request(std::uint32_t(backlogHandle_), backlog_.data() + sent,
                                 std::uint16_t(n)) != 0) {
            // The next recording buffer gets one 16-bit sample shorter, so that less comes in
            // while the line is behind. The smaller of 2 and the rest keeps the unsigned value
            // from wrapping, and the next received block sets the size anew.
            if (BlockBytes > 0)
                BlockBytes = std::uint16_t(BlockBytes - std::min<std::uint16_t>(2, BlockBytes));
            break;
        }
        sent += n;
    }
    DropOldest(sent);
}

void TCallManager::OpenPlayback() {
    // With a TAPI phone the sound runs over the telephone, not the sound card. Only the speaker
    // half of its hook mode is switched on: on-hook becomes Speaker, and Mic becomes MicSpeaker so
    // that the microphone stays open.
    if (Tapi() && tapi_->PhoneOn) {
        if (tapi_->HookSwitch() == THookModes::OnHook)
            tapi_->SetHookSwitch(THookModes::Speaker);
        else if (tapi_->HookSwitch() == THookModes::Mic)
            tapi_->SetHookSwitch(THookModes::MicSpeaker);
        return;
    }
    if (settings_.PlaybackOff) return;
    if (waveOut_.Open() != 0) {
        Debug(QStringLiteral("Wiedergabegerät kann nicht geöffnet werden"));
        return;
    }
    if (Tapi() && TapiLineAudio && !tapi_->WaveInActive()) tapi_->SetWaveInActive(true);
    playbackIndex_ = 0;
    SpeakerOn = true;
    Changed();
}

void TCallManager::OpenLineAudio() {
    // Received blocks clock the machine, and what it plays goes out as sent blocks: the
    // telephony line's own wave devices run whether or not the sound card is open.
    if (!Tapi() || !TapiLineAudio) return;
    if (!tapi_->WaveInActive()) tapi_->SetWaveInActive(true);
    if (!tapi_->WaveOutActive()) tapi_->SetWaveOutActive(true);
}

void TCallManager::ClosePlayback() {
    // The reverse of OpenPlayback: MicSpeaker goes back to Mic, and only a lone Speaker hangs up.
    if (Tapi() && tapi_->PhoneOn) {
        if (tapi_->HookSwitch() == THookModes::Speaker)
            tapi_->SetHookSwitch(THookModes::OnHook);
        else if (tapi_->HookSwitch() == THookModes::MicSpeaker)
            tapi_->SetHookSwitch(THookModes::Mic);
        return;
    }
    waveOut_.Reset();
    waveOut_.Close();
    if (Tapi() && TapiLineAudio && tapi_->WaveInActive()) tapi_->SetWaveInActive(false);
    SpeakerOn = false;
    Changed();
}

void TCallManager::OpenRecording() {
    // The microphone's counterpart to OpenPlayback: Speaker becomes MicSpeaker, and a phone on the
    // hook goes to Mic.
    if (Tapi() && tapi_->PhoneOn) {
        if (tapi_->HookSwitch() == THookModes::OnHook)
            tapi_->SetHookSwitch(THookModes::Mic);
        else if (tapi_->HookSwitch() == THookModes::Speaker)
            tapi_->SetHookSwitch(THookModes::MicSpeaker);
        return;
    }
    if (settings_.RecordOff) return;
    if (waveIn_.Open() != 0) {
        Debug(QStringLiteral("Aufnahmegerät kann nicht geöffnet werden"));
        return;
    }
    if (Tapi() && TapiLineAudio && !tapi_->WaveOutActive()) tapi_->SetWaveOutActive(true);
    recordIndex_ = 0;
    MicroOn = true;
    Changed();
}

void TCallManager::CloseRecording() {
    if (Tapi() && tapi_->PhoneOn) {
        if (tapi_->HookSwitch() == THookModes::Mic)
            tapi_->SetHookSwitch(THookModes::OnHook);
        else if (tapi_->HookSwitch() == THookModes::MicSpeaker)
            tapi_->SetHookSwitch(THookModes::Speaker);
        return;
    }
    waveIn_.Close();
    if (Tapi() && TapiLineAudio && tapi_->WaveOutActive()) tapi_->SetWaveOutActive(false);
    MicroOn = false;
    Changed();
}

void TCallManager::SetSource(const QString& File) {
    // A name that a Windows build stored (a message in the log, an announcement in the
    // settings or the book) names the file below the data folder, as the log window plays it.
    QString file = File;
    // The stored name is mapped only if it does not exist as written. Without a mapping the name
    // stays as it is and fails below with a message.
    if (platform::fs::isWindowsPath(File.trimmed().toStdString()) &&
        !QFileInfo::exists(File.trimmed())) {
        const std::filesystem::path mapped = TCallLog::RecordingPath(File);
        if (!mapped.empty()) file = QString::fromStdString(mapped.string());
    }
    waveIn_.SetLoadFromFile(file.toStdString());
    // A blank name is a valid way to have no source, so it brings no message. A file that could
    // not be opened is cleared again, so that the machine does not wait for it.
    if (!File.trimmed().isEmpty() && !waveIn_.HasFileSource()) {
        Debug(QStringLiteral("Sound-Datei kann nicht gelesen werden: ") + File);
        waveIn_.SetLoadFromFile("");
    }
}

void TCallManager::StopSource() {
    waveIn_.SetLoadFromFile("");
}

void TCallManager::PlayIntoCall(const QString& File) {
    // The whole name: one cut short names another file, or none.
    SetSource(File);
    // TimerCompTimer switches this off again once the file has ended and no recording runs.
    if (waveIn_.HasFileSource()) CasetteOn = true;
    Changed();
}

void TCallManager::SetPlaybackVolume(std::uint16_t v) {
    if (Tapi() && !TapiLineAudio) tapi_->SetPhoneVolume(v);
    // The device takes one 16-bit volume per channel, left in the low half and right in the high
    // half: 0x8000 becomes 0x80008000. Reading it back uses the low half.
    waveOut_.SetVolume(std::uint32_t(v) | std::uint32_t(v) << 16);
}

void TCallManager::SetRecordingVolume(std::uint16_t v) {
    if (Tapi() && !TapiLineAudio) tapi_->SetPhoneGain(v);
    waveIn_.SetVolume(std::uint32_t(v) | std::uint32_t(v) << 16);
}

int TCallManager::PlaybackVolume() {
    return int(waveOut_.GetVolume() & 0xFFFF);
}

int TCallManager::RecordingVolume() {
    return int(waveIn_.GetVolume() & 0xFFFF);
}

// ---------------------------------------------------------------- answering machine

QString TCallManager::NewRecordingFileName(const QString& Msn) {
    const QString base = settings_.RecordingFolder();
    // Only the digits of the number name its folder.
    const QString digits = DigitsOnly(Msn);
    const QString folder = base + (digits.isEmpty() ? QString() : digits + u'/');
    const QDate today = Now().date();
    // A name is made of month, day and a four-digit number: the first one on 5 March is
    // 03050000.wav, the second 03050001.wav. The year is not part of it, so files kept from the
    // same day of an earlier year count as taken.
    const QString day = TwoDigits(today.month()) + TwoDigits(today.day());
    // A name the log still lists (its file deleted outside the program) stays that row's:
    // removing the row deletes the file it names.
    const std::set<std::filesystem::path> listed = log_.RecordingFiles();
    QString name;
    for (int n = 0; n <= 9999 && name.isEmpty(); ++n) {
        const QString candidate =
            folder + day + QString::number(n).rightJustified(4, u'0') + QStringLiteral(".wav");
        const std::filesystem::path path = candidate.toStdString();
        // A link is a taken name too, also one that leads nowhere (its message moved to a
        // drive that is not there now): the recording would go where it leads, or nowhere.
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)) &&
            !listed.count(path.lexically_normal()))
            name = candidate;
    }
    // Every name of the day is taken: none is given, so that no message is written over.
    if (name.isEmpty()) {
        Debug(QStringLiteral("Alle Dateinamen des Tages sind vergeben: ") + folder);
        return name;
    }
    // A folder that cannot be made is only reported, and the name is still returned. ClearCall
    // later takes it out of the record if no file has come into being.
    if (!QDir().mkpath(folder))
        Debug(QStringLiteral("Verzeichnis kann nicht angelegt werden: ") + folder);
    return name;
}

void TCallManager::AnswerByMachine(int Index) {
    if (Index < 0 || Index >= int(CallList.size())) return;
    TCallInfo c = CallList[Index];
    // Without an announcement, neither the call's own nor the general one, the machine does not
    // answer.
    if (c.Announcement.isEmpty() && settings_.Text.isEmpty()) return;
    PlaySound(QString());
    c.Recording = NewRecordingFileName(c.Msn);
    if (c.Recording.isEmpty()) return;  // no message could be kept
    // Has to be in the list before the call is accepted: CapiB3Active recognises the machine's
    // calls by this name.
    PutCallInfo(Index, c);
    // With early recording the file runs from here on; otherwise MachineStep begins it with the
    // beep.
    if (settings_.EarlyRecord) waveOut_.SetSaveToFile(c.Recording.toStdString());
    Prompt.Visible = false;
    Answer(c.Handle, kAnswerAccept, c.ConnectMsgNo);
    Changed();
}

// Takes the machine one step further each time the file being played has ended: announcement,
// beep, recording. A mode thus lasts as long as its file, and mmRecording, which has no next step,
// lasts until something outside changes it. FeedPlayback calls this for every block.
void TCallManager::MachineStep() {
    if (CallList.empty()) return;
    TCallInfo& c = CallList[CurrentCall];
    if (c.MachineMode == mmNone || waveIn_.HasFileSource()) return;
    switch (c.MachineMode) {
        case mmAnnouncement: {
            c.MachineMode = mmBeep;
            // Copied because c refers into the list, and SetSource can call out through the debug
            // callback.
            const QString recording = c.Recording;
            SetSource(settings_.Beep);
            if (!settings_.EarlyRecord) waveOut_.SetSaveToFile(recording.toStdString());
            break;
        }
        case mmBeep:
            c.MachineMode = mmRecording;
            break;
        case mmAllMessages:
        case mmNewMessages: {
            // Asks the log for the next message each time one has finished. An empty name means
            // there are no more, and the mode ends.
            const QString next =
                c.MachineMode == mmAllMessages ? log_.NextMessage() : log_.NextNewMessage();
            if (next.isEmpty())
                c.MachineMode = mmNone;
            else
                SetSource(next);
            break;
        }
        default:
            break;
    }
}

void TCallManager::CapiDigit(int Handle, const QString& Digits) {
    // An indication may carry several digits: each in turn.
    for (QChar d : Digits) {
        // Looked up for each digit, since handling the one before may have called out and changed
        // the list.
        const int i = FindCallByHandle(Handle);
        if (i < 0) return;
        DigitOf(i, d);
    }
    Changed();
}

// Runs the remote query one digit at a time. With the command key "*" and the code 123, "*" clears
// what was collected, the 1 starts collecting, and the 3 completes the code and unlocks. After
// that the digits choose all messages, new messages or stop.
void TCallManager::DigitOf(int i, QChar d) {
    TCallInfo& c = CallList[i];
    const QString digit(d);
    if (digit == settings_.Command) {
        // Three wrong codes lock the query for the rest of the call.
        if (c.WrongCodes >= 3) return;
        c.RemoteState = rsCommand;
        c.Dtmf.clear();
        // The caller pressed the key during the announcement and has left no message yet. The file
        // is closed and then deleted, and its name goes from the record. A recording that has gone
        // past the beep is ended below but kept.
        if (c.MachineMode == mmAnnouncement) {
            if (QString::fromStdString(waveOut_.SaveToFile()) == c.Recording)
                waveOut_.SetSaveToFile("");
            if (!c.Recording.isEmpty()) QFile::remove(c.Recording);
            c.Recording.clear();
        }
        c.MachineMode = mmNone;
        StopSource();
        if (!waveOut_.SaveToFile().empty()) waveOut_.SetSaveToFile("");
        CasetteOn = false;
        return;
    }
    if (c.RemoteState == rsCommand) c.RemoteState = rsCollecting;
    if (c.RemoteState == rsCollecting) {
        c.Dtmf += d;
        if (c.Dtmf.size() >= 3) {
            if (c.Dtmf != settings_.Pin) {
                // Back to idle, where further digits do nothing until the command key is pressed
                // again.
                c.RemoteState = rsIdle;
                c.Dtmf.clear();
                ++c.WrongCodes;
            } else {
                c.RemoteState = rsUnlocked;
                c.Cause = QStringLiteral("Fernabfrage");
                // The messages play from the first, wherever an earlier caller who hung
                // up left them.
                log_.RewindMessages();
                Debug(QStringLiteral("Fernabfrage"));
            }
        }
    }
    if (c.RemoteState == rsUnlocked) {
        if (digit == settings_.AllKey) {
            StopSource();
            c.MachineMode = mmAllMessages;
        } else if (digit == settings_.NewKey) {
            StopSource();
            c.MachineMode = mmNewMessages;
        } else if (digit == settings_.StopKey) {
            StopSource();
            c.MachineMode = mmNone;
        }
    }
}

// Adds one to the seconds of each call at every run, so the shown times are right when it runs
// once a second. Blinking, ringing and the machine's delay all hang on the same beat.
void TCallManager::TimerCompTimer() {
    if (ShuttingDown) return;
    const int fresh = log_.NewMessageCount();
    if (settings_.ScrollLock && fresh > 0) {
        // On in odd seconds and off in even ones: 3400 ms gives 3 and on, 4100 ms gives 4 and off.
        // scrollBlinking_ remembers that the key was touched, so that it is restored once when the
        // blinking ends.
        if (SetScrollLock) SetScrollLock((TickCount() / 1000) % 2 == 1);
        scrollBlinking_ = true;
    } else if (scrollBlinking_) {
        scrollBlinking_ = false;
        if (RestoreScrollLock) RestoreScrollLock();
    }
    if (fresh == 0) {
        // "neue" in the hint shows that the light was blinking until now, so it has to be set
        // afresh even if its colour happens to be right.
        if (settings_.VoiceOn && (!LedRed || LedHint.contains(QStringLiteral("neue")))) {
            LedRed = true;
            LedHint = QStringLiteral("Anrufbeantworter: ein");
        } else if (!settings_.VoiceOn && (LedRed || LedHint.contains(QStringLiteral("neue")))) {
            LedRed = false;
            LedHint = QStringLiteral("Anrufbeantworter: aus");
        }
    } else {
        LedRed = !LedRed;
        LedHint = QStringLiteral("neue Nachrichten vorhanden");
    }
    if (CasetteOn && !waveIn_.HasFileSource() && waveOut_.SaveToFile().empty()) CasetteOn = false;
    if (Tapi() && tapi_->PhoneOn) {
        // The phone can be lifted or hung up by hand, so its state is read each time instead of
        // being remembered.
        const THookModes h = tapi_->HookSwitch();
        MicroOn = h == THookModes::Mic || h == THookModes::MicSpeaker;
        SpeakerOn = h == THookModes::Speaker || h == THookModes::MicSpeaker;
    }
    std::vector<std::uint32_t> ids;
    // Playing a sound and answering call out of this loop, so it goes through Ids and not through
    // positions in the list.
    for (const auto& c : CallList) ids.push_back(c.Id);
    for (std::uint32_t id : ids) {
        int i = IndexOfId(id);
        if (i < 0) continue;
        TCallInfo& c = CallList[i];
        // The sound starts at seconds 0, 5, 10 and so on, for the current call only, and stops
        // being repeated once the machine has given the call a recording name.
        if (i == CurrentCall && c.Seconds % 5 == 0 &&
            (c.State == csRinging || c.State == csConnecting) && c.MachineMode == mmNone &&
            c.Recording.isEmpty())
            PlaySound(c.State == csRinging ? c.RingSound : settings_.CallOut);
        ++c.Seconds;
        ShowCallTime(c.Seconds);
        // With a delay of 15 the machine answers in the run that takes the call from 14 to 15
        // seconds. The recording name it sets keeps the next run from answering again.
        if (!c.Outgoing && c.State == csRinging && c.Recording.isEmpty() && settings_.VoiceOn &&
            settings_.Delay <= c.Seconds)
            AnswerByMachine(i);
    }
    Changed();
}

void TCallManager::LedClick() {
    settings_.VoiceOn = !settings_.VoiceOn;
    settings_.SaveAnsweringMachine();
    TimerCompTimer();
}

void TCallManager::CasetteClick() {
    // Switching off ends the recording and any file being played, and the record forgets the
    // recording's name, so the log row will not list it. The file itself is not deleted here.
    if (CasetteOn) {
        waveOut_.SetSaveToFile("");
        StopSource();
        if (!CallList.empty()) {
            CallList[CurrentCall].Recording.clear();
            CallList[CurrentCall].MachineMode = mmNone;
        }
        CasetteOn = false;
    } else if (!CallList.empty() && CallList[CurrentCall].State != csIdle) {
        TCallInfo& c = CallList[CurrentCall];
        c.Recording = NewRecordingFileName(c.Msn);
        waveOut_.SetSaveToFile(c.Recording.toStdString());
        CasetteOn = true;
    }
    Changed();
}

void TCallManager::SetDdeItem(const QString& Text) {
    DdeItem = Text;
    if (OnDdeItem) OnDdeItem(Text);
}

void TCallManager::SendDigits(const QString& Digits) {
    if (CallList.empty()) return;
    const TCallInfo c = GetCallInfo(CurrentCall);
    // Tones can be sent only while the call is connected; in any other state the digits are
    // dropped.
    if (c.State != csConnected) return;
    if (Tapi())
        tapi_->GenerateDigits(std::uint32_t(c.Handle), Digits);
    else if (Capi())
        capi_->DTMFSend(std::uint32_t(c.Handle), Digits);
}

bool TCallManager::Presentation() const {
    if (Tapi()) return tapi_->Presentation;
    // Without a driver the number counts as shown, and SetPresentation then has nothing to store
    // it in.
    return capi_ ? capi_->Presentation : true;
}

void TCallManager::SetPresentation(bool On) {
    if (Tapi())
        tapi_->Presentation = On;
    else if (capi_)
        capi_->Presentation = On;
}

}  // namespace kalvex
