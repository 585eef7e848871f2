#pragma once
// The phone book store: folders ("dir") and entries ("entry") as rows of ten fields, kept
// in "BUCH.ADR" in the data folder, one ";"-separated line per row.  A row holds the ID of
// the folder above it in Parent; a top-level row holds its own ID.  While the program runs
// each row is linked to its node in the phone book tree by the node's key.
//
// Every change is written soon after it was made, on a thread of its own (TFileWriter): the
// changes of one pass of the event loop together, through a temporary file that replaces
// the old one.  The writer makes the file's text from the rows as they stand between two
// changes, a part at a time (a change waits for the part being read, and the text is begun
// anew when rows changed between two parts), then writes it while the rows go on changing.
// The indexes of the lookups and of the rows below each ID change with the rows they
// index.  Rows keep the bytes they were read with until they change, so a file saves back
// as it was read; damaged rows (missing or extra fields, IDs that are no numbers, duplicate
// IDs, parent chains that loop) are reported and kept.

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QTimer;

namespace kalvex {

class TFileWriter;

struct TBookEntry {
    QString ID;
    QString Typ;  // "entry" or "dir"
    QString Name;
    QString Rufnummer;
    QString Parent;
    QString Bild;
    QString Ansage;
    QString Klingel;
    QString CallByCall;
    QString NodeLink;  // in the file: as it was written; carries no meaning there

    QStringList Fields() const;
    static TBookEntry FromFields(const QStringList& f);
};

// Whether a stored number answers a caller's digits (at least two): its digits equal them or
// end with them.
bool NumberMatches(const QString& Digits, const QString& Stored);

// Tests hold the making of the book's text between two of its parts through this hook,
// which the program leaves empty (called on the writer's thread, the rows unlocked).
extern void (*BookTextPartHook)();

class TBookStore {
public:
    static constexpr int kNoNode = -1;
    // Folders deeper than this in the tree (a file made elsewhere, or damaged) hang at top
    // level instead: nobody files a number that deep.
    static constexpr int kMaxTreeDepth = 100;
    using TErrorSink = std::function<void(const QString&)>;
    // Adds a tree node below `parentKey` (kNoNode: top level); returns the new node's key.
    using TAddNode = std::function<int(int parentKey, const TBookEntry& row)>;

    explicit TBookStore(std::filesystem::path file = DefaultFile());
    // Writes what is not written yet.
    ~TBookStore();
    TBookStore(const TBookStore&) = delete;
    TBookStore& operator=(const TBookStore&) = delete;
    static std::filesystem::path DefaultFile();

    // Reads the file (a missing file gives an empty book) and sorts the rows by ID.  A book
    // too large for the memory the program may use shows empty, is reported and is never
    // written over.
    void Load();
    // Writes every row now and waits for it; false (and a report) when the file could not be
    // replaced.
    bool Save();
    // Writes the changes not written yet and waits until they are on the disk (an orderly
    // end); false (and a report) when they could not be.
    bool Flush();

    const std::vector<TBookEntry>& Rows() const { return data_.rows; }
    int NodeOfRow(int row) const { return nodes_[size_t(row)]; }
    long long NextID() const { return nextId_; }

    // The row whose number's digits equal the number's or end with them (at least two
    // digits); else the contacts' lookup when one is set.  Entry stays as it is when none.
    void LookupNameByNumber(const QString& Number, TBookEntry& Entry) const;
    // The row whose name equals Name in ASCII upper case (at least two characters).
    void LookupByName(const QString& Name, TBookEntry& Entry) const;
    bool GetEntryByNode(int NodeKey, TBookEntry& Entry) const;

    void UpdateEntry(int NodeKey, const TBookEntry& Entry);
    void AddEntry(int NodeKey, const QString& Typ, const QString& Name, const QString& Rufnummer,
                  const QString& Bild, const QString& Ansage, const QString& Klingel,
                  const QString& CallByCall, int ParentNodeKey);
    void RenameEntry(int NodeKey, const QString& Name);
    // Gives a row another ID, and the rows that name it as their Parent the same; false
    // when it is no whole number above 0 or another row has it (IDs equal as numbers, "40"
    // and "040", are one ID).
    bool SetId(int Row, const QString& ID);
    void MoveEntry(int NodeKey, int NewParentNodeKey);
    // Deletes the node's row and every row below it.
    void DeleteEntry(int NodeKey);
    // Creates the tree's nodes, parents before their children; a row whose parent is
    // missing, lies on a loop or is kMaxTreeDepth levels deep becomes top level.
    void BuildTree(const TAddNode& AddNode);
    // A picture was removed from the list: higher picture numbers move down by one.
    void PictureRemoved(int Index);

    int IndexOfId(const QString& ID) const;
    QString IdOfNode(int NodeKey, const QString& Default) const;
    QString InheritedAnnouncement(const QString& ID) const;
    QString InheritedRing(const QString& ID) const;
    static QString UpperAscii(const QString& Text);

    TErrorSink OnError;
    // Searches the contacts when the book has no match (number -> entry); false when none.
    std::function<bool(const QString& Number, TBookEntry& Entry)> ContactsLookup;
    // Called after every change of the rows (the windows refresh themselves).
    std::function<void()> OnChanged;

private:
    // The rows, and for each the line a damaged row (too few or too many fields) was read
    // from: '' for every other row and once it changed (a row of ten fields is its fields
    // joined).
    struct TRows {
        std::vector<TBookEntry> rows;
        std::vector<QString> raw;
    };
    bool IsTopLevel(const TBookEntry& r) const { return r.Parent == r.ID; }
    int RowOfNode(int NodeKey) const;
    QString Inherited(const QString& ID, QString TBookEntry::*field) const;
    void FillInherited(TBookEntry& e) const;
    // A change was made: the windows are told, and the rows are written soon.
    void Changed();
    void ScheduleWrite();
    // Hands the rows as they stand to the writer.
    void WriteBehind();
    void ReportWriteFailure() const;
    // Load's reading of the file, which may run out of memory.
    void ReadRows();
    // The file's text (UTF-8) from the rows as they stand; on the writer's thread.
    std::string Text();
    void Touch(int row) { data_.raw[size_t(row)].clear(); }
    // The ID of a new row: the one after the highest so far, or, once that is the largest
    // an ID can be, the lowest number above 0 that no row has.
    long long NewId();
    // The lookups' entries of one row, at its place; and taken out again.
    void IndexRow(int row);
    void UnindexRow(int row);
    void IndexRows();
    // A row's Parent changes: its entry below the old Parent moves to the new one.
    void Reparent(int row, const QString& from, const QString& to);

    std::filesystem::path file_;
    TRows data_;
    // Held while the rows change (on the window's thread, which alone changes them) and while
    // the writer makes the file's text from them.
    std::mutex rowsMutex_;
    std::uint64_t version_ = 0;  // counts the changes of the rows (under rowsMutex_)
    std::vector<int> nodes_;  // node key per row, kNoNode before the tree is built
    // For the lookups: the first row of each ID and how many rows have it; and the rows'
    // digits reversed, sorted, each with its row (the rows whose number ends with a caller's
    // digits lie together there).
    struct TIdRows {
        int first = -1;
        int count = 0;
    };
    QHash<QString, TIdRows> byId_;
    // The rows that name each ID as their Parent (the rows below a folder), for deletions.
    QHash<QString, std::vector<int>> byParent_;
    std::vector<std::pair<std::string, int>> byReversedDigits_;
    long long nextId_ = 0;
    bool dirty_ = false;  // changes not yet handed to the writer
    bool kept_ = false;   // the file could not be read: it is never written over
    std::unique_ptr<TFileWriter> writer_;
    std::unique_ptr<QTimer> writeTimer_;
};

}  // namespace kalvex
