#pragma once
// Text files read byte by byte, and where their text ends.
//
// DOS programs wrote a Ctrl-Z (0x1A) behind a text's last line, and some of its tools still
// append one.  Such marks end the text only where nothing but marks follows them up to the
// end of the file (the rule of platform::text::withoutEndOfFileMarks): a Ctrl-Z with
// anything after it, as in two files joined with "copy /b" or a DOS file that another
// program appended to, is a byte of the text, never the silent end of it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/fs/file.h"

namespace vortelle {

inline constexpr char kEndOfTextMark = 0x1A;

class TextFileReader {
public:
    // Reads `file` (which must outlive the reader) from `offset` on.
    explicit TextFileReader(platform::fs::File& file, uint64_t offset = 0);

    // The next byte (0..255), or -1 at the end of the text or after a read fault (`error`
    // then holds its Windows error).  At the end it looks again on the next call: a file
    // that another program lengthens meanwhile reads on.
    int peek();
    // Past the byte that peek gave.
    void skip() { ++at_; }
    int get() {
        const int c = peek();
        if (c >= 0) skip();
        return c;
    }
    // The bytes read so far, counted from the start of the file.
    uint64_t position() const { return start_ + at_; }

    uint32_t error = 0;

private:
    bool fill();
    bool onlyMarksFrom(uint64_t offset);

    platform::fs::File& file_;
    std::vector<char> buffer_;
    uint64_t start_ = 0;  // the file offset of buffer_[0]
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    uint64_t textUntil_ = 0;  // a byte before this offset is text even when it is a Ctrl-Z
};

// The length of the text of a file of `size` bytes: `size` less the Ctrl-Z marks that end
// it.  0 or the Windows error of a read that failed (`end` is then `size`).
uint32_t TextEndOf(platform::fs::File& file, uint64_t size, uint64_t& end);

}  // namespace vortelle
