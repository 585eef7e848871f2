// Building a full-text index: the words of chosen text and memo fields of a source
// relation go into a word relation (one record per word, its auto number the word
// number) and an occurrence relation (a link table of source ID and word number, whose
// second index is rebuilt as a link index that carries the source record number and the
// weight).  Queries walk that index from a word to the records that hold it.

#include "engine/interface/full_text_index.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "engine/formula/bitarray.h"
#include "engine/formula/formeln.h"
#include "engine/formula/memo_functions.h"
#include "engine/formula/relation_ops.h"
#include "engine/interface/full_text_words.h"
#include "engine/interface/table_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/key_batches.h"
#include "engine/storage/line_list.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/tables.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

namespace {

constexpr std::size_t kMaxStopWords = 1001;
constexpr std::size_t kFileLineMax = 128;

struct Collated {
    bool operator()(const std::string& a, const std::string& b) const {
        return CollateCompare(a, b) < 0;
    }
};

struct Occurrence {
    uint32_t record = 0;
    uint32_t id = 0;
    uint16_t weight = 0;
};

struct Word {
    uint32_t number = 0;
    uint32_t count = 0;
    uint32_t lastRecord = 0;  // the record of the newest occurrence
    bool stored = false;      // the word relation holds its record
    bool overLimit = false;
    std::vector<Occurrence> occurrences;
};

// Occurrences kept in memory count 16 bytes each against the budget.
constexpr std::size_t kOccurrenceBytes = 16;
constexpr std::size_t kDefaultBudget = 1000000;

// An item of a field list: a field of the source relation (one entry), or a link path
// from it whose last entry names the relation and field to read.
using FieldItem = std::vector<LinkPathEntry>;

// The items of a compiled field list: field operands of the source relation and link
// paths, separated by ","; anything else ends the list.
std::vector<FieldItem> fieldsOf(uint8_t source, const std::string& tokens) {
    std::vector<FieldItem> items;
    std::size_t p = 1;
    while (p + 2 <= tokens.size()) {
        if (TokenAt(tokens, p) == source) {
            items.push_back({LinkPathEntry{source, TokenWordAt(tokens, p + 1)}});
            p += 3;
        } else if (TokenAt(tokens, p) == kTokLinkPath) {
            const std::size_t hops = TokenAt(tokens, p + 1);
            if (hops == 0 || hops >= kMaxLinkPath || p + 1 + 3 * (hops + 1) > tokens.size()) break;
            FieldItem path;
            for (std::size_t k = 0; k <= hops; ++k) {
                const std::size_t at = p + 2 + 3 * k;
                path.push_back({TokenAt(tokens, at), TokenWordAt(tokens, at + 1)});
            }
            items.push_back(std::move(path));
            p += 2 + 3 * (hops + 1);
        } else {
            break;
        }
        if (TokenAt(tokens, p) != kTokAnd) break;
        ++p;
    }
    return items;
}

// The next auto number as the word relation's header holds it now (other stations draw
// numbers under the auto-number lock); the descriptor's copy when it cannot be read.
uint32_t storedNextNumber(uint8_t wordRltn) {
    const TableDesc& t = *TableOf(wordRltn);
    uint32_t next = t.nextAutoNumber;
    ReadNextAutoNumber(t, next);
    return next;
}

class FullTextBuilder {
public:
    FullTextBuilder(uint16_t options, std::string extra, std::string stopFile, uint32_t limit)
        : options_(options), extra_(std::move(extra)), limit_(limit) {
        loadStopWords(stopFile);
    }

    // The words of the given fields of the source relation's record buffer (for a link
    // path: of the record it reaches); each new one goes to the handler.
    void scanFields(const std::vector<FieldItem>& items,
                    const std::function<void(const std::string&)>& handler) {
        WordScanner scanner((options_ & kFullTextHtml) != 0, extra_, [&](const std::string& w) {
            if (!isStopWord(w)) handler(w);
        });
        for (const FieldItem& item : items) {
            if (item.size() == 1) {
                scanField(scanner, item[0].slot, item[0].field);
                continue;
            }
            std::copy(item.begin(), item.end(), LinkPath.begin());
            uint8_t table = 0;
            uint16_t field = 0, status = 0;
            FollowLinkPath(static_cast<uint16_t>(item.size() - 1), table, field, status);
            if (table == 0) continue;
            if (status == 0) scanField(scanner, table, field);
            RestoreTablePosition(table);
        }
    }

    // Adds an occurrence of a word in the current source record.
    void add(const std::string& word, uint32_t record, uint32_t id, uint16_t weight) {
        auto it = words_.find(word);
        if (it == words_.end()) {
            if ((options_ & kFullTextNoNewWords) != 0) return;
            Word fresh;
            fresh.number = nextNumber_++;
            it = words_.emplace(word, std::move(fresh)).first;
        }
        Word& w = it->second;
        if (w.overLimit || w.lastRecord == record) return;
        w.lastRecord = record;
        ++w.count;
        if (limit_ != 0 && w.count > limit_) {
            w.overLimit = true;
            held_ -= w.occurrences.size();
            w.occurrences.clear();
            w.occurrences.shrink_to_fit();
            return;
        }
        w.occurrences.push_back({record, id, weight});
        ++held_;
    }

    // Occurrences held in memory, and the next word number.
    std::size_t held() const { return held_; }
    void released() { held_ = 0; }
    uint32_t nextNumber() const { return nextNumber_; }

    // The words the word relation holds already, with their numbers: from the keys of its
    // index 1 when it is a full-text word relation, else from its records.
    void loadWords(uint8_t wordRltn) {
        TableDesc& t = *TableOf(wordRltn);
        const auto add = [&](const std::string& text, uint32_t number) {
            Word w;
            w.number = number;
            w.stored = true;
            nextNumber_ = std::max(nextNumber_, w.number + 1);
            words_.emplace(text, std::move(w));
        };
        if (IsFullTextRelation(wordRltn)) {
            ForEachIndexedWord(wordRltn, "", add);
        } else {
            const uint32_t count = RelationRecordCount(wordRltn);
            for (uint32_t r = 1; r <= count; ++r) {
                if (ReadRecord(wordRltn, r) != 0) continue;
                ValueBuffer value{};
                GetFieldValue(1, t.recordBuffer, t.fields.data(), value);
                add(ValueText(value), AutoNumberOf(wordRltn));
            }
        }
        nextNumber_ = std::max(nextNumber_, storedNextNumber(wordRltn));
    }

    std::map<std::string, Word, Collated>& words() { return words_; }

private:
    // An S field's text (or, for a text beginning with "#", the lines of the file it
    // names), a memo field line by line; other fields give nothing.
    void scanField(WordScanner& scanner, uint8_t slot, uint16_t f) {
        const TableDesc* t = TableOf(slot);
        if (t == nullptr || t->recordBuffer == nullptr || f < 1 || f > t->fields.size() ||
            !t->fields[f - 1].takesBytes())
            return;
        const uint8_t* record = t->recordBuffer;
        const uint8_t type = t->fields[f - 1].fieldType();
        if (type == kFieldS) {
            ValueBuffer value{};
            GetFieldValue(f, record, t->fields.data(), value);
            const std::string text = ValueText(value);
            if (!text.empty() && text[0] == '#') {
                LineList lines;
                LoadLineListWrapped(text.substr(1), lines, false, kFileLineMax);
                for (const TextLine& line : lines.lines) scanner.scanLine(line.text);
            } else {
                scanner.scanLine(text);
            }
        } else if (type == kFieldM) {
            const uint32_t ref = FieldWordOf(f, record, t->fields.data());
            LineList lines;
            if (ref != 0 && ReadMemo(slot, ref, lines) == 0) {
                for (const TextLine& line : lines.lines) scanner.scanLine(line.text);
            }
        }
    }

    void loadStopWords(const std::string& file) {
        if (file.empty()) return;
        LineList lines;
        if (LoadLineListWrapped(file, lines, true, 255) != 0) return;
        for (const TextLine& line : lines.lines) {
            if (stopWords_.size() >= kMaxStopWords) break;
            if (!line.text.empty()) stopWords_.insert(line.text);
        }
    }
    bool isStopWord(const std::string& w) const { return stopWords_.contains(w); }

    uint16_t options_;
    std::string extra_;
    uint32_t limit_;
    std::set<std::string, Collated> stopWords_;
    std::map<std::string, Word, Collated> words_;
    uint32_t nextNumber_ = 1;
    std::size_t held_ = 0;
};

// A word record in record: the word, its count when field 2 is an I field, and the word
// number when it is not 0.
void fillWordRecord(TableDesc& t, uint8_t* record, const std::string& text, uint32_t count,
                    uint32_t number) {
    std::memset(record, 0, t.recordSize);
    ValueBuffer value{};
    SetValueText(value, text);
    StoreFieldValue(1, record, t.fields.data(), value);
    if (t.fields.size() >= 2 && t.fields[1].fieldType() == kFieldI) {
        SetValueReal(value, std::min<uint32_t>(count, 32767));
        StoreFieldValue(2, record, t.fields.data(), value);
    }
    if (number != 0 && t.autoNumberField != 0)
        SetFieldWord(t.autoNumberField, record, t.fields.data(), number);
}

// Appends a word record with the next auto number: the word number, 0 when it could not
// be written.
uint32_t appendWord(uint8_t wordRltn, const std::string& text, uint32_t count) {
    TableDesc& t = *TableOf(wordRltn);
    ClearRecordBuffer(wordRltn);
    fillWordRecord(t, t.recordBuffer, text, count, 0);
    if (AssignAutoNumber(wordRltn) != 0) return 0;
    const uint32_t number = AutoNumberOf(wordRltn);
    return AppendRecord(wordRltn, false, -1) == 0 ? number : 0;
}

// The word numbering continues from next.  The caller holds the auto-number lock.
bool storeNextNumber(uint8_t wordRltn, uint32_t next) {
    TableDesc& t = *TableOf(wordRltn);
    if (t.autoNumberField == 0 || t.tableFile == nullptr || t.headerSize < 4) return true;
    return WriteNextAutoNumber(t, next);
}

// The wait window's text: the build, the file, an index label, the phase, a count.
std::string waitText(const std::string& file, std::string_view label, std::string_view phase,
                     int64_t count = -1) {
    std::string text = "Volltext-Indizierung\r\n\n" + file;
    if (!label.empty()) text += " " + std::string(label);
    if (!phase.empty()) text += " " + std::string(phase);
    text += ".";
    if (count >= 0) text += " (" + std::to_string(count) + ")";
    return text;
}

// The index must be loadable before the build writes into it; else "Indexfehler" with
// the index file's name goes to the host and the build ends.
bool indexUsable(uint8_t rltn, uint8_t i) {
    const TableDesc* t = TableOf(rltn);
    if (i > t->indexCount || !t->indexes[i] || IndexReady(rltn, i, false)) return true;
    std::string path;
    uint8_t mode = 0;
    IndexFilePath(rltn, i, path, mode);
    if (RunnerHooks.MessageProc != nullptr) RunnerHooks.MessageProc("Indexfehler " + path, "", 0);
    return false;
}

// The index labels of the wait window.
std::string_view indexLabel(const TableDesc& t, uint8_t i) {
    if (t.autoNumberField != 0) return i == 0 ? "INR" : i == 1 ? "ID" : "";
    return i == 1 ? "IN1" : i == 2 ? "IN2" : "";
}

// Occurrences (source ID, word number) go into the occurrence relation in one batch: a
// record and an IN1 key each (unless keys only), and always the link index's key, which
// carries the source record number and the weight the records do not hold.
class OccurrenceBatch {
public:
    OccurrenceBatch(uint8_t occurrences, bool keysOnly)
        : slot_(occurrences),
          t_(*TableOf(occurrences)),
          batch_(occurrences, keysOnly),
          record_(t_.recordSize) {}

    void add(uint32_t id, uint32_t word, uint32_t sourceRecord, uint16_t weight) {
        std::fill(record_.begin(), record_.end(), 0);
        SetFieldWord(1, record_.data(), t_.fields.data(), id);
        SetFieldWord(2, record_.data(), t_.fields.data(), word);
        const uint32_t n = batch_.nextRecord();
        if (!batch_.keysOnly()) firstKeys_.emplace_back(id, n);
        if (t_.indexCount >= 2 && t_.indexes[2] && IndexReady(slot_, 2, false)) {
            linkKey(n, sourceRecord, weight);
            batch_.addKey(2, key_.data());
        }
        if (batch_.keysOnly()) {
            batch_.addKeysOnlyRecord();
        } else {
            batch_.addRecord(record_.data());
        }
    }
    uint16_t commit() {
        // The IN1 keys go in sorted by source ID (then record), as the index orders them.
        std::sort(firstKeys_.begin(), firstKeys_.end());
        for (const auto& [id, n] : firstKeys_) {
            std::fill(record_.begin(), record_.end(), 0);
            SetFieldWord(1, record_.data(), t_.fields.data(), id);
            BuildKey(slot_, 1, record_.data(), key_, n, nullptr);
            batch_.addKey(1, key_.data());
        }
        firstKeys_.clear();
        return batch_.commit([&](uint8_t i, std::size_t keys) {
            ShowWaitWindow(
                waitText(t_.fileName, indexLabel(t_, i), "aufbauen", static_cast<int64_t>(keys)));
        });
    }

private:
    // The key of index 2: the record number, then per part the word number (a field
    // part), the source record number (the link part) or the weight (the third part).
    void linkKey(uint32_t n, uint32_t sourceRecord, uint16_t weight) {
        key_.fill(0);
        PutLe32(key_.data(), n);
        const uint8_t* definition = IndexKeyDef(*t_.indexes[2]);
        std::size_t offset = 4;
        for (int k = 0; k < kMaxKeyParts; ++k) {
            const KeyPart part = KeyPartAt(definition, k);
            if (part.field == 0 || offset + part.length > key_.size()) break;
            uint8_t bytes[260] = {};
            if (part.type == kLinkPartType) {
                PutLe32(bytes, sourceRecord);
            } else if (part.field == kFormulaKeyField) {
                bytes[0] = static_cast<uint8_t>(weight);
                bytes[1] = static_cast<uint8_t>(weight >> 8);
            } else if ((part.field & 0x3FFF) <= t_.fields.size()) {
                GetFieldBytes(part.field & 0x3FFF, record_.data(), t_.fields.data(), bytes);
            }
            std::memcpy(key_.data() + offset, bytes, part.length);
            offset += part.length;
        }
    }

    uint8_t slot_;
    TableDesc& t_;
    BulkAppend batch_;
    std::vector<uint8_t> record_;
    KeyBuffer key_{};
    std::vector<std::pair<uint32_t, uint32_t>> firstKeys_;  // (source ID, record)
};

// The weight field: the n-th data field when that is an I field, else none (0).
uint16_t weightFieldOf(const TableDesc& t, int32_t n) {
    return n >= 1 && static_cast<std::size_t>(n) <= t.fields.size() &&
                   t.fields[n - 1].fieldType() == kFieldI
               ? static_cast<uint16_t>(n)
               : uint16_t{0};
}

// The weight of the record buffer's record.
uint16_t weightIn(const TableDesc& t, uint16_t field) {
    return field == 0 ? uint16_t{0}
                      : static_cast<uint16_t>(FieldWordOf(field, t.recordBuffer, t.fields.data()));
}

// The word and occurrence relations for writing, the source for reading: false, with the
// locking error set and no lock kept, when a lock call failed.
bool lockForIndexing(uint8_t wordRltn, uint8_t occurrences, uint8_t source) {
    if (!LockForChange(wordRltn)) return false;
    if (!LockForChange(occurrences)) {
        NetUnlockExclusive(wordRltn);
        return false;
    }
    if (!LockForReading(source)) {
        NetUnlockExclusive(occurrences);
        NetUnlockExclusive(wordRltn);
        return false;
    }
    return true;
}

void report(ProgressProcType progress, uint32_t done, uint32_t total) {
    if (progress != nullptr) progress(done, total);
}

}  // namespace

int32_t BuildFullTextIndex(uint8_t source, const std::string& fieldTokens, uint8_t occurrences,
                           ProgressProcType progress, const std::string& exclusionTokens,
                           int32_t budget, int32_t options, int32_t /*passed*/,
                           const std::string& stopFile, int32_t limit, int32_t weightField,
                           const std::string& extra, uint8_t wordRltn) {
    TableDesc* s = TableOf(source);
    TableDesc* o = TableOf(occurrences);
    TableDesc* w = TableOf(wordRltn);
    if (s == nullptr || o == nullptr || w == nullptr || o->fields.size() < 2 || w->fields.empty() ||
        w->fields[0].fieldType() != kFieldS) {
        SetEngineError(kErrIllegalOperation);
        return -1;
    }
    const auto opts = static_cast<uint16_t>(options);
    const bool wordsOnly = (opts & kFullTextWordsOnly) != 0;
    const bool keysOnly = (opts & kFullTextKeysOnly) != 0;
    const std::size_t heldMax =
        (budget > 0 ? static_cast<std::size_t>(budget) : kDefaultBudget) / kOccurrenceBytes;
    FullTextBuilder builder(opts, extra, stopFile, static_cast<uint32_t>(std::max(limit, 0)));
    const std::vector<FieldItem> fields = fieldsOf(source, fieldTokens);
    const std::vector<FieldItem> exclusions = fieldsOf(source, exclusionTokens);
    const uint16_t weight = weightFieldOf(*s, weightField);

    if (!lockForIndexing(wordRltn, occurrences, source)) return -static_cast<int32_t>(kErrLocking);
    // Word numbers are auto numbers of the word relation: from the first drawn to the next
    // one stored, no other station draws one.  Without the lock no word is numbered.
    if (!NetTakeNamedLock(wordRltn, kNamedLockAutoNumber)) {
        NetUnlockShared(source);
        NetUnlockExclusive(occurrences);
        NetUnlockExclusive(wordRltn);
        return -static_cast<int32_t>(kErrLocking);
    }
    SaveTablePosition(source);
    if ((opts & kFullTextContinue) != 0) {
        ShowWaitWindow(waitText(w->fileName, "", "Bestehenden Index lesen"));
        builder.loadWords(wordRltn);
    }

    int32_t result = 0;
    uint16_t error = 0;
    // Every index the build writes into must load before anything is changed.
    for (uint8_t i = 0; error == 0 && i <= 2; ++i) {
        if (!indexUsable(wordRltn, i) || (i > 0 && !indexUsable(occurrences, i)))
            error = kErrIndexLoad;
    }
    // The occurrences collected so far go to the occurrence relation in one batch, in
    // word-number order with records ascending within a word; their lists are freed.
    std::vector<Word*> byNumber;
    const auto writeOccurrences = [&] {
        ShowWaitWindow(waitText(o->fileName, "", "schreiben", result));
        byNumber.clear();
        for (auto& [text, word] : builder.words()) {
            if (!word.occurrences.empty()) byNumber.push_back(&word);
        }
        std::sort(byNumber.begin(), byNumber.end(),
                  [](const Word* a, const Word* b) { return a->number < b->number; });
        OccurrenceBatch batch(occurrences, keysOnly);
        for (Word* word : byNumber) {
            for (const Occurrence& occurrence : word->occurrences) {
                batch.add(occurrence.id, word->number, occurrence.record, occurrence.weight);
                ++result;
            }
            word->occurrences.clear();
        }
        builder.released();
        if (const uint16_t e = batch.commit(); e != 0 && error == 0) error = e;
    };
    const uint32_t total = wordsOnly ? 0 : RelationRecordCount(source);
    if (error == 0 && !wordsOnly) {
        // The occurrences start afresh; their second index becomes the link index that
        // queries walk.
        ShowWaitWindow(waitText(s->fileName, "", "Records lesen"));
        error = EmptyRelation(occurrences);
        if (error == 0) {
            ShowWaitWindow(waitText(o->fileName, "IN2", "erzeugen"));
            error = RelIndexFunction(occurrences, 2, weight);
        }
        const uint32_t step = std::max<uint32_t>(total / 100, 1);
        report(progress, 0, 1);
        for (uint32_t r = 1; error == 0 && r <= total; ++r) {
            if (r % step == 0) report(progress, r, total);
            if (r % 100 == 0) ShowWaitWindow(waitText(s->fileName, "", "Records lesen", r));
            if (ReadRecord(source, r) != 0) continue;
            const uint32_t id = AutoNumberOf(source);
            const uint16_t weightOf = weightIn(*s, weight);
            std::set<std::string, Collated> excluded;
            builder.scanFields(exclusions, [&](const std::string& word) { excluded.insert(word); });
            builder.scanFields(fields, [&](const std::string& word) {
                if (!excluded.contains(word)) builder.add(word, r, id, weightOf);
            });
            if (builder.held() > heldMax) writeOccurrences();
            if (UserBreak()) error = kErrAborted;
        }
        if (error == 0) writeOccurrences();
    }

    // The word records: all of them when the relation is written afresh, else the new
    // words; over-limit words get none.  The numbering continues after the last word.  A
    // full-text word relation built for keys only holds its words in index 1 alone.
    const bool rewrite = wordsOnly || (opts & kFullTextContinue) == 0;
    if (error == 0 && rewrite) error = EmptyRelation(wordRltn);
    if (error == 0) {
        ShowWaitWindow(waitText(w->fileName, "", "schreiben"));
        BulkAppend batch(wordRltn, keysOnly && IsFullTextRelation(wordRltn));
        std::vector<uint8_t> record(w->recordSize);
        KeyBuffer key{};
        for (auto& [text, word] : builder.words()) {
            if ((word.stored && !rewrite) || word.overLimit) continue;
            fillWordRecord(*w, record.data(), text, word.count, word.number);
            const uint32_t n = batch.keysOnly() ? word.number : batch.nextRecord();
            for (uint8_t i = batch.keysOnly() ? 1 : 0; i <= 1; ++i) {
                if (!w->indexes[i]) continue;
                BuildKey(wordRltn, static_cast<int16_t>(i), record.data(), key, n, nullptr);
                batch.addKey(i, key.data());
            }
            if (batch.keysOnly()) {
                batch.addKeysOnlyRecord();
            } else {
                batch.addRecord(record.data());
            }
        }
        error = batch.commit([&](uint8_t i, std::size_t keys) {
            ShowWaitWindow(
                waitText(w->fileName, indexLabel(*w, i), "aufbauen", static_cast<int64_t>(keys)));
        });
    }
    if (error == 0 && !storeNextNumber(wordRltn, builder.nextNumber())) error = kErrWrite;
    NetUseNamedLock(wordRltn, kNamedLockAutoNumber, false, false);
    FlushTable(wordRltn, true);
    FlushTable(occurrences, true);
    HideWaitWindow();
    RestoreTablePosition(source);
    NetUnlockShared(source);
    NetUnlockExclusive(occurrences);
    NetUnlockExclusive(wordRltn);
    report(progress, total, total);
    if (error != 0) {
        SetEngineError(error);
        return -static_cast<int32_t>(error);
    }
    return result;
}

int32_t IndexRecordFullText(uint8_t source, const std::string& fieldTokens, uint8_t occurrences,
                            ProgressProcType /*progress*/, const std::string& /*exclusions*/,
                            int32_t /*budget*/, int32_t options, int32_t /*passed*/,
                            const std::string& stopFile, int32_t /*limit*/, int32_t weightField,
                            const std::string& extra, uint8_t wordRltn) {
    TableDesc* s = TableOf(source);
    TableDesc* o = TableOf(occurrences);
    TableDesc* w = TableOf(wordRltn);
    if (s == nullptr || s->recordBuffer == nullptr || o == nullptr || w == nullptr ||
        o->fields.size() < 2 || w->fields.empty() || w->fields[0].fieldType() != kFieldS) {
        return 0;
    }
    const auto opts = static_cast<uint16_t>(options);
    const bool indexed = WordIndexOf(wordRltn) && w->autoNumberField != 0;
    FullTextBuilder builder(opts, extra, stopFile, 0);
    if (!lockForIndexing(wordRltn, occurrences, source)) return -static_cast<int32_t>(kErrLocking);
    SaveTablePosition(wordRltn);
    if (!indexed) builder.loadWords(wordRltn);
    const uint32_t id = AutoNumberOf(source);
    const uint32_t sourceRecord = static_cast<uint32_t>(std::max(s->currentRecord, 0));
    std::set<uint32_t> numbers;
    builder.scanFields(fieldsOf(source, fieldTokens), [&](const std::string& text) {
        uint32_t number = 0;
        if (indexed) {
            ForEachIndexedWord(wordRltn, text, [&](const std::string& word, uint32_t n) {
                if (number == 0 && CollateCompare(word, text) == 0) number = n;
            });
        } else if (auto found = builder.words().find(text); found != builder.words().end()) {
            number = found->second.number;
        }
        if (number == 0) {
            if ((opts & kFullTextNoNewWords) != 0) return;
            number = appendWord(wordRltn, text, 1);
            if (number == 0) return;
            if (!indexed) builder.words()[text].number = number;
        }
        numbers.insert(number);
    });
    {
        OccurrenceBatch batch(occurrences, (opts & kFullTextKeysOnly) != 0);
        const uint16_t weight = weightIn(*s, weightFieldOf(*s, weightField));
        for (const uint32_t number : numbers) batch.add(id, number, sourceRecord, weight);
        batch.commit();
    }
    RestoreTablePosition(wordRltn);
    FlushTable(wordRltn, true);
    FlushTable(occurrences, true);
    NetUnlockShared(source);
    NetUnlockExclusive(occurrences);
    NetUnlockExclusive(wordRltn);
    return 0;
}

namespace {

// Index 1 of the relation begins with the word: field 1 at its full stored size.
bool wordIndexed(const TableDesc* t, KeyPart* second = nullptr) {
    if (t == nullptr || t->fields.empty() || t->indexCount < 1 || !t->indexes[1]) return false;
    const uint8_t* definition = IndexKeyDef(*t->indexes[1]);
    const KeyPart first = KeyPartAt(definition, 0);
    if (second != nullptr) *second = KeyPartAt(definition, 1);
    return first.field == 1 && first.length == t->fields[0].storedSize() &&
           t->fields[0].fieldType() == kFieldS;
}

}  // namespace

bool IsFullTextRelation(uint8_t rltn) {
    KeyPart second;
    return wordIndexed(TableOf(rltn), &second) && second.type == kFieldN;
}

bool WordIndexOf(uint8_t rltn) {
    return wordIndexed(TableOf(rltn));
}

void ForEachIndexedWord(uint8_t rltn, const std::string& prefix,
                        const std::function<void(const std::string&, uint32_t)>& visit) {
    TableDesc* t = TableOf(rltn);
    if (t == nullptr || !WordIndexOf(rltn) || !IndexReady(rltn, 1, false)) return;
    // The word number is in the key of a full-text word relation, else in the record.
    const bool numbered = IsFullTextRelation(rltn);
    const KeyBuffer saved = t->keyBuffer;
    std::vector<uint8_t> record(t->recordSize);
    fillWordRecord(*t, record.data(), prefix, 0, 0);
    BuildKey(rltn, 1, record.data(), t->keyBuffer, 0, nullptr);
    for (uint8_t status = IndexSeek(rltn, 1); status == 0; status = IndexNext(rltn, 1)) {
        KeyToRecord(rltn, t->keyBuffer, record.data());
        ValueBuffer value{};
        GetFieldValue(1, record.data(), t->fields.data(), value);
        const std::string word = ValueText(value);
        if (CollateCompare(word.substr(0, prefix.size()), prefix) > 0) break;
        const KeyBuffer at = t->keyBuffer;
        uint32_t number = 0;
        if (numbered) {
            number = FieldWordOf(t->autoNumberField, record.data(), t->fields.data());
        } else if (ReadRecord(rltn, GetLe32(at.data())) == 0) {
            number = AutoNumberOf(rltn);
        }
        visit(word, number);
        t->keyBuffer = at;
    }
    t->keyBuffer = saved;
}

int16_t FindFullText(uint8_t rltn, uint8_t wordRltn, const std::vector<uint8_t>& occurrences,
                     const std::string& query, const std::string& extra, int32_t weight,
                     RecordBits& result) {
    TableDesc* w = TableOf(wordRltn);
    if (TableOf(rltn) == nullptr || w == nullptr) return kErrIllegalOperation;
    // The word relation needs its ID indexes.
    if (w->autoNumberField == 0 || w->indexCount < 1 || !w->indexes[1] || !w->indexes[0])
        return kErrFullTextNoIdIndex;
    const uint32_t recordCount = RelationRecordCount(rltn);
    // An occurrence relation whose second index is not a link index (never built) is made
    // one.
    for (const uint8_t o : occurrences) {
        TableDesc* t = TableOf(o);
        if (t == nullptr || t->indexCount < 2 || !t->indexes[2] || !IndexReady(o, 2, false))
            continue;
        if (KeyPartAt(IndexKeyDef(*t->indexes[2]), 1).type != kLinkPartType) {
            RelIndexFunction(o, 2, 0);
        }
    }
    SaveTablePosition(wordRltn);
    // The words are found through index 1 when it begins with the word (a full-text word
    // relation needs nothing else); otherwise they are read from the records, once for
    // all patterns of the query.
    const bool indexed = WordIndexOf(wordRltn) && w->autoNumberField != 0;
    std::vector<std::pair<std::string, uint32_t>> wordList;
    bool wordsRead = false;
    const auto addLinked = [&](uint32_t number, RecordBits& bits) {
        SetFieldWord(w->autoNumberField, w->recordBuffer, w->fields.data(), number);
        for (const uint8_t o : occurrences) {
            BitArray found;
            BitArrayCreate(found, static_cast<uint16_t>(std::min<std::size_t>(bits.size(), 65535)));
            MarkLinkedRecords(wordRltn, o, found, weight);
            for (std::size_t i = 0; i < bits.size() && i < found.size; ++i)
                bits[i] |= found.bits[i];
            BitArrayFree(found);
        }
    };
    const auto lookup = [&](const std::string& prefix, const std::string& tail, RecordBits& bits) {
        bits.resize(std::max<std::size_t>(bits.size(), (recordCount + 8) / 8), 0);
        if (indexed) {
            std::vector<uint32_t> numbers;
            ForEachIndexedWord(wordRltn, prefix, [&](const std::string& word, uint32_t number) {
                if (FullTextPatternMatches(word, prefix, tail)) numbers.push_back(number);
            });
            for (const uint32_t number : numbers) addLinked(number, bits);
            return;
        }
        if (!wordsRead) {
            wordsRead = true;
            const uint32_t words = RelationRecordCount(wordRltn);
            for (uint32_t r = 1; r <= words; ++r) {
                if (ReadRecord(wordRltn, r) != 0) continue;
                ValueBuffer value{};
                GetFieldValue(1, w->recordBuffer, w->fields.data(), value);
                wordList.emplace_back(ValueText(value), AutoNumberOf(wordRltn));
            }
        }
        for (const auto& [word, number] : wordList) {
            if (FullTextPatternMatches(word, prefix, tail)) addLinked(number, bits);
        }
    };
    const int16_t error = EvaluateFullTextQuery(query, extra, recordCount, lookup, result);
    RestoreTablePosition(wordRltn);
    return error;
}

}  // namespace vortelle
