#include "telephony/app/book_store.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "platform/paths/locations.h"
#include "telephony/app/grid_lines.h"
#include "telephony/app/number_parts.h"

namespace kalvex {
namespace {

constexpr int kBookFields = 10;

std::optional<long long> IdNumber(const QString& id) {
    bool ok = false;
    const long long v = id.toLongLong(&ok);
    return ok ? std::optional(v) : std::nullopt;
}

TBookEntry Storable(TBookEntry e) {
    for (QString* f : {&e.ID, &e.Typ, &e.Name, &e.Rufnummer, &e.Parent, &e.Bild, &e.Ansage,
                       &e.Klingel, &e.CallByCall, &e.NodeLink})
        *f = StorableField(*f);
    return e;
}

}  // namespace

namespace {

// Whether the stored number's digits equal the caller's or end with them.
bool DigitsAnswer(const QString& Digits, const QString& StoredDigits) {
    return StoredDigits.size() >= Digits.size() &&
           QStringView(StoredDigits).right(Digits.size()) == Digits;
}

}  // namespace

bool NumberMatches(const QString& Digits, const QString& Stored) {
    return Digits.size() >= 2 && DigitsAnswer(Digits, DigitsOnly(Stored));
}

QStringList TBookEntry::Fields() const {
    return {ID, Typ, Name, Rufnummer, Parent, Bild, Ansage, Klingel, CallByCall, NodeLink};
}

TBookEntry TBookEntry::FromFields(const QStringList& f) {
    return {f.value(0), f.value(1), f.value(2), f.value(3), f.value(4),
            f.value(5), f.value(6), f.value(7), f.value(8), f.value(9)};
}

TBookStore::TBookStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path TBookStore::DefaultFile() {
    return platform::paths::dataDir("kalvex") / "BUCH.ADR";
}

namespace {

// One line of the book split into its ten fields: surplus fields are joined into the last
// one with "," (as FitFields does), missing ones are empty; `count` is how many there were.
struct TBookLine {
    std::array<QStringView, kBookFields> field;
    qsizetype count = 0;
};

TBookLine SplitBookLine(QStringView line) {
    TBookLine l;
    qsizetype at = 0;
    for (int k = 0; k < kBookFields - 1; ++k) {
        const qsizetype end = line.indexOf(u';', at);
        if (end < 0) {
            l.field[size_t(k)] = line.sliced(at);
            l.count = k + 1;
            return l;
        }
        l.field[size_t(k)] = line.sliced(at, end - at);
        at = end + 1;
    }
    l.field[kBookFields - 1] = line.sliced(at);
    l.count = kBookFields + l.field[kBookFields - 1].count(u';');
    return l;
}

// A field's text: a value equal to `same` (the field above, or the row's ID) shares its
// string, which spares the many rows that repeat their neighbours' values a copy each.
QString FieldText(QStringView v, const QString& same) {
    return v == same ? same : v.toString();
}

}  // namespace

void TBookStore::Load() {
    rows_.clear();
    raw_.clear();
    nextId_ = 0;
    struct Report {
        int line;
        const char* what;
    };
    std::vector<Report> reports;
    const QString text = ReadGridText(file_);
    const qsizetype lines = text.count(u'\n') + 1;
    rows_.reserve(size_t(lines));
    std::vector<std::optional<long long>> ids;  // each row's ID as a number, read once
    ids.reserve(size_t(lines));
    std::vector<std::pair<std::size_t, QString>> damaged;  // rows that keep their line
    int line = 0;
    ForEachGridLine(text, [&](int, QStringView l) {
        ++line;
        const TBookLine f = SplitBookLine(l);
        if (f.count < kBookFields) reports.push_back({line, "zu wenige Felder"});
        if (f.count > kBookFields) {
            reports.push_back({line, "zu viele Felder"});
            damaged.emplace_back(rows_.size(), l.toString());
        } else if (f.count < kBookFields) {
            damaged.emplace_back(rows_.size(), l.toString());
        }
        static const TBookEntry none;
        const TBookEntry& above = rows_.empty() ? none : rows_.back();
        TBookEntry e;
        e.ID = f.field[0].toString();
        e.Typ = FieldText(f.field[1], above.Typ);
        e.Name = FieldText(f.field[2], above.Name);
        e.Rufnummer = FieldText(f.field[3], above.Rufnummer);
        e.Parent = FieldText(f.field[4], above.Parent);
        e.Bild = FieldText(f.field[5], above.Bild);
        e.Ansage = FieldText(f.field[6], above.Ansage);
        e.Klingel = FieldText(f.field[7], above.Klingel);
        e.CallByCall = FieldText(f.field[8], above.CallByCall);
        // Surplus fields end up in the last one and are kept.
        e.NodeLink = f.count > kBookFields ? f.field[9].toString().replace(u';', u',')
                                           : FieldText(f.field[9], e.ID);
        const auto id = IdNumber(e.ID);
        if (id)
            nextId_ = std::max(nextId_, *id);
        else
            reports.push_back({line, "ID ist keine Zahl"});
        ids.push_back(id);
        rows_.push_back(std::move(e));
    });
    // IDs as integers, ascending; rows whose ID is no number come first, in file order.  The
    // program writes them in this order, so mostly there is nothing to sort.
    auto before = [&ids](int a, int b) {
        const auto& x = ids[size_t(a)];
        const auto& y = ids[size_t(b)];
        if (!x || !y) return !x && y;
        return *x < *y;
    };
    std::vector<int> order(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::stable_sort(order.begin(), order.end(), before);
    // An ID that an earlier line has already: the rows of one ID lie together now, the first
    // in the file first.
    for (std::size_t k = 1; k < order.size(); ++k) {
        const auto& id = ids[size_t(order[k])];
        if (id && id == ids[size_t(order[k - 1])])
            reports.push_back({order[k] + 1, "doppelte ID"});
    }
    raw_.assign(rows_.size(), QString());
    for (auto& [row, l] : damaged) raw_[row] = std::move(l);
    if (!std::is_sorted(order.begin(), order.end())) {
        std::vector<TBookEntry> rows;
        std::vector<QString> raw;
        rows.reserve(rows_.size());
        raw.reserve(rows_.size());
        for (int i : order) {
            rows.push_back(std::move(rows_[size_t(i)]));
            raw.push_back(std::move(raw_[size_t(i)]));
        }
        rows_ = std::move(rows);
        raw_ = std::move(raw);
    }
    nodes_.assign(rows_.size(), kNoNode);
    IndexRows();
    // The damage in the order of the lines, each line's as it was found.
    std::stable_sort(reports.begin(), reports.end(),
                     [](const Report& a, const Report& b) { return a.line < b.line; });
    if (OnError)
        for (const Report& r : reports)
            OnError(QStringLiteral("BUCH.ADR, Zeile %1: %2").arg(r.line).arg(QString::fromUtf8(r.what)));
}

void TBookStore::IndexRows() {
    byId_.clear();
    byId_.reserve(qsizetype(rows_.size()));
    byReversedDigits_.clear();
    byReversedDigits_.reserve(rows_.size());
    std::string reversed;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const qsizetype known = byId_.size();
        int& first = byId_[rows_[i].ID];
        if (byId_.size() != known) first = int(i);
        // The number's digits, last first.
        reversed.clear();
        const QString& number = rows_[i].Rufnummer;
        for (qsizetype k = number.size(); k-- > 0;)
            if (const char16_t c = number[k].unicode(); c >= u'0' && c <= u'9') reversed += char(c);
        if (!reversed.empty()) byReversedDigits_.emplace_back(reversed, int(i));
    }
    std::sort(byReversedDigits_.begin(), byReversedDigits_.end());
}

bool TBookStore::Save() const {
    std::vector<QStringList> lines;
    lines.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i)
        lines.push_back(raw_[i].isEmpty() ? rows_[i].Fields() : QStringList{raw_[i]});
    const bool ok = WriteGridLines(file_, lines);
    if (!ok && OnError)
        OnError(QStringLiteral("BUCH.ADR kann nicht geschrieben werden: ") +
                QString::fromStdString(file_.string()));
    return ok;
}

void TBookStore::Changed() {
    IndexRows();
    Save();
    if (OnChanged) OnChanged();
}

int TBookStore::IndexOfId(const QString& ID) const {
    return byId_.value(ID, -1);
}

int TBookStore::RowOfNode(int NodeKey) const {
    if (NodeKey == kNoNode) return -1;
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i] == NodeKey) return int(i);
    return -1;
}

QString TBookStore::IdOfNode(int NodeKey, const QString& Default) const {
    const int r = RowOfNode(NodeKey);
    return r < 0 ? Default : rows_[size_t(r)].ID;
}

QString TBookStore::Inherited(const QString& ID, QString TBookEntry::*field) const {
    std::set<int> visited;  // a loop in the parent chain ends the search
    for (int r = IndexOfId(ID); r >= 0 && visited.insert(r).second;) {
        const TBookEntry& e = rows_[size_t(r)];
        if (!(e.*field).isEmpty()) return e.*field;
        if (IsTopLevel(e)) break;
        r = IndexOfId(e.Parent);
    }
    return {};
}

QString TBookStore::InheritedAnnouncement(const QString& ID) const {
    return Inherited(ID, &TBookEntry::Ansage);
}
QString TBookStore::InheritedRing(const QString& ID) const {
    return Inherited(ID, &TBookEntry::Klingel);
}

void TBookStore::FillInherited(TBookEntry& e) const {
    if (IsTopLevel(e)) return;
    if (e.Ansage.isEmpty()) e.Ansage = InheritedAnnouncement(e.Parent);
    if (e.Klingel.isEmpty()) e.Klingel = InheritedRing(e.Parent);
}

QString TBookStore::UpperAscii(const QString& Text) {
    QString out = Text;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return out;
}

void TBookStore::LookupNameByNumber(const QString& Number, TBookEntry& Entry) const {
    const QString d = DigitsOnly(Number);
    if (d.size() < 2) return;
    // The first row in row order whose digits end with the caller's: of the rows whose
    // reversed digits begin with the caller's reversed digits, the lowest.
    const std::string digits = d.toStdString();
    const std::string key(digits.rbegin(), digits.rend());
    int first = -1;
    for (auto it = std::lower_bound(byReversedDigits_.begin(), byReversedDigits_.end(),
                                    std::make_pair(key, -1));
         it != byReversedDigits_.end() && it->first.compare(0, key.size(), key) == 0; ++it)
        if (first < 0 || it->second < first) first = it->second;
    if (first >= 0) {
        Entry = rows_[size_t(first)];
        FillInherited(Entry);
        return;
    }
    TBookEntry contact;
    if (ContactsLookup && ContactsLookup(Number, contact)) Entry = contact;
}

void TBookStore::LookupByName(const QString& Name, TBookEntry& Entry) const {
    const QString key = UpperAscii(Name);
    if (key.size() <= 1) return;
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    for (size_t i = 0; i < rows_.size(); ++i) {
        const QString& name = rows_[i].Name;
        if (name.size() != key.size()) continue;
        qsizetype k = 0;
        while (k < key.size() && upper(name[k].unicode()) == key[k].unicode()) ++k;
        if (k < key.size()) continue;
        Entry = rows_[i];
        FillInherited(Entry);
        return;
    }
}

bool TBookStore::GetEntryByNode(int NodeKey, TBookEntry& Entry) const {
    const int r = RowOfNode(NodeKey);
    if (r < 0) return false;
    Entry = rows_[size_t(r)];
    return true;
}

void TBookStore::UpdateEntry(int NodeKey, const TBookEntry& Entry) {
    const int r = RowOfNode(NodeKey);
    if (r < 0) return;
    rows_[size_t(r)] = Storable(Entry);
    Touch(r);
    Changed();
}

void TBookStore::AddEntry(int NodeKey, const QString& Typ, const QString& Name,
                          const QString& Rufnummer, const QString& Bild, const QString& Ansage,
                          const QString& Klingel, const QString& CallByCall, int ParentNodeKey) {
    const QString id = QString::number(++nextId_);
    TBookEntry e{id,      Typ,     Name,       Rufnummer, IdOfNode(ParentNodeKey, id), Bild,
                 Ansage,  Klingel, CallByCall, QString::number(NodeKey)};
    rows_.push_back(Storable(std::move(e)));
    nodes_.push_back(NodeKey);
    raw_.emplace_back();
    Changed();
}

void TBookStore::RenameEntry(int NodeKey, const QString& Name) {
    const int r = RowOfNode(NodeKey);
    if (r < 0) return;
    rows_[size_t(r)].Name = StorableField(Name);
    Touch(r);
    Changed();
}

bool TBookStore::SetId(int Row, const QString& ID) {
    if (Row < 0 || Row >= int(rows_.size())) return false;
    const auto number = IdNumber(ID);
    const int holder = IndexOfId(ID);
    if (!number || (holder >= 0 && holder != Row)) return false;
    const QString old = rows_[size_t(Row)].ID;
    if (ID == old) return true;
    // The rows below name their folder by its ID: they follow it, and a top-level row goes
    // on naming itself.  Of rows that share an ID (a damaged file), the first is the one
    // the others hang below; only its children follow it.
    const bool named = IndexOfId(old) == Row;
    for (size_t i = 0; i < rows_.size(); ++i) {
        TBookEntry& e = rows_[i];
        const bool self = int(i) == Row;
        if (e.Parent != old || (!self && (!named || e.ID == old))) continue;
        e.Parent = ID;
        Touch(int(i));
    }
    rows_[size_t(Row)].ID = ID;
    nextId_ = std::max(nextId_, *number);
    Touch(Row);
    Changed();  // one write for the row and its children
    return true;
}

void TBookStore::MoveEntry(int NodeKey, int NewParentNodeKey) {
    const int r = RowOfNode(NodeKey);
    if (r < 0 || rows_[size_t(r)].ID.isEmpty()) return;
    TBookEntry& e = rows_[size_t(r)];
    e.Parent = IdOfNode(NewParentNodeKey, e.ID);
    Touch(r);
    Changed();
}

void TBookStore::DeleteEntry(int NodeKey) {
    const QString id = IdOfNode(NodeKey, QString());
    if (id.isEmpty()) return;
    // Marks the row and everything below it; each row is visited once, so loops end.
    std::vector<bool> doomed(rows_.size(), false);
    std::vector<QString> work{id};
    std::set<QString> done;
    while (!work.empty()) {
        const QString cur = work.back();
        work.pop_back();
        if (!done.insert(cur).second) continue;
        for (size_t i = 0; i < rows_.size(); ++i)
            if (!doomed[i] && (rows_[i].ID == cur || rows_[i].Parent == cur)) {
                doomed[i] = true;
                if (rows_[i].ID != cur) work.push_back(rows_[i].ID);
            }
    }
    std::vector<TBookEntry> rows;
    std::vector<int> nodes;
    std::vector<QString> raw;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (!doomed[i]) {
            rows.push_back(std::move(rows_[i]));
            nodes.push_back(nodes_[i]);
            raw.push_back(std::move(raw_[i]));
        }
    rows_ = std::move(rows);
    nodes_ = std::move(nodes);
    raw_ = std::move(raw);
    Changed();
}

void TBookStore::BuildTree(const TAddNode& AddNode) {
    nodes_.assign(rows_.size(), kNoNode);
    std::vector<bool> building(rows_.size(), false);
    std::function<void(int)> build = [&](int r) {
        if (nodes_[size_t(r)] != kNoNode || building[size_t(r)]) return;
        building[size_t(r)] = true;
        const TBookEntry& e = rows_[size_t(r)];
        int parentNode = kNoNode;
        if (!IsTopLevel(e)) {
            const int p = IndexOfId(e.Parent);
            if (p >= 0 && !building[size_t(p)]) {
                build(p);
                parentNode = nodes_[size_t(p)];
            }
            // a missing parent, or one on a loop through this row: top level
        }
        nodes_[size_t(r)] = AddNode(parentNode, e);
        building[size_t(r)] = false;
    };
    for (size_t r = 0; r < rows_.size(); ++r) build(int(r));
}

void TBookStore::PictureRemoved(int Index) {
    bool changed = false;
    for (size_t i = 0; i < rows_.size(); ++i) {
        TBookEntry& e = rows_[i];
        bool ok = false;
        const int b = e.Bild.toInt(&ok);
        if (ok && b >= Index && b > 0) {
            e.Bild = QString::number(b - 1);
            Touch(int(i));
            changed = true;
        }
    }
    if (changed) Changed();
}

}  // namespace kalvex
