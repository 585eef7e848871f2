// The exchange of records between the current relation and a file: text files of four
// formats (values separated by ";" or ",", one value per line, quoted texts) and relation
// files.

#include "engine/interface/record_exchange.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/formula/evaluator.h"
#include "engine/formula/relation_ops.h"
#include "engine/formula/selections.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/record_transfer.h"
#include "engine/interface/relation_layer.h"
#include "engine/interface/table_cursor.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/line_list.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/table_file.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/tables.h"
#include "engine/storage/text_file_reader.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/replace_file.h"

namespace vortelle {

namespace {

namespace pfs = platform::fs;

constexpr std::size_t kBufferSize = 8192;
constexpr int kEnd = -1;
constexpr char kBel = 7;
constexpr std::size_t kMemoLine = 78;

// The export's file, written beside the file it replaces and put in its place when it is
// closed: a write that fails (a full disk half way) leaves the earlier file whole.
class ExportFile {
public:
    // False with error 2 ("Lesefehler") set when it cannot be made (also where a folder, a
    // pipe or a device stands under the name: nothing but a regular file is replaced).
    bool open(const std::string& name) {
        if (replacement_.begin(OemNameToPath(name)) == 0) return true;
        SetEngineError(kErrRead, name);
        return false;
    }
    void write(std::string_view bytes) {
        pending_ += bytes;
        if (pending_.size() >= kBufferSize) flush();
    }
    bool failed() const { return error_ != 0; }
    // Puts what was written in the old file's place, unless a write failed: then the old
    // file stays.  False when the file could not be written whole.
    bool close() {
        flush();
        if (error_ == 0) error_ = replacement_.commit();
        replacement_.abandon();
        return error_ == 0;
    }

private:
    void flush() {
        if (error_ == 0 && !pending_.empty()) error_ = replacement_.write(pending_.data(), pending_.size());
        pending_.clear();
    }
    pfs::FileReplacement replacement_;
    std::string pending_;
    uint32_t error_ = 0;
};

// The file to read, or false with error 2 ("Lesefehler") set.
// Only a regular file is read: the open of a named pipe would wait for a writer for ever.
bool openForReading(const std::string& name, pfs::File& file) {
    const std::filesystem::path path = OemNameToPath(name);
    if (pfs::isRegularOrMissing(path) && LowOpenPlain(file, path, kModeReadShared) == 0) return true;
    SetEngineError(kErrRead, name);
    return false;
}

// Whether field n travels through text files.
bool exchanged(const FieldDesc& f) {
    return f.takesBytes() && f.name[0] != 0 && f.fieldType() != kFieldN &&
           f.fieldType() != kFieldM && (f.type & kFieldFormulaBit) == 0;
}

bool isTextField(const FieldDesc& f) {
    return f.fieldType() == kFieldC || f.fieldType() == kFieldS;
}

void setErrorExpression(const std::string& text) {
    FormulaError.text = text;
    FormulaError.code = static_cast<uint16_t>(-LastErrorNumber);
    FormulaError.position = 1;
}

// Characters of the import file, one at a time with one character of push-back; every
// step-th byte reports progress.  The Ctrl-Z marks that end a file from DOS end it here too.
class Reader {
public:
    Reader(pfs::File& file, uint64_t size, ProgressProcType progress)
        : text_(file), size_(size), progress_(progress), step_(std::max<uint64_t>(size / 100, 1)) {}

    int get() {
        if (pushed_ != kNoChar) {
            const int c = pushed_;
            pushed_ = kNoChar;
            return c;
        }
        const int c = text_.get();
        if (c < 0) {
            if (text_.error != 0) failed = true;
            return kEnd;
        }
        ++read_;
        if (progress_ != nullptr && read_ % step_ == 0 &&
            progress_(static_cast<uint32_t>(std::min<uint64_t>(read_, UINT32_MAX)),
                      static_cast<uint32_t>(std::min<uint64_t>(size_, UINT32_MAX))) == 1)
            cancelled = true;
        return c;
    }
    void unget(int c) { pushed_ = c; }
    int peek() {
        const int c = get();
        unget(c);
        return c;
    }

    bool cancelled = false;
    bool failed = false;  // a read failed: what was read of the record is cut short

private:
    static constexpr int kNoChar = -2;
    TextFileReader text_;
    uint64_t size_;
    ProgressProcType progress_;
    uint64_t step_;
    uint64_t read_ = 0;
    int pushed_ = kNoChar;
};

struct ImportRun {
    uint8_t rltn = 0;
    uint8_t format = 0;
    bool ansi = false;
    char separator = ';';
    uint16_t error = 0;
    std::string failedField;
    // The message of a failed append or flush: it names the relation's file that could not
    // be written.
    std::string writeError;
    uint32_t appended = 0;
};

// A memo text between two BEL characters: line breaks dropped, wrapped at 78 characters at
// the last blank.  False when the file ends before the closing BEL.
bool readMemoText(Reader& in, LineList& lines, bool ansi) {
    std::string line;
    while (true) {
        const int c = in.get();
        if (c == kEnd) return false;
        if (c == kBel) break;
        if (c == '\r' || c == '\n') continue;
        line.push_back(static_cast<char>(c));
        if (line.size() > kMemoLine) {
            const std::size_t blank = line.rfind(' ', kMemoLine);
            const std::size_t cut = blank != std::string::npos && blank > 0 ? blank : kMemoLine + 1;
            lines.add(line.substr(0, cut), kLineEndSoft);
            line.erase(0, blank != std::string::npos && blank > 0 ? cut + 1 : cut);
        }
    }
    if (!line.empty() || lines.empty()) lines.add(line, kLineEndNone);
    if (ansi) {
        for (TextLine& l : lines.lines) AnsiToOemStr(l.text);
    }
    return true;
}

// What ended a value.
enum class ValueEnd { Separator, Line, File };

ValueEnd finishLine(Reader& in, int c) {
    if (c == '\r') {
        if (in.peek() == '\n') in.get();
        return ValueEnd::Line;
    }
    if (c == '\n') return ValueEnd::Line;
    return c == kEnd ? ValueEnd::File : ValueEnd::Separator;
}

// One value: up to the separator, a line end or the end of the file.  False on a zero
// byte or a format 3 text without its opening quote.
bool readValue(Reader& in, const ImportRun& run, bool quotedText, std::string& value,
               ValueEnd& end) {
    value.clear();
    int c = in.get();
    if (run.format == 3) {
        if (quotedText && c != '"') return false;
        if (c == '"') {
            while (true) {
                c = in.get();
                if (c == kEnd || c == 0) {
                    if (c == 0) return false;
                    end = ValueEnd::File;
                    return true;
                }
                if (c == '"') {
                    const int next = in.peek();
                    if (next == ',' || next == '\r' || next == '\n' || next == kEnd) {
                        c = in.get();
                        end = finishLine(in, c);
                        return true;
                    }
                }
                if (value.size() < 255) value.push_back(static_cast<char>(c));
            }
        }
    }
    const char separator = run.format == 2 ? '\r' : run.separator;
    while (c != kEnd && c != separator && c != '\r' && c != '\n') {
        if (c == 0) return false;
        if (value.size() < 255) value.push_back(static_cast<char>(c));
        c = in.get();
    }
    end = finishLine(in, c);
    // A quoted value with doubled quotes inside.
    if (run.format != 3 && value.size() >= 2 && value.front() == '"' &&
        value.find("\"\"") != std::string::npos) {
        std::string plain;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            plain.push_back(value[i]);
            if (value[i] == '"' && value[i + 1] == '"') ++i;
        }
        value = plain;
    }
    return true;
}

// Reads one record into the relation's record buffer: false at the end of the file before
// any of it, or when it failed (run.error set).
bool readRecord(Reader& in, ImportRun& run) {
    TableDesc& t = *TableOf(run.rltn);
    if (in.peek() == kEnd) return false;
    t.currentRecord = t.recordCount + 1;
    ClearRecordBuffer(run.rltn);
    bool lineEnded = false;
    bool fileEnded = false;
    for (uint16_t n = 1; n <= t.fields.size(); ++n) {
        const FieldDesc& f = t.fields[n - 1];
        if (f.fieldType() == kFieldM && f.name[0] != 0 && !lineEnded) {
            if (in.peek() != kBel) continue;
            in.get();
            LineList lines;
            if (!readMemoText(in, lines, run.ansi)) {
                run.error = kErrBadFileStructure;
                run.failedField = FieldNameOf(t, n, false);
                return false;
            }
            uint32_t ref = 0;
            if (WriteMemo(run.rltn, n, ref, lines) != 0) {
                run.error = kErrMemoWrite;
                run.failedField = FieldNameOf(t, n, false);
                return false;
            }
            // The memo's own separator.
            const int next = in.get();
            const ValueEnd end = finishLine(in, next);
            if (run.format == 2 || end == ValueEnd::Separator) {
                if (end == ValueEnd::Separator && next != run.separator) in.unget(next);
            } else {
                lineEnded = true;
                fileEnded = end == ValueEnd::File;
            }
            continue;
        }
        if (!exchanged(f) || lineEnded) continue;
        std::string value;
        ValueEnd end = ValueEnd::Separator;
        if (!readValue(in, run, isTextField(f), value, end)) {
            run.error = kErrTypeMismatch;
            run.failedField = FieldNameOf(t, n, false);
            return false;
        }
        if (run.ansi) AnsiToOemStr(value);
        // An empty value leaves the field empty, whatever its type.
        const int16_t stored =
            value.empty() ? 0 : StrToField(t, n, t.recordBuffer, t.fields.data(), value);
        if (stored != 0) {
            run.error = stored == kFieldValueOutOfRange ? kErrRangeOverflow : kErrTypeMismatch;
            run.failedField = FieldNameOf(t, n, false);
            return false;
        }
        if (run.format != 2 && end != ValueEnd::Separator) {
            lineEnded = true;
            fileEnded = end == ValueEnd::File;
        }
        if (run.format == 2 && end == ValueEnd::File) fileEnded = true;
    }
    // Values beyond the last field: the rest of the line goes.
    if (run.format != 2 && !lineEnded && !fileEnded) {
        int c = in.get();
        while (c != kEnd && c != '\r' && c != '\n') c = in.get();
        finishLine(in, c);
    }
    return true;
}

uint16_t importText(uint8_t rltn, TokenString& selection, const std::string& fileName,
                    bool withTransaction, ProgressProcType progress, bool ansi, uint8_t format) {
    pfs::File file;
    if (!openForReading(fileName, file)) return kErrRead;
    uint64_t size = 0;
    file.size(size);
    ImportRun run;
    run.rltn = rltn;
    run.format = format;
    run.ansi = ansi;
    run.separator = format == 0 ? ';' : format == 2 ? '\r' : format == 3 ? '"' : ',';
    if (format == 3) run.separator = ',';
    Reader in(file, size, progress);
    if (progress != nullptr)
        progress(0, static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
    TableDesc& t = *TableOf(rltn);
    // Without the table's lock nothing is read in (the locking error is set).
    if (!LockForChange(rltn)) return kErrLocking;
    const bool inTransaction = withTransaction && BeginTransLog(rltn) == 0;
    while (run.error == 0 && !in.cancelled) {
        const bool record = readRecord(in, run);
        // A record cut short by a failed read is not taken, whatever its cut values gave.
        if (!record || in.failed) break;
        t.currentRecord = 0;
        uint16_t selectionError = 0;
        const bool accepted = SelectionAccepts(rltn, &selection, selectionError);
        if (selectionError != 0) {
            run.error = selectionError;
            break;
        }
        if (!accepted) continue;
        LastErrorNumber = 0;
        uint32_t errorsBefore = EngineErrorCount;
        // A record that got no auto number of its own is not appended (the error is set).
        uint16_t appended = AssignAutoNumber(rltn);
        if (appended == 0) {
            RecomputeFormulaFields(rltn, false);
            LastErrorNumber = 0;
            errorsBefore = EngineErrorCount;
            appended = AppendRecord(rltn, false, -1);
        }
        if (appended != 0) {
            run.error = appended;
            if (EngineErrorCount != errorsBefore && LastErrorNumber < 0) {
                run.error = static_cast<uint16_t>(-LastErrorNumber);
                run.writeError = LastErrorText;
            }
            break;
        }
        ++run.appended;
    }
    if (in.failed) {
        run.error = kErrRead;
        run.failedField.clear();
    }
    // The records are in only once the count and the index pages are written.
    if (const uint16_t flushed = FlushTable(rltn, true); flushed != 0 && run.error == 0) {
        run.error = flushed;
        run.writeError = LastErrorText;
    }
    NotifyCursorsOfChange(rltn, 0);
    const bool failed = run.error != 0 || in.cancelled;
    if (!failed && progress != nullptr)
        progress(static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)),
                 static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
    if (inTransaction) {
        if (failed) RollbackTransLog(rltn);
        EndTransLog(rltn);
    }
    NetUnlockExclusive(rltn);
    file.close();
    if (in.cancelled && run.error == 0) {
        SetEngineError(kErrAborted);
        return kErrAborted;
    }
    if (run.error == 0) return 0;
    if (!run.writeError.empty()) {
        LastErrorNumber = static_cast<int16_t>(-static_cast<int16_t>(run.error));
        LastErrorText = run.writeError;
    } else {
        SetEngineError(run.error, run.failedField.empty() ? fileName : run.failedField);
    }
    setErrorExpression(
        "Erfolgreich importiert: " + std::to_string(inTransaction ? 0 : run.appended) +
        ", Feld: " + run.failedField);
    return run.error;
}

std::string exportValue(const TableDesc& t, uint16_t n, bool ansi, uint8_t format) {
    std::string text;
    FieldToStr(t, n, t.recordBuffer, t.fields.data(), text);
    const uint8_t type = t.fields[n - 1].fieldType();
    if (type == kFieldI || type == kFieldF || type == kFieldB) {
        const std::size_t first = text.find_first_not_of(' ');
        text.erase(0, first == std::string::npos ? text.size() : first);
    }
    if (ansi) OemToAnsiStr(text);
    if (format == 3) text = "\"" + text + "\"";
    return text;
}

uint16_t exportText(uint8_t rltn, TokenString& selection, const std::string& fileName,
                    ProgressProcType progress, bool header, bool ansi, uint8_t format) {
    // An export never cuts a file that must not be cut, such as a file of an open relation.
    if (LowOutputRefused(OemNameToPath(fileName)) != 0) {
        SetEngineError(kErrWrite, fileName);
        return kErrWrite;
    }
    ExportFile file;
    if (!file.open(fileName)) return kErrRead;
    TableDesc& t = *TableOf(rltn);
    const std::string separator = format == 0 ? ";" : format == 2 ? "\r\n" : ",";
    NetLockShared(rltn);
    const uint32_t total = RelationRecordCount(rltn);
    const uint32_t step = ProgressStep(total);
    if (progress != nullptr) progress(0, total);
    std::string line;
    const auto writeLine = [&] {
        line += "\r\n";
        file.write(line);
        line.clear();
    };
    if (header) {
        for (uint16_t n = 1; n <= t.fields.size(); ++n) {
            if (!exchanged(t.fields[n - 1])) continue;
            if (!line.empty()) line += separator;
            std::string name = FieldNameOf(t, n, false);
            if (ansi) OemToAnsiStr(name);
            line += format == 3 ? "\"" + name + "\"" : name;
        }
        writeLine();
    }
    uint16_t error = 0;
    uint32_t written = 0;
    uint32_t i = 0;
    bool cancelled = false;
    uint16_t status = 0;
    uint32_t n = EndRecNo(rltn, true, status);
    while (status == 0 && !cancelled && error == 0) {
        t.currentRecord = static_cast<int32_t>(n);
        if (RereadCurrentRecord(rltn) != 0) {
            error = kErrRead;
            break;
        }
        uint16_t selectionError = 0;
        const bool accepted = SelectionAccepts(rltn, &selection, selectionError);
        if (selectionError != 0) {
            error = selectionError;
            break;
        }
        if (accepted) {
            ++written;
            bool first = true;
            for (uint16_t f = 1; f <= t.fields.size(); ++f) {
                if (!exchanged(t.fields[f - 1])) continue;
                if (!first) line += separator;
                first = false;
                line += exportValue(t, f, ansi, format);
            }
            writeLine();
            if (file.failed()) error = kErrWrite;
        }
        ++i;
        if (progress != nullptr && i % step == 0 && progress(i, total) == 1) cancelled = true;
        n = StepRecNo(rltn, true, status);
    }
    if (!cancelled && error == 0 && progress != nullptr) progress(total, total);
    NetUnlockShared(rltn);
    if (!file.close()) error = kErrWrite;
    if (cancelled && error == 0) error = kErrAborted;
    if (error == 0) return 0;
    SetEngineError(error, error == kErrWrite ? fileName : t.fileName);
    setErrorExpression("Erfolgreich exportiert: " + std::to_string(written));
    return error;
}

uint16_t exchangeRelationFile(uint8_t direction, uint8_t rltn, TokenString& selection,
                              const std::string& fileName, bool withTransaction,
                              ProgressProcType progress) {
    if (OpenTableCount >= kMaxTables) {
        SetEngineError(kErrTooManyFiles, fileName);
        return kErrTooManyFiles;
    }
    TableDesc& t = *TableOf(rltn);
    const auto slot = static_cast<uint8_t>(OpenTableCount + 1);
    if (direction == 0) {
        if (const int16_t opened = OpenTable(slot, 0, fileName, "", 0, 1); opened != 0)
            return static_cast<uint16_t>(opened);
    } else {
        if (CopyRelationStructure(rltn, fileName) != 0) {
            SetEngineError(kErrWrite, fileName);
            return kErrWrite;
        }
        if (const int16_t opened =
                OpenTable(slot, kRightsAll, fileName, t.tableCode, t.scrambleKey, 1);
            opened != 0)
            return static_cast<uint16_t>(opened);
    }
    OpenTableCount = slot;
    UpperCaseOem(TableOf(slot)->fileName);
    BindLinkFields(slot);
    uint16_t error = 0;
    if (direction == 0) {
        TransferRecords(slot, rltn, nullptr, progress, error, &selection, false, withTransaction);
    } else {
        TransferRecords(rltn, slot, nullptr, progress, error, &selection, true, false);
    }
    CloseRelationsFrom(slot);
    return error;
}

}  // namespace

uint16_t ExchangeRecords(uint8_t direction, TokenString& selection, const std::string& fileName,
                         bool withTransaction, ProgressProcType progress, bool header, bool ansi,
                         uint8_t format) {
    const uint8_t rltn = CurrentTable;
    if (TableOf(rltn) == nullptr || format > kExchangeLastFormat) {
        SetEngineError(kErrCannotOpen, fileName);
        return kErrCannotOpen;
    }
    if (direction == 0 && !NetTryLockExclusive(rltn)) {
        // A lock call that failed is no other station's use of the table.
        if (NetStatus == kErrLocking) {
            SetEngineError(kErrLocking, TableFullName(*TableOf(rltn)));
            return kErrLocking;
        }
        LastErrorNumber = -31;
        return 31;
    }
    FlushTableIndexes(rltn);
    SaveTablePosition(rltn);
    // An export walks the marks as they are, or the index that serves the selection best.
    uint8_t savedIndex = 0, savedAccess = 0;
    const bool choose = direction == 1 && TableOf(rltn)->accessPath != kPathMarks;
    if (choose) ChooseSelectionIndex(selection, savedIndex, savedAccess);
    uint16_t error = 0;
    if (!fileName.empty()) {
        if (format == 4) {
            error = exchangeRelationFile(direction, rltn, selection, fileName, withTransaction,
                                         progress);
        } else if (direction == 0) {
            error = importText(rltn, selection, fileName, withTransaction, progress, ansi, format);
        } else {
            error = exportText(rltn, selection, fileName, progress, header, ansi, format);
        }
    }
    if (choose) RestoreSelectionIndex(savedIndex, savedAccess);
    RestoreTablePosition(rltn);
    if (direction == 0) NetUnlockExclusive(rltn);
    return error;
}

}  // namespace vortelle
