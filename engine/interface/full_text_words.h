#pragma once
// Splitting texts into the words of a full-text index.  The scanner's state lasts from
// one line to the next (a tag may span lines), across the fields and records of one run.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vortelle {

// Letters, the OEM letters 128..155 and 225 (sharp s); digits only as extra characters.
bool IsFullTextWordChar(uint8_t c, std::string_view extra);

class WordScanner {
public:
    // html: tags are skipped and entities decoded.  The handler gets every word of at
    // least two characters.
    WordScanner(bool html, std::string extra, std::function<void(const std::string&)> handler);
    void scanLine(std::string_view line);

private:
    enum class State { between, word, tag, entity };
    void endWord();
    bool wordChar(char c) const { return IsFullTextWordChar(static_cast<uint8_t>(c), extra_); }

    bool html_;
    std::string extra_;
    std::function<void(const std::string&)> handler_;
    State state_ = State::between;
    std::string word_;
    std::string entity_;
};

}  // namespace vortelle
