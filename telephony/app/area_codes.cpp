#include "telephony/app/area_codes.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "telephony/app/grid_lines.h"

extern const char kAreaCodesCsv[];
extern const std::size_t kAreaCodesCsvSize;

namespace kalvex {
namespace {

bool AllDigits(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// The built-in table as it is embedded, one row for each line "code;place": views of the
// embedded text, made in one pass without a copy, so that the first number formatted (at the
// end of the first call, on the window's thread) costs next to nothing.
struct BuiltIn {
    struct Row {
        std::string_view code, place;
    };
    std::vector<Row> rows;  // ascending by code as text, as the table is kept
    std::size_t shortest = 0, longest = 0;
};

std::string_view TrimmedView(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Never freed: the program's end at exit() (the display went away) still formats the
// numbers of the calls it logs, after the destructors of what was made late have run.
const BuiltIn& Table() {
    static const BuiltIn& table = *new BuiltIn([] {
        BuiltIn t;
        std::string_view text(kAreaCodesCsv, kAreaCodesCsvSize);
        t.rows.reserve(size_t(std::count(text.begin(), text.end(), '\n')) + 1);
        while (!text.empty()) {
            const std::size_t nl = std::min(text.find('\n'), text.size());
            const std::string_view line = text.substr(0, nl);
            text.remove_prefix(std::min(nl + 1, text.size()));
            const std::size_t semi = line.find(';');
            if (semi == 0 || semi == std::string_view::npos) continue;
            const std::string_view code = line.substr(0, semi);
            if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            t.shortest = t.shortest ? std::min(t.shortest, code.size()) : code.size();
            t.longest = std::max(t.longest, code.size());
            t.rows.push_back({code, TrimmedView(line.substr(semi + 1))});
        }
        return t;
    }());
    return table;
}

TAreaRow RowOf(const BuiltIn::Row& r) {
    return {QString::fromLatin1(r.code.data(), qsizetype(r.code.size())),
            QString::fromUtf8(r.place.data(), qsizetype(r.place.size()))};
}

std::optional<std::vector<TAreaRow>> ownRows;

}  // namespace

const std::vector<TAreaRow>& BuiltInAreaCodes() {
    static const std::vector<TAreaRow> rows = [] {
        std::vector<TAreaRow> out;
        out.reserve(Table().rows.size());
        for (const BuiltIn::Row& r : Table().rows) out.push_back(RowOf(r));
        return out;
    }();
    return rows;
}

void SetOwnAreaCodes(std::optional<std::vector<TAreaRow>> rows) {
    if (rows && rows->empty()) rows.reset();
    ownRows = std::move(rows);
}

std::vector<TAreaRow> LoadAreaCodeFile(const std::filesystem::path& file, bool* exists) {
    std::vector<TAreaRow> rows;
    for (QStringList f : ReadGridLines(file, exists)) {
        FitFields(f, 2);
        if (AllDigits(f[0])) rows.push_back({f[0], f[1]});
    }
    return rows;
}

bool SaveAreaCodeFile(const std::filesystem::path& file, const std::vector<TAreaRow>& rows) {
    std::vector<QStringList> lines;
    for (const TAreaRow& r : rows) lines.push_back({StorableField(r.Code), StorableField(r.Place)});
    return WriteGridLines(file, lines);
}

std::optional<TAreaRow> MatchAreaCode(const QString& Number) {
    // A row matches when the number begins with "0" + its code.
    if (!Number.startsWith(u'0')) return std::nullopt;
    if (ownRows) {
        for (const TAreaRow& r : *ownRows)
            if (Number.size() > r.Code.size() && QStringView(Number).mid(1, r.Code.size()) == r.Code)
                return r;
        return std::nullopt;
    }
    // The table is sorted as text, so of the codes that begin a number the shortest comes
    // first: trying the lengths upwards finds the same row as a scan from the top.
    const BuiltIn& t = Table();
    std::string digits;
    for (qsizetype i = 1; i < Number.size() && i <= qsizetype(t.longest); ++i) {
        const char16_t c = Number[i].unicode();
        if (c < u'0' || c > u'9') break;  // codes are digits only
        digits += char(c);
    }
    const auto byCode = [](const BuiltIn::Row& r, std::string_view code) { return r.code < code; };
    for (std::size_t len = t.shortest; len <= digits.size(); ++len) {
        const std::string_view code(digits.data(), len);
        const auto it = std::lower_bound(t.rows.begin(), t.rows.end(), code, byCode);
        if (it != t.rows.end() && it->code == code) return RowOf(*it);
    }
    return std::nullopt;
}

}  // namespace kalvex
