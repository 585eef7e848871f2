/*
 * Keeps the finished calls as rows in memory and mirrors them to a semicolon-separated text file.
 * Loading turns lines into rows with numeric sort keys. A change to a row drops its cached line,
 * and the adding, marking and removing methods then go through ScheduleSave, which gathers the
 * changes of one event loop pass into a single WriteBehind. That builds the file's bytes on the
 * caller's thread and hands them to the writer. One cursor serves both ways of stepping through
 * messages, and the kept_ flag set while loading blocks later writes.
 */
#include "telephony/app/call_log.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <system_error>

#include "platform/fs/path_mapping.h"
#include "platform/paths/locations.h"
#include "telephony/app/book_store.h"
#include "platform/text/cp1252.h"
#include "telephony/app/file_writer.h"
#include "telephony/app/grid_lines.h"
#include "telephony/app/number_parts.h"
#include "telephony/devices/kalvex_ini.h"

namespace kalvex {
namespace {

constexpr int kFields = 8;

// The order of the rows: a readable end before an unreadable one, a later end first.
bool EndsLater(const TLogRow& a, const TLogRow& b) {
    if ((a.EndKey != 0) != (b.EndKey != 0)) return a.EndKey != 0;
    return a.EndKey > b.EndKey;
}

// The keys and the units' number of a row's texts.
void Index(TLogRow& r) {
    // Has to run again whenever End, Start or Units is set, because sorting and TotalUnits read
    // these numbers and not the texts. Units that are no number count as 0.
    r.EndKey = TCallLog::DateKey(r.End);
    r.StartKey = TCallLog::DateKey(r.Start);
    r.UnitsValue = r.Units.toInt();
}

}  // namespace

qint64 TCallLog::DateKey(const QString& Text) {
    // "dd.MM.yyyy hh:mm:ss", digits where the format has them
    static constexpr char shape[] = "dd.dd.dddd dd:dd:dd";
    // The length is compared first, so the loop below can index the shape and the text with the
    // same position.
    if (Text.size() != qsizetype(sizeof shape - 1)) return 0;
    int v[6] = {};
    int field = 0;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i].unicode();
        if (shape[i] != 'd') {
            if (c != char16_t(shape[i])) return 0;
            // The five separators move on through the six numbers, the blank between date and time
            // included.
            ++field;
            continue;
        }
        if (c < u'0' || c > u'9') return 0;
        v[field] = v[field] * 10 + (c - u'0');
    }
    const int day = v[0], month = v[1], year = v[2], hour = v[3], minute = v[4], second = v[5];
    // Digits in the right places are not enough: "31.02.2024 10:00:00" fits the shape but is
    // refused here. Qt has no year 0, so a valid date gives a key above 0 and 0 stays free to mean
    // unreadable.
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second)) return 0;
    // Two decimal digits are appended per step, so "05.03.2024 14:07:09" becomes 20240305140709,
    // and comparing keys compares times.
    return ((((qint64(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 +
           second;
}

QString TCallLog::DateText(const QDateTime& Time) {
    return Time.isNull() ? QString() : Time.toString(QString::fromLatin1(kDateFormat));
}

TCallLog::TCallLog(std::filesystem::path file) : file_(std::move(file)) {}

TCallLog::~TCallLog() {
    // The timer stops first because Flush writes a waiting change itself. The writer goes while
    // this object is still whole, since its OnFailed callback reaches back into it.
    if (saveTimer_) saveTimer_->stop();
    Flush();
    writer_.reset();
}

std::filesystem::path TCallLog::DefaultFile() {
    return KalvexDataFile("Anrufe.log");
}

QString TCallLog::StoredField(QString text) { return StorableField(std::move(text)); }

void TCallLog::Load() {
    try {
        ReadRows();
    } catch (const std::bad_alloc&) {
        // What was read so far goes, and with it the memory it took; the file stays as it is.
        rows_.clear();
        cursor_ = 0;
        inOrder_ = true;
        // Marks the file as unread, so that a later change to the now empty log cannot replace the
        // calls still on the disk.
        kept_ = true;
        if (OnError)
            OnError(QStringLiteral("Anrufe.log kann nicht gelesen werden, zu wenig Speicher: ") +
                    QString::fromStdString(file_.string()));
    }
}

void TCallLog::ReadRows() {
    rows_.clear();
    cursor_ = 0;
    bool read = false;
    const QString text = ReadGridText(file_, &read);
    // A failed read alone does not block writing: a log that does not exist yet has to be created
    // by the first save.
    kept_ = !read && IsUnreadablePlainFile(file_);
    ForEachGridLine(text, [this](int lineNo, QStringView line) {
        // Seven separators make the expected eight fields. A damaged line is reported but still
        // becomes a row.
        const qsizetype fields = line.count(u';') + 1;
        if (fields != kFields && OnError)
            OnError(QStringLiteral("Anrufe.log, Zeile %1: zu %2 Felder")
                        .arg(lineNo)
                        .arg(fields < kFields ? QStringLiteral("wenige") : QStringLiteral("viele")));
        TLogRow r;
        QString* field[kFields] = {&r.Name,  &r.Number, &r.Call,  &r.Connected,
                                   &r.Start, &r.End,    &r.Units, &r.Recording};
        // A value equal to the row above's shares its string ("In: ...", "ja", the units).
        static const TLogRow none;
        // The first row has no row above, so it is compared with an empty one.
        const TLogRow& above = rows_.empty() ? none : rows_.back();
        const QString* same[kFields] = {&above.Name,  &above.Number, &above.Call,  &above.Connected,
                                        &above.Start, &above.End,    &above.Units, &above.Recording};
        qsizetype at = 0;
        for (int k = 0; k < kFields && at <= line.size(); ++k) {
            // The eighth field takes the rest of the line, further separators included. With
            // "a;b", the position after "b" lies past the line's end, the loop stops and the other
            // six fields stay empty.
            qsizetype end = k == kFields - 1 ? -1 : line.indexOf(u';', at);
            if (end < 0) end = line.size();
            const QStringView v = line.sliced(at, end - at);
            *field[k] = v == *same[k] ? *same[k] : v.toString();
            at = end + 1;
        }
        // Surplus fields are joined into the last one.
        if (fields > kFields) r.Recording.replace(u';', u',');
        Index(r);
        // An empty date is allowed and means unknown; a text that gives no key is reported, and
        // the row keeps it as it was read.
        if ((!r.Start.isEmpty() && r.StartKey == 0) || (!r.End.isEmpty() && r.EndKey == 0)) {
            if (OnError)
                OnError(QStringLiteral("Anrufe.log, Zeile %1: ungültiges Datum").arg(lineNo));
        }
        r.ImageIndex = r.IsNew() ? 2 : 0;
        rows_.push_back(std::move(r));
    });
    // Loading does not sort. It notes whether the order holds, and AddLogEntry sorts before its
    // first insertion if it does not.
    inOrder_ = InOrder();
}

bool TCallLog::InOrder() const {
    return std::is_sorted(rows_.begin(), rows_.end(), EndsLater);
}

void TCallLog::Flush() {
    if (dirty_) WriteBehind();
    if (writer_) writer_->Flush();
}

bool TCallLog::SaveLog() {
    // Writes even when no change is waiting. The result is true when both the hand-over and the
    // writing by the writer succeeded.
    return WriteBehind() && writer_ && writer_->Flush();
}

void TCallLog::ReportWriteFailure() const {
    if (OnError)
        OnError(QStringLiteral("Anrufe.log kann nicht geschrieben werden: ") +
                QString::fromStdString(file_.string()));
}

bool TCallLog::WriteBehind() {
    // Cleared before the attempt; the branch for too little memory sets it again so that the rows
    // are retried.
    dirty_ = false;
    // A log that could not be read is not replaced by the rows shown in its place.
    if (kept_) {
        ReportWriteFailure();
        return false;
    }
    try {
        MakeAndHandOver();
    } catch (const std::bad_alloc&) {
        // Too little memory for the text of a very large log: the file stays as it was, and
        // the rows are tried again with the next write (at the latest at the program's end).
        // The lines made so far go, and with them the memory they took.
        for (TLogRow& r : rows_) {
            // Swapping with an empty string gives the memory back, whereas clear() may keep the
            // capacity.
            std::string().swap(r.Line);
            std::string().swap(r.AnsiLine);
            r.LineMade = false;
        }
        dirty_ = true;
        ReportWriteFailure();
        return false;
    }
    return true;
}

void TCallLog::MakeAndHandOver() {
    // Windows-1252 when every row fits it and reads back so, else UTF-8 (as the grid files
    // are written); each row's line is made once and kept until the row changes.
    bool ansi = true;
    std::size_t size = 0;
    for (TLogRow& r : rows_) {
        if (!r.LineMade) {
            const QStringList f{r.Name, r.Number, r.Call, r.Connected,
                                r.Start, r.End,   r.Units, r.Recording};
            QStringList stored;
            for (const QString& field : f) stored << StoredField(field);
            r.Line = stored.join(u';').toStdString();
            const auto cp1252 = platform::text::utf8ToCp1252(r.Line);
            r.LineFitsAnsi = cp1252.has_value();
            r.AnsiLine = cp1252.value_or(std::string());
            // Set last, so that a row whose conversion ran out of memory halfway does not pass for
            // finished.
            r.LineMade = true;
        }
        // One row that does not fit decides for the whole file: a single name with a Cyrillic
        // letter makes every line UTF-8.
        ansi = ansi && r.LineFitsAnsi;
        // Counts the UTF-8 length plus the line break. Windows-1252 needs one byte per character
        // and so is no longer, which makes the size enough for both encodings.
        size += r.Line.size() + 1;
    }
    if (FileMemoryHook) FileMemoryHook();
    std::string bytes;
    const auto join = [&](bool inAnsi) {
        bytes.clear();
        bytes.reserve(size);
        for (const TLogRow& r : rows_) {
            bytes += inAnsi ? r.AnsiLine : r.Line;
            bytes += '\n';
        }
    };
    join(ansi);
    if (ansi && !ReadsBackAsCp1252(bytes)) join(false);
    // The disk is written (and synced) on the writer's thread.
    if (!writer_) {
        writer_ = std::make_unique<TFileWriter>(file_);
        writer_->OnFailed = [this] { ReportWriteFailure(); };
    }
    // The function owns its bytes, so the rows may change while the writer's thread is still busy
    // with them.
    writer_->Write([bytes = std::move(bytes)] { return bytes; });
}

void TCallLog::AddLogEntry(const TCallInfo& Call) {
    QString number, place;
    FormatAreaNumber(Call.Number, number, place);
    TLogRow r;
    r.Name = Call.Name;
    r.Number = number;
    r.Call = Call.Outgoing ? QStringLiteral("Out") : QStringLiteral("In: ") + Call.Msn;
    r.Connected = Call.Connected ? QStringLiteral("ja") : QStringLiteral("nein");
    // Gives for example "nein: " followed by the cause.
    if (!Call.Cause.isEmpty()) r.Connected += QStringLiteral(": ") + Call.Cause;
    r.Start = DateText(Call.Start);
    r.End = DateText(Call.End);
    r.Units = QString::number(Call.Units);
    // The added blank is what makes the row count as new until MarkHeard takes it off.
    r.Recording = Call.Recording.isEmpty() ? QString() : Call.Recording + u' ';
    r.ImageIndex = Call.ImageIndex;
    Index(r);
    // Newest end first (a new row before older ones of the same second); rows whose end
    // cannot be read go last, in their order.
    bool reordered = false;
    if (!inOrder_) {
        // A stable sort leaves rows with the same end in the order they had in the file.
        std::stable_sort(rows_.begin(), rows_.end(), EndsLater);
        inOrder_ = reordered = true;
    }
    // Finds the first row that does not end later than the new one. With end keys 300, 200, 200
    // and 0, a new row of 200 goes to index 1, before its equals. The search relies on the order
    // established above.
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), r,
                                     [](const TLogRow& a, const TLogRow& b) {
                                         return EndsLater(a, b);
                                     });
    // Taken before the insertion, which invalidates the iterator.
    const int row = int(at - rows_.begin());
    rows_.insert(at, std::move(r));
    ScheduleSave();
    // After a sort other rows have moved too, so a single index would not describe the change and
    // listeners are told to reread everything.
    if (reordered || !OnRowInserted) {
        if (OnChanged) OnChanged();
    } else {
        OnRowInserted(row);
    }
}

int TCallLog::NewMessageCount() const {
    return int(std::count_if(rows_.begin(), rows_.end(),
                             [](const TLogRow& r) { return r.IsNew() && r.HasRecording(); }));
}

QString TCallLog::Next(bool onlyNew) {
    int position = 0;
    for (const TLogRow& r : rows_) {
        if (!r.HasRecording() || (onlyNew && !r.IsNew())) continue;
        // The cursor counts messages given so far, not row indexes. With two recordings,
        // successive calls give the first, the second, an empty string, and then the first again.
        if (position++ == cursor_) {
            ++cursor_;
            return r.Recording;
        }
    }
    cursor_ = 0;
    return {};
}

QString TCallLog::NextMessage() {
    return Next(false);
}

QString TCallLog::NextNewMessage() {
    return Next(true);
}

void TCallLog::MarkHeard(int row) {
    // A row already heard is left alone, so repeated calls cause neither a write nor a
    // notification.
    if (row < 0 || row >= int(rows_.size()) || !rows_[row].IsNew()) return;
    while (rows_[row].Recording.endsWith(u' ')) rows_[row].Recording.chop(1);
    rows_[row].ImageIndex = 0;
    // The blank is part of the stored line, so the cached one is out of date.
    rows_[row].LineMade = false;
    ScheduleSave();
    if (OnRowChanged)
        OnRowChanged(row);
    else if (OnChanged)
        OnChanged();
}

qint64 TCallLog::TotalUnits() const {
    qint64 sum = 0;
    for (const TLogRow& r : rows_) sum += r.UnitsValue;
    return sum;
}

std::filesystem::path TCallLog::RecordingPath(const QString& Recording) {
    // Trimming removes the blank of a new message, which is no part of the file's name.
    const std::string stored = Recording.trimmed().toStdString();
    if (stored.empty()) return {};
    const auto mapped =
        platform::fs::resolveStoredPath(stored, platform::paths::dataDir("kalvex"), false);
    return mapped ? *mapped : std::filesystem::path();
}

bool TCallLog::IsDeletableRecording(const std::filesystem::path& File,
                                    const std::filesystem::path& RecordingFolder) {
    if (File.empty() || RecordingFolder.empty()) return false;
    std::string ext = File.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".wav") return false;
    std::error_code ec;
    // symlink_status does not follow a link, so a link named like a recording is refused, as are
    // folders and missing files.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(File, ec))) return false;
    // Through the real folders, so that no link leads outside.
    const auto file = std::filesystem::weakly_canonical(File, ec);
    if (ec) return false;
    const auto folder = std::filesystem::weakly_canonical(RecordingFolder, ec);
    if (ec) return false;
    return file != folder && platform::fs::isWithin(file, folder);
}

std::set<std::filesystem::path> TCallLog::RecordingFiles(const std::vector<bool>* Skip) const {
    std::set<std::filesystem::path> files;
    // Skip needs an entry for each row. Paths are normalized as text, so that "a/./b.wav" and
    // "a/b.wav" count as the same file.
    for (size_t i = 0; i < rows_.size(); ++i)
        if ((!Skip || !(*Skip)[i]) && rows_[i].HasRecording())
            files.insert(RecordingPath(rows_[i].Recording).lexically_normal());
    return files;
}

void TCallLog::RemoveRows(std::vector<int> Indexes, const QString& RecordingFolder) {
    std::sort(Indexes.begin(), Indexes.end());
    // An index given twice would otherwise be handled twice, and the second pass would report the
    // file just deleted as not deletable.
    Indexes.erase(std::unique(Indexes.begin(), Indexes.end()), Indexes.end());
    const std::filesystem::path folder = RecordingFolder.toStdString();
    std::vector<bool> doomed(rows_.size(), false);
    for (int i : Indexes)
        if (i >= 0 && i < int(rows_.size())) doomed[size_t(i)] = true;
    // A file that a row which stays names too is that row's message as well.
    const std::set<std::filesystem::path> listed = RecordingFiles(&doomed);
    for (int i : Indexes) {
        if (i < 0 || i >= int(rows_.size())) continue;
        const TLogRow& r = rows_[size_t(i)];
        if (r.HasRecording()) {
            const auto file = RecordingPath(r.Recording);
            std::error_code ec;
            // The file stays without a report, because a remaining row still refers to it.
            if (listed.count(file.lexically_normal())) continue;
            if (IsDeletableRecording(file, folder))
                std::filesystem::remove(file, ec);
            else if (OnError)
                OnError(QStringLiteral("Aufnahme nicht gelöscht (nicht im Aufnahmeordner): ") +
                        r.Recording.trimmed());
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (!doomed[i]) rows_[kept++] = std::move(rows_[i]);
    rows_.resize(kept);
    // The count of messages given no longer matches the remaining rows, so stepping starts over.
    cursor_ = 0;
    Changed();
}

void TCallLog::FollowBook(const TBookStore& Book) {
    for (TLogRow& r : rows_) {
        TBookEntry e;
        // The entry starts with the row's own values, so whatever the lookup leaves unchanged
        // stays as it was in the row.
        e.Name = r.Name;
        e.Rufnummer = r.Number;
        e.Bild = QStringLiteral("0");
        Book.LookupNameByNumber(r.Number, e);
        // Compared before the assignments below overwrite the old texts. A changed picture alone
        // keeps the cached line, since the picture is not stored in the file.
        if (r.Number != e.Rufnummer || r.Name != e.Name) r.LineMade = false;
        r.Number = e.Rufnummer;
        r.Name = e.Name;
        // A new message keeps its own image until it is heard.
        if (!r.IsNew()) r.ImageIndex = e.Bild.toInt();
    }
    if (OnChanged) OnChanged();
}

void TCallLog::Changed() {
    ScheduleSave();
    if (OnChanged) OnChanged();
}

void TCallLog::ScheduleSave() {
    dirty_ = true;
    // Without an event loop at once; with one after the changes of this pass, together.
    if (!QCoreApplication::instance()) {
        WriteBehind();
        return;
    }
    if (!saveTimer_) {
        saveTimer_ = std::make_unique<QTimer>();
        saveTimer_->setSingleShot(true);
        QObject::connect(saveTimer_.get(), &QTimer::timeout, [this] {
            // Flush or SaveLog may have written the change before the timer fires; then nothing is
            // left to do.
            if (dirty_) WriteBehind();
        });
    }
    // A timeout of 0 fires once control is back in the event loop, so ten rows marked heard in one
    // pass cause one write.
    if (!saveTimer_->isActive()) saveTimer_->start(0);
}

}  // namespace kalvex
