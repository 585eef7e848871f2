// Any bytes as stored stream data read through the stream primitives (shorts, booleans,
// points, sizes, rectangles, length-prefixed strings, string-list items, raw reads, copies)
// at any position: what lies inside the data comes back exactly, anything beyond it reads as
// zeros with a read error, and the position moves as the reads say.  Values written and read
// back (memory stream, string list, clipboard stream) come back unchanged.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "webext/foundation/clipboard.h"
#include "webext/foundation/memory_block.h"
#include "webext/foundation/wk_collection.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

// The abort is what makes libFuzzer report the input; the message names the read or write that
// disagreed.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "stream fuzz: %s\n", what);
        std::abort();
    }
}

// Reads from a memory stream over `bytes`, following where the stream should be.
class Reader {
public:
    // Keeps a reference to the caller's string, which must outlive the reader. The stream works on
    // its own block with a copy of the bytes; for an empty string there is nothing to copy.
    explicit Reader(const std::string& bytes) : bytes(bytes) {
        auto* block = new TMemoryBlock(static_cast<int32_t>(bytes.size()), 0, true);
        if (!bytes.empty()) block->CopyIn(0, bytes.data(), static_cast<int32_t>(bytes.size()));
        stream = std::make_unique<TMemStream>(block, 0, true);
    }

    // The bytes a read of n at the current position should give, and moves on.
    std::string expect(int32_t n) {
        // Starts as zeros, which stay when any part of the read lies outside the data: with 5
        // bytes and position 4, a read of 2 gives two zeros and not the last byte.
        std::string out(static_cast<size_t>(n), '\0');
        // The sum is made in 64 bits because a seek may have left pos near the largest 32-bit
        // value. A negative position counts as outside.
        if (pos >= 0 && int64_t(pos) + n <= int64_t(bytes.size())) {
            out = bytes.substr(static_cast<size_t>(pos), static_cast<size_t>(n));
        } else if (n > 0) {
            // A read of 0 bytes is no error, even outside the data.
            failed = true;
        }
        // The position moves on by n after a failed read too, and stops at the limits of 32 bits
        // instead of wrapping.
        pos = static_cast<int32_t>(std::clamp<int64_t>(int64_t(pos) + n, INT32_MIN, INT32_MAX));
        return out;
    }

    // Low byte first, then signed: 34 12 gives 0x1234 and FF FF gives -1. The casts to unsigned
    // char keep a byte such as 0x80 from spreading its sign over the high byte.
    static int shortOf(const std::string& two) {
        return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(two[0]) |
                                                          static_cast<unsigned char>(two[1]) << 8));
    }

    // Does one random operation on the stream and the same on the model through expect(), then
    // compares position and status. Each case must ask expect() for the same bytes in the same
    // order as the stream reads them, or all later steps disagree.
    void step(FuzzedDataProvider& fdp, TStringList& list, TMemStream& copies) {
        switch (fdp.ConsumeIntegralInRange(0, 8)) {
            case 0: {
                // A start value that no short can hold, so a read that leaves v alone is noticed.
                int v = 12345678;
                stream->ReadShort(v);
                check(v == shortOf(expect(2)), "ReadShort");
                break;
            }
            case 1: {
                bool b = false;
                const bool r = stream->ReadBool(b);
                // Any short other than 0 counts as true, and the returned value must equal the one
                // stored in b.
                check(r == b && b == (shortOf(expect(2)) != 0), "ReadBool");
                break;
            }
            case 2: {
                TRect r{};
                stream->ReadRect(r);
                // A braced list is evaluated from left to right, so the four reads follow the
                // stored order: left, top, right, bottom.
                const int want[4] = {shortOf(expect(2)), shortOf(expect(2)), shortOf(expect(2)),
                                     shortOf(expect(2))};
                check(r.left == want[0] && r.top == want[1] && r.right == want[2] &&
                          r.bottom == want[3],
                      "ReadRect");
                break;
            }
            case 3: {
                std::unique_ptr<char[]> s(stream->ReadString());
                const std::string length = expect(2);
                // The length is unsigned: FF FF means 65535 characters, not -1. That is more than
                // the data can hold, so zeros and a read error are then expected.
                const auto n = static_cast<uint16_t>(shortOf(length));
                if (n == 0) {
                    check(!s, "ReadString of length 0");
                } else {
                    // The stored bytes may contain zeros, so all n are compared, and the
                    // terminator must follow them at s[n].
                    const std::string text = expect(n);
                    check(s && std::memcmp(s.get(), text.data(), n) == 0 && s[n] == '\0',
                          "ReadString");
                }
                break;
            }
            case 4: {
                const int32_t n = fdp.ConsumeIntegralInRange(-4, 600);
                // The filler differs from zero, so a read beyond the data must really clear the
                // buffer. A negative n must read nothing and leave the position alone.
                std::string buf(static_cast<size_t>(std::max(n, 0)), '\x77');
                stream->ReadHuge(buf.data(), n);
                check(buf == expect(std::max(n, 0)), "ReadHuge");
                break;
            }
            case 5:
                // Either any 32-bit position or one from -3 to 70, near the start of the data.
                // Seeking outside the data is accepted; an error comes only with the next read of
                // at least one byte.
                pos = fdp.ConsumeBool() ? fdp.ConsumeIntegral<int32_t>()
                                        : fdp.ConsumeIntegralInRange<int32_t>(-3, 70);
                stream->Seek(pos);
                break;
            case 6: {
                // Items have the same stored form as strings, a 16-bit length and the characters,
                // with null for length 0.
                void* item = list.GetItem(*stream);
                const auto n = static_cast<uint16_t>(shortOf(expect(2)));
                const std::string text = n ? expect(n) : std::string();
                check(n == 0 ? item == nullptr : item && std::memcmp(item, text.data(), n) == 0,
                      "string-list item");
                // The item is handed to the list, so nothing here frees it.
                if (item) list.Insert(item);
                break;
            }
            case 7: {
                const int32_t n = fdp.ConsumeIntegralInRange(0, 3000);
                // The target is shared by all steps, so the new bytes begin where the earlier
                // copies ended.
                const int32_t before = copies.GetPos();
                copies.CopyFrom(*stream, n);
                std::string want;  // read in chunks of at most 1024 bytes
                // Zeros replace whole chunks, so the chunk size shows in the result: 3000 bytes
                // from the start of 1500 give 1024 real bytes and then 1976 zeros, although 476
                // more were there.
                for (int32_t left = n; left > 0; left -= 1024) want += expect(std::min(left, 1024));
                check(
                    copies.GetStatus() == 0 && copies.GetPos() == before + n &&
                        std::memcmp(static_cast<const char*>(copies.GetBlock()->GetData()) + before,
                                    want.data(), static_cast<size_t>(n)) == 0,
                    "CopyFrom");
                break;
            }
            default:
                // Clears the error but leaves the position, which the check below confirms.
                stream->Reset();
                failed = false;
                break;
        }
        check(stream->GetPos() == pos, "position");
        // The error stays after later good reads, until Reset, so failed is cleared in that case
        // alone.
        check((stream->GetStatus() == stReadError) == failed, "read error status");
    }

    std::unique_ptr<TMemStream> stream;

private:
    const std::string& bytes;
    int32_t pos = 0;
    bool failed = false;
};

// Values written in turn and read back in the same order.
void roundTrip(FuzzedDataProvider& fdp) {
    TMemStream out(fdp.ConsumeIntegralInRange(0, 64), fdp.ConsumeIntegralInRange(0, 64));
    TStringList list;
    // Each value is kept as its kind and a text form, so that all kinds can be compared as strings
    // when read back.
    std::vector<std::pair<int, std::string>> written;
    for (int i = fdp.ConsumeIntegralInRange(0, 12); i > 0; --i) {
        const int kind = fdp.ConsumeIntegralInRange(0, 4);
        std::string text;
        switch (kind) {
            case 0: {
                const int16_t v = fdp.ConsumeIntegral<int16_t>();
                out.WriteShort(v);
                text = std::to_string(v);
                break;
            }
            case 1: {
                const TRect r{fdp.ConsumeIntegral<int16_t>(), fdp.ConsumeIntegral<int16_t>(),
                              fdp.ConsumeIntegral<int16_t>(), fdp.ConsumeIntegral<int16_t>()};
                out.WriteRect(r);
                text = std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                       std::to_string(r.right) + "," + std::to_string(r.bottom);
                break;
            }
            case 2:
            case 3:
                // Cut at the first zero, since both writers take a C string.
                text = fdp.ConsumeRandomLengthString(300).c_str();
                if (kind == 2) {
                    out.WriteString(text.c_str());
                } else {
                    list.PutItem(out, const_cast<char*>(text.c_str()));
                }
                break;
            default: {
                // Too long for the stored form: refused, nothing written.
                const std::string tooLong(65536 + fdp.ConsumeIntegralInRange(0, 3), 'x');
                const int32_t before = out.GetPos();
                out.WriteString(tooLong.c_str());
                check(out.GetStatus() == stWriteError && out.GetPos() == before,
                      "too long a string");
                // The error was expected and has to be cleared, or the status check after the loop
                // would fail. The value is not recorded, as nothing of it is in the stream.
                out.Reset();
                continue;
            }
        }
        written.emplace_back(kind, text);
    }
    check(out.GetStatus() == 0, "write error");
    out.Seek(0);
    for (const auto& [kind, text] : written) {
        std::string back;
        if (kind == 0) {
            int v = 0;
            out.ReadShort(v);
            back = std::to_string(v);
        } else if (kind == 1) {
            TRect r{};
            out.ReadRect(r);
            back = std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                   std::to_string(r.right) + "," + std::to_string(r.bottom);
        } else {
            char* s = kind == 2 ? out.ReadString() : static_cast<char*>(list.GetItem(out));
            // An empty string comes back as null, which counts as equal to the empty text written.
            // Both readers return an array that is released here.
            back = s ? s : "";
            delete[] s;
        }
        check(back == text, "value did not come back");
    }
    check(out.GetStatus() == 0, "read error on what was written");
}

// Bytes through the process clipboard.
void clipboard(FuzzedDataProvider& fdp) {
    // The address of this variable is what identifies the owner in all three clipboard calls.
    int owner = 0;
    // Emptied first, so that data left by an earlier input cannot be taken for this one's.
    if (auto board = TClipboard::Open(&owner)) board->EmptyClipboard();
    const int format = fdp.ConsumeIntegralInRange(1, 3);
    const std::string bytes = fdp.ConsumeRandomLengthString(3000);
    {
        // The inner block destroys the writer before the reader is made.
        TClipboardStream out(format, &owner, TClipboardStream::cmWrite);
        out.WriteHuge(bytes.data(), static_cast<int32_t>(bytes.size()));
        check(out.GetStatus() == 0, "clipboard write");
    }
    TClipboardStream in(format, &owner, TClipboardStream::cmRead);
    // The clipboard may report a block larger than what was written, so the size only has to be
    // enough.
    check(in.GetSize() >= static_cast<int32_t>(bytes.size()), "clipboard size");
    std::string back(bytes.size(), '\0');
    in.ReadHuge(back.data(), static_cast<int32_t>(back.size()));
    check(in.GetStatus() == 0 && back == bytes, "clipboard data");
}

}  // namespace

}  // namespace kep

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kep;
    FuzzedDataProvider fdp(data, size);
    // Must be declared before the reader, which keeps a reference to it.
    const std::string bytes = fdp.ConsumeRandomLengthString(5000);
    Reader reader(bytes);
    TStringList list;
    TMemStream copies(0, 0);
    // Up to 48 steps share one reader, list and copy target, so each starts from the position and
    // error state that the last one left.
    for (int i = fdp.ConsumeIntegralInRange(0, 48); i > 0; --i) reader.step(fdp, list, copies);
    roundTrip(fdp);
    clipboard(fdp);
    return 0;
}
