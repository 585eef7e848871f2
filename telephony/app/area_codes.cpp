#include "telephony/app/area_codes.h"

#include <QHash>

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

struct BuiltIn {
    std::vector<TAreaRow> rows;
    QHash<QString, int> byCode;  // code -> first row with it
    int shortest = 0, longest = 0;
};

const BuiltIn& Table() {
    static const BuiltIn table = [] {
        BuiltIn t;
        const QString text = QString::fromUtf8(kAreaCodesCsv, qsizetype(kAreaCodesCsvSize));
        for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype semi = line.indexOf(u';');
            if (semi <= 0) continue;
            TAreaRow r{line.left(semi), line.mid(semi + 1).trimmed()};
            if (!AllDigits(r.Code)) continue;
            const int len = int(r.Code.size());
            t.shortest = t.shortest ? std::min(t.shortest, len) : len;
            t.longest = std::max(t.longest, len);
            t.byCode.insert(r.Code, int(t.rows.size()));
            t.rows.push_back(std::move(r));
        }
        return t;
    }();
    return table;
}

std::optional<std::vector<TAreaRow>> ownRows;

}  // namespace

const std::vector<TAreaRow>& BuiltInAreaCodes() { return Table().rows; }

void SetOwnAreaCodes(std::optional<std::vector<TAreaRow>> rows) {
    if (rows && rows->empty()) rows.reset();
    ownRows = std::move(rows);
}

std::vector<TAreaRow> LoadAreaCodeFile(const std::filesystem::path& file) {
    std::vector<TAreaRow> rows;
    for (QStringList f : ReadGridLines(file)) {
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

const TAreaRow* MatchAreaCode(const QString& Number) {
    // A row matches when the number begins with "0" + its code.
    if (!Number.startsWith(u'0')) return nullptr;
    if (ownRows) {
        for (const TAreaRow& r : *ownRows)
            if (Number.size() > r.Code.size() && QStringView(Number).mid(1, r.Code.size()) == r.Code)
                return &r;
        return nullptr;
    }
    // The table is sorted as text, so of the codes that begin a number the shortest comes
    // first: trying the lengths upwards finds the same row as a scan from the top.
    const BuiltIn& t = Table();
    for (int len = t.shortest; len <= t.longest && len < Number.size(); ++len) {
        auto it = t.byCode.constFind(Number.mid(1, len));
        if (it != t.byCode.constEnd()) return &t.rows[size_t(*it)];
    }
    return nullptr;
}

}  // namespace kalvex
