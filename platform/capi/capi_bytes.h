#pragma once
// CAPI 2.0 message bytes: the command codes, and a writer and a bounded reader of the
// little-endian fields and length-prefixed structs that messages are made of.  Shared by
// the line component and the simulated exchange.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform::capi {

// Commands.
enum : std::uint8_t {
    kAlert = 0x01,
    kConnect = 0x02,
    kConnectActive = 0x03,
    kDisconnect = 0x04,
    kListen = 0x05,
    kInfo = 0x08,
    kSelectBProtocol = 0x41,
    kFacility = 0x80,
    kConnectB3 = 0x82,
    kConnectB3Active = 0x83,
    kDisconnectB3 = 0x84,
    kDataB3 = 0x86,
    kResetB3 = 0x87,
    kConnectB3T90Active = 0x88,
    kManufacturer = 0xFF,
};

// Subcommands.
enum : std::uint8_t { kReq = 0x80, kConf = 0x81, kInd = 0x82, kResp = 0x83 };

inline constexpr std::size_t kHeaderSize = 12;
// DATA_B3_REQ and DATA_B3_IND in the 64-bit form: the data pointer is a u64 at offset 22.
inline constexpr std::size_t kDataB3Size64 = 30;
inline constexpr std::size_t kData64Offset = 22;

// Builds a message: header first, parameters appended, total length patched by finish().
class CapiWriter {
public:
    CapiWriter(std::uint16_t applId, std::uint8_t command, std::uint8_t subcommand,
               std::uint16_t messageNumber, std::uint32_t address) {
        bytes_.reserve(64);
        u16(0);
        u16(applId);
        u8(command);
        u8(subcommand);
        u16(messageNumber);
        u32(address);
    }

    CapiWriter& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    CapiWriter& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    CapiWriter& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    CapiWriter& u64(std::uint64_t v) { return u32(v & 0xFFFFFFFFu).u32(v >> 32); }
    CapiWriter& raw(std::span<const std::uint8_t> v) {
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }
    CapiWriter& raw(std::string_view v) {
        return raw(std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
    }
    // A struct: one length byte, then the content (the caller keeps it below 256 bytes).
    CapiWriter& structure(std::span<const std::uint8_t> content) {
        return u8(static_cast<std::uint8_t>(content.size())).raw(content);
    }
    CapiWriter& emptyStruct() { return u8(0); }
    // Zero bytes up to the given total length.
    CapiWriter& padTo(std::size_t length) {
        if (bytes_.size() < length) bytes_.resize(length, 0);
        return *this;
    }
    std::size_t size() const { return bytes_.size(); }

    std::vector<std::uint8_t> finish() {
        bytes_[0] = static_cast<std::uint8_t>(bytes_.size() & 0xFF);
        bytes_[1] = static_cast<std::uint8_t>(bytes_.size() >> 8);
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads fields of one message.  Every read is bounded by the message's own length (the
// smaller of its length field and the bytes at hand); a read past it yields nullopt.
class CapiReader {
public:
    explicit CapiReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
        if (bytes_.size() >= 2) {
            std::size_t stated = bytes_[0] | (bytes_[1] << 8);
            if (stated < bytes_.size()) bytes_ = bytes_.first(stated);
        }
    }

    std::size_t size() const { return bytes_.size(); }
    bool hasHeader() const { return bytes_.size() >= kHeaderSize; }
    std::uint16_t applId() const { return u16(2).value_or(0); }
    std::uint8_t command() const { return u8(4).value_or(0); }
    std::uint8_t subcommand() const { return u8(5).value_or(0); }
    std::uint16_t messageNumber() const { return u16(6).value_or(0); }
    std::uint32_t address() const { return u32(8).value_or(0); }

    std::optional<std::uint8_t> u8(std::size_t at) const {
        if (at >= bytes_.size()) return std::nullopt;
        return bytes_[at];
    }
    std::optional<std::uint16_t> u16(std::size_t at) const { return little<std::uint16_t>(at); }
    std::optional<std::uint32_t> u32(std::size_t at) const { return little<std::uint32_t>(at); }
    std::optional<std::uint64_t> u64(std::size_t at) const { return little<std::uint64_t>(at); }

    // The content of the struct whose length byte is at `at`; nullopt when the length byte
    // or the content lies outside the message.
    std::optional<std::span<const std::uint8_t>> structAt(std::size_t at) const {
        auto len = u8(at);
        if (!len || at + 1 + *len > bytes_.size()) return std::nullopt;
        return bytes_.subspan(at + 1, *len);
    }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    template <typename T>
    std::optional<T> little(std::size_t at) const {
        if (at + sizeof(T) > bytes_.size() || at + sizeof(T) < at) return std::nullopt;
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(bytes_[at + i]) << (8 * i);
        return v;
    }

    std::span<const std::uint8_t> bytes_;
};

// Length in bytes of a message whose first two bytes are at hand.
inline std::size_t statedLength(const std::uint8_t* message) {
    return message[0] | (message[1] << 8);
}

}  // namespace platform::capi
