#pragma once
// The call log store: one row per finished call, kept in "Anrufe.log" in the data folder.
// A row is eight fields separated by ";" (name, number, "Out" or "In: " + own number, "ja"
// or "nein" with ": " + the causes, start, end, units, the recording followed by one blank
// while it is new).  The rows are kept newest end first.  The file is written soon after
// every change (once for all the changes of one pass of the event loop, at once without
// one) on a thread of its own (TFileWriter), through a temporary file that replaces it, so
// that nothing is lost when the program ends abnormally.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <deque>
#include <filesystem>
#include <string>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "telephony/app/call_info.h"

class QTimer;

namespace kalvex {

class TFileWriter;

struct TLogRow {
    QString Name;
    QString Number;
    QString Call;       // "Out" or "In: " + own number
    QString Connected;  // "ja" / "nein", + ": " + causes
    QString Start;      // "dd.MM.yyyy hh:mm:ss"
    QString End;
    QString Units;
    QString Recording;  // ends with a blank while the message is new
    std::int32_t ImageIndex = 0;
    // The end and the start as sortable numbers (yyyyMMddhhmmss), 0 when unreadable; the
    // units as a number.  Set when the row is read or made.
    qint64 EndKey = 0;
    qint64 StartKey = 0;
    int UnitsValue = 0;
    // The row's line as stored (UTF-8, and Windows-1252 when every character has a form
    // there), made at the first write after the row changed.
    std::string Line, AnsiLine;
    bool LineMade = false, LineFitsAnsi = false;

    bool IsNew() const { return Recording.endsWith(u' '); }
    bool HasRecording() const { return !Recording.trimmed().isEmpty(); }
};

class TCallLog {
public:
    using TErrorSink = std::function<void(const QString&)>;

    // The date-time format of the start and end fields.
    static constexpr const char* kDateFormat = "dd.MM.yyyy hh:mm:ss";
    // A start or end field of a time; '' for none.
    static QString DateText(const QDateTime& Time);
    // A start or end field as a sortable number (yyyyMMddhhmmss); 0 when it is no date.
    static qint64 DateKey(const QString& Text);

    explicit TCallLog(std::filesystem::path file = DefaultFile());
    ~TCallLog();
    TCallLog(const TCallLog&) = delete;
    TCallLog& operator=(const TCallLog&) = delete;
    static std::filesystem::path DefaultFile();

    // Reads the file; a missing file gives an empty log.  Rows with too few fields are
    // padded, surplus fields are joined into the last one, and each damage is reported.  A
    // log too large for the memory the program may use shows empty, is reported and is
    // never written over.
    void Load();
    // Writes every row and waits for it; false (and a report) when the file could not be
    // replaced.
    bool SaveLog();
    // Writes the changes not written yet and waits until they are on the disk.
    void Flush();

    // Puts the call's row at its place: before the rows that ended earlier or in the same
    // second, after those that ended later; rows whose end cannot be read stay last.  A log
    // read from a file that is not in this order is put in order first.
    void AddLogEntry(const TCallInfo& Call);
    int NewMessageCount() const;
    QString NextMessage();
    QString NextNewMessage();
    // The next message given is the first again (a remote query that begins).
    void RewindMessages() { cursor_ = 0; }
    // Marks a row's message heard (the blank after its recording goes).
    void MarkHeard(int row);
    // Total units of all rows (wider than a row's units: many large ones do not run over).
    qint64 TotalUnits() const;
    // Removes rows (indexes into Rows()) and deletes their recordings; only ".wav" files
    // that lie below the recording folder are deleted, whatever else a row names, and none
    // that a row which stays names too.
    void RemoveRows(std::vector<int> Indexes, const QString& RecordingFolder);
    // Whether a row's recording may be deleted: a ".wav" file below the recording folder.
    static bool IsDeletableRecording(const std::filesystem::path& File,
                                     const std::filesystem::path& RecordingFolder);
    // The file a recording field names (stored Windows paths lie below the data folder).
    static std::filesystem::path RecordingPath(const QString& Recording);
    // The files the rows' recordings name (of the rows not skipped), for comparison.
    std::set<std::filesystem::path> RecordingFiles(const std::vector<bool>* Skip = nullptr) const;
    // Rows follow the phone book: each row's number, name and picture become those of the
    // entry the book finds for its number (kept in memory; written with the next change).
    void FollowBook(const class TBookStore& Book);

    // Newest first; a new row mostly comes first, which a deque takes without moving others.
    const std::deque<TLogRow>& Rows() const { return rows_; }
    TErrorSink OnError;
    // After a change: one row came at this index, one row changed, or any rows changed.
    std::function<void(int Row)> OnRowInserted;
    std::function<void(int Row)> OnRowChanged;
    std::function<void()> OnChanged;

    // A field as it is stored: ";" becomes "," and line breaks become blanks.
    static QString StoredField(QString text);

private:
    // Load's reading of the file, which may run out of memory.
    void ReadRows();
    QString Next(bool onlyNew);
    void Changed();
    void ScheduleSave();
    // Hands the rows as they stand to the writer, whose thread writes them; false (and a
    // report) when they cannot be written.
    bool WriteBehind();
    // Makes the file's bytes from the rows and hands them to the writer.
    void MakeAndHandOver();
    void ReportWriteFailure() const;
    bool InOrder() const;

    std::filesystem::path file_;
    std::deque<TLogRow> rows_;
    int cursor_ = 0;
    bool inOrder_ = true;  // the rows are newest end first
    bool dirty_ = false;   // a change waits to be written
    bool kept_ = false;    // the file could not be read: it is never written over
    std::unique_ptr<QTimer> saveTimer_;
    std::unique_ptr<TFileWriter> writer_;
};

}  // namespace kalvex
