// dBase tables: writing a relation as a DBF table with a dBase III memo file, and creating a
// relation from a DBF table with its DBT (dBase III or IV) or FPT memo file.
//
// Every field of a written record takes exactly its declared length: a text is cut to
// it, a number that does not fit is written as asterisks.  A DBF file is checked before
// anything is created (header, descriptors up to the 0x0D end, record length, records the
// file holds); memo block numbers and memo lengths are read in full.

#include "engine/interface/dbase_conversion.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "engine/interface/export_support.h"
#include "engine/interface/host_progress.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/tables.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"
#include "platform/fs/path_mapping.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/replace_file.h"

namespace vortelle {

namespace {

// Unit in which the export places memos, and the block size the import assumes until the header of
// an FPT file gives another.
constexpr uint32_t kDbtBlock = 512;
// Longest memo line the import produces; memoBytesToLines cuts anything longer.
constexpr std::size_t kMemoLineMax = 78;
// Closes the written DBF file and fills up the last block of each written memo. The import ends a
// memo at this byte or at a zero byte, whichever comes first.
constexpr uint8_t kEof = 0x1A;

// Whatever extension the caller gave is dropped, so a name with none, the right one or another one
// leads to the same file. The memo file's name is derived from the DBF name the same way, which
// keeps the pair side by side.
std::string withExtension(const std::string& name, const char* extension) {
    std::string directory, base, old;
    SplitFileName(name, directory, base, old);
    return directory + base + extension;
}

// Stores the low byte first, whatever the host's own byte order: 300 (0x012C) becomes 2C 01. Only
// the low 16 bits of v are kept, and the caller must have sized b to hold at + 2 bytes.
void putU16(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void putU32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getU16(const uint8_t* p) { return p[0] | (p[1] << 8); }
// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 would run into the sign bit of an int.
uint32_t getU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// High byte first, the order of the lengths in FPT memo blocks; the other numbers taken from a DBF
// or DBT have the low byte first and go through getU16 and getU32.
uint32_t getU32Big(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Calls the progress procedure every total div 20 records (every record below 20): true
// when the host cancels.
bool progressCancels(ProgressProcType progress, uint32_t k, uint32_t total) {
    // Without a progress procedure the conversion cannot be cancelled.
    if (progress == nullptr) return false;
    // The lower bound of 1 keeps the modulo below from dividing by zero for small totals. With 200
    // records the step is 10, so the host is called at records 1, 10, 20 and so on; the first
    // record is reported in any case.
    const uint32_t step = std::max<uint32_t>(total / 20, 1);
    if (k % step != 0 && k != 1) return false;
    return progress(k, total) == 1;
}

// ---- Writing ------------------------------------------------------------------------------

struct DbfField {
    // Counted from 1, so the descriptor is at fields[number - 1]. It is kept because fields that
    // take no bytes are left out of the export, and the position in the list then differs from the
    // number in the relation.
    uint16_t number = 0;  // of the relation
    char type = 'C';
    uint8_t length = 1;
    uint8_t decimals = 0;
};

// Builds a column name dBase accepts from the stored field name: hyphens vanish, OEM umlauts and
// the sharp s become two letters, and the first character that is no name character ends the name,
// so a trailing colon and blank are not carried over.
std::string dbaseFieldName(const std::string& stored) {
    std::string name;
    for (uint8_t c : stored) {
        if (c == '-') continue;
        if (!IsNameChar(c)) break;
        switch (c) {
            case 132: case 142: name += "AE"; break;
            case 148: case 153: name += "OE"; break;
            case 129: case 154: name += "UE"; break;
            case 225: name += "SS"; break;
            default: name += static_cast<char>(c);
        }
    }
    // Cut after the umlauts are spelled out, since those lengthen the name. Ten characters leave
    // the eleventh byte of the descriptor's name area at zero, which ends the name for a reader.
    name = name.substr(0, 10);
    UpperCaseOem(name);
    return name;
}

// Chooses the dBase type and the width in characters for field n (counted from 1). The width has
// to suit the text fieldTextForDbase will produce, because that text is cut or replaced by
// asterisks when it is longer. Types not given their own dBase type below are exported as text,
// type C.
DbfField dbaseFieldOf(const TableDesc& t, uint16_t n) {
    const FieldDesc& f = t.fields[n - 1];
    DbfField d;
    d.number = n;
    const int set = f.hasSetByte() ? 1 : 0;
    int length = f.storedSize() - 1;
    switch (f.fieldType()) {
        case kFieldC: d.type = 'C', length = 1; break;
        case kFieldS: d.type = 'C', length = f.sizeMinus1 - set; break;
        case kFieldI:
        case kFieldB: d.type = 'N', length = f.width; break;
        case kFieldF:
            // The width byte packs the total places in its upper four bits and the decimals in its
            // lower four. 0xA3 gives length 10 with 3 decimals; 0xA0 gives length 10 with 2, as at
            // least two decimals are written.
            d.type = 'N', length = f.width >> 4;
            d.decimals = static_cast<uint8_t>(std::max(f.width & 0x0F, 2));
            break;
        case kFieldJ: d.type = 'L', length = 1; break;
        case kFieldD: d.type = 'D', length = 8; break;
        case kFieldM: d.type = 'M', length = 10; break;
        case kFieldA: {
            length = 1;
            // The column must hold the longest of the choice texts, whose number is in the lower
            // four bits of the width. Starting from 1 keeps the column from having no width when
            // the texts are empty.
            for (uint16_t k = 1; k <= (f.width & 0x0F); ++k) {
                std::string item;
                ChoiceItemText(t, n, k, item);
                length = std::max<int>(length, static_cast<int>(item.size()));
            }
            break;
        }
        case kFieldN:
        case kFieldL: d.type = 'N', length = 9; break;
        case kFieldP: length = f.storedSize() == 4 ? 9 : f.storedSize() - 1; break;
        case kFieldZ: length = 5; break;
        default: break;
    }
    // Leaves room for one digit and the point before the decimals. A width byte of 0x31 gives
    // length 3 and, after the minimum above, 2 decimals, so the length is raised to 4, enough for
    // "1.23".
    if (d.type == 'N' && d.decimals + 2 > length) length = d.decimals + 2;
    // The descriptor has a single byte for the length, and a length of 0 would be refused by
    // readDbfHeader.
    d.length = static_cast<uint8_t>(std::clamp(length, 1, 255));
    return d;
}

// A text exactly `length` characters wide.
std::string fitted(std::string text, std::size_t length, bool rightAligned) {
    // Both branches return exactly `length` characters. The record has no separators, so a text
    // one character off would shift the columns behind it.
    if (text.size() > length) return text.substr(0, length);
    const std::string pad(length - text.size(), ' ');
    return rightAligned ? pad + text : text + pad;
}

// Numbers are never cut, since losing digits would leave a wrong value that still looks valid. In
// six places "1234" becomes two blanks and 1234, while "1234567" becomes six asterisks.
std::string numberText(std::string text, std::size_t length) {
    TrimStr(text);
    if (text.size() > length) return std::string(length, '*');
    return fitted(text, length, true);
}

// Appends a memo as whole 512-byte blocks at the end of the DBT: the number of its first
// block.  The text always ends with at least one 0x1A, so a reader finds its end even when
// the lines fill whole blocks.
uint32_t writeDbtMemo(std::fstream& dbt, uint32_t& nextBlock, const LineList& lines, bool toAnsi) {
    std::string text;
    for (const TextLine& line : lines.lines) {
        text += toAnsi ? OemToAnsiText(line.text) : line.text;
        // A hard end becomes CR LF and a soft end one blank, so wrapped lines flow together again
        // in the DBT. A line with any other end is joined to the next one directly, which is how
        // memoBytesToLines marks a piece cut without a blank.
        if (line.lineEnd == kLineEndHard) text += "\r\n";
        else if (line.lineEnd == kLineEndSoft) text += ' ';
    }
    text += static_cast<char>(kEof);
    // Rounds up to whole blocks after the end mark was added: 511 characters and the mark fill one
    // block, 512 characters need 513 bytes and so take two.
    text.resize((text.size() + kDbtBlock - 1) / kDbtBlock * kDbtBlock, static_cast<char>(kEof));
    const uint32_t first = nextBlock;
    dbt.seekp(static_cast<std::streamoff>(first) * kDbtBlock);
    dbt.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Advances the caller's counter, which must go through all memos of the export unchanged: it
    // gives the next memo its place and ends up in the header of the DBT.
    nextBlock += static_cast<uint32_t>(text.size() / kDbtBlock);
    return first;
}

// Returns the text of one column from the record now in the table's buffer, so ReadRecord must
// have succeeded first. For a memo column it also writes the memo to the DBT and returns the block
// number.
std::string fieldTextForDbase(const TableDesc& t, uint8_t slot, const DbfField& d,
                              std::fstream* dbt, uint32_t& nextBlock, bool toAnsi) {
    const FieldDesc& f = t.fields[d.number - 1];
    const uint8_t* record = t.recordBuffer;
    std::string text;
    if (f.fieldType() == kFieldM) {
        LineList lines;
        const uint32_t ref = FieldWordOf(d.number, record, t.fields.data());
        // Reference 0 stands for no memo. The lines then stay empty, and writeDbtMemo still writes
        // one block of end marks, so the column names a real block that reads as empty.
        if (ref != 0) ReadMemo(slot, ref, lines);
        const uint32_t block = dbt != nullptr ? writeDbtMemo(*dbt, nextBlock, lines, toAnsi) : 0;
        return numberText(std::to_string(block), d.length);
    }
    FieldToStr(t, d.number, record, t.fields.data(), text);
    if (toAnsi) text = OemToAnsiText(text);
    switch (f.fieldType()) {
        case kFieldJ: return text == "NEIN" ? "F" : "T";
        case kFieldD: {
            // day.month.year
            if (text.size() < 10) return std::string(8, ' ');
            // Turns the engine's day.month.year into the eight characters dBase expects: year from
            // positions 6 to 9, month from 3 and 4, day from 0 and 1. A shorter text has no full
            // date and was already answered with eight blanks.
            return text.substr(6, 4) + text.substr(3, 2) + text.substr(0, 2);
        }
        case kFieldF: {
            double value = SixByteRealToDouble(record + FieldOffset(d.number, t.fields.data()));
            // With a point whatever the host's locale: dBase numbers have no other mark.
            char buffer[400];
            // Fixed notation of a large double can run to more than 300 digits before the point,
            // hence the roomy buffer. If the conversion fails the column is left blank.
            const auto [end, failed] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                                     std::chars_format::fixed, d.decimals);
            return numberText(failed == std::errc() ? std::string(buffer, end) : std::string(), d.length);
        }
        default: break;
    }
    if (d.type == 'N') return numberText(text, d.length);
    return fitted(text, d.length, false);
}

// Gives the export a table slot for the relation. A relation that is already open is used where it
// is and stays open afterwards; otherwise it is opened in the next free slot and closed again on
// destruction. Slot 0 means it could not be had, because the slots are used up or opening failed.
class OpenedRelation {
public:
    explicit OpenedRelation(const std::string& name) {
        slot_ = FindOpenTable(name);
        if (slot_ != 0 || OpenTableCount >= kMaxTables) return;
        const auto slot = static_cast<uint8_t>(OpenTableCount + 1);
        if (OpenTable(slot, kRightsAll, name, "", 0, 1) != 0) return;
        // The count and the mask are changed only after OpenTable succeeded, so a failed attempt
        // leaves both as they were.
        OpenTableCount = slot;
        BitInclude(OpenRelationMask, slot);
        UpperCaseOem(TableOf(slot)->fileName);
        slot_ = slot, ownSlot_ = true;
    }
    ~OpenedRelation() { close(); }
    void close() {
        // Runs only for a slot opened here. Clearing the flag makes a second call harmless, which
        // matters because error paths close explicitly and the destructor closes again.
        if (ownSlot_) CloseRelationsFrom(slot_);
        ownSlot_ = false;
    }
    uint8_t slot() const { return slot_; }

private:
    uint8_t slot_ = 0;
    bool ownSlot_ = false;
};

}  // namespace

// Writes the header with a record count of 0, then one fixed-width line per record, and fills in
// the count and the memo header at the end. Returns 0 on success, 3 when the relation cannot be
// opened, -1 when the output files cannot be started, and otherwise the engine's error number for
// a cancel, a failed read or a failed write. A fieldCount of 0 exports all fields.
int16_t ConvertToDbase(const std::string& relationFile, const std::string& dbaseFile,
                       ProgressProcType progress, bool convertToAnsi, uint16_t fieldCount) {
    const std::string relName = withExtension(relationFile, ".DAT");
    const std::string dbfName = withExtension(dbaseFile, ".DBF");
    OpenedRelation relation(relName);
    if (relation.slot() == 0) return 3;
    const uint8_t slot = relation.slot();
    TableDesc& t = *TableOf(slot);

    std::vector<DbfField> fields;
    const uint16_t last = fieldCount == 0 ? t.fieldCount : std::min(fieldCount, t.fieldCount);
    bool withMemo = false;
    for (uint16_t n = 1; n <= last; ++n) {
        const FieldDesc& f = t.fields[n - 1];
        // The first field of a type beyond kFieldZ ends the list, even if later fields would
        // qualify. Fields that take no bytes are merely passed over.
        if (f.fieldType() > kFieldZ) break;
        if (!f.takesBytes()) continue;
        fields.push_back(dbaseFieldOf(t, n));
        withMemo = withMemo || fields.back().type == 'M';
    }
    // One 32-byte block for the file, one for each column and the 0x0D end byte: three columns
    // give 4 * 32 + 1 = 129.
    const uint32_t headerLength = (static_cast<uint32_t>(fields.size()) + 1) * 32 + 1;
    // Starts at 1 for the flag byte that precedes the columns of a record; it is written as a
    // blank below.
    uint32_t recordLength = 1;
    for (const DbfField& d : fields) recordLength += d.length;
    std::vector<uint8_t> header(headerLength, 0);
    // 3 marks a plain dBase III table; 131 is the same with the high bit set, which announces a
    // memo file.
    header[0] = withMemo ? 131 : 3;
    header[1] = 90, header[2] = 6, header[3] = 26;
    putU16(header, 8, headerLength);
    putU16(header, 10, recordLength);
    uint32_t offset = 0;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const std::size_t at = 32 + 32 * k;
        const std::string name = dbaseFieldName(t.fields[fields[k].number - 1].nameText());
        // The header was zeroed on creation, so the bytes behind a shorter name are already the
        // zeros that end it.
        std::memcpy(&header[at], name.data(), name.size());
        header[at + 11] = static_cast<uint8_t>(fields[k].type);
        putU32(header, at + 12, offset);
        header[at + 16] = fields[k].length;
        header[at + 17] = fields[k].decimals;
        offset += fields[k].length;
    }
    header[headerLength - 1] = 0x0D;

    const auto dbfPath = OemNameToPath(dbfName);
    const auto dbtPath = OemNameToPath(withExtension(dbfName, ".DBT"));
    // (A named pipe would take the table only while a reader drains it, or hold the writer
    // until one comes.)
    if (!platform::fs::isRegularOrMissing(dbfPath) || (withMemo && !platform::fs::isRegularOrMissing(dbtPath))) {
        relation.close();
        SetEngineError(kErrWrite, dbfName);
        return -1;
    }
    // Both files are written beside the ones of an earlier export, which stay whole until
    // the new ones are (a failed write or a cancel leaves them as they were).
    platform::fs::FileReplacement dbfOut, dbtOut;
    uint32_t begun = dbfOut.begin(dbfPath);
    if (begun == 0 && withMemo) begun = dbtOut.begin(dbtPath);
    constexpr auto kMode = std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc;
    std::fstream dbf, dbt;
    if (begun == 0) dbf.open(dbfOut.part(), kMode);
    if (dbf && withMemo) dbt.open(dbtOut.part(), kMode);
    if (begun != 0 || !dbf || (withMemo && !dbt)) {
        relation.close();
        SetEngineError(kErrWrite, dbfName);
        return -1;
    }
    dbf.write(reinterpret_cast<const char*>(header.data()), headerLength);
    // Block 0 is the header of the DBT, so memos begin at block 1 and a block number of 0 stays
    // free to mean no memo.
    uint32_t nextBlock = 1;
    if (withMemo) {
        std::vector<uint8_t> block0(kDbtBlock, 0);
        // Reserves the header block now; the number of the next free block is known only after the
        // last memo and is written over its first four bytes then.
        dbt.write(reinterpret_cast<const char*>(block0.data()), kDbtBlock);
    }

    uint16_t status = 0;
    uint32_t count = 0;
    int16_t result = 0;
    const auto total = static_cast<uint32_t>(std::max<int32_t>(t.recordCount, 0));
    for (uint32_t n = EndRecNo(slot, true, status); status == 0; n = StepRecNo(slot, true, status)) {
        // Asked before the record is read. A cancel returns from here without reaching the commits
        // below, so neither new file takes its place.
        if (progressCancels(progress, count + 1, total)) {
            SetEngineError(kErrAborted);
            relation.close();
            return kErrAborted;
        }
        t.currentRecord = static_cast<int32_t>(n);
        if (ReadRecord(slot, n) != 0) {
            SetEngineError(kErrRead, relName);
            result = kErrRead;
            break;
        }
        std::string record = " ";
        for (const DbfField& d : fields) {
            record += fieldTextForDbase(t, slot, d, withMemo ? &dbt : nullptr, nextBlock,
                                        convertToAnsi);
        }
        dbf.write(record.data(), static_cast<std::streamsize>(record.size()));
        // Tests the memo stream as well, because fieldTextForDbase reports no failure of its own
        // when a memo cannot be written.
        if (!dbf || (withMemo && !dbt)) {
            SetEngineError(kErrWrite, dbfName);
            result = kErrWrite;
            break;
        }
        ++count;
    }
    if (progress != nullptr) progress(total, total);
    if (withMemo) {
        std::vector<uint8_t> next(4, 0);
        putU32(next, 0, nextBlock);
        dbt.seekp(0);
        dbt.write(reinterpret_cast<const char*>(next.data()), 4);
        dbt.close();
        // Tested after close, since the last buffered bytes may reach the disk only then. An error
        // found earlier is kept.
        if (result == 0 && dbt.fail()) {
            SetEngineError(kErrWrite, dbfName);
            result = kErrWrite;
        }
    }
    std::vector<uint8_t> countBytes(4, 0);
    putU32(countBytes, 0, count);
    // The count sits at offset 4 of the header and is the number of records actually written,
    // which after a failed read is smaller than the relation's own count.
    dbf.seekp(4);
    dbf.write(reinterpret_cast<const char*>(countBytes.data()), 4);
    dbf.seekp(0, std::ios::end);
    dbf.put(static_cast<char>(kEof));
    dbf.close();
    if (result == 0 && dbf.fail()) {
        SetEngineError(kErrWrite, dbfName);
        result = kErrWrite;
    }
    // What was written takes the earlier files' places (after a failed record read, the
    // records before it), unless a write failed.
    // Both are synced before either takes its place: a table must not meet the memos of
    // another export.
    if (result != kErrWrite) {
        // The descriptors of the new files are synced first, the memo file before the table, and
        // the commits follow in the same order. The table is therefore replaced only once its
        // memos are in place; any error skips the remaining steps.
        uint32_t error = withMemo ? platform::fs::syncFile(dbtOut.descriptor(), dbtPath) : 0;
        if (error == 0) error = platform::fs::syncFile(dbfOut.descriptor(), dbfPath);
        if (error == 0 && withMemo) error = dbtOut.commit();
        if (error == 0) error = dbfOut.commit();
        if (error != 0) {
            SetEngineError(kErrWrite, dbfName);
            result = kErrWrite;
        }
    }
    return result;
}

// ---- Reading ------------------------------------------------------------------------------

namespace {

struct DbfColumn {
    std::string name;
    char type = 'C';
    uint8_t length = 0;
    uint8_t decimals = 0;
    uint32_t offset = 0;  // in the record, after the flag byte
};

struct DbfTable {
    uint8_t version = 0;
    uint32_t recordCount = 0;
    uint32_t headerLength = 0;
    uint32_t recordLength = 0;
    std::vector<DbfColumn> columns;
};

// Reads and checks the header: false for a file that is not a whole DBF table.
bool readDbfHeader(std::ifstream& in, uint64_t fileSize, DbfTable& table) {
    // The smallest length that passes is 33: the 32-byte file block and the 0x0D end byte.
    uint8_t head[32];
    if (fileSize < 33 || !in.read(reinterpret_cast<char*>(head), 32)) return false;
    table.version = head[0];
    table.recordCount = getU32(head + 4);
    table.headerLength = getU16(head + 8);
    table.recordLength = getU16(head + 10);
    if (table.headerLength < 33 || table.headerLength > fileSize) return false;
    uint32_t offset = 0;
    for (uint32_t at = 32;; at += 32) {
        uint8_t d[32];
        if (at >= table.headerLength) return false;  // no 0x0D end within the header
        if (!in.read(reinterpret_cast<char*>(d), 1)) return false;
        // Only one byte is read first, because the end mark stands alone and need not be followed
        // by 31 more bytes. The rest of a descriptor is fetched once it is known to be one.
        if (d[0] == 0x0D) break;
        if (at + 32 > table.headerLength || !in.read(reinterpret_cast<char*>(d + 1), 31)) return false;
        DbfColumn c;
        for (int i = 0; i < 11 && d[i] != 0; ++i) c.name += static_cast<char>(d[i]);
        c.type = static_cast<char>(d[11]);
        c.length = d[16];
        c.decimals = d[17];
        c.offset = offset;
        // Refusing empty columns here lets dbfRecordToRelation look at the first character of a
        // column without a further test.
        if (c.length == 0) return false;
        offset += c.length;
        table.columns.push_back(std::move(c));
    }
    // The lengths of the columns plus the flag byte must give the record length exactly. This is
    // what keeps each column's offset and length within the record buffer later on.
    if (table.columns.empty() || offset + 1 != table.recordLength) return false;
    // Computed in 64 bits, since a large record count times the record length exceeds 32 bits.
    // Extra bytes after the last record, such as the end mark, are allowed.
    const uint64_t needed =
        table.headerLength + static_cast<uint64_t>(table.recordCount) * table.recordLength;
    return needed <= fileSize;
}

// The memo file beside a DBF table, found case-insensitively.
struct MemoSource {
    // Shared by the memo columns of all records; readMemo positions it anew for each memo.
    std::ifstream file;
    uint64_t size = 0;
    uint32_t blockSize = kDbtBlock;
    bool fox = false;
    bool withHeader = false;  // blocks begin with an 8-byte header
    bool open = false;
};

// Looks for a DBT first and then an FPT. Finding neither is no error: the memo source stays closed
// and readMemo then delivers empty memos. False means that a memo file is there but is no regular
// file, or that its FPT header is unusable.
bool openMemoSource(const std::string& dbfName, const DbfTable& table, MemoSource& memo) {
    for (const char* extension : {".DBT", ".FPT"}) {
        auto found = platform::fs::findCaseInsensitive(OemNameToPath(withExtension(dbfName, extension)));
        if (!found) continue;
        if (!platform::fs::isRegularFile(*found)) return false;
        memo.file.open(*found, std::ios::binary);
        if (!memo.file) continue;
        memo.file.seekg(0, std::ios::end);
        memo.size = static_cast<uint64_t>(memo.file.tellg());
        memo.file.seekg(0);
        memo.fox = extension[1] == 'F';
        if (memo.fox) {
            uint8_t head[8];
            if (!memo.file.read(reinterpret_cast<char*>(head), 8)) return false;
            // The block size is in bytes 6 and 7, high byte first: 00 40 means 64. A size of 0 is
            // refused, as each block number would then lead to the start of the file.
            memo.blockSize = (head[6] << 8) | head[7];
            if (memo.blockSize == 0) return false;
        }
        // Version 11, with the memo bit masked off, is dBase IV, whose memo blocks carry a header
        // as FPT blocks do. In other DBT files the text begins at once and runs to an end mark.
        memo.withHeader = memo.fox || (table.version & 0x7F) == 11;
        memo.open = true;
        return true;
    }
    return true;
}

// Splits memo bytes into lines: CR a hard end, LF skipped, lines longer than 78 characters
// wrapped before their last blank (a soft end, which keeps the blank) or, without a blank,
// taken whole as a continued line.
void memoBytesToLines(const std::string& bytes, bool toOem, LineList& lines) {
    std::string line;
    auto wrap = [&] {
        while (line.size() > kMemoLineMax) {
            // The search includes position 78, so a blank right after 78 characters still gives a
            // full line. A blank at position 0 is treated like none, because cutting there would
            // add an empty line.
            const std::size_t blank = line.rfind(' ', kMemoLineMax);
            if (blank == std::string::npos || blank == 0) {
                lines.add(line.substr(0, kMemoLineMax), kLineEndNone);
                line.erase(0, kMemoLineMax);
            } else {
                lines.add(line.substr(0, blank), kLineEndSoft);
                // Removes the blank together with the line before it; the soft end stands for it,
                // and writeDbtMemo puts a blank back on export.
                line.erase(0, blank + 1);
            }
        }
    };
    for (char c : bytes) {
        if (c == '\n') continue;
        if (c == '\r') {
            wrap();
            lines.add(line, kLineEndHard);
            line.clear();
            continue;
        }
        line += toOem ? static_cast<char>(AnsiToOemChar(static_cast<uint8_t>(c))) : c;
        wrap();
    }
    // Text after the last CR becomes a line without an end. Bytes that stop with a CR add no
    // further empty line.
    if (!line.empty()) lines.add(line, kLineEndNone);
}

// The memo starting at block b: false when the block lies outside the file or its header
// is broken.
bool readMemo(MemoSource& memo, uint32_t block, bool toOem, LineList& lines) {
    // Both cases leave the lines empty and count as success, so a record without a memo, or a
    // table without its memo file, can still be imported.
    if (block == 0 || !memo.open) return true;
    const uint64_t start = static_cast<uint64_t>(block) * memo.blockSize;
    if (start >= memo.size) return false;
    // A failed read for an earlier memo would otherwise leave the stream refusing to seek.
    memo.file.clear();
    memo.file.seekg(static_cast<std::streamoff>(start));
    // Upper limit for the text: at first the rest of the file, then, for blocks with a header, the
    // length given there. The length is checked against the bytes left, so a damaged one cannot
    // lead past the end of the file.
    uint64_t limit = memo.size - start;
    if (memo.withHeader) {
        uint8_t head[8];
        if (limit < 8 || !memo.file.read(reinterpret_cast<char*>(head), 8)) return false;
        limit -= 8;
        uint64_t length = memo.fox ? getU32Big(head + 4) : getU32(head + 4);
        // A dBase IV length counts the block header too.
        if (!memo.fox) length = length >= 8 ? length - 8 : 0;
        if (length > limit) return false;
        limit = length;
    }
    std::string bytes;
    std::vector<char> chunk(4096);
    while (limit > 0) {
        const auto n = static_cast<std::streamsize>(std::min<uint64_t>(limit, chunk.size()));
        if (!memo.file.read(chunk.data(), n)) return false;
        // A zero byte or 0x1A ends the text even before the limit. For a DBT without block headers
        // this is the normal end, as its limit is the rest of the file.
        const auto end = std::find_if(chunk.begin(), chunk.begin() + n,
                                      [](char c) { return c == 0 || c == static_cast<char>(kEof); });
        bytes.append(chunk.begin(), end);
        if (end != chunk.begin() + n) break;
        limit -= static_cast<uint64_t>(n);
    }
    memoBytesToLines(bytes, toOem, lines);
    return true;
}

void describeField(const DbfColumn& c, FieldDesc& f) {
    std::string name;
    for (char ch : c.name) name += ch == 0 ? ' ' : ch;
    // A colon and a blank follow the column name; dbaseFieldName stops at the colon, so an export
    // gets the bare name back.
    f.setName((name + ": ").substr(0, 40));
    switch (c.type) {
        case 'C':
            if (c.length == 1) {
                f.type = kFieldC, f.sizeMinus1 = 0, f.width = 1;
            } else {
                // For a text, sizeMinus1 is the full column length, and dbaseFieldOf takes the
                // length from the same value on export. The width is the visible part only, at
                // most 64; the layout in ConvertFromDbase reserves additional lines for longer
                // texts.
                f.type = kFieldS, f.sizeMinus1 = c.length;
                f.width = c.length >= 65 ? 64 : c.length;
            }
            break;
        case 'D': f.type = kFieldD, f.sizeMinus1 = 3, f.width = 10; break;
        case 'L': f.type = kFieldJ, f.sizeMinus1 = 0, f.width = 4; break;
        // Memo references are 32 bits wide, so a large memo file never overflows them.
        case 'M': f.type = kFieldM, f.sizeMinus1 = 3, f.width = 4; break;
        case 'N':
        case 'F':
            // Whole numbers of up to four places, -999 to 9999, fit 16 bits; the byte
            // type would lose the sign of -9 in a field of one or two places.
            if (c.decimals == 0 && c.length <= 4) {
                f.type = kFieldI, f.sizeMinus1 = 1, f.width = c.length;
            } else {
                f.type = kFieldF, f.sizeMinus1 = 5;
                // Places and decimals share one byte, four bits each, hence the limit of 15 for
                // both. A column of length 10 with 2 decimals gives 10 * 16 + 2 = 162;
                // dbaseFieldOf splits it the same way.
                f.width = static_cast<uint8_t>((std::min<int>(c.length, 15) << 4) |
                                               std::min<int>(c.decimals, 15));
            }
            break;
        default: f.type = kFieldC, f.sizeMinus1 = 0, f.width = 1; break;
    }
}

// Values of the DBF that no field can take and that are stored empty (a date) or as 0 (a
// number), counted for the report at the end.
struct LostValues {
    uint32_t dates = 0;
    uint32_t numbers = 0;
};

// False when the DBF record cannot be read; `memoWriteFailed` tells that it was the
// relation's memo file that could not take its memo instead (the engine error names it).
bool dbfRecordToRelation(const DbfTable& table, const std::vector<uint8_t>& raw, uint8_t slot,
                         MemoSource& memo, bool toOem, LostValues& lost, bool& memoWriteFailed) {
    TableDesc& t = *TableOf(slot);
    // Clearing first is what makes skipped values empty: a blank date leaves its case without
    // storing anything, and the previous record's date would show through otherwise.
    ClearRecordBuffer(slot);
    // Field n belongs to column n because ConvertFromDbase creates one field per column in the
    // same order.
    for (uint16_t n = 1; n <= table.columns.size(); ++n) {
        const DbfColumn& c = table.columns[n - 1];
        // The 1 steps over the flag byte, which the column offsets do not include.
        std::string text(reinterpret_cast<const char*>(raw.data()) + 1 + c.offset, c.length);
        const FieldDesc& f = t.fields[n - 1];
        uint8_t* record = t.recordBuffer;
        switch (f.fieldType()) {
            case kFieldC: {
                const uint8_t b = static_cast<uint8_t>(text[0]);
                PutFieldBytes(n, record, t.fields.data(), &b);
                break;
            }
            case kFieldS:
                TrimRight(text);
                if (toOem) text = AnsiToOemText(text);
                std::replace(text.begin(), text.end(), '\0', ' ');
                StrToField(t, n, record, t.fields.data(), text);
                break;
            case kFieldJ: {
                const uint8_t b = (text[0] == 'N' || text[0] == 'n' || text[0] == 'F' || text[0] == 'f') ? 0 : 1;
                PutFieldBytes(n, record, t.fields.data(), &b);
                break;
            }
            case kFieldD: {
                TrimStr(text);
                if (text.empty()) break;
                // The reverse of the export: eight characters of year, month and day are regrouped
                // as day.month.year for StrToField. Any other length gives an empty text and is
                // counted as lost.
                std::string date = text.size() == 8 ? text.substr(6, 2) + "." + text.substr(4, 2) +
                                                          "." + text.substr(0, 4)
                                                    : std::string();
                // A date that is no date stays empty.
                if (date.empty() || StrToField(t, n, record, t.fields.data(), date) != 0)
                    ++lost.dates;
                break;
            }
            case kFieldM: {
                text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
                uint32_t block = 0;
                for (char ch : text) {
                    // Blanks were removed before, so a column of blanks gives block 0, no memo.
                    // Any other character that is no digit makes the import give up with a file
                    // structure error.
                    if (ch < '0' || ch > '9') return false;
                    block = block * 10 + static_cast<uint32_t>(ch - '0');
                }
                LineList lines;
                if (!readMemo(memo, block, toOem, lines)) return false;
                if (!lines.empty()) {
                    uint32_t ref = 0;
                    if (WriteMemo(slot, n, ref, lines) != 0) {
                        // Tells the caller to keep the engine error already set instead of blaming
                        // the DBF file.
                        memoWriteFailed = true;
                        return false;
                    }
                }
                break;
            }
            default: {
                text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
                // A blank number is taken as 0 and not counted as lost. Asterisks, as numberText
                // writes them for numbers that are too wide, are left for StrToField to judge.
                if (text.empty()) text = "0";
                // A number that cannot be read or held stays 0.
                if (StrToField(t, n, record, t.fields.data(), text) != 0) ++lost.numbers;
                break;
            }
        }
    }
    return true;
}

}  // namespace

// Checks the DBF and its memo file first, then creates a relation with one field per column,
// appends the records and closes it. It returns 0 on success, the engine's number for a cancel and
// -1 for other failures. After a failure the partly filled relation is deleted, so a result of 0
// is the only one that leaves a table behind.
int16_t ConvertFromDbase(const std::string& dbaseFile, const std::string& relationFile,
                         ProgressProcType progress, bool convertToOem) {
    const std::string dbfName = withExtension(dbaseFile, ".DBF");
    const std::string relName = withExtension(relationFile, ".DAT");
    // An existing relation is never overwritten. This test is also what permits dropRelation to
    // delete files of this name later, since they can then only come from this import.
    if (FileExistsOem(relName)) {
        SetEngineError(kErrFileExists, relName);
        return -1;
    }
    auto dbfPath = platform::fs::findCaseInsensitive(OemNameToPath(dbfName));
    std::ifstream in;
    if (dbfPath && platform::fs::isRegularFile(*dbfPath)) in.open(*dbfPath, std::ios::binary);
    if (!in) {
        SetEngineError(kErrCannotOpen, dbfName);
        return -1;
    }
    in.seekg(0, std::ios::end);
    const auto fileSize = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    DbfTable table;
    MemoSource memo;
    if (!readDbfHeader(in, fileSize, table) || !openMemoSource(dbfName, table, memo)) {
        SetEngineError(kErrBadFileStructure, dbfName);
        return -1;
    }

    TableDesc d;
    d.fields.resize(table.columns.size());
    int line = 0, page = 0;
    for (std::size_t k = 0; k < table.columns.size(); ++k) {
        FieldDesc& f = d.fields[k];
        describeField(table.columns[k], f);
        if (++line > 17) line = 1, ++page;
        f.column = 1;
        f.rowPage = static_cast<uint8_t>((line & 0x1F) | ((page & 3) << 6) | ((page & 4) << 3));
        if (table.columns[k].type == 'C' && table.columns[k].length >= 65) {
            // Reserves the additional lines of a long text: 200 characters take 200 / 64 = 3 more
            // lines after the first. The loop after it carries the overflow to following pages.
            line += table.columns[k].length / 64;
            while (line > 17) line -= 17, ++page;
        }
    }
    int16_t error = 0;
    // The relation was not there before the import: what a failing import made of it goes,
    // a table file too short to tell its other files among it.
    auto dropRelation = [&] {
        DeleteTableFiles(relName, "", 0, error, 0, 0);
        std::error_code ec;
        if (FileExistsOem(relName)) std::filesystem::remove(OemNameToPath(relName), ec);
    };
    if (CreateRelationFiles(d, relName, false, 0, 0, "") != 0) {
        dropRelation();
        SetEngineError(kErrWrite, relName);
        return -1;
    }
    // A table slot is needed from here on. The files already exist at this point, so this exit has
    // to remove them again, like the one after a failed OpenTable.
    if (OpenTableCount >= kMaxTables) {
        dropRelation();
        SetEngineError(kErrTooManyFiles, relName);
        return -1;
    }
    const auto slot = static_cast<uint8_t>(OpenTableCount + 1);
    if (OpenTable(slot, kRightsAll, relName, "", 0, 1) != 0) {
        dropRelation();
        SetEngineError(kErrWrite, relName);
        return -1;
    }
    OpenTableCount = slot;
    BitInclude(OpenRelationMask, slot);
    UpperCaseOem(TableOf(slot)->fileName);

    int16_t result = 0;
    LostValues lost;
    std::vector<uint8_t> raw(table.recordLength);
    for (uint32_t k = 1; k <= table.recordCount; ++k) {
        if (progressCancels(progress, k, table.recordCount)) {
            SetEngineError(kErrAborted);
            result = kErrAborted;
            break;
        }
        // Each record is located from its number rather than by reading on, in 64 bits for large
        // files. With a header of 129 bytes and records of 50, record 3 starts at 129 + 2 * 50 =
        // 229.
        in.seekg(static_cast<std::streamoff>(table.headerLength + static_cast<uint64_t>(k - 1) * table.recordLength));
        if (!in.read(reinterpret_cast<char*>(raw.data()), table.recordLength)) {
            SetEngineError(kErrRead, dbfName);
            result = -1;
            break;
        }
        bool memoWriteFailed = false;
        if (!dbfRecordToRelation(table, raw, slot, memo, convertToOem, lost, memoWriteFailed)) {
            if (!memoWriteFailed) SetEngineError(kErrBadFileStructure, dbfName);
            result = -1;
            break;
        }
        if (AppendRecord(slot, true, -1) != 0) {
            SetEngineError(kErrWrite, relName);
            result = -1;
            break;
        }
    }
    if (result == 0 && progress != nullptr) progress(table.recordCount, table.recordCount);
    if (result == 0) FlushTable(slot, true);
    // Comes before dropRelation, so the files are no longer open in the slot when they are
    // deleted.
    CloseRelationsFrom(slot);
    if (result != 0) dropRelation();
    if (result == 0 && (lost.dates != 0 || lost.numbers != 0)) {
        // The import went through; what it could not take is named in the last error.
        std::string directory, base, extension;
        SplitFileName(dbfName, directory, base, extension);
        std::string what;
        if (lost.dates != 0)
            what = std::to_string(lost.dates) + (lost.dates == 1 ? " Datumswert" : " Datumswerte");
        if (lost.numbers != 0) {
            what += (what.empty() ? "" : ", ") + std::to_string(lost.numbers) +
                    (lost.numbers == 1 ? " Zahl" : " Zahlen");
        }
        // The result stays 0, so a host learns of emptied values only by reading the last error
        // after a successful import. Two dates and one number give "2 Datumswerte, 1 Zahl geleert"
        // with the DBF name in brackets.
        SetEngineError(kErrImport, what + " geleert (" + base + extension + ")");
    }
    return result;
}

}  // namespace vortelle

// ---- Exports ---------------------------------------------------------------------------------

namespace {

// Adapts ConvertToDbase to the signature of the formula hook. The result becomes unsigned on the
// way, so -1 reaches the caller as 65535.
uint16_t dbaseExport(const std::string& tableName, const std::string& dbaseName,
                     vortelle::ProgressProcType progress, uint8_t convertToAnsi, uint8_t fieldCount) {
    return static_cast<uint16_t>(
        vortelle::ConvertToDbase(tableName, dbaseName, progress, convertToAnsi != 0, fieldCount));
}

}  // namespace

namespace vortelle {

// Until this has run on the hook set, formulas using that set do not reach the export above.
void InitDbaseConversion(FormulaHookSet& hooks) {
    hooks.DbaseExportProc = dbaseExport;
}

}  // namespace vortelle

RYN_EXPORT int16_t RynConvertToDBase(const char* relationFile, const char* dbaseFile,
                                     RynProgressProc progress) {
    return vortelle::Guarded<int16_t>(-1, [&] {
        const vortelle::HostProgress host(progress);
        // The export for hosts leaves texts in the OEM code page and, with a field count of 0,
        // takes all fields; the formula hook lets its caller choose both.
        return vortelle::ConvertToDbase(vortelle::TextIn(relationFile), vortelle::TextIn(dbaseFile),
                                        host.proc(), false, 0);
    });
}

RYN_EXPORT int16_t RynConvertFromDBase(const char* dbaseFile, const char* relationFile,
                                       RynProgressProc progress) {
    return vortelle::Guarded<int16_t>(-1, [&] {
        const vortelle::HostProgress host(progress);
        // Texts are taken over byte for byte, without conversion from ANSI, which matches what
        // RynConvertToDBase writes.
        return vortelle::ConvertFromDbase(vortelle::TextIn(dbaseFile), vortelle::TextIn(relationFile),
                                          host.proc(), false);
    });
}
