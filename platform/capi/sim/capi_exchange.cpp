// The simulated exchange's interface for tests: settings, scripting of its answers, the far
// end of calls and what it observed.

#include "platform/capi/sim/capi_exchange.h"

#include <unistd.h>

#include <algorithm>

#include "platform/capi/sim/alaw_wav.h"
#include "platform/capi/sim/exchange_state.h"

namespace capisim {

using namespace platform::capi;

const char* callStateName(CallState state) {
    switch (state) {
        case CallState::Idle:
            return "idle";
        case CallState::Alerting:
            return "alerting";
        case CallState::Connected:
            return "connected";
        case CallState::Disconnected:
            return "disconnected";
    }
    // Reached by a value that no case names. Without a default label the compiler can warn when an
    // enumerator is left out.
    return "idle";
}

namespace {

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// The information element of a completion of calls to a busy subscriber: kind 1 offers the
// callback, kind 5 reports the number free.
Bytes completionElement(std::uint8_t kind, std::string number) {
    // The third byte is a length, left 0 here and set at the end. With no number the element has
    // 15 bytes, so it becomes 12.
    Bytes e{0x91, 0xA1, 0x00, 0x02, 0x02, 0x41, 0x00, 0x06,
            0x06, 0x04, 0x00, 0x82, 0x67, 0x01, kind};
    if (!number.empty()) {
        std::uint8_t type = 4;
        // A single leading zero is removed and marked by type 2: "0301234" becomes "301234". A
        // number starting with "00", or with no zero, keeps type 4 and all its digits.
        if (number.size() > 1 && number[0] == '0' && number[1] != '0') {
            type = 2;
            number.erase(0, 1);
        }
        // Keeps every length within one byte: 200 digits make `arg` 217 bytes and the whole
        // element 232, so the largest length stored is 229.
        number.resize(std::min<std::size_t>(number.size(), 200));
        Bytes arg{0x30, 0x00, 0x02, 0x01, 0x01, 0x0A, 0x01, 0x00,
                  0x0A, 0x01, 0x00, 0x02, 0x01, 0x00, type, 0x80};
        arg.push_back(static_cast<std::uint8_t>(number.size()));
        arg.insert(arg.end(), number.begin(), number.end());
        // Set only after the digits are in. Five digits give 16 + 1 + 5 = 22 bytes, so the length
        // is 20.
        arg[1] = static_cast<std::uint8_t>(arg.size() - 2);
        e.insert(e.end(), arg.begin(), arg.end());
    }
    // Must stay last, as it covers whatever was appended above, without the three leading bytes.
    e[2] = static_cast<std::uint8_t>(e.size() - 3);
    return e;
}

}  // namespace

Exchange& Exchange::instance() {
    static Exchange exchange;
    return exchange;
}

Exchange::Exchange() : s_(new State) {}

Exchange::~Exchange() {
    std::unique_ptr<platform::sim_control::ControlServer> server;
    {
        std::lock_guard lock(s_->mu);
        // The server is only taken out under the lock and is stopped after its release, so stop()
        // may wait for work that needs the same lock.
        server = std::move(s_->server);
    }
    if (server) server->stop();
    // Runs without the lock: by now no other thread may be using the exchange.
    for (auto& [id, a] : s_->apps)
        if (a.eventFd >= 0) ::close(a.eventFd);
}

void Exchange::reset() {
    std::unique_ptr<platform::sim_control::ControlServer> server;
    {
        std::lock_guard lock(s_->mu);
        // As in the destructor, the server leaves the state under the lock and is stopped outside
        // it.
        server = std::move(s_->server);
        for (auto& [id, a] : s_->apps)
            if (a.eventFd >= 0) ::close(a.eventFd);
        s_->apps.clear();
        s_->resetSettings();
        // Wakes threads blocked on the condition so that they look at the emptied state again.
        s_->cv.notify_all();
    }
    if (server) server->stop();
}

void Exchange::setInstalled(bool installed) {
    std::lock_guard lock(s_->mu);
    s_->installed = installed;
}
void Exchange::setProfile(const Profile& profile) {
    std::lock_guard lock(s_->mu);
    s_->profile = profile;
}
Profile Exchange::profile() const {
    std::lock_guard lock(s_->mu);
    return s_->profile;
}
void Exchange::setSupportedServices(std::uint32_t mask) {
    std::lock_guard lock(s_->mu);
    s_->supportedServices = mask;
}
void Exchange::setManufacturer(std::string text) {
    std::lock_guard lock(s_->mu);
    s_->manufacturer = std::move(text);
}
void Exchange::setVersion(std::uint32_t capiMajor, std::uint32_t capiMinor,
                          std::uint32_t makerMajor, std::uint32_t makerMinor) {
    std::lock_guard lock(s_->mu);
    s_->version[0] = capiMajor, s_->version[1] = capiMinor;
    s_->version[2] = makerMajor, s_->version[3] = makerMinor;
}
void Exchange::setServedNumbers(std::vector<std::string> numbers) {
    std::lock_guard lock(s_->mu);
    s_->servedNumbers = std::move(numbers);
}
void Exchange::setControlSocketPath(std::string path) {
    std::lock_guard lock(s_->mu);
    s_->socketPath = std::move(path);
}
std::string Exchange::controlSocketPath() const {
    std::lock_guard lock(s_->mu);
    // The path of the running server, not the configured one: it is empty while no server exists,
    // even after setControlSocketPath().
    return s_->server ? s_->server->socketPath() : std::string();
}
void Exchange::setLineClock(bool on) {
    std::lock_guard lock(s_->mu);
    s_->lineClock = on;
    // The server may not exist yet; then the flag is simply stored.
    if (s_->server) s_->server->wake();
}

void Exchange::setLineRate(bool on) {
    std::lock_guard lock(s_->mu);
    // Called before the flag changes, so the time up to now is handled under the old setting.
    s_->carry(s_->now());
    s_->lineRate = on;
    // Switching the rate off asks for as many confirmations as are outstanding, so none is left
    // waiting for the line.
    if (!on) s_->releaseConfirmations(s_->unconfirmed.size());
    if (s_->server) s_->server->wake();
}

void Exchange::stallLine(unsigned ms) {
    std::lock_guard lock(s_->mu);
    const auto t = s_->now();
    s_->carry(t);
    // Stalls overlap instead of adding up, and a shorter one cannot cut a longer one: 500 ms
    // followed at once by 100 ms still ends after 500.
    s_->stalledUntil = std::max(s_->stalledUntil, t + std::chrono::milliseconds(ms));
}

void Exchange::driveTime(bool driven) {
    std::lock_guard lock(s_->mu);
    // Repeating the current mode must do nothing; otherwise the driven clock would be set back to
    // real time and lose its steps.
    if (driven == s_->timeDriven) return;
    // s_->now() is taken before the mode changes, so this still uses the old clock.
    s_->carry(s_->now());
    // The driven clock starts from the real time of the switch and then moves only through
    // advanceTime().
    s_->drivenNow = State::Clock::now();
    s_->timeDriven = driven;
    if (s_->server) s_->server->wake();
}

void Exchange::advanceTime(std::chrono::microseconds step) {
    std::lock_guard lock(s_->mu);
    // Ignored unless time is driven; zero and negative steps are dropped, so the clock never runs
    // backwards.
    if (!s_->timeDriven || step.count() <= 0) return;
    s_->drivenNow += step;
    // Runs in the caller's thread under the lock, so the work of tick() is done when advanceTime()
    // returns.
    s_->tick();
}

void Exchange::setControlSocketEnabled(bool enabled) {
    std::lock_guard lock(s_->mu);
    s_->socketEnabled = enabled;
}
void Exchange::failNextRegister(unsigned info) {
    std::lock_guard lock(s_->mu);
    s_->nextRegisterResult = info;
}
void Exchange::failNextPut(unsigned info) {
    std::lock_guard lock(s_->mu);
    s_->nextPutResult = info;
}
void Exchange::failDriver(unsigned info) {
    std::lock_guard lock(s_->mu);
    // Stored before anyone is woken, so a woken thread finds the failure in place.
    s_->driverFailure = info;
    for (auto& [id, a] : s_->apps)
        if (a.eventFd >= 0) {
            const std::uint64_t one = 1;
            // Makes the descriptor readable for applications that poll it; those that wait on the
            // condition are reached by the notify below. The result is deliberately unused.
            [[maybe_unused]] ssize_t n = ::write(a.eventFd, &one, sizeof one);
        }
    s_->cv.notify_all();
}
void Exchange::setConfirmationInfo(std::uint8_t command, std::uint16_t info) {
    std::lock_guard lock(s_->mu);
    s_->confirmationInfo[command] = info;
}
void Exchange::dropNextConfirmation(std::uint8_t command) {
    std::lock_guard lock(s_->mu);
    // A count, not a flag: two calls for one command add up to two.
    ++s_->dropConfirmation[command];
}
void Exchange::holdDataConfirmations(bool hold) {
    std::lock_guard lock(s_->mu);
    s_->holdDataConf = hold;
}
void Exchange::releaseDataConfirmations(std::size_t count) {
    std::lock_guard lock(s_->mu);
    s_->releaseConfirmations(count);
}
void Exchange::setNextIndicationNumber(std::uint16_t number) {
    std::lock_guard lock(s_->mu);
    s_->nextIndNumber = number;
}

// Places an incoming call: picks a listening application, creates the call record, then builds and
// queues a CONNECT indication. Returns the new PLCI, or 0 when no application listens for this CIP
// value or no PLCI is to be had.
std::uint32_t Exchange::call(const std::string& calling, const std::string& called,
                             std::uint16_t cip, const CallOptions& options) {
    std::lock_guard lock(s_->mu);
    State::App* target = nullptr;
    for (auto& [id, a] : s_->apps) {
        const std::uint32_t mask = a.reg.cipMask;
        // Bit 0 of the mask accepts any CIP value, otherwise the bit of that value must be set:
        // CIP 16 matches mask 0x10000 or 0x1. The test for less than 32 keeps the shift defined.
        // The first match in map order alone gets the call.
        if (a.reg.listening && cip < 32 && ((mask >> cip) & 1 || (mask & 1))) {
            target = &a;
            break;
        }
    }
    if (!target) return 0;
    const std::uint32_t plci = s_->newPlci();
    if (!plci) return 0;
    State::Call& c = s_->calls[plci];
    c.plci = plci;
    c.applId = target->reg.applId;
    c.called = called;
    c.calling = calling;
    s_->lastPlci = plci;
    s_->noteState(c);

    // The receiver finds the parameters by position, so the order is fixed and an absent part is
    // still appended as an empty struct.
    Bytes params = u16le(cip);
    Bytes calledParty;
    if (!called.empty()) {
        calledParty.push_back(static_cast<std::uint8_t>(options.calledTypeOctet & 0xFF));
        // The cut to 200 characters leaves room for the leading octet within a struct's one-byte
        // length.
        append(calledParty, bytesOf(called.substr(0, 200)));
    }
    append(params, structure(calledParty));
    Bytes callingParty;
    if (!calling.empty()) {
        std::string digits = calling.substr(0, 200);
        int type = options.callingTypeOctet;
        // A negative type asks for it to be derived from the digits: "0301234" goes out as type
        // 0x21 with "301234", while "00..." or a number without a zero keeps type 0x01 unchanged.
        // An explicit type leaves the digits alone.
        if (type < 0) {
            type = 0x01;
            if (digits.size() > 1 && digits[0] == '0' && digits[1] != '0') {
                type = 0x21;
                digits.erase(0, 1);
            }
        }
        callingParty.push_back(static_cast<std::uint8_t>(type));
        callingParty.push_back(options.callingPresentation);
        append(callingParty, bytesOf(digits));
    }
    append(params, structure(callingParty));
    // The called subaddress comes first, then the calling one; each that is present is led by
    // 0x80.
    for (const std::string* sub : {&options.calledSubaddress, &options.callingSubaddress}) {
        Bytes s;
        if (!sub->empty()) {
            s.push_back(0x80);
            append(s, bytesOf(sub->substr(0, 200)));
        }
        append(params, structure(s));
    }
    params.insert(params.end(), {0, 0, 0});  // BC, LLC, HLC
    Bytes additional = options.additionalInfo;
    // A struct's length is one byte, so anything beyond 255 is cut.
    additional.resize(std::min<std::size_t>(additional.size(), 255));
    append(params, structure(additional));
    s_->indicate(c.applId, kConnect, plci, params);
    return plci;
}

bool Exchange::answer() {
    std::lock_guard lock(s_->mu);
    State::Call* c = s_->current();
    // Only a call that the application placed and that is not yet active can be answered.
    if (!c || !c->outgoing || c->active) return false;
    c->active = true;
    c->state = CallState::Connected;
    // The new state is noted before the indication is queued, so state() is not behind what the
    // application is told.
    s_->noteState(*c);
    s_->indicate(c->applId, kConnectActive, c->plci, {0, 0, 0});
    return true;
}

bool Exchange::busy() {
    // No lock is taken here because hangup() takes it.
    return hangup(0x3491);
}

bool Exchange::hangup(std::uint16_t reason) {
    std::lock_guard lock(s_->mu);
    State::Call* c = s_->current();
    if (!c) return false;
    s_->disconnectInd(*c, reason);
    return true;
}

bool Exchange::sendDtmf(const std::string& digits) {
    std::lock_guard lock(s_->mu);
    State::Call* c = s_->current();
    if (!c) return false;
    Bytes params = u16le(1);
    append(params, structure(bytesOf(digits.substr(0, 200))));
    // Digits go to the logical connection (NCCI) once it is up, and before that to the physical
    // one (PLCI).
    s_->indicate(c->applId, kFacility, c->b3Up ? c->ncci() : c->plci, params);
    return true;
}

bool Exchange::sendHandset(const std::string& text) {
    std::lock_guard lock(s_->mu);
    if (s_->apps.empty()) return false;
    State::Call* c = s_->current();
    // Without a current call the text goes to the first registered application, addressed to the
    // controller. This relies on the check for an empty map above.
    const unsigned id = c ? c->applId : s_->apps.begin()->first;
    Bytes params = u16le(0);
    append(params, structure(bytesOf(text.substr(0, 200))));
    s_->indicate(id, kFacility, c ? c->plci : kController, params);
    return true;
}

bool Exchange::sendData(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(s_->mu);
    State::Call* c = s_->current();
    // Data needs the logical connection; a call that is merely connected is refused.
    if (!c || !c->b3Up) return false;
    s_->queueData(*c, bytes);
    return true;
}

bool Exchange::play(const std::filesystem::path& file, std::string* error) {
    Bytes line;
    // Read before the lock is taken, so a slow disk does not hold up the exchange.
    if (!readLineAudio(file, line, error)) return false;
    std::lock_guard lock(s_->mu);
    State::Call* c = s_->current();
    if (!c || !c->b3Up) {
        if (error) *error = "no connected call";
        return false;
    }
    // The server is woken to start the playing, so without one the request is refused.
    if (!s_->server) {
        if (error) *error = "no application";
        return false;
    }
    // Replaces a player that is still running; the two are not queued.
    s_->player = State::Player{std::move(line), 0};
    s_->server->wake();
    return true;
}

bool Exchange::record(const std::filesystem::path& file, std::string* error) {
    // Writes an empty sound file first, so a path that cannot be written is refused at once, and
    // an earlier recording then goes on untouched.
    if (!writeLineAudio(file, {}, error)) return false;
    std::lock_guard lock(s_->mu);
    // Must come before recordFile changes, so the earlier recording is finished under its own
    // name.
    s_->finishRecording();
    s_->recordFile = file;
    s_->recording.clear();
    return true;
}

void Exchange::stop() {
    std::lock_guard lock(s_->mu);
    s_->player.reset();
    s_->finishRecording();
}

bool Exchange::playing() const {
    std::lock_guard lock(s_->mu);
    return s_->player.has_value();
}

void Exchange::sendInfo(std::uint32_t address, std::uint16_t infoNumber,
                        std::span<const std::uint8_t> element) {
    std::lock_guard lock(s_->mu);
    // An address that belongs to no call is still sent unchanged, to the first registered
    // application. Nothing happens when there is neither a call nor an application.
    State::Call* c = s_->call(address);
    if (!c && s_->apps.empty()) return;
    Bytes params = u16le(infoNumber);
    Bytes content(element.begin(), element.begin() + std::min<std::size_t>(element.size(), 255));
    append(params, structure(content));
    s_->indicate(c ? c->applId : s_->apps.begin()->first, kInfo, address, params);
}

void Exchange::sendFacility(std::uint32_t address, std::uint16_t selector,
                            std::span<const std::uint8_t> parameter) {
    std::lock_guard lock(s_->mu);
    // Chooses the receiver as sendInfo() does: the owner of the call, else the first application.
    State::Call* c = s_->call(address);
    if (!c && s_->apps.empty()) return;
    Bytes params = u16le(selector);
    Bytes content(parameter.begin(),
                  parameter.begin() + std::min<std::size_t>(parameter.size(), 255));
    append(params, structure(content));
    s_->indicate(c ? c->applId : s_->apps.begin()->first, kFacility, address, params);
}

void Exchange::sendRaw(Bytes message, Bytes data) {
    std::lock_guard lock(s_->mu);
    if (s_->apps.empty()) return;
    State::App& a = s_->apps.begin()->second;
    // A view into `message`, so it must be read before the message is moved away below.
    CapiReader m(message);
    // Only indications call for a response, so only they are entered as pending, under application
    // and message number. For DATA_B3 the data handle at offset 18 is noted too, or 0 if the
    // message is too short.
    if (m.hasHeader() && m.subcommand() == kInd)
        s_->pending[{a.reg.applId, m.messageNumber()}] = State::Pending{
            a.reg.applId, m.command(), m.address(),
            m.command() == kDataB3 ? m.u16(18).value_or(0) : std::uint16_t(0), false};
    s_->push(a, {std::move(message), std::move(data)});
}

bool Exchange::endConference() {
    std::lock_guard lock(s_->mu);
    for (auto& [plci, c] : s_->calls) {
        // Stops at the first call in map order that has a partner, so one call of this method
        // sends at most one indication.
        if (c.conferencePartner) {
            c.conferencePartner = 0;
            s_->facilityInd(c.applId, plci, 0x800C, u16le(0));
            return true;
        }
    }
    return false;
}

void Exchange::offerCompletion(std::uint8_t kind, const std::string& number) {
    std::lock_guard lock(s_->mu);
    if (s_->apps.empty()) return;
    State::Call* c = s_->current();
    // Only kind 1 is tied to the current call. Other kinds, or kind 1 without a call, go to the
    // first application at the controller address.
    const bool onCall = kind == 1 && c;
    s_->infoFacility(onCall ? c->applId : s_->apps.begin()->first, onCall ? c->plci : kController,
                     completionElement(kind, number));
}

std::vector<Bytes> Exchange::log() const {
    std::lock_guard lock(s_->mu);
    // Copied under the lock, so the caller's list does not change while further messages arrive.
    return s_->log;
}
void Exchange::clearLog() {
    std::lock_guard lock(s_->mu);
    s_->log.clear();
}
std::vector<std::string> Exchange::violations() const {
    std::lock_guard lock(s_->mu);
    return s_->violations;
}
void Exchange::clearViolations() {
    std::lock_guard lock(s_->mu);
    s_->violations.clear();
}
std::vector<std::string> Exchange::unansweredIndications() const {
    std::lock_guard lock(s_->mu);
    std::vector<std::string> out;
    // An indication that the application has not fetched yet cannot have been answered, so it is
    // left out; pendingIndications() counts the queued messages.
    for (const auto& [key, p] : s_->pending)
        if (p.fetched)
            out.push_back(std::string(commandName(p.command)) + "_IND " + hex(p.address, 8) +
                          " number " + std::to_string(key.second));
    return out;
}
CallStatus Exchange::state() const {
    std::lock_guard lock(s_->mu);
    return s_->last;
}
std::vector<Registration> Exchange::registrations() const {
    std::lock_guard lock(s_->mu);
    std::vector<Registration> out;
    for (const auto& [id, a] : s_->apps) out.push_back(a.reg);
    return out;
}
Bytes Exchange::receivedData() const {
    std::lock_guard lock(s_->mu);
    return s_->received;
}
std::string Exchange::receivedDtmf() const {
    std::lock_guard lock(s_->mu);
    return s_->dtmf;
}
std::vector<Forwarding> Exchange::forwardings() const {
    std::lock_guard lock(s_->mu);
    return s_->forwardings;
}
bool Exchange::completionRequested() const {
    std::lock_guard lock(s_->mu);
    return s_->completionRequested;
}
std::size_t Exchange::unconfirmedData() const {
    std::lock_guard lock(s_->mu);
    // Counts data blocks whose confirmation is still held back; releaseDataConfirmations() lets a
    // given number of them go.
    return s_->unconfirmed.size();
}
std::size_t Exchange::pendingIndications() const {
    std::lock_guard lock(s_->mu);
    std::size_t n = 0;
    // Sums the queues of all applications, so the result does not tell whose messages are waiting.
    for (const auto& [id, a] : s_->apps) n += a.queue.size();
    return n;
}

}  // namespace capisim
