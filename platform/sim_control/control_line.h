#pragma once
// One request line of a simulated device's control socket, read the same way for the
// simulated exchange (libcapisim.so) and the simulated telephony provider (platform/tapi):
//
//   COMMAND [argument ...]
//
// Blanks and tabs separate the words; blanks around the line and a final CR are not part of
// it.  A number argument is decimal ("13456") or hexadecimal after "0x" ("0x3490"), without
// a sign, and no larger than its command allows.  DTMF digits come as one word of at most
// kMaxDigits characters.  A file name is the rest of the line after the command, so it may
// hold blanks.
//
// Replies are one line, "OK ..." or "ERR <reason>"; a list (LOG) is "OK <n>" followed by its
// n lines.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sim_control {

// The most DTMF digits one request carries.
inline constexpr std::size_t kMaxDigits = 200;

class ControlLine {
public:
    explicit ControlLine(std::string_view line);

    // The first word ('' for an empty line).
    const std::string& command() const { return command_; }
    // Everything after the command, without the blanks around it.
    const std::string& rest() const { return rest_; }
    // The words after the command.
    const std::vector<std::string>& words() const { return words_; }
    std::size_t size() const { return words_.size(); }

    // Word `index` as a number of at most `max`; nullopt when it is missing or no such number.
    std::optional<std::uint32_t> number(std::size_t index, std::uint32_t max) const;
    // The one word of DTMF digits; nullopt unless there is exactly one word of at most
    // kMaxDigits characters.
    std::optional<std::string> digits() const;

private:
    std::string command_;
    std::string rest_;
    std::vector<std::string> words_;
};

// A number as ControlLine reads it: decimal, or hexadecimal after "0x"; at most `max`.
std::optional<std::uint32_t> parseNumber(std::string_view text, std::uint32_t max);

// ---- replies

// "ERR empty command" or "ERR unknown command <command>".
std::string unknownCommand(const ControlLine& line);
// "OK <n>" and then the n lines, each after a newline.
std::string listReply(const std::vector<std::string>& lines);
// A field of a STATE reply: the text, or "-" when it is empty.
std::string field(const std::string& text);
// PLAY and RECORD: `run` with the file name, "OK" or "ERR " and the reason it gives;
// "ERR usage: <COMMAND> <file.wav>" without a file name.
template <class Run>
std::string fileCommand(const ControlLine& line, Run&& run) {
    if (line.rest().empty()) return "ERR usage: " + line.command() + " <file.wav>";
    std::string error;
    return run(line.rest(), &error) ? std::string("OK") : "ERR " + error;
}

}  // namespace platform::sim_control
