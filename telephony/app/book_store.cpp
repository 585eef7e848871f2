#include "telephony/app/book_store.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <set>

#include "platform/paths/locations.h"
#include "telephony/app/file_writer.h"
#include "telephony/app/grid_lines.h"
#include "telephony/app/number_parts.h"
#include "telephony/devices/kalvex_ini.h"

namespace kalvex {
namespace {

constexpr int kBookFields = 10;

// Room for rows to come, so that the rows are not moved to a larger place at each addition.
std::size_t WithRoom(std::size_t rows) {
    return rows + rows / 8 + 64;
}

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

TBookStore::TBookStore(std::filesystem::path file)
    : file_(std::move(file)) {}

TBookStore::~TBookStore() {
    if (writeTimer_) writeTimer_->stop();
    Flush();
    writer_.reset();  // its thread ends before the rows it reads
}

std::filesystem::path TBookStore::DefaultFile() {
    return KalvexDataFile("BUCH.ADR");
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
    try {
        ReadRows();
    } catch (const std::bad_alloc&) {
        // What was read so far goes, and with it the memory it took; the file stays as it is.
        {
            const std::lock_guard lock(rowsMutex_);
            ++version_;
            data_ = TRows{};
        }
        nodes_.clear();
        IndexRows();
        nextId_ = 0;
        kept_ = true;
        if (OnError)
            OnError(QStringLiteral("BUCH.ADR kann nicht gelesen werden, zu wenig Speicher: ") +
                    QString::fromStdString(file_.string()));
    }
}

void TBookStore::ReadRows() {
    // A write under way ends first: it uses the temporary file that a stopped write of an
    // earlier run may have left, which goes now.
    if (writeTimer_) writeTimer_->stop();
    dirty_ = false;
    if (writer_) writer_->Flush();
    RemoveStaleTemporary(file_);
    TRows data;
    std::vector<TBookEntry>& loaded = data.rows;
    nextId_ = 0;
    struct Report {
        int line;
        const char* what;
    };
    std::vector<Report> reports;
    bool read = false;
    const QString text = ReadGridText(file_, &read);
    kept_ = !read && IsUnreadablePlainFile(file_);
    const qsizetype lines = text.count(u'\n') + 1;
    loaded.reserve(WithRoom(size_t(lines)));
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
            damaged.emplace_back(loaded.size(), l.toString());
        } else if (f.count < kBookFields) {
            damaged.emplace_back(loaded.size(), l.toString());
        }
        static const TBookEntry none;
        const TBookEntry& above = loaded.empty() ? none : loaded.back();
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
        loaded.push_back(std::move(e));
    });
    // IDs as integers, ascending; rows whose ID is no number come first, in file order.  The
    // program writes them in this order, so mostly there is nothing to sort.
    auto before = [&ids](int a, int b) {
        const auto& x = ids[size_t(a)];
        const auto& y = ids[size_t(b)];
        if (!x || !y) return !x && y;
        return *x < *y;
    };
    std::vector<int> order(loaded.size());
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
    std::vector<QString>& loadedRaw = data.raw;
    loadedRaw.reserve(loaded.capacity());
    loadedRaw.assign(loaded.size(), QString());
    for (auto& [row, l] : damaged) loadedRaw[row] = std::move(l);
    if (!std::is_sorted(order.begin(), order.end())) {
        std::vector<TBookEntry> rows;
        std::vector<QString> raw;
        rows.reserve(loaded.capacity());
        raw.reserve(loaded.capacity());
        for (int i : order) {
            rows.push_back(std::move(loaded[size_t(i)]));
            raw.push_back(std::move(loadedRaw[size_t(i)]));
        }
        loaded = std::move(rows);
        loadedRaw = std::move(raw);
    }
    {
        const std::lock_guard lock(rowsMutex_);
        ++version_;
        data_ = std::move(data);
    }
    nodes_.assign(Rows().size(), kNoNode);
    IndexRows();
    // The damage in the order of the lines, each line's as it was found.
    std::stable_sort(reports.begin(), reports.end(),
                     [](const Report& a, const Report& b) { return a.line < b.line; });
    if (OnError)
        for (const Report& r : reports)
            OnError(QStringLiteral("BUCH.ADR, Zeile %1: %2").arg(r.line).arg(QString::fromUtf8(r.what)));
}

namespace {

// A number's digits, last first.
std::string ReversedDigits(const QString& number) {
    std::string reversed;
    for (qsizetype k = number.size(); k-- > 0;)
        if (const char16_t c = number[k].unicode(); c >= u'0' && c <= u'9') reversed += char(c);
    return reversed;
}

}  // namespace

void TBookStore::IndexRows() {
    const std::vector<TBookEntry>& rows = Rows();
    byId_.clear();
    byId_.reserve(qsizetype(rows.size()));
    byReversedDigits_.clear();
    byReversedDigits_.reserve(rows.size());
    byParent_.clear();
    for (size_t i = 0; i < rows.size(); ++i) {
        TIdRows& holders = byId_[rows[i].ID];
        if (holders.count++ == 0) holders.first = int(i);
        byParent_[rows[i].Parent].push_back(int(i));
        std::string reversed = ReversedDigits(rows[i].Rufnummer);
        if (!reversed.empty()) byReversedDigits_.emplace_back(std::move(reversed), int(i));
    }
    std::sort(byReversedDigits_.begin(), byReversedDigits_.end());
}

void TBookStore::IndexRow(int row) {
    const TBookEntry& e = Rows()[size_t(row)];
    TIdRows& holders = byId_[e.ID];
    if (holders.count++ == 0 || row < holders.first) holders.first = row;
    byParent_[e.Parent].push_back(row);
    std::pair<std::string, int> key(ReversedDigits(e.Rufnummer), row);
    if (key.first.empty()) return;
    byReversedDigits_.insert(
        std::lower_bound(byReversedDigits_.begin(), byReversedDigits_.end(), key), std::move(key));
}

void TBookStore::UnindexRow(int row) {
    const std::vector<TBookEntry>& rows = Rows();
    const TBookEntry& e = rows[size_t(row)];
    if (auto it = byId_.find(e.ID); it != byId_.end()) {
        if (--it->count == 0) {
            byId_.erase(it);
        } else if (it->first == row) {
            // Another row has the ID too (a damaged file): the first of the others.
            for (size_t i = 0; i < rows.size(); ++i)
                if (int(i) != row && rows[i].ID == e.ID) {
                    it->first = int(i);
                    break;
                }
        }
    }
    Reparent(row, e.Parent, QString());
    const std::pair<std::string, int> key(ReversedDigits(e.Rufnummer), row);
    if (key.first.empty()) return;
    const auto at = std::lower_bound(byReversedDigits_.begin(), byReversedDigits_.end(), key);
    if (at != byReversedDigits_.end() && *at == key) byReversedDigits_.erase(at);
}

void TBookStore::Reparent(int row, const QString& from, const QString& to) {
    if (auto it = byParent_.find(from); it != byParent_.end()) {
        std::erase(*it, row);
        if (it->empty()) byParent_.erase(it);
    }
    if (!to.isNull()) byParent_[to].push_back(row);
}

namespace {

// Appends a text in UTF-8.
void AppendUtf8(std::string& out, const QString& text) {
    const qsizetype n = text.size();
    const char16_t* c = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t u = c[i];
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(c[i + 1])) {
            const char32_t v = QChar::surrogateToUcs4(char16_t(u), c[++i]);
            out += char(0xF0 | (v >> 18));
            out += char(0x80 | ((v >> 12) & 0x3F));
            out += char(0x80 | ((v >> 6) & 0x3F));
            out += char(0x80 | (v & 0x3F));
        } else if (QChar::isSurrogate(u)) {
            out += "\xEF\xBF\xBD";  // half a pair: the replacement character
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
}

}  // namespace

void (*BookTextPartHook)() = nullptr;

std::string TBookStore::Text() {
    // Each row's line, the line it was read from while it is unchanged.  The rows are read a
    // part at a time, and a change may come between two parts (it need not wait for the
    // whole text); the text is then begun again from the rows as they stand, so that it is
    // always of one state.  After a few such new starts the rest is read in one go.
    constexpr std::size_t kPart = 2048;
    constexpr int kNewStarts = 3;
    for (int start = 0;; ++start) {
        std::unique_lock lock(rowsMutex_);
        const std::uint64_t version = version_;
        std::string text;
        std::size_t size = 0;
        for (const TBookEntry& e : data_.rows) size += 48 + size_t(e.Name.size() + e.Rufnummer.size());
        text.reserve(size + size / 8);
        bool changed = false;
        for (size_t i = 0; i < data_.rows.size(); ++i) {
            if (i % kPart == kPart - 1 && start < kNewStarts) {
                lock.unlock();
                if (BookTextPartHook) BookTextPartHook();
                lock.lock();
                changed = version_ != version;
                if (changed) break;
            }
            if (!data_.raw[i].isEmpty()) {
                AppendUtf8(text, data_.raw[i]);
            } else {
                const TBookEntry& e = data_.rows[i];
                for (const QString* f : {&e.ID, &e.Typ, &e.Name, &e.Rufnummer, &e.Parent, &e.Bild,
                                         &e.Ansage, &e.Klingel, &e.CallByCall}) {
                    AppendUtf8(text, *f);
                    text += ';';
                }
                AppendUtf8(text, e.NodeLink);
            }
            text += '\n';
        }
        if (!changed) return text;
    }
}

bool TBookStore::Save() {
    if (writeTimer_) writeTimer_->stop();
    WriteBehind();
    return writer_ && writer_->Flush();
}

bool TBookStore::Flush() {
    if (writeTimer_) writeTimer_->stop();
    const bool changed = dirty_;
    if (changed) WriteBehind();
    if (kept_ && changed) return false;
    return writer_ ? writer_->Flush() : true;
}

void TBookStore::WriteBehind() {
    dirty_ = false;
    // A book that could not be read is not replaced by the rows shown in its place.
    if (kept_) {
        ReportWriteFailure();
        return;
    }
    if (!writer_) {
        writer_ = std::make_unique<TFileWriter>(file_);
        writer_->OnFailed = [this] { ReportWriteFailure(); };
    }
    // The text is made when the writer comes to it, from the rows as they stand then.
    writer_->Write([this] { return StoredBytes(Text()); });
}

void TBookStore::ReportWriteFailure() const {
    if (OnError)
        OnError(QStringLiteral("BUCH.ADR kann nicht geschrieben werden: ") +
                QString::fromStdString(file_.string()));
}

void TBookStore::ScheduleWrite() {
    dirty_ = true;
    // Without an event loop at once; with one after the changes of this pass, together.
    if (!QCoreApplication::instance()) {
        WriteBehind();
        return;
    }
    if (!writeTimer_) {
        writeTimer_ = std::make_unique<QTimer>();
        writeTimer_->setSingleShot(true);
        QObject::connect(writeTimer_.get(), &QTimer::timeout, [this] {
            if (dirty_) WriteBehind();
        });
    }
    if (!writeTimer_->isActive()) writeTimer_->start(0);
}

void TBookStore::Changed() {
    ScheduleWrite();
    if (OnChanged) OnChanged();
}

int TBookStore::IndexOfId(const QString& ID) const {
    const auto it = byId_.constFind(ID);
    return it == byId_.cend() ? -1 : it->first;
}

int TBookStore::RowOfNode(int NodeKey) const {
    if (NodeKey == kNoNode) return -1;
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i] == NodeKey) return int(i);
    return -1;
}

QString TBookStore::IdOfNode(int NodeKey, const QString& Default) const {
    const int r = RowOfNode(NodeKey);
    return r < 0 ? Default : Rows()[size_t(r)].ID;
}

QString TBookStore::Inherited(const QString& ID, QString TBookEntry::*field) const {
    std::set<int> visited;  // a loop in the parent chain ends the search
    for (int r = IndexOfId(ID); r >= 0 && visited.insert(r).second;) {
        const TBookEntry& e = Rows()[size_t(r)];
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
        Entry = Rows()[size_t(first)];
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
    for (const TBookEntry& row : Rows()) {
        const QString& name = row.Name;
        if (name.size() != key.size()) continue;
        qsizetype k = 0;
        while (k < key.size() && upper(name[k].unicode()) == key[k].unicode()) ++k;
        if (k < key.size()) continue;
        Entry = row;
        FillInherited(Entry);
        return;
    }
}

bool TBookStore::GetEntryByNode(int NodeKey, TBookEntry& Entry) const {
    const int r = RowOfNode(NodeKey);
    if (r < 0) return false;
    Entry = Rows()[size_t(r)];
    return true;
}

void TBookStore::UpdateEntry(int NodeKey, const TBookEntry& Entry) {
    const int r = RowOfNode(NodeKey);
    if (r < 0) return;
    {
        const std::lock_guard lock(rowsMutex_);
        ++version_;
        UnindexRow(r);
        data_.rows[size_t(r)] = Storable(Entry);
        Touch(r);
        IndexRow(r);
    }
    Changed();
}

long long TBookStore::NewId() {
    if (nextId_ < std::numeric_limits<long long>::max()) return ++nextId_;
    // Fewer rows than numbers: of 1 .. rows + 1, one is free.
    const std::vector<TBookEntry>& rows = Rows();
    std::vector<char> taken(rows.size() + 2, 0);
    for (const TBookEntry& e : rows)
        if (const auto id = IdNumber(e.ID); id && *id > 0 && *id < (long long)taken.size())
            taken[size_t(*id)] = 1;
    long long id = 1;
    while (taken[size_t(id)]) ++id;
    return id;
}

void TBookStore::AddEntry(int NodeKey, const QString& Typ, const QString& Name,
                          const QString& Rufnummer, const QString& Bild, const QString& Ansage,
                          const QString& Klingel, const QString& CallByCall, int ParentNodeKey) {
    const QString id = QString::number(NewId());
    TBookEntry e{id,      Typ,     Name,       Rufnummer, IdOfNode(ParentNodeKey, id), Bild,
                 Ansage,  Klingel, CallByCall, QString::number(NodeKey)};
    {
        const std::lock_guard lock(rowsMutex_);
        ++version_;
        data_.rows.push_back(Storable(std::move(e)));
        data_.raw.emplace_back();
        nodes_.push_back(NodeKey);
        IndexRow(int(data_.rows.size()) - 1);
    }
    Changed();
}

void TBookStore::RenameEntry(int NodeKey, const QString& Name) {
    const int r = RowOfNode(NodeKey);
    if (r < 0) return;
    {
        const std::lock_guard lock(rowsMutex_);
        ++version_;
        data_.rows[size_t(r)].Name = StorableField(Name);
        Touch(r);
    }
    Changed();
}

bool TBookStore::SetId(int Row, const QString& ID) {
    std::vector<TBookEntry>& rows = data_.rows;
    if (Row < 0 || Row >= int(rows.size())) return false;
    const auto number = IdNumber(ID);
    if (!number || *number <= 0) return false;
    const QString old = rows[size_t(Row)].ID;
    if (ID == old) return true;
    // Rows name their folder by its ID, and a start takes IDs as numbers: an ID that another
    // row has as a number ("40" beside "040") would be taken as that row's.
    for (size_t i = 0; i < rows.size(); ++i)
        if (int(i) != Row && IdNumber(rows[i].ID) == number) return false;
    // The rows below name their folder by its ID: they follow it, and a top-level row goes
    // on naming itself.  Of rows that share an ID (a damaged file), the first is the one
    // the others hang below; only its children follow it.
    {
        const std::lock_guard lock(rowsMutex_);
        ++version_;
        const bool named = IndexOfId(old) == Row;
        UnindexRow(Row);
        for (size_t i = 0; i < rows.size(); ++i) {
            TBookEntry& e = rows[i];
            const bool self = int(i) == Row;
            if (e.Parent != old || (!self && (!named || e.ID == old))) continue;
            if (!self) Reparent(int(i), old, ID);  // the row itself is indexed anew below
            e.Parent = ID;
            Touch(int(i));
        }
        rows[size_t(Row)].ID = ID;
        IndexRow(Row);
        Touch(Row);
    }
    nextId_ = std::max(nextId_, *number);
    Changed();  // one write for the row and its children
    return true;
}

void TBookStore::MoveEntry(int NodeKey, int NewParentNodeKey) {
    const int r = RowOfNode(NodeKey);
    if (r < 0 || Rows()[size_t(r)].ID.isEmpty()) return;
    const QString parent = IdOfNode(NewParentNodeKey, Rows()[size_t(r)].ID);
    {
        const std::lock_guard lock(rowsMutex_);
        ++version_;
        Reparent(r, data_.rows[size_t(r)].Parent, parent);
        data_.rows[size_t(r)].Parent = parent;
        Touch(r);
    }
    Changed();
}

void TBookStore::DeleteEntry(int NodeKey) {
    const QString id = IdOfNode(NodeKey, QString());
    if (id.isEmpty()) return;
    std::vector<TBookEntry>& rows = data_.rows;
    const size_t count = rows.size();
    // The rows with the ID, and every row whose Parent is the ID of a row that goes: from
    // each ID that goes to the rows that have it and the rows below it; each ID is taken
    // once, so loops end.
    std::vector<char> doomed(count, 0);
    QSet<QString> ids{id};
    std::vector<QString> next{id};
    auto take = [&](int r) {
        if (doomed[size_t(r)]) return;
        doomed[size_t(r)] = 1;
        const QString& other = rows[size_t(r)].ID;
        if (!ids.contains(other)) {
            ids.insert(other);
            next.push_back(other);
        }
    };
    for (std::size_t k = 0; k < next.size(); ++k) {
        const QString x = next[k];
        if (const auto it = byId_.constFind(x); it != byId_.cend()) {
            if (it->count == 1) {
                take(it->first);
            } else {
                // Rows that share an ID (a damaged file).
                for (size_t i = 0; i < count; ++i)
                    if (rows[i].ID == x) take(int(i));
            }
        }
        if (const auto it = byParent_.constFind(x); it != byParent_.cend())
            for (const int r : *it) take(r);
    }
    // Each remaining row's new place; the lookups' entries of the rows that go are taken out
    // and the others moved up with their rows.
    std::vector<int> place(count, -1);
    int kept = 0;
    for (size_t i = 0; i < count; ++i)
        if (!doomed[i]) place[i] = kept++;
    bool seekFirst = false;
    for (size_t i = 0; i < count; ++i) {
        if (!doomed[i]) continue;
        auto it = byId_.find(rows[i].ID);
        if (it != byId_.end() && --it->count == 0) byId_.erase(it);
    }
    for (auto it = byId_.begin(); it != byId_.end(); ++it) {
        it->first = place[size_t(it->first)];
        seekFirst = seekFirst || it->first < 0;
    }
    std::erase_if(byReversedDigits_, [&](const auto& e) { return doomed[size_t(e.second)] != 0; });
    for (auto& e : byReversedDigits_) e.second = place[size_t(e.second)];
    for (auto it = byParent_.begin(); it != byParent_.end();) {
        std::erase_if(*it, [&](int r) { return doomed[size_t(r)] != 0; });
        for (int& r : *it) r = place[size_t(r)];
        it = it->empty() ? byParent_.erase(it) : std::next(it);
    }
    {
        // The rows that stay move up in place.
        const std::lock_guard lock(rowsMutex_);
        ++version_;
        for (size_t i = 0; i < count; ++i) {
            const int to = place[i];
            if (to < 0 || size_t(to) == i) continue;
            rows[size_t(to)] = std::move(rows[i]);
            data_.raw[size_t(to)] = std::move(data_.raw[i]);
            nodes_[size_t(to)] = nodes_[i];
        }
        rows.resize(size_t(kept));
        data_.raw.resize(size_t(kept));
        nodes_.resize(size_t(kept));
    }
    // An ID whose first row went and whose others stay (a damaged file): the first of these.
    if (seekFirst)
        for (size_t i = 0; i < rows.size(); ++i)
            if (auto it = byId_.find(rows[i].ID); it != byId_.end() && it->first < 0)
                it->first = int(i);
    Changed();
}

void TBookStore::BuildTree(const TAddNode& AddNode) {
    const std::vector<TBookEntry>& rows = Rows();
    nodes_.assign(rows.size(), kNoNode);
    std::vector<int> depth(rows.size(), 0);
    std::vector<bool> building(rows.size(), false);
    // A row's ancestors that have no node yet, nearest first: walked up without recursion,
    // as a file may nest its folders as deep as it has rows.
    std::vector<int> chain;
    for (size_t first = 0; first < rows.size(); ++first) {
        if (nodes_[first] != kNoNode) continue;
        chain.clear();
        for (int r = int(first);;) {
            chain.push_back(r);
            building[size_t(r)] = true;
            const TBookEntry& e = rows[size_t(r)];
            if (IsTopLevel(e)) break;
            const int p = IndexOfId(e.Parent);
            if (p < 0 || building[size_t(p)] || nodes_[size_t(p)] != kNoNode) break;
            r = p;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const int r = *it;
            const TBookEntry& e = rows[size_t(r)];
            int parentNode = kNoNode;
            // a missing parent, or one on a loop through this row: top level
            if (!IsTopLevel(e)) {
                const int p = IndexOfId(e.Parent);
                if (p >= 0 && nodes_[size_t(p)] != kNoNode && depth[size_t(p)] < kMaxTreeDepth) {
                    parentNode = nodes_[size_t(p)];
                    depth[size_t(r)] = depth[size_t(p)] + 1;
                }
            }
            nodes_[size_t(r)] = AddNode(parentNode, e);
            building[size_t(r)] = false;
        }
    }
}

void TBookStore::PictureRemoved(int Index) {
    bool changed = false;
    {
        const std::lock_guard lock(rowsMutex_);
        ++version_;
        for (size_t i = 0; i < data_.rows.size(); ++i) {
            TBookEntry& e = data_.rows[i];
            bool ok = false;
            const int b = e.Bild.toInt(&ok);
            if (ok && b >= Index && b > 0) {
                e.Bild = QString::number(b - 1);
                Touch(int(i));
                changed = true;
            }
        }
    }
    if (changed) Changed();
}

}  // namespace kalvex
