// The simulated provider's control protocol: one request line, one reply (LOG: its list).

#include "platform/sim_control/control_line.h"
#include "platform/tapi/line_requests.h"
#include "platform/tapi/sim/simulator.h"

namespace platform::tapi {

// Holds no lock itself; each member it calls takes the state lock on its own. A wrong number of
// arguments is answered before the member runs, so such a line changes nothing.
std::string Simulator::control(const std::string& text) {
    namespace sc = platform::sim_control;
    const sc::ControlLine line(text);
    const std::string& command = line.command();
    if (command == "CALL") {
        if (line.size() != 2) return "ERR usage: CALL <calling> <called>";
        const std::uint32_t h = call(line.words()[0], line.words()[1]);
        return h ? "OK " + std::to_string(h) : "ERR no line is open";
    }
    if (command == "ANSWER") return answer() ? "OK" : "ERR no outgoing call to answer";
    if (command == "BUSY") return busy() ? "OK" : "ERR no call";
    if (command == "HANGUP") {
        // Without an argument the mode is kDisconnectNormal. HANGUP x yields no number and HANGUP
        // 1 2 has a word too many; both get the usage reply.
        const auto mode = line.size() == 0 ? std::optional<std::uint32_t>(kDisconnectNormal)
                                           : line.number(0, 0xFFFFFFFF);
        if (line.size() > 1 || !mode) return "ERR usage: HANGUP [mode]";
        return hangup(*mode) ? "OK" : "ERR no call";
    }
    if (command == "DTMF") {
        const auto digits = line.digits();
        if (!digits) return "ERR usage: DTMF <digits>";
        return sendDigits(*digits) ? "OK" : "ERR no call";
    }
    if (command == "PLAY")
        return sc::fileCommand(line,
                               [this](const std::string& f, std::string* e) { return play(f, e); });
    if (command == "RECORD")
        return sc::fileCommand(
            line, [this](const std::string& f, std::string* e) { return record(f, e); });
    if (command == "STOP") {
        stop();
        return "OK";
    }
    if (command == "STATE") return "OK " + state();
    if (command == "HOOK") {
        // A wrong mode and a missing phone share one reply: HOOK 3 fails on its value, HOOK 2 when
        // no phone is open.
        const auto mode = line.size() == 1 ? line.number(0, 0xFFFFFFFF) : std::nullopt;
        if (!mode || !hook(*mode)) return "ERR usage: HOOK <1|2|4|8> (with an open phone)";
        return "OK";
    }
    if (command == "REQUEST") {
        if (line.size() != 1) return "ERR usage: REQUEST <number>";
        // Takes the route of another program's dial request and not that of a simulated call, so
        // it needs a registered recipient but no open line.
        return requestMakeCall(line.words()[0]) == 0 ? "OK" : "ERR no recipient";
    }
    if (command == "CLOSE") return closeLines() ? "OK" : "ERR no line is open";
    // An empty log gives OK 0.
    if (command == "LOG") return sc::listReply(log());
    if (command == "CLEAR") {
        clearLog();
        return "OK";
    }
    return sc::unknownCommand(line);
}

}  // namespace platform::tapi
