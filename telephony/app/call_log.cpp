#include "telephony/app/call_log.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/fs/path_mapping.h"
#include "platform/paths/locations.h"
#include "telephony/app/book_store.h"
#include "platform/text/cp1252.h"
#include "telephony/app/grid_lines.h"
#include "telephony/app/number_parts.h"

namespace kalvex {
namespace {

constexpr int kFields = 8;

QDateTime ParseDate(const QString& text) {
    return QDateTime::fromString(text, QString::fromLatin1(TCallLog::kDateFormat));
}

}  // namespace

TCallLog::TCallLog(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path TCallLog::DefaultFile() {
    return platform::paths::dataDir("kalvex") / "Anrufe.log";
}

QString TCallLog::StoredField(QString text) { return StorableField(std::move(text)); }

void TCallLog::Load() {
    rows_.clear();
    cursor_ = 0;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    const QString text = QString::fromStdString(platform::text::decodeTextFile(ss.str()));
    int lineNo = 0;
    for (QString line : text.split(u'\n')) {
        ++lineNo;
        if (line.endsWith(u'\r')) line.chop(1);
        if (line.isEmpty()) continue;
        QStringList f = line.split(u';');
        if (f.size() < kFields) {
            if (OnError)
                OnError(QStringLiteral("Anrufe.log, Zeile %1: zu wenige Felder").arg(lineNo));
            while (f.size() < kFields) f << QString();
        } else if (f.size() > kFields) {
            if (OnError)
                OnError(QStringLiteral("Anrufe.log, Zeile %1: zu viele Felder").arg(lineNo));
            const QString rest = f.mid(kFields - 1).join(u',');
            f = f.mid(0, kFields - 1);
            f << rest;
        }
        TLogRow r{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
        if ((!r.Start.isEmpty() && !ParseDate(r.Start).isValid()) ||
            (!r.End.isEmpty() && !ParseDate(r.End).isValid())) {
            if (OnError)
                OnError(QStringLiteral("Anrufe.log, Zeile %1: ungültiges Datum").arg(lineNo));
        }
        r.ImageIndex = r.IsNew() ? 2 : 0;
        rows_.push_back(std::move(r));
    }
}

bool TCallLog::SaveLog() const {
    std::vector<QStringList> lines;
    lines.reserve(rows_.size());
    for (const TLogRow& r : rows_) {
        QStringList f{r.Name, r.Number, r.Call, r.Connected, r.Start, r.End, r.Units, r.Recording};
        for (QString& field : f) field = StoredField(field);
        lines.push_back(std::move(f));
    }
    const bool ok = WriteGridLines(file_, lines);
    if (!ok && OnError)
        OnError(QStringLiteral("Anrufe.log kann nicht geschrieben werden: ") +
                QString::fromStdString(file_.string()));
    return ok;
}

void TCallLog::AddLogEntry(const TCallInfo& Call) {
    QString number, place;
    FormatAreaNumber(Call.Number, number, place);
    TLogRow r;
    r.Name = Call.Name;
    r.Number = number;
    r.Call = Call.Outgoing ? QStringLiteral("Out") : QStringLiteral("In: ") + Call.Msn;
    r.Connected = Call.Connected ? QStringLiteral("ja") : QStringLiteral("nein");
    if (!Call.Cause.isEmpty()) r.Connected += QStringLiteral(": ") + Call.Cause;
    const QString fmt = QString::fromLatin1(kDateFormat);
    r.Start = Call.Start.isNull() ? QString() : Call.Start.toString(fmt);
    r.End = Call.End.isNull() ? QString() : Call.End.toString(fmt);
    r.Units = QString::number(Call.Units);
    r.Recording = Call.Recording.isEmpty() ? QString() : Call.Recording + u' ';
    r.ImageIndex = Call.ImageIndex;
    // Newest end first (a new row before older ones of the same second); rows whose end
    // cannot be read go last, in their order.
    rows_.insert(rows_.begin(), std::move(r));
    std::stable_sort(rows_.begin(), rows_.end(), [](const TLogRow& a, const TLogRow& b) {
        const QDateTime da = ParseDate(a.End), db = ParseDate(b.End);
        if (da.isValid() != db.isValid()) return da.isValid();
        return da.isValid() && da > db;
    });
    Changed();
}

int TCallLog::NewMessageCount() const {
    return int(std::count_if(rows_.begin(), rows_.end(),
                             [](const TLogRow& r) { return r.IsNew() && r.HasRecording(); }));
}

QString TCallLog::Next(bool onlyNew) {
    int position = 0;
    for (const TLogRow& r : rows_) {
        if (!r.HasRecording() || (onlyNew && !r.IsNew())) continue;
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
    if (row < 0 || row >= int(rows_.size()) || !rows_[row].IsNew()) return;
    while (rows_[row].Recording.endsWith(u' ')) rows_[row].Recording.chop(1);
    rows_[row].ImageIndex = 0;
    Changed();
}

int TCallLog::TotalUnits() const {
    int sum = 0;
    for (const TLogRow& r : rows_) sum += r.Units.toInt();
    return sum;
}

std::filesystem::path TCallLog::RecordingPath(const QString& Recording) {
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
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(File, ec))) return false;
    // Through the real folders, so that no link leads outside.
    const auto file = std::filesystem::weakly_canonical(File, ec);
    if (ec) return false;
    const auto folder = std::filesystem::weakly_canonical(RecordingFolder, ec);
    if (ec) return false;
    return file != folder && platform::fs::isWithin(file, folder);
}

void TCallLog::RemoveRows(std::vector<int> Indexes, const QString& RecordingFolder) {
    std::sort(Indexes.begin(), Indexes.end());
    Indexes.erase(std::unique(Indexes.begin(), Indexes.end()), Indexes.end());
    const std::filesystem::path folder = RecordingFolder.toStdString();
    for (auto it = Indexes.rbegin(); it != Indexes.rend(); ++it) {
        if (*it < 0 || *it >= int(rows_.size())) continue;
        const TLogRow& r = rows_[size_t(*it)];
        if (r.HasRecording()) {
            const auto file = RecordingPath(r.Recording);
            std::error_code ec;
            if (IsDeletableRecording(file, folder))
                std::filesystem::remove(file, ec);
            else if (OnError)
                OnError(QStringLiteral("Aufnahme nicht gelöscht (nicht im Aufnahmeordner): ") +
                        r.Recording.trimmed());
        }
        rows_.erase(rows_.begin() + *it);
    }
    cursor_ = 0;
    Changed();
}

void TCallLog::FollowBook(const TBookStore& Book) {
    for (TLogRow& r : rows_) {
        TBookEntry e;
        e.Name = r.Name;
        e.Rufnummer = r.Number;
        e.Bild = QStringLiteral("0");
        Book.LookupNameByNumber(r.Number, e);
        r.Number = e.Rufnummer;
        r.Name = e.Name;
        if (!r.IsNew()) r.ImageIndex = e.Bild.toInt();
    }
    if (OnChanged) OnChanged();
}

void TCallLog::Changed() {
    SaveLog();
    if (OnChanged) OnChanged();
}

}  // namespace kalvex
