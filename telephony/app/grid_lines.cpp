#include "telephony/app/grid_lines.h"

#include <QDateTime>
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/text/cp1252.h"

namespace kalvex {

QString ReadGridText(const std::filesystem::path& file, bool* exists) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (exists) *exists = bool(in);
    if (!in) return {};
    std::string bytes;
    if (const std::streamoff size = in.tellg(); size >= 0 && in.seekg(0)) {
        bytes.resize(std::size_t(size));
        in.read(bytes.data(), std::streamsize(bytes.size()));
        bytes.resize(std::size_t(std::max<std::streamsize>(in.gcount(), 0)));
    } else {
        in.clear();  // no size to be had (a pipe): read what comes
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    return DecodeGridText(bytes);
}

QString DecodeGridText(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (platform::text::isValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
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
    const std::string utf8 = text.toStdString();
    return WriteFileReplacing(file, platform::text::utf8ToCp1252(utf8).value_or(utf8));
}

bool WriteFileReplacing(const std::filesystem::path& file, const std::string& bytes) {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    bool ok = false, made = false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        made = out.is_open();
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.flush();
        ok = made && bool(out);
    }
    if (ok) {
        std::filesystem::rename(tmp, file, ec);
        ok = !ec;
    }
    if (!ok && made) std::filesystem::remove(tmp, ec);  // only what this call made
    return ok;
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
