// Building a full-text index: the words of chosen text and memo fields of a source
// relation go into a word relation (one record per word, its auto number the word
// number) and an occurrence relation (a link table of source ID and word number, whose
// second index is rebuilt as a link index that carries the source record number and the
// weight).  Queries walk that index from a word to the records that hold it.

#include "engine/interface/full_text_index.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "engine/formula/bitarray.h"
#include "engine/formula/formeln.h"
#include "engine/formula/line_list.h"
#include "engine/formula/memo_functions.h"
#include "engine/formula/relation_ops.h"
#include "engine/interface/full_text_words.h"
#include "engine/interface/table_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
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

// The fields of a compiled field list that belong to the source relation: field operands
// separated by ","; anything else ends the list.
std::vector<uint16_t> fieldsOf(uint8_t source, const std::string& tokens) {
    std::vector<uint16_t> fields;
    std::size_t p = 1;
    while (p + 2 <= tokens.size() && TokenAt(tokens, p) == source) {
        fields.push_back(TokenWordAt(tokens, p + 1));
        p += 3;
        if (TokenAt(tokens, p) != kTokAnd) break;
        ++p;
    }
    return fields;
}

class FullTextBuilder {
public:
    FullTextBuilder(uint8_t source, uint16_t options, std::string extra, std::string stopFile,
                    uint32_t limit)
        : source_(source), options_(options), extra_(std::move(extra)), limit_(limit) {
        loadStopWords(stopFile);
    }

    // The words of the given fields of the source relation's record buffer; each new one
    // goes to the handler.
    void scanFields(const std::vector<uint16_t>& fields,
                    const std::function<void(const std::string&)>& handler) {
        WordScanner scanner((options_ & kFullTextHtml) != 0, extra_, [&](const std::string& w) {
            if (!isStopWord(w)) handler(w);
        });
        TableDesc& t = *TableOf(source_);
        const uint8_t* record = t.recordBuffer;
        for (const uint16_t f : fields) {
            if (f < 1 || f > t.fields.size() || !t.fields[f - 1].takesBytes()) continue;
            const uint8_t type = t.fields[f - 1].fieldType();
            ValueBuffer value{};
            if (type == kFieldS) {
                GetFieldValue(f, record, t.fields.data(), value);
                const std::string text = ValueText(value);
                if (!text.empty() && text[0] == '#') {
                    LineList lines;
                    LoadLineListWrapped(text.substr(1), lines, false, kFileLineMax);
                    for (const TextLine& line : lines.lines) scanner.scanLine(line.text);
                } else {
                    scanner.scanLine(text);
                }
            } else if (type == kFieldM) {
                const uint32_t ref = FieldWordOf(f, record, t.fields.data());
                LineList lines;
                if (ref != 0 && ReadMemo(source_, ref, lines) == 0) {
                    for (const TextLine& line : lines.lines) scanner.scanLine(line.text);
                }
            }
        }
    }

    // Adds an occurrence of a word in the current source record.
    void add(const std::string& word, uint32_t record, uint32_t id) {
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
        w.occurrences.push_back({record, id});
        ++held_;
    }

    // Occurrences held in memory, and the next word number.
    std::size_t held() const { return held_; }
    void released() { held_ = 0; }
    uint32_t nextNumber() const { return nextNumber_; }

    // The words the word relation holds already, with their numbers.
    void loadWords(uint8_t wordRltn) {
        TableDesc& t = *TableOf(wordRltn);
        const uint32_t count = RelationRecordCount(wordRltn);
        for (uint32_t r = 1; r <= count; ++r) {
            if (ReadRecord(wordRltn, r) != 0) continue;
            ValueBuffer value{};
            GetFieldValue(1, t.recordBuffer, t.fields.data(), value);
            Word w;
            w.number = AutoNumberOf(wordRltn);
            w.stored = true;
            nextNumber_ = std::max(nextNumber_, w.number + 1);
            words_.emplace(ValueText(value), std::move(w));
        }
        nextNumber_ = std::max(nextNumber_, t.nextAutoNumber);
    }

    std::map<std::string, Word, Collated>& words() { return words_; }

private:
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

    uint8_t source_;
    uint16_t options_;
    std::string extra_;
    uint32_t limit_;
    std::set<std::string, Collated> stopWords_;
    std::map<std::string, Word, Collated> words_;
    uint32_t nextNumber_ = 1;
    std::size_t held_ = 0;
};

// Appends a word record: the word, its count when field 2 is an I field, and the word
// number (0: the auto number the record gets).  The word number, 0 when it could not be
// written.
uint32_t appendWord(uint8_t wordRltn, const std::string& text, uint32_t count,
                    uint32_t number = 0) {
    TableDesc& t = *TableOf(wordRltn);
    ClearRecordBuffer(wordRltn);
    ValueBuffer value{};
    SetValueText(value, text);
    StoreFieldValue(1, t.recordBuffer, t.fields.data(), value);
    if (t.fields.size() >= 2 && t.fields[1].fieldType() == kFieldI) {
        SetValueReal(value, std::min<uint32_t>(count, 32767));
        StoreFieldValue(2, t.recordBuffer, t.fields.data(), value);
    }
    if (number == 0) {
        AssignAutoNumber(wordRltn);
        number = AutoNumberOf(wordRltn);
    } else if (t.autoNumberField != 0) {
        SetFieldWord(t.autoNumberField, t.recordBuffer, t.fields.data(), number);
    }
    return AppendRecord(wordRltn, false, -1) == 0 ? number : 0;
}

// The word numbering continues from next.
bool storeNextNumber(uint8_t wordRltn, uint32_t next) {
    TableDesc& t = *TableOf(wordRltn);
    if (t.autoNumberField == 0 || t.tableFile == nullptr || t.headerSize < 4) return true;
    uint8_t bytes[4];
    PutLe32(bytes, next);
    LowWrite(*t.tableFile, t.headerSize - 4, 4, 0, bytes);
    if (LowFileError != 0) return false;
    t.nextAutoNumber = next;
    return true;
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
    if (MessageProc != nullptr) MessageProc("Indexfehler " + path, "", 0);
    return false;
}

bool appendOccurrence(uint8_t occurrences, uint32_t id, uint32_t word) {
    TableDesc& t = *TableOf(occurrences);
    ClearRecordBuffer(occurrences);
    SetFieldWord(1, t.recordBuffer, t.fields.data(), id);
    SetFieldWord(2, t.recordBuffer, t.fields.data(), word);
    return AppendRecord(occurrences, false, -1) == 0;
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
    const std::size_t heldMax =
        (budget > 0 ? static_cast<std::size_t>(budget) : kDefaultBudget) / kOccurrenceBytes;
    FullTextBuilder builder(source, opts, extra, stopFile,
                            static_cast<uint32_t>(std::max(limit, 0)));
    const std::vector<uint16_t> fields = fieldsOf(source, fieldTokens);
    const std::vector<uint16_t> exclusions = fieldsOf(source, exclusionTokens);

    NetLockExclusive(wordRltn);
    NetLockExclusive(occurrences);
    NetLockShared(source);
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
    // The occurrences collected so far go to the occurrence relation; their lists are freed.
    // They are written in word-number order (records ascending within a word), so the keys
    // of the link index arrive sorted and go in at its end instead of splitting pages all
    // over the tree.
    std::vector<Word*> byNumber;
    const auto writeOccurrences = [&] {
        ShowWaitWindow(waitText(o->fileName, "", "schreiben", result));
        byNumber.clear();
        for (auto& [text, word] : builder.words()) {
            if (!word.occurrences.empty()) byNumber.push_back(&word);
        }
        std::sort(byNumber.begin(), byNumber.end(),
                  [](const Word* a, const Word* b) { return a->number < b->number; });
        for (Word* word : byNumber) {
            for (const Occurrence& occurrence : word->occurrences) {
                if (error != 0) break;
                if (!appendOccurrence(occurrences, occurrence.id, word->number)) error = kErrWrite;
                ++result;
            }
            word->occurrences.clear();
        }
        builder.released();
    };
    const uint32_t total = wordsOnly ? 0 : RelationRecordCount(source);
    if (error == 0 && !wordsOnly) {
        // The occurrences start afresh; their second index becomes the link index that
        // queries walk.
        ShowWaitWindow(waitText(s->fileName, "", "Records lesen"));
        error = EmptyRelation(occurrences);
        if (error == 0) {
            ShowWaitWindow(waitText(o->fileName, "IN2", "erzeugen"));
            error = RelIndexFunction(occurrences, 2, std::max(weightField, 0));
        }
        const uint32_t step = std::max<uint32_t>(total / 100, 1);
        report(progress, 0, 1);
        for (uint32_t r = 1; error == 0 && r <= total; ++r) {
            if (r % step == 0) report(progress, r, total);
            if (r % 100 == 0) ShowWaitWindow(waitText(s->fileName, "", "Records lesen", r));
            if (ReadRecord(source, r) != 0) continue;
            const uint32_t id = AutoNumberOf(source);
            std::set<std::string, Collated> excluded;
            builder.scanFields(exclusions, [&](const std::string& word) { excluded.insert(word); });
            builder.scanFields(fields, [&](const std::string& word) {
                if (!excluded.contains(word)) builder.add(word, r, id);
            });
            if (builder.held() > heldMax) writeOccurrences();
            if (UserBreak()) error = kErrAborted;
        }
        if (error == 0) writeOccurrences();
    }

    // The word records: all of them when the relation is written afresh, else the new
    // words; over-limit words get none.  The numbering continues after the last word.
    const bool rewrite = wordsOnly || (opts & kFullTextContinue) == 0;
    if (error == 0 && rewrite) error = EmptyRelation(wordRltn);
    if (error == 0) ShowWaitWindow(waitText(w->fileName, "", "schreiben"));
    for (auto& [text, word] : builder.words()) {
        if (error != 0) break;
        if ((word.stored && !rewrite) || word.overLimit) continue;
        if (appendWord(wordRltn, text, word.count, word.number) == 0) error = kErrWrite;
    }
    if (error == 0 && !storeNextNumber(wordRltn, builder.nextNumber())) error = kErrWrite;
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
                            const std::string& stopFile, int32_t /*limit*/, int32_t /*weight*/,
                            const std::string& extra, uint8_t wordRltn) {
    TableDesc* s = TableOf(source);
    TableDesc* o = TableOf(occurrences);
    TableDesc* w = TableOf(wordRltn);
    if (s == nullptr || s->recordBuffer == nullptr || o == nullptr || w == nullptr ||
        o->fields.size() < 2 || w->fields.empty() || w->fields[0].fieldType() != kFieldS) {
        return 0;
    }
    const auto opts = static_cast<uint16_t>(options);
    FullTextBuilder builder(source, opts, extra, stopFile, 0);
    NetLockExclusive(wordRltn);
    NetLockExclusive(occurrences);
    NetLockShared(source);
    SaveTablePosition(wordRltn);
    builder.loadWords(wordRltn);
    const uint32_t id = AutoNumberOf(source);
    std::set<uint32_t> numbers;
    builder.scanFields(fieldsOf(source, fieldTokens), [&](const std::string& text) {
        auto found = builder.words().find(text);
        if (found == builder.words().end()) {
            if ((opts & kFullTextNoNewWords) != 0) return;
            Word word;
            word.number = appendWord(wordRltn, text, 1);
            if (word.number == 0) return;
            found = builder.words().emplace(text, std::move(word)).first;
        }
        numbers.insert(found->second.number);
    });
    for (const uint32_t number : numbers) appendOccurrence(occurrences, id, number);
    RestoreTablePosition(wordRltn);
    FlushTable(wordRltn, true);
    FlushTable(occurrences, true);
    NetUnlockShared(source);
    NetUnlockExclusive(occurrences);
    NetUnlockExclusive(wordRltn);
    return 0;
}

int16_t FindFullText(uint8_t rltn, uint8_t wordRltn, const std::vector<uint8_t>& occurrences,
                     const std::string& query, const std::string& extra, RecordBits& result) {
    TableDesc* w = TableOf(wordRltn);
    if (TableOf(rltn) == nullptr || w == nullptr) return kErrIllegalOperation;
    const uint32_t recordCount = RelationRecordCount(rltn);
    // An opened occurrence relation describes its second index from its header, without
    // the link part the build gave it: it is made the link index again once.
    for (const uint8_t o : occurrences) {
        TableDesc* t = TableOf(o);
        if (t == nullptr || t->indexCount < 2 || !t->indexes[2]) continue;
        if (KeyPartAt(IndexKeyDef(*t->indexes[2]), 1).type != kLinkPartType) {
            RelIndexFunction(o, 2, 0);
        }
    }
    SaveTablePosition(wordRltn);
    // The words with their record numbers, read once for all patterns of the query.
    std::vector<std::pair<std::string, uint32_t>> wordList;
    bool wordsRead = false;
    const auto lookup = [&](const std::string& prefix, const std::string& tail, RecordBits& bits) {
        bits.resize(std::max<std::size_t>(bits.size(), (recordCount + 8) / 8), 0);
        if (!wordsRead) {
            wordsRead = true;
            const uint32_t words = RelationRecordCount(wordRltn);
            for (uint32_t r = 1; r <= words; ++r) {
                if (ReadRecord(wordRltn, r) != 0) continue;
                ValueBuffer value{};
                GetFieldValue(1, w->recordBuffer, w->fields.data(), value);
                wordList.emplace_back(ValueText(value), r);
            }
        }
        for (const auto& [word, r] : wordList) {
            if (!FullTextPatternMatches(word, prefix, tail) || ReadRecord(wordRltn, r) != 0)
                continue;
            for (const uint8_t o : occurrences) {
                BitArray found;
                BitArrayCreate(found,
                               static_cast<uint16_t>(std::min<std::size_t>(bits.size(), 65535)));
                MarkLinkedRecords(wordRltn, o, found, 0);
                for (std::size_t i = 0; i < bits.size() && i < found.size; ++i)
                    bits[i] |= found.bits[i];
                BitArrayFree(found);
            }
        }
    };
    const int16_t error = EvaluateFullTextQuery(query, extra, recordCount, lookup, result);
    RestoreTablePosition(wordRltn);
    return error;
}

}  // namespace vortelle
