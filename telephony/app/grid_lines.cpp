#include "telephony/app/grid_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/fs/replace_file.h"
#include "platform/fs/regular_file.h"
#include "platform/text/cp1252.h"

namespace kalvex {

void (*FileMemoryHook)() = nullptr;

std::optional<std::string> ReadPlainFile(const std::filesystem::path& file) {
    // Only a plain file is read: a folder of this name has no text, and a pipe would hold
    // the program until someone writes to it.
    struct stat st {};
    const int fd = platform::fs::openRegularFile(file, O_RDONLY, &st);
    if (fd < 0) return std::nullopt;
    // Closed also when the bytes find no memory.
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
    if (FileMemoryHook) FileMemoryHook();
    // Read straight into the bytes; a file that grows meanwhile is read to its end.
    std::string bytes(std::size_t(std::max<off_t>(st.st_size, 0)) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        done += std::size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

bool IsUnreadablePlainFile(const std::filesystem::path& file) {
    return platform::fs::isRegularFile(file) && !ReadPlainFile(file);
}

QString ReadGridText(const std::filesystem::path& file, bool* exists) {
    const std::optional<std::string> bytes = ReadPlainFile(file);
    if (exists) *exists = bytes.has_value();
    return bytes ? DecodeGridText(*bytes) : QString();
}

QString DecodeGridText(std::string_view bytes) {
    const auto mark = platform::text::utf16Mark(bytes);
    // The Ctrl-Z that ends a file from DOS would be a row of its own, or end the last row's
    // last field.
    bytes = platform::text::withoutEndOfFileMarks(bytes, mark);
    // A file saved as "Unicode" by an editor: UTF-16 after its mark.  It is written back in
    // the file's own 8-bit form, with the same text.
    if (mark != platform::text::Utf16Mark::None) {
        if (const auto utf8 = platform::text::utf16ToUtf8(bytes.substr(2),
                                                          mark == platform::text::Utf16Mark::BigEndian))
            return QString::fromUtf8(utf8->data(), qsizetype(utf8->size()));
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (platform::text::isValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    // A UTF-8 file broken off inside its last character: only that character is lost.
    if (const std::size_t cut = platform::text::utf8CutAtEnd(bytes))
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size() - cut)) + QChar(0xFFFD);
    // Windows-1252: one character per byte, each of them in the basic plane.
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (unsigned char b : bytes) *out++ = QChar(char16_t(platform::text::cp1252ToCodePoint(b)));
    return text;
}

std::vector<QStringList> ReadGridLines(const std::filesystem::path& file, bool* exists) {
    std::vector<QStringList> rows;
    const QString text = ReadGridText(file, exists);
    // Lines and fields are views into the text until they become the rows' strings.
    ForEachGridLine(text, [&rows](int, QStringView line) {
        QStringList fields;
        for (QStringView field : line.split(u';')) fields << field.toString();
        rows.push_back(std::move(fields));
    });
    return rows;
}

bool WriteGridLines(const std::filesystem::path& file, const std::vector<QStringList>& rows) {
    QString text;
    for (const QStringList& row : rows) {
        text += row.join(u';');
        text += u'\n';
    }
    return WriteFileReplacing(file, StoredBytes(text.toStdString()));
}

std::string StoredBytes(std::string utf8) {
    auto ansi = platform::text::utf8ToCp1252(utf8);
    return ansi && ReadsBackAsCp1252(*ansi) ? std::move(*ansi) : std::move(utf8);
}

bool ReadsBackAsCp1252(std::string_view ansi) {
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    if (std::all_of(ansi.begin(), ansi.end(), ascii)) return true;
    return !platform::text::isValidUtf8(ansi) && !ansi.starts_with("\xEF\xBB\xBF") &&
           platform::text::utf16Mark(ansi) == platform::text::Utf16Mark::None;
}

namespace {

// The file a name stands for (links followed) and its folder, made where it is missing.
std::optional<std::filesystem::path> LinkedFile(std::filesystem::path file) {
    if (platform::fs::followLinks(file) != 0) return std::nullopt;
    return file;
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

}  // namespace

void RemoveStaleTemporary(const std::filesystem::path& file) {
    if (const auto target = LinkedFile(file)) platform::fs::removeReplaceLeftovers(FolderOf(*target));
}

bool WriteFileReplacing(const std::filesystem::path& name, const std::string& bytes) {
    // A file behind a symbolic link (kept elsewhere, say shared) is replaced where it lies:
    // the link stays and goes on naming it.
    const std::optional<std::filesystem::path> target = LinkedFile(name);
    if (!target) return false;
    std::error_code ec;
    std::filesystem::create_directories(FolderOf(*target), ec);
    return platform::fs::replaceFile(*target, bytes) == 0;
}

bool FitFields(QStringList& row, int count) {
    if (row.size() == count) return false;
    if (row.size() < count) {
        while (row.size() < count) row << QString();
    } else {
        const QString rest = row.mid(count - 1).join(u',');
        row = row.mid(0, count - 1);
        row << rest;
    }
    return true;
}

QString StorableField(QString text) {
    text.replace(u';', u',');
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

namespace {

std::optional<QDateTime> GridDate(const QString& text) {
    const QString t = text.trimmed();
    for (const char* f : {"dd.MM.yyyy hh:mm:ss", "dd.MM.yyyy hh:mm", "dd.MM.yyyy",
                          "d.M.yyyy hh:mm:ss", "d.M.yyyy", "dd.MM.yy hh:mm:ss", "dd.MM.yy"}) {
        QDateTime d = QDateTime::fromString(t, QString::fromLatin1(f));
        if (d.isValid()) {
            if (QString::fromLatin1(f).contains(QStringLiteral("yy")) &&
                !QString::fromLatin1(f).contains(QStringLiteral("yyyy")))
                d = d.addYears((QDate::currentDate().year() / 100) * 100 - 1900);
            return d;
        }
    }
    return std::nullopt;
}

template <typename T>
int CompareOptional(const std::optional<T>& x, const std::optional<T>& y) {
    if (!x || !y) return int(bool(x)) - int(bool(y));
    return *x < *y ? -1 : (*y < *x ? 1 : 0);
}

}  // namespace

int CompareGridTexts(const QString& a, const QString& b, int Kind) {
    if (Kind == gsInteger) {
        auto num = [](const QString& t) -> std::optional<long long> {
            bool ok = false;
            const long long v = t.trimmed().toLongLong(&ok);
            return ok ? std::optional(v) : std::nullopt;
        };
        return CompareOptional(num(a), num(b));
    }
    if (Kind == gsDate) return CompareOptional(GridDate(a), GridDate(b));
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void SortGridRows(std::vector<QStringList>& Rows, int Column, int Kind, bool Ascending) {
    std::stable_sort(Rows.begin(), Rows.end(), [&](const QStringList& x, const QStringList& y) {
        const int c = CompareGridTexts(x.value(Column), y.value(Column), Kind);
        return Ascending ? c < 0 : c > 0;
    });
}

}  // namespace kalvex
