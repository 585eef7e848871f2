/*
 * Walks a byte array with one cursor shared by the typed reads, block copies and seeks. Each read
 * asks has() before it touches the buffer, and a failure moves the cursor to the end, so a caller
 * can read a whole header and test ok() once afterwards. A later seek() to a valid place lets
 * reads work again, but ok() stays false.
 */
#pragma once
// Little-endian reading from a byte buffer that never reads past its end: a read beyond the
// end gives 0 and clears ok().

#include <QtCore/QByteArray>
#include <cstdint>

namespace platform::imageio {

class ByteReader {
public:
    explicit ByteReader(const QByteArray& data, qsizetype pos = 0) : data_(data), pos_(pos) {}

    bool ok() const { return ok_; }
    qsizetype pos() const { return pos_; }
    qsizetype size() const { return data_.size(); }
    qsizetype remaining() const { return pos_ <= data_.size() ? data_.size() - pos_ : 0; }
    // Compares n with what is left instead of adding it to pos_, so a huge n cannot overflow.
    bool has(qsizetype n) const { return n >= 0 && n <= remaining(); }

    void seek(qsizetype pos) {
        if (pos < 0 || pos > data_.size()) {
            ok_ = false;
            pos_ = data_.size();
        } else {
            pos_ = pos;
        }
    }
    // seek() refuses -1, so a negative or too long skip fails as a bad seek does.
    void skip(qsizetype n) { seek(n >= 0 && has(n) ? pos_ + n : -1); }

    std::uint8_t u8() {
        if (!has(1)) return fail();
        return static_cast<std::uint8_t>(data_[pos_++]);
    }
    std::uint16_t u16() {
        if (!has(2)) return fail();
        const auto v = static_cast<std::uint16_t>(byteAt(pos_) | (byteAt(pos_ + 1) << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t u32() {
        if (!has(4)) return fail();
        const std::uint32_t v = byteAt(pos_) | (byteAt(pos_ + 1) << 8) | (byteAt(pos_ + 2) << 16) |
                                (std::uint32_t(byteAt(pos_ + 3)) << 24);
        pos_ += 4;
        return v;
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    // n bytes from the current position (empty, and ok() cleared, when fewer remain).
    QByteArray bytes(qsizetype n) {
        if (!has(n)) {
            fail();
            return {};
        }
        QByteArray out = data_.mid(pos_, n);
        pos_ += n;
        return out;
    }

private:
    // Goes through uint8_t because char may be signed: 0xFF would otherwise widen to 0xFFFFFFFF
    // and fill the higher bytes joined to it.
    std::uint32_t byteAt(qsizetype i) const { return static_cast<std::uint8_t>(data_[i]); }
    std::uint8_t fail() {
        ok_ = false;
        pos_ = data_.size();
        return 0;
    }
    // A reference, not a copy: the caller's array must outlive the reader.
    const QByteArray& data_;
    qsizetype pos_;
    bool ok_ = true;
};

}  // namespace platform::imageio
