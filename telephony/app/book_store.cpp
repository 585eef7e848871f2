#include "telephony/app/book_store.h"

#include <algorithm>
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

void TBookStore::Load() {
    rows_.clear();
    raw_.clear();
    nextId_ = 0;
    auto report = [this](int line, const char* what) {
        if (OnError) OnError(QStringLiteral("BUCH.ADR, Zeile %1: %2").arg(line).arg(QString::fromUtf8(what)));
    };
    struct Read {
        TBookEntry entry;
        QString raw;
        std::optional<long long> id;  // the ID as a number, read once
    };
    std::set<long long> seen;
    int line = 0;
    std::vector<QStringList> lines = ReadGridLines(file_);
    std::vector<Read> read;
    read.reserve(lines.size());
    for (QStringList& f : lines) {
        ++line;
        QString raw = f.join(u';');
        if (f.size() < kBookFields) report(line, "zu wenige Felder");
        if (f.size() > kBookFields) report(line, "zu viele Felder");
        FitFields(f, kBookFields);  // surplus fields end up in the last one and are kept
        TBookEntry e = TBookEntry::FromFields(f);
        const auto id = IdNumber(e.ID);
        if (id) {
            if (!seen.insert(*id).second) report(line, "doppelte ID");
            nextId_ = std::max(nextId_, *id);
        } else {
            report(line, "ID ist keine Zahl");
        }
        read.push_back({std::move(e), std::move(raw), id});
    }
    lines.clear();
    // IDs as integers, ascending; rows whose ID is no number come first, in file order.  The
    // program writes them in this order, so mostly there is nothing to sort.
    auto before = [&read](int a, int b) {
        const auto& x = read[size_t(a)].id;
        const auto& y = read[size_t(b)].id;
        if (!x || !y) return !x && y;
        return *x < *y;
    };
    std::vector<int> order(read.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::stable_sort(order.begin(), order.end(), before);
    rows_.reserve(read.size());
    raw_.reserve(read.size());
    for (int i : order) {
        rows_.push_back(std::move(read[size_t(i)].entry));
        raw_.push_back(std::move(read[size_t(i)].raw));
    }
    nodes_.assign(rows_.size(), kNoNode);
    IndexRows();
}

void TBookStore::IndexRows() {
    digits_.resize(rows_.size());
    upper_.resize(rows_.size());
    byId_.clear();
    byId_.reserve(qsizetype(rows_.size()));
    byReversedDigits_.clear();
    byReversedDigits_.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
        digits_[i] = DigitsOnly(rows_[i].Rufnummer);
        upper_[i] = UpperAscii(rows_[i].Name);
        if (!byId_.contains(rows_[i].ID)) byId_.insert(rows_[i].ID, int(i));
        if (digits_[i].isEmpty()) continue;
        const std::string d = digits_[i].toStdString();
        byReversedDigits_.emplace_back(std::string(d.rbegin(), d.rend()), int(i));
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
    for (size_t i = 0; i < rows_.size(); ++i)
        if (upper_[i] == key) {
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
