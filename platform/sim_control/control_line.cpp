/*
 * Splits a request line into command, remainder and words, and builds the reply texts. The
 * constructor does all the splitting and copies the pieces, so a ControlLine does not depend on
 * the text it was made from. Its number and digits methods then check words when a command asks
 * for them.
 */
#include "platform/sim_control/control_line.h"

#include <charconv>

namespace platform::sim_control {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

ControlLine::ControlLine(std::string_view line) {
    std::string_view rest = trimmed(line);
    // Without a blank, find_first_of gives npos; min turns that into the size, because substr
    // throws for a start beyond the end.
    const auto end = std::min(rest.find_first_of(kBlanks), rest.size());
    command_ = rest.substr(0, end);
    rest_ = trimmed(rest.substr(end));
    // Each round starts at a word, since r is trimmed: "PLAY a  b" gives the words "a" and "b",
    // while rest_ keeps both blanks.
    for (std::string_view r = rest_; !r.empty();) {
        const auto wordEnd = std::min(r.find_first_of(kBlanks), r.size());
        words_.emplace_back(r.substr(0, wordEnd));
        r = trimmed(r.substr(wordEnd));
    }
}

std::optional<std::uint32_t> ControlLine::number(std::size_t index, std::uint32_t max) const {
    if (index >= words_.size()) return std::nullopt;
    return parseNumber(words_[index], max);
}

std::optional<std::string> ControlLine::digits() const {
    // Count and length are checked here, not the characters.
    if (words_.size() != 1 || words_[0].size() > kMaxDigits) return std::nullopt;
    return words_[0];
}

std::optional<std::uint32_t> parseNumber(std::string_view text, std::uint32_t max) {
    int base = 10;
    // A bare "0x" is too short for this branch and fails as a decimal number at the x. "0x3490"
    // gives 13456.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars takes no sign into an unsigned value; what follows the digits is refused.
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

std::string unknownCommand(const ControlLine& line) {
    return line.command().empty() ? "ERR empty command" : "ERR unknown command " + line.command();
}

std::string listReply(const std::vector<std::string>& lines) {
    std::string reply = "OK " + std::to_string(lines.size());
    for (const std::string& l : lines) reply += "\n" + l;
    return reply;
}

std::string field(const std::string& text) {
    return text.empty() ? std::string("-") : text;
}

}  // namespace platform::sim_control
