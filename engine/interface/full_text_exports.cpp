// Exports that describe the full-text indexes of a relation: a full-text field is a
// relation field whose link table holds the occurrences and whose far relation is the
// word relation.

#include <bit>
#include <cstring>
#include <vector>

#include "engine/formula/bitarray.h"
#include "engine/formula/mark_lists.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/export_support.h"
#include "engine/interface/host_progress.h"
#include "engine/interface/full_text_index.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/tables.h"
#include "engine/storage/uppercas.h"

using namespace vortelle;

namespace {

// A bound relation field keeps the slot of its link table at byte 38 of the field
// description and the slot of the far relation (the word relation) at byte 39; the name
// starts at byte 2.
constexpr std::size_t kLinkTableByte = 38 - 2;
constexpr std::size_t kFarRelationByte = 39 - 2;

uint8_t wordRelationOf(const FieldDesc& field) {
    return field.type == kFieldR && field.name[kLinkTableByte] != 0 ? field.name[kFarRelationByte]
                                                                    : 0;
}

// Writes names, each followed by a zero byte, as one text cut to size, then a final zero.
void writeNameList(char* buffer, uint16_t size, std::string list) {
    if (buffer == nullptr) return;
    OemToAnsiStr(list);
    const std::size_t n = std::min<std::size_t>(list.size(), size);
    std::memcpy(buffer, list.data(), n);
    buffer[n] = '\0';
}

// The relation of that file name, 0 when it is not open.
uint8_t openRelation(const char* name) {
    std::string text = TextIn(name);
    UpperCaseOem(text);
    return text.empty() ? uint8_t{0} : FindOpenTable(text);
}

// The names of a list of zero-terminated texts ended by an empty one (at most max).
std::vector<std::string> nameList(const char* list, std::size_t max) {
    std::vector<std::string> names;
    for (const char* p = list; p != nullptr && *p != '\0' && names.size() < max;) {
        const std::size_t n = strnlen(p, 255);
        names.push_back(TextIn(p));
        p += n;
        if (*p != '\0') break;  // a name longer than a short string ends the list
        ++p;
    }
    return names;
}

uint16_t foldOptions(const uint8_t* bytes) {
    uint16_t options = 0;
    if (bytes[0] != 0) options |= kFullTextContinue;
    if (bytes[1] == 0) options |= kFullTextNoNewWords;
    if (bytes[4] != 0) options |= kFullTextKeysOnly;
    if (bytes[2] != 0) options |= kFullTextHtml;
    if (bytes[3] != 0) options |= kFullTextWordsOnly;
    return options;
}

int32_t markFullText(TableHdl table, const FullTextQuery& query) {
    TableCursor* c = CursorOf(table);
    if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
    const uint8_t words = openRelation(query.WordRelation);
    if (words == 0) return kBadRelation;
    std::vector<uint8_t> occurrences;
    for (const std::string& name : nameList(query.Relations, 10)) {
        std::string upper = name;
        UpperCaseOem(upper);
        if (const uint8_t r = FindOpenTable(upper); r != 0) occurrences.push_back(r);
    }
    const std::string operators = TextIn(query.Operators);
    if (operators.size() >= 3) SetFullTextOperators(operators.substr(0, 3));
    RecordBits found;
    if (FindFullText(c->relation, words, occurrences, TextIn(query.Query), TextIn(query.ExtraChars),
                     query.Weight, found) != 0) {
        return -1;
    }
    c->marks.clear();
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Most bytes of a query's result hold no record.
        for (unsigned byte = found[i]; byte != 0; byte &= byte - 1) {
            const std::size_t n = i * 8 + static_cast<std::size_t>(std::countr_zero(byte));
            if (n != 0) c->marks.add(static_cast<uint32_t>(n));
        }
    }
    return static_cast<int32_t>(c->marks.count());
}

// The full-text marking of the primary table with the fixed query of the formula language.
uint16_t markFullTextOfPrimary() {
    static const char relations[] = "INDEX.REL\0";
    const FullTextQuery query{"INDEX.DAT", relations, "Behindert*", "", "", 0};
    return static_cast<uint16_t>(markFullText(PrimaryTable, query));
}

int32_t scanRecords(uint8_t relation, const std::string& fields, uint8_t occurrences,
                    ProgressProcType progress, const std::string& exclusions, int32_t budget,
                    int32_t options, int32_t passed, const std::string& stopFile, int32_t limit,
                    int32_t weight, const std::string& extra, uint8_t words) {
    return BuildFullTextIndex(relation, fields, occurrences, progress, exclusions, budget, options,
                              passed, stopFile, limit, weight, extra, words);
}

// MARKTABLE of the formula language: (source, word relation, query, weight, occurrence
// relations, operators, extra word characters).  0 with the found records in found, or
// the query's error; 202 for an occurrence relation that is not open.
int16_t findForFormula(uint8_t source, uint8_t words, const std::string& query, int32_t weight,
                       const uint16_t* relations, const std::string& operators,
                       const std::string& extra, RecordBits& found) {
    std::vector<uint8_t> occurrences;
    for (int i = 0; i < 10; ++i) {
        if (relations[i] == 0) continue;
        if (relations[i] > 255 || TableOf(static_cast<uint8_t>(relations[i])) == nullptr)
            return kErrFullTextRelation;
        occurrences.push_back(static_cast<uint8_t>(relations[i]));
    }
    if (operators.size() == 3) SetFullTextOperators(operators);
    return FindFullText(source, words, occurrences, query, extra, weight, found);
}

// The found records replace the source relation's own mark list, in record order.
uint16_t markTableProc(uint8_t source, uint8_t words, const std::string& query, int32_t weight,
                       const uint16_t* relations, const std::string& operators,
                       const std::string& extra) {
    RecordBits found;
    const int16_t error =
        findForFormula(source, words, query, weight, relations, operators, extra, found);
    if (error != 0) return static_cast<uint16_t>(error);
    MarkList& marks = TableOf(source)->marks;
    MarkListClear(marks);
    for (std::size_t r = 1; r < found.size() * 8; ++r) {
        if ((found[r / 8] >> (r % 8) & 1) != 0) MarkListAdd(marks, static_cast<uint32_t>(r));
    }
    return 0;
}

// The found records as the bits of the caller's set (as far as it reaches): their number,
// or the negated error.
int32_t markTableBitsProc(uint8_t source, uint8_t words, const std::string& query, BitArray& bits,
                          int32_t weight, const uint16_t* relations, const std::string& operators,
                          const std::string& extra) {
    RecordBits found;
    const int16_t error =
        findForFormula(source, words, query, weight, relations, operators, extra, found);
    if (error != 0) {
        if (error == kErrFullTextRelation && RunnerHooks.MessageProc != nullptr)
            RunnerHooks.MessageProc("Falsche REL-Datei", "", 0);
        return -error;
    }
    BitArrayClearAll(bits);
    int32_t count = 0;
    for (std::size_t r = 1; r < found.size() * 8 && r < std::size_t{bits.size} * 8; ++r) {
        if ((found[r / 8] >> (r % 8) & 1) == 0) continue;
        BitArraySet(bits, static_cast<uint32_t>(r));
        ++count;
    }
    return count;
}

// The engine's progress procedure passes the host's through.
RynProgressProc hostProgress = nullptr;
int16_t progressAdapter(uint32_t done, uint32_t total) {
    return hostProgress != nullptr ? static_cast<int16_t>(hostProgress(done, total)) : int16_t{0};
}

}  // namespace

namespace vortelle {

void InitFullText(FormulaHookSet& hooks) {
    hooks.ScanRecordsProc = scanRecords;
    hooks.ScanRecordProc = IndexRecordFullText;
    hooks.NHandlesHook = markFullTextOfPrimary;
    hooks.MarkTableProc = markTableProc;
    hooks.MarkTableBitsProc = markTableBitsProc;
}

}  // namespace vortelle

RYN_EXPORT int16_t RynRltnCreateFullTextIndex(uint8_t rltn, FullTextParams* params,
                                              RynProgressProc progress) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        TableDesc* t = TableOf(rltn);
        if (t == nullptr || params == nullptr) return kBadRelation;
        const uint8_t words = openRelation(params->WordRelation);
        if (words == 0) return kBadRelation;
        const uint16_t field = FieldNoOf(rltn, TextIn(params->FullTextField).substr(0, 40));
        if (field == 0 || field > t->fields.size() || wordRelationOf(t->fields[field - 1]) != words)
            return -10;
        const uint8_t occurrences = t->fields[field - 1].name[kLinkTableByte];
        if (TableOf(occurrences) == nullptr) return kBadRelation;
        std::string list;
        for (const std::string& name : nameList(params->Fields, 255)) {
            if (!list.empty()) list += ",";
            list += name.substr(0, 40);
        }
        const uint8_t before = CurrentTable;
        CurrentTable = rltn;
        uint32_t mask = 0;
        const uint16_t error = Tokenize(list, mask);
        CurrentTable = before;
        if (error != 0 || list.empty()) return -7;
        if (mask != (uint32_t{1} << rltn)) return -10;
        const std::string weightName = TextIn(params->WeightField);
        const uint16_t weight = weightName.empty() ? 0 : FieldNoOf(rltn, weightName.substr(0, 40));
        const HostProgress host(progress);
        const RynProgressProc savedProgress = hostProgress;
        hostProgress = host.hostProc();
        params->Result = FormulaHooks.ScanRecordsProc(
            rltn, list, occurrences, progressAdapter, "", static_cast<int32_t>(params->Budget),
            foldOptions(params->Options), params->Passed, TextIn(params->StopWordFile),
            static_cast<int32_t>(params->Limit), weight, TextIn(params->ExtraChars), words);
        hostProgress = savedProgress;
        params->RecordCount = RelationRecordCount(rltn);
        params->WordCount = RelationRecordCount(words);
        return 0;
    });
}

RYN_EXPORT int32_t RynTableMarkFullText(TableHdl table, const FullTextQuery* query) {
    return Guarded<int32_t>(-1, [&]() -> int32_t {
        if (query == nullptr) return -1;
        return markFullText(table, *query);
    });
}

RYN_EXPORT int16_t RynRltnFullTextIndexGetIndexNames(uint8_t rltn, char* buffer, uint16_t size) {
    return Guarded<int16_t>(kBadRelation, [&]() -> int16_t {
        const TableDesc* t = TableOf(rltn);
        if (t == nullptr) return kBadRelation;
        std::string list;
        for (const FieldDesc& field : t->fields) {
            const TableDesc* words = TableOf(wordRelationOf(field));
            if (words == nullptr) continue;
            const std::string& name = words->fileName;
            list +=
                name.substr(0, name.size() >= 4 ? std::min<std::size_t>(name.size() - 4, 12) : 0);
            list += '\0';
        }
        writeNameList(buffer, size, std::move(list));
        return 0;
    });
}

RYN_EXPORT int16_t RynRltnFullTextIndexGetRelationNames(uint8_t rltn, uint8_t wordRltn,
                                                        char* buffer, uint16_t size) {
    return Guarded<int16_t>(kBadRelation, [&]() -> int16_t {
        const TableDesc* t = TableOf(rltn);
        if (t == nullptr) return kBadRelation;
        std::string list;
        for (uint16_t f = 1; f <= t->fields.size(); ++f) {
            if (wordRltn == 0 || wordRelationOf(t->fields[f - 1]) != wordRltn) continue;
            list += FieldNameOf(*t, f, false);
            list += '\0';
        }
        writeNameList(buffer, size, std::move(list));
        return 0;
    });
}
