#pragma once
// Area codes: the built-in table of German area codes (code without its leading "0", place)
// and the user's own list, which takes its place when the ISDN settings choose it.

#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

namespace kalvex {

struct TAreaRow {
    QString Code;  // without the leading "0"
    QString Place;
};

// The built-in table, ascending by code as text.
const std::vector<TAreaRow>& BuiltInAreaCodes();

// The own list in use (the ISDN settings' grid), or none: then the built-in table is used.
// Main thread only.  An own list in use replaces the table even when it has no matching row; an empty own list
// counts as none.
void SetOwnAreaCodes(std::optional<std::vector<TAreaRow>> rows);

// Reads an own list ("vorwahlen.txt"): one "code;place" line each.  Lines whose code is
// empty or not all digits are passed over (they would match every number or none).
// `exists` (when given) tells whether the file was read.
std::vector<TAreaRow> LoadAreaCodeFile(const std::filesystem::path& file, bool* exists = nullptr);
bool SaveAreaCodeFile(const std::filesystem::path& file, const std::vector<TAreaRow>& rows);

// The row that formats Number: the first own-list row in list order, or the built-in row
// with the shortest matching code (the table's first match); none when none matches.
std::optional<TAreaRow> MatchAreaCode(const QString& Number);

}  // namespace kalvex
