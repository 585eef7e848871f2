/*
 * Copies, cuts, searches, converts and compares zero-terminated Windows-1252 text, and also maps
 * file names and starts programs. The bounded writers go through StrLCopy or copyRange, or keep
 * count themselves, so a bound n needs a buffer of n + 1 bytes. File names are turned into UTF-8
 * before they reach the file system, and MakeAbsolutePath converts its result back. Number parsing
 * ends in strtod_l under a fixed "C" locale; the two Locale functions then swap in a process-wide
 * decimal separator, which stays '.' until ReadDecimalSeparator runs.
 */
#include "webext/foundation/string_helpers.h"

#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs/path_mapping.h"
#include "platform/ini/ini_file.h"
#include "platform/paths/locations.h"
#include "platform/text/cp1252.h"
#include "webext/foundation/ansi_compare.h"

// POSIX leaves this declaration to the program. RunProgram passes it on so that the child inherits
// the environment.
extern char** environ;

namespace kep {

namespace {

namespace stdfs = std::filesystem;

// Copies [begin, end) bounded by n characters and terminates.
void copyRange(char* dst, const char* begin, const char* end, int n) {
    if (!dst) return;
    if (n < 0) n = 0;
    // The terminator is extra: with n = 3, "abcdef" fills four bytes, "abc" and the zero.
    const auto len = static_cast<size_t>(std::min<std::ptrdiff_t>(end - begin, n));
    std::memcpy(dst, begin, len);
    dst[len] = '\0';
}

// The first `sep` at or after `p`, or null at the end of the text (also for sep 0).
char* findSep(char* p, char sep) {
    // strchr would find the terminator for a zero separator, and callers that go on at q + 1 would
    // then read past the end of the text.
    if (sep == '\0') return nullptr;
    return std::strchr(p, sep);
}

// The static makes the locale on first use, once even with several threads, and it is kept for the
// life of the process.
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string toFileSystem(const char* name) {
    return platform::text::cp1252ToUtf8(name ? name : "");
}

// For short, 40000 gives 32767 and -2.9 gives -2. The limits are tested before the cast because
// casting an out-of-range double is undefined; the largest long rounds up to 2^63 as a double, so
// the test has to be >= and not >.
template <class T>
T saturate(double d) {
    if (std::isnan(d)) return 0;
    d = std::trunc(d);
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

// Reading through double means integer forms accept whatever the double form does: "12.7" gives 12
// and "1e3" gives 1000, both with errPos 0.
template <class T>
void strToInteger(const char* s, T& v, int& errPos) {
    double d = 0;
    StrToNum(s, d, errPos);
    v = saturate<T>(d);
}

char g_decimalSeparator = '.';

constexpr unsigned char kScrambleMask = 0xA5;

}  // namespace

// ---- owned strings and bounded copies ----

char* StrDup(const char* s) {
    if (IsEmptyStr(s)) return nullptr;
    const size_t len = std::strlen(s);
    char* copy = new char[len + 1];
    std::memcpy(copy, s, len + 1);
    return copy;
}

void StrFree(char* s) {
    delete[] s;
}

// The copy is made before the old text is freed, so `s` may point into `field` itself. An empty
// `s` leaves the field null.
void StrAssign(char*& field, const char* s) {
    char* copy = StrDup(s);
    StrFree(field);
    field = copy;
}

char* StrEnd(const char* s) {
    return s ? const_cast<char*>(s) + std::strlen(s) : nullptr;
}

char* StrLCopy(char* dst, const char* src, int n) {
    if (!dst) return dst;
    if (n < 0) n = 0;
    if (!src) src = "";
    // strncpy fills the rest up to n with zeros, so dst needs all n + 1 bytes even when src is
    // short.
    std::strncpy(dst, src, static_cast<size_t>(n));
    dst[n] = '\0';
    return dst;
}

char* StrLCopyOrEmpty(char* dst, const char* src, int n) {
    return StrLCopy(dst, src, n);
}

char* StrLCat(char* dst, const char* src, int n) {
    if (!dst) return dst;
    const size_t len = std::strlen(dst);
    // With dst "abc" and n = 5, two characters of room are left, so appending "defg" gives
    // "abcde".
    if (n < 0 || len > static_cast<size_t>(n)) return dst;
    StrLCopy(dst + len, src, n - static_cast<int>(len));
    return dst;
}

// A null src leaves dst wholly untouched, whereas StrLCat would still zero-fill the unused room up
// to n.
char* StrLCatOrEmpty(char* dst, const char* src, int n) {
    return src ? StrLCat(dst, src, n) : dst;
}

void TrimLeft(char* s) {
    if (!s) return;
    size_t skip = 0;
    while (s[skip] == ' ') ++skip;
    // Source and target overlap, hence memmove; the extra byte carries the terminator along.
    if (skip) std::memmove(s, s + skip, std::strlen(s + skip) + 1);
}

// Returns the new end of the text, not its start: for "ab  " the result points at the zero after
// 'b'. Only blanks are cut, not tabs or line ends.
char* TrimRight(char* s) {
    if (!s) return s;
    char* end = s + std::strlen(s);
    while (end > s && end[-1] == ' ') --end;
    *end = '\0';
    return end;
}

bool IsEmptyStr(const char* s) {
    return !s || !*s;
}

const char* StrRScan(const char* s, char c) {
    return s ? std::strrchr(s, c) : nullptr;
}

const char* FindOutsideQuotes(const char* s, const char* text) {
    if (!s || !text) return nullptr;
    const size_t len = std::strlen(text);
    bool inDouble = false;
    bool inSingle = false;
    // Each kind of quote keeps its own state: a quote flips it even inside the other kind.
    for (const char* p = s; *p; ++p) {
        if (*p == '"') {
            inDouble = !inDouble;
            continue;
        }
        if (*p == '\'') {
            inSingle = !inSingle;
            continue;
        }
        // Only the start of a match has to lie outside quotes. Quote characters are consumed
        // above, so a `text` that begins with one is never found.
        if (!inDouble && !inSingle && std::strncmp(p, text, len) == 0) return p;
    }
    // Reached with an empty `text` only when `s` has no character outside quotes; otherwise the
    // loop has already returned the first such character.
    return len == 0 ? s : nullptr;
}

// ---- paths ----

stdfs::path FileSystemPath(const char* name) {
    const std::string utf8 = toFileSystem(name);
    std::error_code ec;
    // An exact match wins, so the search regardless of case runs only for names that do not exist
    // as written. The error_code overloads report file system errors without throwing.
    if (utf8.empty() || stdfs::exists(stdfs::path(utf8), ec)) return stdfs::path(utf8);
    const stdfs::path cwd = stdfs::current_path(ec);
    auto found = platform::fs::resolveStoredPath(utf8, cwd, false);
    return found ? *found : stdfs::path(utf8);
}

stdfs::path NewFileSystemPath(const char* name) {
    const stdfs::path whole(toFileSystem(name));
    std::error_code ec;
    // A bare name has no parent path and so takes the FileSystemPath route, where an existing file
    // differing only in case can be found.
    if (whole.has_parent_path() && stdfs::is_directory(whole.parent_path(), ec)) return whole;
    return FileSystemPath(name);
}

bool MakeAbsolutePath(char* dst, const char* path, const char* baseDir, int n) {
    if (!dst) return false;
    dst[0] = '\0';
    std::error_code ec;
    const stdfs::path cwd = stdfs::current_path(ec);
    const std::string baseText = toFileSystem(baseDir);
    // An empty or null base means the current directory; a base that cannot be mapped makes the
    // whole call fail.
    const auto base = baseText.empty() ? std::optional<stdfs::path>(cwd)
                                       : platform::fs::mapStoredPath(baseText, cwd, false);
    if (!base) return false;
    const std::string pathText = toFileSystem(path);
    const auto resolved = platform::fs::resolveStoredPath(pathText, *base, true);
    if (!resolved) return false;
    std::string result = resolved->generic_string();
    // An empty path names the base folder itself, so it gets a closing '/' just like a path that
    // was given with one.
    const bool wantsDir = pathText.empty() || isSeparator(pathText.back());
    if (wantsDir && (result.empty() || result.back() != '/')) result += '/';
    // The bound applies to the Windows-1252 bytes that dst receives; the UTF-8 form can be longer.
    const std::string out = platform::text::utf8ToCp1252Lossy(result);
    if (n < 0 || out.size() > static_cast<size_t>(n)) return false;  // never a cut name
    StrLCopy(dst, out.c_str(), n);
    return true;
}

void MakeRelativePath(char* dst, const char* path, const char* baseDir, int n) {
    if (!dst) return;
    const char* p = path ? path : "";
    const char* b = baseDir ? baseDir : "";
    const size_t bl = std::strlen(b);
    const size_t pl = std::strlen(p);
    const char* rest = p;
    // A path equal to the base is not below it and is returned whole.
    if (bl > 0 && pl > bl) {
        bool same = true;
        for (size_t i = 0; i < bl && same; ++i) {
            same = (isSeparator(p[i]) && isSeparator(b[i])) ||
                   AnsiLowerByte(static_cast<unsigned char>(p[i])) ==
                       AnsiLowerByte(static_cast<unsigned char>(b[i]));
        }
        // The prefix has to end at a separator. With base "c:/data", "C:\Data\x.db" gives "x.db",
        // but "c:/database/x" stays as it is.
        if (same && isSeparator(b[bl - 1])) {
            rest = p + bl;
        } else if (same && isSeparator(p[bl])) {
            rest = p + bl + 1;
        }
    }
    StrLCopy(dst, rest, n);
}

// ---- separated lists and lines ----

bool GetDelimitedField(const char* s, char sep, int index, char* dst, int n) {
    if (dst) dst[0] = '\0';
    if (IsEmptyStr(s) || index < 0) return false;
    const char* p = s;
    // The index counts from 0 and empty fields count too: in "a;b;" field 2 exists and is empty,
    // while field 3 gives false.
    for (int i = 0; i < index; ++i) {
        const char* q = findSep(const_cast<char*>(p), sep);
        if (!q) return false;
        p = q + 1;
    }
    const char* end = findSep(const_cast<char*>(p), sep);
    copyRange(dst, p, end ? end : p + std::strlen(p), n);
    return true;
}

int CountFields(const char* s, char sep) {
    if (IsEmptyStr(s)) return 0;
    // Agrees with GetDelimitedField: "a;b;" has 3 fields, the last one empty. With a zero
    // separator the whole text is one field.
    return 1 + (sep ? static_cast<int>(std::count(s, s + std::strlen(s), sep)) : 0);
}

void ForEachToken(char* s, char sep, FieldProc fn, intptr_t arg) {
    if (!s || !fn) return;
    char* p = s;
    // The text must be writable, since each separator becomes a zero while fn sees its piece. For
    // "a;b;c" fn gets "a" and "b"; the unterminated "c" is left to ForEachField.
    while (char* q = findSep(p, sep)) {
        *q = '\0';
        fn(p, arg);
        *q = sep;
        p = q + 1;
    }
}

void ForEachField(char* s, char sep, FieldProc fn, intptr_t arg) {
    if (IsEmptyStr(s) || !fn) return;
    ForEachToken(s, sep, fn, arg);
    char* last = s;
    // The last piece already ends at the text's own zero, so it is passed without writing to the
    // text.
    for (char* q = findSep(s, sep); q; q = findSep(q + 1, sep)) last = q + 1;
    fn(last, arg);
}

char* SeparatorToCrLf(const char* s, char sep) {
    if (!s) return nullptr;
    std::string out;
    for (const char* p = s; *p; ++p) {
        if (*p == sep) {
            out += "\r\n";
        } else {
            out += *p;
        }
    }
    // Allocated with new[] to match the delete[] in StrFree. Unlike StrDup, an empty text gives an
    // allocated empty string, not null.
    char* result = new char[out.size() + 1];
    std::memcpy(result, out.c_str(), out.size() + 1);
    return result;
}

char* AppendSeparatedLines(char* dst, const char* s, int n, char sep) {
    if (!dst || !s) return dst;
    size_t len = std::strlen(dst);
    if (n < 0 || len > static_cast<size_t>(n)) return dst;
    const auto limit = static_cast<size_t>(n);
    for (const char* p = s; *p; ++p) {
        if (*p == sep) {
            // CR LF goes in whole or not at all, and the first thing that does not fit ends the
            // copy: dst "abc" with n = 5 and "d;e" becomes "abcd".
            if (len + 2 > limit) break;
            dst[len++] = '\r';
            dst[len++] = '\n';
        } else {
            if (len + 1 > limit) break;
            dst[len++] = *p;
        }
    }
    dst[len] = '\0';
    return dst;
}

char* JoinLines(char* dst, const char* s, int n, char sep) {
    if (!dst) return dst;
    size_t len = 0;
    for (const char* p = s ? s : ""; *p && n >= 0 && len < static_cast<size_t>(n); ++p) {
        // CR turns into the separator and LF is dropped, so "a\r\nb" becomes "a;b". A lone LF
        // disappears without leaving a separator.
        if (*p == '\n') continue;
        dst[len++] = *p == '\r' ? sep : *p;
    }
    dst[len] = '\0';
    return dst;
}

// Lines are counted by LF, as GetLine steps through them: "a\r\n" has 2 lines, the second empty,
// and a null or empty text has 1.
int CountLines(const char* s) {
    if (!s) return 1;
    return 1 + static_cast<int>(std::count(s, s + std::strlen(s), '\n'));
}

bool GetLine(const char* s, int index, char* dst, int n) {
    if (dst) dst[0] = '\0';
    const char* p = s ? s : "";
    if (index < 0) return false;
    for (int i = 0; i < index; ++i) {
        const char* q = std::strchr(p, '\n');
        if (!q) return false;
        p = q + 1;
    }
    // Stopping at either character keeps the CR of a CR LF out of the result.
    copyRange(dst, p, p + std::strcspn(p, "\r\n"), n);
    return true;
}

// Compares whole lines, not parts of them, and returns the 0-based index that GetLine takes, or
// -1.
int FindLine(const char* s, const char* text) {
    const char* p = s ? s : "";
    for (int index = 0;; ++index) {
        const size_t len = std::strcspn(p, "\r\n");
        const std::string line(p, len);
        if (AnsiCompare(line.c_str(), text) == 0) return index;
        const char* q = std::strchr(p, '\n');
        if (!q) return -1;
        p = q + 1;
    }
}

// ---- numbers ----

void StrToNum(const char* s, double& v, int& errPos) {
    if (!s) s = "";
    char* end = nullptr;
    v = strtod_l(s, &end, cLocale());
    // "12x" gives 12 with errPos 3, and text without a number gives 0 with errPos 1. An empty text
    // counts as fully read: 0 with errPos 0. Leading white space is skipped, but a trailing blank
    // counts as unread.
    errPos = *end ? static_cast<int>(end - s) + 1 : 0;
}

void StrToNum(const char* s, long& v, int& errPos) {
    strToInteger(s, v, errPos);
}
void StrToNum(const char* s, int& v, int& errPos) {
    strToInteger(s, v, errPos);
}
void StrToNum(const char* s, short& v, int& errPos) {
    strToInteger(s, v, errPos);
}

void StrToNumLocale(const char* s, double& v, int& errPos) {
    char copy[20];
    // Only the first 19 characters are read, and errPos refers to this cut copy. A '.' is still
    // read as the decimal point when the separator is another character.
    StrLCopy(copy, s, 19);
    for (char* p = copy; *p; ++p) {
        if (*p == g_decimalSeparator) *p = '.';
    }
    StrToNum(copy, v, errPos);
}

char DecimalSeparator() {
    return g_decimalSeparator;
}

void ReadDecimalSeparator() {
    const platform::ini::IniFile ini(platform::paths::configDir("kep32cgi") / "win.ini");
    const std::string value =
        platform::text::utf8ToCp1252Lossy(ini.readString("intl", "sDecimal", "."));
    // Only the first character of the setting counts, and an empty value falls back to '.'.
    g_decimalSeparator = value.empty() ? '.' : value[0];
}

void FormatFixed(char* dst, double v, int decimals) {
    if (!dst) return;
    if (decimals < 0) decimals = 6;
    // The largest double has 309 digits before the point; with sign, point and 100 places that
    // makes 411 characters, which fits in buf.
    decimals = std::min(decimals, 100);
    char buf[512];
    // to_chars ignores the locale and writes no terminator, so one byte is held back for it.
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) {
        StrLCopy(dst, "", 0);
        return;
    }
    *r.ptr = '\0';
    copyRange(dst, buf, r.ptr, 255);
}

int FormatNumberLocale(char* dst, double v, int decimals) {
    FormatFixed(dst, v, decimals);
    if (!dst) return 0;
    for (char* p = dst; *p; ++p) {
        if (*p == '.') *p = g_decimalSeparator;
    }
    return static_cast<int>(std::strlen(dst));
}

void FormatStr(char* dst, const char* fmt, ...) {
    if (!dst) return;
    // The result is built here and copied afterwards, so dst may itself be an argument, as in
    // FormatStr(s, "%s!", s).
    char work[256];
    work[0] = '\0';
    if (fmt) {
        // uselocale switches only the calling thread. The previous locale has to be put back, or
        // later calls on this thread would keep the "C" locale.
        const locale_t previous = uselocale(cLocale());
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(work, sizeof work, fmt, args);
        va_end(args);
        uselocale(previous);
    }
    std::memcpy(dst, work, std::strlen(work) + 1);
}

const char* FieldTypeName(int type) {
    // The position is the type number that CompareFieldSpecs switches on, so the order must not
    // change.
    static const char* const names[16] = {"Zeichen",  "Alphanumerisch", "Integer",  "Festkomma",
                                          "Byte",     "Ja/Nein",        "Datum",    "Memo",
                                          "Auswahl",  "Auto-Nummer",    "Kopplung", "Bild/Klang",
                                          "Relation", "Zeit",           "Direkt",   "Ganzzahl"};
    return type >= 0 && type < 16 ? names[type] : "";
}

// ---- names ----

bool IsNotLetter(char c) {
    // Plain char may be signed, so codes above 127 would be negative and miss the cases below,
    // which are the German umlauts in Windows-1252.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return false;
    switch (u) {
        case 196:
        case 214:
        case 220:
        case 228:
        case 246:
        case 252:
            return false;
        default:
            return true;
    }
}

bool IsNameDelimiter(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Digits, '-', '_' and 223 (sharp s) may stand inside a name, but CheckName does not let a
    // name start with them, since they are not letters.
    if (!IsNotLetter(c) || (u >= '0' && u <= '9') || u == '-' || u == '_' || u == 223) return false;
    return true;
}

int16_t CheckName(const char* name) {
    const size_t len = name ? std::strlen(name) : 0;
    if (len == 0 || len > 39) return 1;
    if (IsNotLetter(name[0])) return 2;
    for (size_t i = 1; i < len; ++i) {
        if (IsNameDelimiter(name[i])) return 2;
    }
    return 0;
}

// ---- small parsers ----

const char* SkipBlanks(const char* s) {
    if (!s) return s;
    while (*s == ' ' || *s == '\n' || *s == '\r' || *s == '\t') ++s;
    return s;
}

int16_t ParseBracketRef(const char* s, char* name, int nameLen, char* value, int valueLen) {
    if (name) name[0] = '\0';
    if (value) value[0] = '\0';
    const char* p = SkipBlanks(s);
    if (!p || !*p) return -1;
    // The first character after the blanks is skipped as a prefix, whatever it is: "#Name[ 12]"
    // gives "Name" and "12". Blanks before the closing bracket stay in the value, and text after
    // it is ignored.
    const char* open = std::strchr(p + 1, '[');
    if (!open) return -1;
    const char* close = std::strchr(open + 1, ']');
    if (!close) return -1;
    copyRange(name, p + 1, open, nameLen);
    const char* v = open + 1;
    while (*v == ' ') ++v;
    copyRange(value, v, std::max(v, close), valueLen);
    return 0;
}

int16_t ParseBracketAssignment(const char* s, char* name1, char* name2, int nameLen, char* value1,
                               char* value2, int valueLen) {
    for (char* out : {name1, name2, value1, value2}) {
        if (out) out[0] = '\0';
    }
    const char* eq = s ? std::strchr(s, '=') : nullptr;
    if (!eq) return -1;
    // The split is at the first '=', so the left value cannot contain one. If only the right side
    // fails, name1 and value1 stay filled although the result is -1.
    const std::string left(s, eq);
    if (ParseBracketRef(left.c_str(), name1, nameLen, value1, valueLen) != 0) return -1;
    if (ParseBracketRef(eq + 1, name2, nameLen, value2, valueLen) != 0) return -1;
    return 0;
}

// ---- field descriptions ----

int16_t CompareFieldSpecs(const FieldSpec& a, const FieldSpec& b) {
    // strnlen keeps the read inside the array when the name fills it without a terminator.
    const std::string nameA(a.Name, strnlen(a.Name, sizeof a.Name));
    const std::string nameB(b.Name, strnlen(b.Name, sizeof b.Name));
    if (AnsiCompare(nameA.c_str(), nameB.c_str()) != 0) return -6;
    const uint16_t type = a.Type;
    const uint16_t lengthA = a.Size.Length;
    const uint16_t lengthB = b.Size.Length;
    // The first difference found decides the result, so later checks can rely on equal names and
    // types. For type 3, a zero length against a nonzero one counts as a different type.
    if (type != b.Type || (type == 3 && (lengthA == 0) != (lengthB == 0))) return -2;
    const std::string textA(a.TypeText, strnlen(a.TypeText, sizeof a.TypeText));
    const std::string textB(b.TypeText, strnlen(b.TypeText, sizeof b.TypeText));
    switch (type) {
        case 1:
            // The sign tells how b differs from a: lengths 20 and 10 give -1, 10 and 20 give 1.
            if (lengthB < lengthA) return -1;
            if (lengthB > lengthA) return 1;
            return 0;
        case 10:
            return AnsiCompareCaseless(textA.c_str(), textB.c_str()) != 0 ? -4 : 0;
        case 2:
        case 3:
        case 4:
        case 6:
        case 13:
            // Only the attribute bit with value 8 matters here; differences in other bits are
            // ignored.
            return ((a.Attributes ^ b.Attributes) & 8) ? -3 : 0;
        case 8:
            return AnsiCompare(textA.c_str(), textB.c_str()) != 0 ? -5 : 0;
        case 9:
            return AnsiCompare(textA.c_str(), textB.c_str()) != 0 ? -7 : 0;
        default:
            return 0;
    }
}

// ---- memory and processes ----

void* HugePtrAdd(void* p, long n) {
    return static_cast<char*>(p) + n;
}

void MemCopy(void* dst, const void* src, long n) {
    // memmove allows the two blocks to overlap; a null pointer or a length of zero or less does
    // nothing.
    if (dst && src && n > 0) std::memmove(dst, src, static_cast<size_t>(n));
}

HGLOBAL CopyGlobalMemory(unsigned flags, HGLOBAL src) {
    if (!src) return nullptr;
    const size_t size = GlobalMemSize(src);
    HGLOBAL copy = GlobalMemAlloc(flags, size);
    if (!copy) return nullptr;
    if (size) std::memcpy(GlobalMemLock(copy), GlobalMemLock(src), size);
    return copy;
}

bool IsNewShell() {
    return true;
}

bool RunProgram(const char* commandLine, bool wait, bool /*show*/) {
    // Split at blanks; double quotes group and are removed, \" is a quote.
    std::vector<std::string> args;
    std::string current;
    bool inQuotes = false;
    // Tells an empty quoted argument from no argument at all: prog "" x has three arguments, while
    // repeated blanks add none.
    bool any = false;
    for (const char* p = commandLine ? commandLine : ""; *p; ++p) {
        if (*p == '\\' && p[1] == '"') {
            current += '"';
            any = true;
            ++p;
        } else if (*p == '"') {
            inQuotes = !inQuotes;
            any = true;
        } else if ((*p == ' ' || *p == '\t') && !inQuotes) {
            if (any) args.push_back(platform::text::cp1252ToUtf8(current));
            current.clear();
            any = false;
        } else {
            current += *p;
            any = true;
        }
    }
    if (any) args.push_back(platform::text::cp1252ToUtf8(current));
    // True means the start failed (callers test for that).
    if (args.empty() || args[0].empty()) return true;
    // These pointers refer to the strings in `args`, which must stay unchanged until the spawn
    // returns. posix_spawnp needs the closing null.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return true;
    // The child has to be waited for even when the caller does not wait, or it would remain as a
    // zombie. The pid is captured by value because the detached thread can outlive this call.
    const auto reap = [pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    };
    if (wait) {
        reap();
    } else {
        std::thread(reap).detach();
    }
    return false;
}

void ScrambleInPlace(char* s) {
    if (!s) return;
    const size_t len = std::strlen(s);
    size_t i = 0;
    // Each pair is swapped and masked, so a second call restores the text: bytes 41 42 (hex)
    // become E7 E4 and then 41 42 again. An odd last byte is only masked.
    for (; i + 1 < len; i += 2) {
        const char a = s[i];
        s[i] = static_cast<char>(s[i + 1] ^ kScrambleMask);
        s[i + 1] = static_cast<char>(a ^ kScrambleMask);
    }
    if (i < len) s[i] = static_cast<char>(s[i] ^ kScrambleMask);
}

}  // namespace kep
