#pragma once
// The line files of the list grids (phone book, call log, own area codes): one row per
// line, fields separated by ";" without quoting.  Files are read as UTF-8 when they are
// valid UTF-8, else as Windows-1252, with CRLF or LF, and end before the Ctrl-Z marks that
// may end a file from DOS; they are written in Windows-1252
// (UTF-8 when a text has no Windows-1252 form) with LF, through a temporary file that then
// replaces the old one, so that a failed write never loses the previous contents.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvex {

// The bytes of a plain file; none when it is missing, cannot be read or is no plain file
// (a folder, a pipe).  A file larger than the memory the program may use throws
// std::bad_alloc, which is no unreadable file: the caller keeps the file as it is.
std::optional<std::string> ReadPlainFile(const std::filesystem::path& file);
// Tests make the memory run out where a whole file's bytes are taken (a file read once it
// is open, the call log's text made) through this hook, which the program leaves empty.
extern void (*FileMemoryHook)();
// Whether a plain file stands under the name that ReadPlainFile could not read (no right to
// read it, a read error): writing over it would lose what it holds.
bool IsUnreadablePlainFile(const std::filesystem::path& file);
// The text of a file (decoded as described above); empty when the file is missing.
// `exists` tells whether the file could be read.
QString ReadGridText(const std::filesystem::path& file, bool* exists = nullptr);
// The text of a file's bytes: UTF-8 when they are valid UTF-8 (a byte-order mark is passed
// over), else Windows-1252.
QString DecodeGridText(std::string_view bytes);
// Calls `row(number, line)` for every line of a text that is not empty, with its number
// (from 1, empty lines counted) and without its line break.
template <class F>
void ForEachGridLine(QStringView text, F&& row) {
    int number = 0;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf(u'\n', at);
        if (end < 0) end = text.size();
        QStringView line = text.sliced(at, end - at);
        at = end + 1;
        ++number;
        // Every carriage return that ends a line belongs to its break ("\r\r\n" is what a
        // second conversion to Windows line ends makes).
        while (line.endsWith(u'\r')) line.chop(1);
        if (!line.isEmpty()) row(number, line);
    }
}
// The rows of a file, empty lines passed over; an empty list when the file is missing.
// `exists` tells whether the file could be read.
std::vector<QStringList> ReadGridLines(const std::filesystem::path& file, bool* exists = nullptr);
bool WriteGridLines(const std::filesystem::path& file, const std::vector<QStringList>& rows);
// The bytes of a file's text (given in UTF-8) as the line files are stored: Windows-1252
// when every character has a form there and the bytes read back as that text, else UTF-8.
std::string StoredBytes(std::string utf8);
// Whether a file's Windows-1252 bytes read back as Windows-1252: those that happen to form
// UTF-8 ("ß" before a dash) or start like a byte-order mark would be read otherwise.
bool ReadsBackAsCp1252(std::string_view ansi);
// Writes a file through a new file beside it that then replaces it (platform/fs,
// replace_file.h); false (and the old file untouched) when that fails.  A symbolic link is
// followed: the file it names is the one replaced.  The file is whole at every moment, also
// after a crash: the old contents or the new.  A write stopped before its rename leaves its
// new file beside the file, which the next write in the folder removes.
bool WriteFileReplacing(const std::filesystem::path& file, const std::string& bytes);
// Removes what stopped writes left beside `file` (at a start).
void RemoveStaleTemporary(const std::filesystem::path& file);
// Pads a row with empty fields or joins surplus fields into the last one (with ","), so that
// it has `count` fields; true when it had to be changed.
bool FitFields(QStringList& row, int count);
// A field as it can be stored: ";" becomes "," and line breaks become blanks.
QString StorableField(QString text);

// Sort kinds of the list grids' columns.
enum TGridSortKind { gsText = 0, gsInteger = 1, gsDate = 2 };
// Compares two column texts: as text by character codes (a prefix first), as integers, or as
// dates ("dd.MM.yyyy" or "dd.MM.yy", optionally with "hh:mm" or "hh:mm:ss").  Under the
// integer and date kinds a text that is no number or date sorts before every one that is.
int CompareGridTexts(const QString& a, const QString& b, int Kind);
// Sorts rows by one field (missing fields count as ''); equal rows keep their order.
void SortGridRows(std::vector<QStringList>& Rows, int Column, int Kind, bool Ascending);

}  // namespace kalvex
