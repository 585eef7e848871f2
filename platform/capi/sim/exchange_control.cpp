// The simulated exchange's control protocol: one request line, one reply (LOG: its list).

#include <cctype>
#include <cstdio>

#include "platform/capi/sim/capi_exchange.h"
#include "platform/sim_control/control_line.h"

namespace capisim {

namespace sc = platform::sim_control;

namespace {

// One logged message as hex bytes: "0C 00 01 00 ...".
std::string hexBytes(const Bytes& message) {
    std::string line;
    for (std::size_t i = 0; i < message.size(); ++i) {
        // Room for one space, two hex digits and the terminator; only the first byte has no space
        // before it, so 0x0C 0x00 gives "0C 00".
        char h[4];
        std::snprintf(h, sizeof h, i ? " %02X" : "%02X", message[i]);
        line += h;
    }
    return line;
}

}  // namespace

// Compares the command word with each known command in turn and returns from the first match. A
// wrong argument count or value yields an "ERR usage" reply before the exchange is touched, so a
// refused line changes nothing.
std::string Exchange::control(const std::string& text) {
    const sc::ControlLine line(text);
    const std::string& command = line.command();
    if (command == "CALL") {
        // Without a third word the cip is 1; an empty optional means that the third word was no
        // acceptable number and leads to the usage reply.
        const auto cip = line.size() == 3 ? line.number(2, 31) : std::optional<std::uint32_t>(1);
        // The count is checked before words()[0] and words()[1] are read below, so this test must
        // stay ahead of the call.
        if (line.size() < 2 || line.size() > 3 || !cip)
            return "ERR usage: CALL <calling> <called> [cip]";
        const std::uint32_t plci =
            call(line.words()[0], line.words()[1], static_cast<std::uint16_t>(*cip));
        // A plci of 0 means that no call was made, so it can't also serve as a valid call number
        // in the reply.
        return plci ? "OK " + std::to_string(plci) : "ERR no application listens";
    }
    if (command == "ANSWER") return answer() ? "OK" : "ERR no outgoing call to answer";
    if (command == "BUSY") return busy() ? "OK" : "ERR no call";
    if (command == "HANGUP") {
        // HANGUP alone clears with cause 0x3490; a given cause may use the full 16 bits, which
        // keeps the cast below lossless.
        const auto cause =
            line.size() == 0 ? std::optional<std::uint32_t>(0x3490) : line.number(0, 0xFFFF);
        if (line.size() > 1 || !cause) return "ERR usage: HANGUP [cause]";
        return hangup(static_cast<std::uint16_t>(*cause)) ? "OK" : "ERR no call";
    }
    if (command == "DTMF") {
        const auto digits = line.digits();
        if (!digits) return "ERR usage: DTMF <digits>";
        return sendDtmf(*digits) ? "OK" : "ERR no call";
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
    if (command == "LINERATE") {
        std::string word = line.size() == 1 ? line.words()[0] : "";
        // toupper is undefined for negative values, which a plain char above 0x7F can have, hence
        // the cast to unsigned char first.
        for (char& ch : word) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (word != "ON" && word != "OFF") return "ERR usage: LINERATE <ON|OFF>";
        setLineRate(word == "ON");
        return "OK";
    }
    if (command == "STALL") {
        // Exactly one word is needed; a missing, extra or unacceptable one leaves the optional
        // empty and the line unstalled.
        const auto ms = line.size() == 1 ? line.number(0, 60000) : std::nullopt;
        if (!ms) return "ERR usage: STALL <ms>";
        stallLine(*ms);
        return "OK";
    }
    if (command == "STATE") {
        const CallStatus st = state();
        return "OK " + std::string(callStateName(st.state)) + " " + std::to_string(st.plci) + " " +
               sc::field(st.called) + " " + sc::field(st.calling);
    }
    if (command == "LOG") {
        std::vector<std::string> lines;
        for (const Bytes& message : log()) lines.push_back(hexBytes(message));
        return sc::listReply(lines);
    }
    if (command == "CLEAR") {
        clearLog();
        return "OK";
    }
    return sc::unknownCommand(line);
}

}  // namespace capisim
