#include "engine/storage/text_file_reader.h"

#include <algorithm>

namespace vortelle {

namespace {

constexpr std::size_t kPiece = 32768;

}  // namespace

TextFileReader::TextFileReader(platform::fs::File& file, uint64_t offset)
    : file_(file), start_(offset), textUntil_(offset) {}

bool TextFileReader::fill() {
    start_ += filled_;
    at_ = filled_ = 0;
    buffer_.resize(kPiece);
    std::size_t done = 0;
    error = file_.read(start_, buffer_.data(), buffer_.size(), done);
    if (error != 0) return false;
    filled_ = done;
    return done != 0;
}

int TextFileReader::peek() {
    if (at_ == filled_ && (error != 0 || !fill())) return -1;
    const char c = buffer_[at_];
    if (c == kEndOfTextMark && position() >= textUntil_ && onlyMarksFrom(position())) return -1;
    return static_cast<unsigned char>(c);
}

// Whether nothing but Ctrl-Z marks lies from `offset` to the end of the file.  Otherwise
// every byte up to the first other one is known as text, so that each byte is looked at
// once however many marks stand in a row.
bool TextFileReader::onlyMarksFrom(uint64_t offset) {
    const auto firstOther = [](const char* from, const char* to) {
        return static_cast<std::size_t>(std::find_if(from, to, [](char b) { return b != kEndOfTextMark; }) - from);
    };
    std::size_t n = firstOther(buffer_.data() + at_, buffer_.data() + filled_);
    if (at_ + n < filled_) {
        textUntil_ = offset + n;
        return false;
    }
    uint64_t next = start_ + filled_;
    std::vector<char> piece(kPiece);
    for (;;) {
        std::size_t done = 0;
        if (const uint32_t e = file_.read(next, piece.data(), piece.size(), done); e != 0) {
            error = e;
            return true;
        }
        if (done == 0) return true;
        n = firstOther(piece.data(), piece.data() + done);
        if (n < done) {
            textUntil_ = next + n;
            return false;
        }
        next += done;
    }
}

uint32_t TextEndOf(platform::fs::File& file, uint64_t size, uint64_t& end) {
    end = size;
    std::vector<char> piece(static_cast<std::size_t>(std::min<uint64_t>(size, kPiece)));
    uint64_t at = size;
    while (at > 0) {
        const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(at, piece.size()));
        std::size_t done = 0;
        if (const uint32_t e = file.read(at - length, piece.data(), length, done); e != 0) {
            end = size;
            return e;
        }
        // (a file cut short meanwhile: what is left of it is looked at from its new end)
        if (done < length) return TextEndOf(file, at - length + done, end);
        std::size_t i = length;
        while (i > 0 && piece[i - 1] == kEndOfTextMark) --i;
        if (i > 0) {
            end = at - length + i;
            return 0;
        }
        at -= length;
    }
    end = 0;
    return 0;
}

}  // namespace vortelle
