/*
 * Holds one text in a fixed buffer that the whole process shares, without locking. Appends go to
 * `used`, reads advance `position`, and both leave `current` where `RamTextFinish` will put a zero
 * byte. Loading a file, pasting and restoring a copy replace the contents and put reading back at
 * the start. Files, copies and searches take the `used` bytes, while the clipboard and
 * `RamTextToConsole` stop at the first zero byte.
 */
#include "engine/storage/ram_text.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/storage/engine_core.h"
#include "engine/storage/low_files.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/uppercas.h"
#include "platform/clipboard/clipboard.h"

namespace vortelle {

uint16_t RamTextStatus = 0;

namespace {

namespace pfs = platform::fs;

// The text and the zero byte that always follows it.
std::array<uint8_t, kRamTextSize + 1>& buffer() {
    // Built at the first call, so static objects that need it early find it ready. The last
    // element stays zero, which keeps `strlen` inside the array.
    static std::array<uint8_t, kRamTextSize + 1> text = {};
    return text;
}

uint16_t used = 0;
uint16_t position = 0;
uint16_t current = 0;

struct NamedCopy {
    std::string name;
    std::string bytes;
};
std::vector<NamedCopy> copies;

bool isConsole(std::string_view name) {
    return CollateCompare(name, kConsoleName) == 0;
}

void writeConsole(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool IsRamTextName(std::string_view name) {
    return CollateCompare(name, "RAMTEXT") == 0;
}

void RamTextRewrite() {
    // Zeroing the whole buffer gives the appends that follow their closing zero byte; they write
    // none themselves.
    buffer().fill(0);
    used = position = current = 0;
    RamTextStatus = 0;
}

void RamTextReset() {
    position = current = 0;
    RamTextStatus = 0;
}

void RamTextWrite(std::string_view text) {
    // At 65530 used bytes 4 more fit and 5 do not. With `used` set to the full size, later appends
    // fail here too, even an empty one.
    if (static_cast<uint32_t>(used) + text.size() >= kRamTextSize) {
        RamTextStatus = 1;
        used = kRamTextSize;
        current = used;
        return;
    }
    std::memcpy(buffer().data() + used, text.data(), text.size());
    used = static_cast<uint16_t>(used + text.size());
    current = used;
}

void RamTextWriteLn(std::string_view text) {
    RamTextWrite(text);
    // The line end needs two bytes: from 65533 it fills the text to exactly 65535, from 65534 it
    // no longer fits.
    if (RamTextStatus != 0 || used >= kRamTextSize - 1) {
        RamTextStatus = 1;
        used = kRamTextSize;
        current = used;
        return;
    }
    buffer()[used] = '\r';
    buffer()[used + 1] = '\n';
    used = static_cast<uint16_t>(used + 2);
    current = used;
}

void RamTextReadBlock(std::string& text, uint16_t n) {
    text.clear();
    if (position >= used) {
        RamTextStatus = 2;
        return;
    }
    // With 300 bytes left and n = 1000, two calls give 255 and 45 bytes; only the third sets
    // status 2.
    const uint16_t count = std::min<uint16_t>({n, 255, static_cast<uint16_t>(used - position)});
    text.assign(reinterpret_cast<const char*>(buffer().data() + position), count);
    position = static_cast<uint16_t>(position + count);
    current = position;
}

uint8_t RamTextReadLine(std::string& text, uint16_t maxLen) {
    text.clear();
    if (position >= used) {
        RamTextStatus = 2;
        return 2;
    }
    const uint16_t limit = std::min<uint16_t>(maxLen, 255);
    const uint8_t* bytes = buffer().data();
    uint8_t result = 2;
    // The length is tested before the line end: with maxLen 2, "ab" CR LF gives "ab" and 2, and
    // the next call an empty line and 0. A CR without LF is kept as a character, and a user break
    // also ends with 2.
    while (position < used && text.size() < limit && !UserBreak()) {
        if (bytes[position] == '\r' && position + 1 < used && bytes[position + 1] == '\n') {
            position = static_cast<uint16_t>(position + 2);
            result = 0;
            break;
        }
        text.push_back(static_cast<char>(bytes[position++]));
    }
    current = position;
    return result;
}

void RamTextFinish() {
    // After a partial read this overwrites the first unread byte; `used` does not change.
    buffer()[current] = 0;
}

bool RamTextEof() {
    return RamTextStatus == 2 || position >= used;
}

uint16_t RamTextLength() {
    return used;
}

std::string_view RamTextBytes() {
    return std::string_view(reinterpret_cast<const char*>(buffer().data()), used);
}

void RamTextToClipboard(uint32_t) {
    const std::string_view text(reinterpret_cast<const char*>(buffer().data()),
                                std::strlen(reinterpret_cast<const char*>(buffer().data())));
    platform::clipboard::setText(text.substr(0, used));
}

void ClipboardToRamText(uint32_t) {
    const std::optional<std::string> text = platform::clipboard::text();
    if (!text) return;
    const std::size_t n = std::min<std::size_t>(text->size(), kRamTextSize);
    std::memcpy(buffer().data(), text->data(), n);
    buffer()[n] = 0;
    used = static_cast<uint16_t>(n);
    position = current = 0;
}

uint16_t RamTextLoadFile(std::string_view name) {
    pfs::File file;
    const uint32_t error = LowOpenPlain(file, AssignTextFileOem(name), PlainFileMode);
    // The present text is emptied only after the file has been opened, so a failed open leaves it
    // as it was.
    if (error != 0) return static_cast<uint16_t>(error);
    RamTextRewrite();
    std::size_t done = 0;
    const uint32_t readError = file.read(0, buffer().data(), kRamTextSize, done);
    used = static_cast<uint16_t>(done);
    return static_cast<uint16_t>(readError);
}

uint16_t RamTextSaveFile(std::string_view name) {
    if (isConsole(name)) {
        writeConsole(RamTextBytes());
        return 0;
    }
    // (the earlier file stays whole until the text is written)
    const uint32_t error = LowSavePlain(AssignTextFileOem(name), RamTextBytes());
    if (error == 0) RamTextReset();
    return static_cast<uint16_t>(error);
}

uint16_t CopyTextFile(std::string_view source, std::string_view destination) {
    const bool fromText = IsRamTextName(source);
    const bool toText = IsRamTextName(destination);
    // The text is its own copy already; going on would look for a file named RAMTEXT.
    if (fromText && toText) return 0;
    if (!fromText && !toText) return static_cast<uint16_t>(LowCopyFile(source, destination));
    if (toText) return RamTextLoadFile(source);
    return RamTextSaveFile(destination);
}

uint16_t RamTextReplace(std::string_view search, std::string_view replacement) {
    const std::string wanted = OemToAnsiText(search);
    if (wanted.empty()) return 0;
    // A zero byte in the replacement would end the text early for the clipboard and the console.
    const std::string_view with = replacement.substr(0, replacement.find('\0'));
    if (static_cast<int64_t>(used) - static_cast<int64_t>(wanted.size()) +
            static_cast<int64_t>(with.size()) >
        kRamTextSize) {
        return 0;
    }
    const std::size_t at = RamTextBytes().find(wanted);
    if (at == std::string_view::npos) return 0;
    uint8_t* bytes = buffer().data();
    // Replacing "XY" by "1234" in "abcXYdef": at = 3, tail = 3, "def" moves from 5 to 7 and `used`
    // goes from 8 to 10. The tail must move first, or a longer replacement would overwrite it.
    const std::size_t tail = used - at - wanted.size();
    std::memmove(bytes + at + with.size(), bytes + at + wanted.size(), tail);
    std::memcpy(bytes + at, with.data(), with.size());
    used = static_cast<uint16_t>(used - wanted.size() + with.size());
    buffer()[used] = 0;
    current = used;
    return 1;
}

// A known name is overwritten in place even when all 20 are taken; a new one is then not kept.
void RamTextSaveCopy(std::string_view name) {
    for (NamedCopy& copy : copies) {
        if (CollateCompare(copy.name, name) == 0) {
            copy.bytes.assign(RamTextBytes());
            return;
        }
    }
    if (copies.size() < kRamTextCopies) {
        copies.push_back(NamedCopy{std::string(name), std::string(RamTextBytes())});
    }
}

bool RamTextRestoreCopy(std::string_view name) {
    for (const NamedCopy& copy : copies) {
        if (CollateCompare(copy.name, name) != 0) continue;
        RamTextRewrite();
        std::memcpy(buffer().data(), copy.bytes.data(), copy.bytes.size());
        used = static_cast<uint16_t>(copy.bytes.size());
        return true;
    }
    return false;
}

void RamTextDropCopy(std::string_view name) {
    std::erase_if(copies,
                  [name](const NamedCopy& copy) { return CollateCompare(copy.name, name) == 0; });
}

void RamTextToConsole() {
    writeConsole(std::string_view(reinterpret_cast<const char*>(buffer().data()),
                                  std::strlen(reinterpret_cast<const char*>(buffer().data()))));
}

void InitRamText() {
    RamTextRewrite();
    copies.clear();
}

namespace {

// Runs the start while static objects are built. It must stay below `copies`, which is constructed
// in file order and cleared here.
struct RamTextStart {
    RamTextStart() { InitRamText(); }
} ramTextStart;

}  // namespace

}  // namespace vortelle
