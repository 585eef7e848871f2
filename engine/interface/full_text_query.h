#pragma once
// Full-text queries: word patterns joined by AND (","), OR ("+") and NOT ("-"), grouped
// by brackets, evaluated into a set of record bits.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vortelle {

// The errors of a full-text query, numbered apart from the engine's (they have no text).
enum FullTextQueryError : int16_t {
    kErrFullTextNoIdIndex = 201,  // a word relation without ID indexes
    kErrFullTextRelation = 202,   // an occurrence relation not open
    kErrFullTextBracket = 203,    // "(" without ")"
    kErrFullTextUnread = 204,     // text left after the query
};

// A record set: bit r is record r.
using RecordBits = std::vector<uint8_t>;

// Adds to bits the records of every word that the pattern (prefix of word characters,
// then the tail with "*" and "?") matches.
using FullTextLookup =
    std::function<void(const std::string& prefix, const std::string& tail, RecordBits& bits)>;

// True when the word matches prefix + tail, letters compared case-folded; without a tail
// only the prefix itself matches.
bool FullTextPatternMatches(std::string_view word, std::string_view prefix, std::string_view tail);

// The operator characters (AND, OR, NOT); a text of 3 characters replaces them for this
// and every later query.
void SetFullTextOperators(std::string_view operators);

// Evaluates a query: 0 with the found records in result, or 203 / 204 with an empty set.
int16_t EvaluateFullTextQuery(std::string_view query, std::string_view extra,
                              uint32_t recordCount, const FullTextLookup& lookup,
                              RecordBits& result);

}  // namespace vortelle
