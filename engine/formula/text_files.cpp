#include "engine/formula/text_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "engine/formula/memo_functions.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/low_files.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/text_file_reader.h"
#include "engine/storage/text_helpers.h"
#include "platform/fs/win_error.h"

namespace vortelle {

namespace pfs = platform::fs;

namespace {

// One open text file: written through at its end, read through a small buffer.
class TextSlot {
public:
    uint16_t open(std::string_view name, uint8_t mode) {
        name_ = name;
        const auto path = AssignTextFileOem(name);
        writing_ = mode != kTextOpenRead;
        const uint8_t access = writing_ ? kModeReadWriteShared : PlainFileMode;
        const auto disposition = mode == kTextOpenCreate ? pfs::Disposition::CreateAlways
                                                         : pfs::Disposition::OpenExisting;
        uint32_t error = LowOpenPlain(file_, path, access, disposition);
        knownSize_ = 0;
        if (error == 0 && mode == kTextOpenAppend) error = appendAt();
        if (error == 0 && !writing_) reader_.emplace(file_);
        return static_cast<uint16_t>(error);
    }

    // What is appended follows the file's text: it takes the place of the Ctrl-Z marks that
    // end the file (a Ctrl-Z with text behind it is text, and stays).  A file that may be
    // written but not read is appended to at its end.
    uint32_t appendAt() {
        uint64_t size = 0;
        const uint32_t error = file_.size(size);
        offset_ = size;
        knownSize_ = size;
        if (error != 0 || size == 0) return error;
        TextEndOf(file_, size, offset_);
        return 0;
    }

    uint16_t write(std::string_view text) {
        if (!writing_) return kIoNotOpenForOutput;
        // Another program may have written to the file since our last write: what it wrote
        // stays, and this text follows it.
        uint64_t size = 0;
        if (file_.size(size) == 0 && size != knownSize_) {
            knownSize_ = size;
            TextEndOf(file_, size, offset_);
        }
        const uint32_t error = file_.write(offset_, text.data(), text.size());
        if (error == 0) {
            offset_ += text.size();
            knownSize_ = std::max(knownSize_, offset_);
        }
        return static_cast<uint16_t>(error);
    }

    // The next byte, or -1 at the end (or after a read error, kept in the reader).
    int peek() { return writing_ ? -1 : reader_->peek(); }
    void next() { reader_->skip(); }

    uint16_t read(std::string& text, std::size_t count) {
        text.clear();
        if (writing_) return kIoNotOpenForInput;
        while (text.size() < count) {
            const int c = peek();
            if (c < 0) break;
            text.push_back(static_cast<char>(c));
            next();
        }
        return takeError();
    }

    // A line up to CR LF, LF or CR; the rest of a line longer than 255 is skipped.
    uint16_t readLine(std::string& text) {
        text.clear();
        if (writing_) return kIoNotOpenForInput;
        for (int c = peek(); c >= 0; c = peek()) {
            next();
            if (c == '\n') break;
            if (c == '\r') {
                if (peek() == '\n') next();
                break;
            }
            if (text.size() < 255) text.push_back(static_cast<char>(c));
        }
        return takeError();
    }

    // (a read that failed is no end: the next read reports it)
    bool atEnd() { return writing_ || (peek() < 0 && reader_->error == 0); }

    const std::string& name() const { return name_; }

    uint16_t close() {
        file_.close();
        return takeError();
    }

private:
    uint16_t takeError() {
        if (!reader_) return 0;
        const auto e = static_cast<uint16_t>(reader_->error);
        reader_->error = 0;
        return e;
    }

    std::string name_;  // as the program named it
    pfs::File file_;
    bool writing_ = false;
    uint64_t offset_ = 0;     // where the next write goes
    uint64_t knownSize_ = 0;  // the file's size after our last write
    std::optional<TextFileReader> reader_;
};

std::unique_ptr<TextSlot> fileSlots[2];

// The system's error of the console's transfer that just failed (0 when none did).  The
// error marks are cleared, so that the next transfer is made afresh.
uint16_t consoleResult(bool writing) {
    const int err = errno;
    const bool failed = std::ferror(stdout) != 0 || std::ferror(stdin) != 0;
    std::clearerr(stdout);
    std::clearerr(stdin);
    if (!failed) return 0;
    const uint32_t error = err != 0 ? pfs::winErrorFromErrno(err) : 0;
    return static_cast<uint16_t>(error != 0 ? error : writing ? pfs::kErrorWriteFault : pfs::kErrorReadFault);
}

uint16_t consoleOperation(uint8_t operation, std::string& text, uint16_t count) {
    errno = 0;
    switch (operation) {
        case 3:
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            return consoleResult(true);
        case 4:
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            return consoleResult(true);
        case 5: {
            text.clear();
            const uint16_t n = std::min<uint16_t>(count, 255);
            for (int c = 0; text.size() < n && (c = std::fgetc(stdin)) != EOF;) {
                text.push_back(static_cast<char>(c));
            }
            return consoleResult(false);
        }
        case 6: {
            text.clear();
            for (int c = 0; (c = std::fgetc(stdin)) != EOF && c != '\n';) {
                if (c != '\r' && text.size() < 255) text.push_back(static_cast<char>(c));
            }
            return consoleResult(false);
        }
        case 7: {
            const int c = std::fgetc(stdin);
            if (c == EOF) {
                // (a read that failed is no end: the next read reports it)
                const bool failed = std::ferror(stdin) != 0;
                std::clearerr(stdin);
                return failed ? 0 : 1;
            }
            std::ungetc(c, stdin);
            return 0;
        }
        default:
            return 0;
    }
}

uint16_t ramTextOperation(uint8_t operation, std::string& text, uint16_t count) {
    switch (operation) {
        case 3:
            RamTextWrite(text);
            break;
        case 4:
            RamTextWriteLn(text);
            break;
        case 5:
            RamTextReadBlock(text, std::min<uint16_t>(count, 255));
            break;
        case 6:
            RamTextReadLine(text, 255);
            break;
        case 7:
            return RamTextEof() ? 1 : 0;
        case 8:
            RamTextFinish();
            break;
        default:
            break;
    }
    return RamTextStatus;
}

}  // namespace

uint16_t OpenTextSlot(std::string_view name, uint8_t mode, uint16_t& error) {
    if (IsRamTextName(name)) {
        if (mode == kTextOpenRead) {
            RamTextReset();
        } else {
            RamTextRewrite();
        }
        return kRamTextSlot;
    }
    std::string directory, base, extension;
    SplitFileName(name, directory, base, extension);
    if (base.empty()) {
        error = kErrIllegalFileName;
        return 0;
    }
    int free = 0;
    while (free < 2 && fileSlots[free] != nullptr) ++free;
    if (free == 2) return 0;
    auto slot = std::make_unique<TextSlot>();
    LastFileResult = slot->open(name, mode);
    if (LastFileResult != 0) {
        error = 0;
        return 0;
    }
    fileSlots[free] = std::move(slot);
    return static_cast<uint16_t>(free + 1);
}

namespace {
uint16_t fileOperation(uint16_t slot, uint8_t operation, std::string& text, uint16_t count);
uint16_t fileFault(std::string_view name, uint8_t operation, uint16_t result);
}  // namespace

uint16_t TextSlotOperation(uint16_t slot, uint8_t operation, std::string& text, uint16_t count) {
    if (slot == kRamTextSlot) return ramTextOperation(operation, text, count);
    const bool console = slot == 0;
    if (!console && (slot > 2 || fileSlots[slot - 1] == nullptr)) return kErrNoFileInDirectory;
    const uint16_t result =
        console ? consoleOperation(operation, text, count) : fileOperation(slot, operation, text, count);
    // (the console is not closed)
    if (operation == 7 || (console && operation == 8)) return result;
    LastFileResult = result;
    if (operation == 8) return result;
    return fileFault(console ? kConsoleName : std::string_view(fileSlots[slot - 1]->name()), operation, result);
}

namespace {

// The system's error of a failed read or write says nothing about the engine's errors of
// the same number (30 would read "Doppelter Eintrag"): the formula fails with the engine's
// read or write error, which names the file (the console by the name the system gives it).
uint16_t fileFault(std::string_view name, uint8_t operation, uint16_t result) {
    if (result == 0 || result == kIoNotOpenForInput || result == kIoNotOpenForOutput) return result;
    uint16_t fault = result;
    if (operation == 3 || operation == 4) fault = kErrWrite;
    if (operation == 5 || operation == 6) fault = kErrRead;
    if (fault != result) SetEngineError(fault, name);
    return fault;
}

uint16_t fileOperation(uint16_t slot, uint8_t operation, std::string& text, uint16_t count) {
    TextSlot& file = *fileSlots[slot - 1];
    switch (operation) {
        case 3:
            return file.write(text);
        case 4:
            return file.write(text + "\n");
        case 5:
            return file.read(text, std::min<uint16_t>(count, 255));
        case 6:
            return file.readLine(text);
        case 7:
            return file.atEnd() ? 1 : 0;
        case 8: {
            const uint16_t result = file.close();
            fileSlots[slot - 1].reset();
            return result;
        }
        default:
            return 0;
    }
}

}  // namespace

void CloseTextSlots() {
    for (auto& slot : fileSlots) {
        if (slot != nullptr) slot->close();
        slot.reset();
    }
}

uint16_t EraseFile(std::string_view name) {
    return EraseFileOem(name);
}

uint16_t TextFileFunction(Factor& factor, ValueBuffer& value) {
    const uint8_t code = factor.code;
    if (code == 1 || code == 2 || code == 9) {
        if (!OpenArg(kValueText) || !CloseArgs() || WriteGate == 0) {
            return SetResultReal(value, 0);
        }
        uint16_t error = 0;
        const uint16_t slot = OpenTextSlot(ValueText(factor.scratch), code, error);
        EvalStatus = static_cast<int16_t>(error);
        return SetResultReal(value, slot);
    }
    if (code < 3 || code > 8) return SetResultReal(value, 0);
    // EOT and CLOSE are numbers in both modes, so that a checked formula has the type that
    // the evaluated one has.
    const bool numeric = code == 7 || code == 8;
    if (numeric) {
        SetResultReal(value, 0);
    } else {
        SetResultText(value, "");
    }
    const uint16_t type = numeric ? kValueReal : kValueText;
    if (!OpenArg(kValueReal)) return type;
    const int32_t slot = ScratchToInt();
    uint16_t count = 1;
    std::string text;
    if (code == 5) {
        OptNumberOrChar(kValueReal, count);
    } else if (code == 3 || code == 4) {
        if (!CommaArg(kValueText)) return type;
        text = ValueText(factor.scratch);
        SetValueText(value, text);
    }
    if (!CloseArgs() || WriteGate == 0) return type;
    const auto s = static_cast<uint16_t>(slot < 0 || slot > 65535 ? 65535 : slot);
    const uint16_t result = TextSlotOperation(s, code, text, count);
    if (numeric) {
        EvalStatus = 0;
        return SetResultReal(value, result);
    }
    if (code == 5 || code == 6) SetValueText(value, text);
    EvalStatus = static_cast<int16_t>(result);
    return kValueText;
}

}  // namespace vortelle
