#pragma once
// Full-text indexes: building one from the records of a source relation into a word
// relation and an occurrence relation, and finding the records that a query names.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/interface/full_text_query.h"
#include "engine/storage/engine_hooks.h"

namespace vortelle {

// Option bits of a build.
inline constexpr uint16_t kFullTextContinue = 1;    // keep the word relation's words
inline constexpr uint16_t kFullTextNoNewWords = 2;  // index only words already known
inline constexpr uint16_t kFullTextKeysOnly = 4;
inline constexpr uint16_t kFullTextHtml = 8;  // skip tags, decode entities
inline constexpr uint16_t kFullTextWordsOnly = 16;

// Builds the index of the fields of a compiled field list (field operands of the source
// relation separated by ","): the word relation gets a record per new word (field 1 the
// word, an I field 2 the number of records holding it, the auto number the word number),
// the occurrence relation (a link table of source and word relation) one record per word
// and source record, and its second index is rebuilt as the link index that queries
// walk.  Words of the exclusion fields are left out for their record, stop words (a file
// of lines) everywhere; a word found in more than limit records (0 = no limit) keeps its
// record but no occurrences.  The number of occurrence records, or the negated error.
// The argument order is that of the full-text build procedure variable.
int32_t BuildFullTextIndex(uint8_t source, const std::string& fieldTokens, uint8_t occurrences,
                           ProgressProcType progress, const std::string& exclusionTokens,
                           int32_t budget, int32_t options, int32_t passed,
                           const std::string& stopFile, int32_t limit, int32_t weightField,
                           const std::string& extra, uint8_t wordRltn);

// Adds the words of the source relation's current record (in its record buffer) to an
// index built before: new words get a record (unless option 2), and an occurrence record
// joins the record's ID to each of its words.  0.
int32_t IndexRecordFullText(uint8_t source, const std::string& fieldTokens, uint8_t occurrences,
                            ProgressProcType progress, const std::string& exclusionTokens,
                            int32_t budget, int32_t options, int32_t passed,
                            const std::string& stopFile, int32_t limit, int32_t weightField,
                            const std::string& extra, uint8_t wordRltn);

// The records of relation rltn that the query finds through the word relation and the
// occurrence relations given (with weight not 0 only occurrences whose weight shares a bit
// with it): 0 with the records in result, or the query's error (201 a word relation
// without ID indexes).
int16_t FindFullText(uint8_t rltn, uint8_t wordRltn, const std::vector<uint8_t>& occurrences,
                     const std::string& query, const std::string& extra, int32_t weight,
                     RecordBits& result);

// A word relation whose index 1 is the word (field 1 at its full size), then the word
// number: its words can be read from that index alone.
bool IsFullTextRelation(uint8_t rltn);

// A word relation whose index 1 begins with the word (field 1 at its full size).
bool WordIndexOf(uint8_t rltn);

// The words of a word relation's index 1 (see `WordIndexOf`) from the first not below
// prefix, in index order, while they begin with prefix (letters compared case-folded): the
// word and its number (from the key of a full-text word relation, else from its record).
void ForEachIndexedWord(uint8_t rltn, const std::string& prefix,
                        const std::function<void(const std::string&, uint32_t)>& visit);

}  // namespace vortelle
