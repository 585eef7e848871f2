// The word splitter of the full-text index.

#include "engine/interface/full_text_words.h"

#include <utility>

#include "engine/interface/html_entities.h"

namespace vortelle {

// Splits text into words one character at a time, with a small state machine whose state and open
// word live in the scanner object. The character test here is also used by the query parser, so
// index and query need the same extra characters, or a queried word is cut differently from the
// indexed one. In HTML mode an entity is collected apart and its decoded character either joins
// the open word or ends it.
bool IsFullTextWordChar(uint8_t c, std::string_view extra) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    if ((c >= 128 && c <= 155) || c == 225) return true;
    return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

WordScanner::WordScanner(bool html, std::string extra,
                         std::function<void(const std::string&)> handler)
    : html_(html), extra_(std::move(extra)), handler_(std::move(handler)) {}

void WordScanner::endWord() {
    // Words of one character are dropped. The handler gets a reference to the buffer cleared next,
    // so it must copy a word it wants to keep.
    if (word_.size() >= 2) handler_(word_);
    word_.clear();
    if (state_ != State::tag) state_ = State::between;
}

void WordScanner::scanLine(std::string_view line) {
    for (char c : line) {
        switch (state_) {
            case State::between:
                if (html_ && c == '<') {
                    state_ = State::tag;
                } else if (wordChar(c)) {
                    word_ += c;
                    state_ = State::word;
                } else if (html_ && c == '&') {
                    entity_.clear();
                    state_ = State::entity;
                }
                break;
            case State::word:
                if (wordChar(c)) {
                    word_ += c;
                } else if (html_ && c == '&') {
                    // The open word is kept meanwhile, so "f&uuml;r" stays one word if the entity
                    // decodes to a word character.
                    entity_.clear();
                    state_ = State::entity;
                } else {
                    endWord();
                    // Must follow endWord(), which sets the state back to between.
                    if (html_ && c == '<') state_ = State::tag;
                }
                break;
            case State::tag:
                if (c == '>') state_ = State::between;
                break;
            case State::entity:
                if (c == ';') {
                    const char decoded = HtmlEntityToOem(entity_);
                    if (wordChar(decoded)) {
                        word_ += decoded;
                        state_ = State::word;
                    } else {
                        endWord();
                    }
                } else if (wordChar(c) || c == '#' || (c >= '0' && c <= '9')) {
                    // "#" and digits are let in so that "&#65;" is collected as "#65".
                    entity_ += c;
                }
                break;
        }
    }
    // A line's end ends an open word; a tag goes on into the next line.
    if (state_ != State::tag) endWord();
}

}  // namespace vortelle
