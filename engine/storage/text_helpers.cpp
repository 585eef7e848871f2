/*
 * Provides the string, number, name and path helpers for text in the OEM code page, with strings
 * held to the length of a DOS short string. Positions count from 1 and 0 means not found; scanning
 * calls raise a position below 1 to 1 and leave it behind what they read. The name functions build
 * on each other: a run of allowed characters is cut out, cleaned, then split or joined into a file
 * name. The file functions turn such a name into a real path first and treat an empty path as a
 * name that cannot be used. CheckBrackets reports the missing character through the shared
 * ExpectedChar.
 */
#include "engine/storage/text_helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "engine/storage/engine_core.h"
#include "engine/storage/low_files.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/uppercas.h"
#include "platform/fs/file.h"
#include "platform/fs/path_mapping.h"
#include "platform/fs/regular_file.h"

namespace vortelle {
namespace {

namespace stdfs = std::filesystem;

// Drops what lies beyond the short string limit without reporting it. Functions that let a string
// grow call this last.
void cutShort(std::string& s) {
    if (s.size() > kShortStrMax) s.resize(kShortStrMax);
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// A blank is not among these characters, so a path taken from a longer text ends at the first one.
bool isPathChar(uint8_t c) {
    return IsNameChar(c) || c == '\\' || c == '/' || c == ':' || c == '.' || c == '~';
}

// The run of name characters and dots from index i (0-based).
std::size_t nameRunEnd(std::string_view s, std::size_t i) {
    while (i < s.size() && (IsNameChar(static_cast<uint8_t>(s[i])) || s[i] == '.')) ++i;
    return i;
}

// Asks with an error code so that a deleted or unreadable working directory does not throw; names
// are then taken relative to the root.
stdfs::path workingDirectory() {
    std::error_code ec;
    stdfs::path cwd = stdfs::current_path(ec);
    return ec ? stdfs::path("/") : cwd;
}

}  // namespace

// Reads at most kShortStrMax bytes of src, so a longer text is cut. Since dest is cleared first,
// src must not point into it. A null src leaves dest empty.
void PCharToOemStr(const char* src, std::string& dest) {
    dest.clear();
    if (src == nullptr) return;
    dest.assign(src, strnlen(src, kShortStrMax));
    AnsiToOemStr(dest);
}

// dest needs room for one byte more than the characters copied, at most maxLength + 1, because the
// terminator is written behind them.
void OemStrToPChar(char* dest, std::string_view src, uint16_t maxLength) {
    if (dest == nullptr) return;
    const std::size_t n = std::min<std::size_t>(src.size(), maxLength);
    for (std::size_t i = 0; i < n; ++i) {
        dest[i] = static_cast<char>(OemToAnsiChar(static_cast<uint8_t>(src[i])));
    }
    dest[n] = '\0';
}

void AnsiToOemStr(std::string& s) {
    for (char& c : s) {
        // Codes below 0x80 are the same in both code pages and stay untouched. The cast matters:
        // as a signed char, an umlaut would be negative and fail the test.
        if (static_cast<uint8_t>(c) >= 0x80) c = static_cast<char>(AnsiToOemChar(static_cast<uint8_t>(c)));
    }
}

void OemToAnsiStr(std::string& s) {
    s = OemToAnsiText(s);
}

int CharPos(char c, std::string_view s) {
    const auto i = s.find(c);
    return i == std::string_view::npos ? 0 : static_cast<int>(i) + 1;
}

// With no match the result is one past the end, so the text before it can be cut out without a
// special case: "abc" without an "x" gives 4, and the first 3 characters are the whole text.
int CharPosOrEnd(char c, std::string_view s) {
    const int p = CharPos(c, s);
    return p == 0 ? static_cast<int>(s.size()) + 1 : p;
}

int DotPos(std::string_view s) {
    return CharPos('.', s);
}

int StrPos(std::string_view sub, std::string_view s) {
    return PosFrom(s, sub, 1);
}

// The text comes first here and the searched part second, the reverse of StrPos. An empty part or
// a start outside the text gives 0.
int PosFrom(std::string_view s, std::string_view sub, int start) {
    if (sub.empty() || start < 1 || static_cast<std::size_t>(start) > s.size()) return 0;
    const auto i = s.find(sub, static_cast<std::size_t>(start - 1));
    return i == std::string_view::npos ? 0 : static_cast<int>(i) + 1;
}

std::string SubStr(std::string_view s, int start, int count) {
    // Raising the start does not shorten the count: start -2 with count 3 yields the first three
    // characters.
    if (start < 1) start = 1;
    if (count <= 0 || static_cast<std::size_t>(start) > s.size()) return {};
    return std::string(
        s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
}

std::string LeftStr(std::string_view s, int n) {
    return SubStr(s, 1, n);
}

void ReplaceChar(std::string& s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
}

void ReplaceAll(std::string& s, std::string_view find, std::string_view replacement) {
    // An empty search text matches everywhere, and with an empty replacement the loop would never
    // move on.
    if (find.empty()) return;
    std::size_t i = 0;
    while ((i = s.find(find, i)) != std::string::npos) {
        s.replace(i, find.size(), replacement);
        // Goes on behind the inserted text; otherwise replacing "a" by "aa" would find its own
        // result again without end.
        i += replacement.size();
        // Whatever stands from here on is cut off below, so further replacements would be lost
        // anyway.
        if (i >= kShortStrMax) break;
    }
    cutShort(s);
}

void AppendChar(std::string& s, char c) {
    if (s.size() < kShortStrMax) s.push_back(c);
}

void AppendStr(std::string& s, std::string_view t) {
    s.append(t);
    cutShort(s);
}

// On a full string the last character falls off to make room, whereas AppendChar leaves a full
// string as it is.
void PrependChar(std::string& s, char c) {
    s.insert(s.begin(), c);
    cutShort(s);
}

void SkipBlanks(std::string_view s, int& pos) {
    if (pos < 1) pos = 1;
    while (static_cast<std::size_t>(pos) <= s.size() && (s[pos - 1] == ' ' || s[pos - 1] == '\t')) {
        ++pos;
    }
}

void TrimRight(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

void DeleteLeadingChars(std::string& s, char c) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == c) ++i;
    s.erase(0, i);
}

// Removes blanks only; tabs, which SkipBlanks passes over, stay.
void TrimStr(std::string& s) {
    DeleteLeadingChars(s, ' ');
    TrimRight(s);
}

// Bytes below 32 take no width on the screen. The unsigned comparison keeps the umlauts, whose
// codes lie above 127, in the count.
int VisibleLength(std::string_view s) {
    return static_cast<int>(
        std::count_if(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) >= 32; }));
}

namespace {

// Cuts s from the end to a visible length of at most width; the fill characters that
// bring it up to width.
std::size_t padCount(std::string& s, int width) {
    if (width < 0) width = 0;
    while (VisibleLength(s) > width) s.pop_back();
    // The number is fixed before anything is added, so a fill character without width cannot keep
    // the caller padding. Two limits apply: the missing visible width and the bytes left up to the
    // short string limit. For "a", a control character and "b" at width 4, two fill characters are
    // missing although the string has three bytes.
    const std::size_t missing = static_cast<std::size_t>(width - VisibleLength(s));
    return std::min(missing, kShortStrMax - std::min(s.size(), kShortStrMax));
}

}  // namespace

void PadRight(std::string& s, int width, char fill) {
    const std::size_t n = padCount(s, width);
    s.append(n, fill);
}

void PadLeft(std::string& s, int width, char fill) {
    const std::size_t n = padCount(s, width);
    s.insert(0, n, fill);
}

std::string IntToStrRight(int32_t value, int width) {
    std::string s = std::to_string(value);
    if (width > 0 && s.size() < static_cast<std::size_t>(width)) {
        s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    }
    if (s.size() > 10) s.resize(10);
    return s;
}

std::string IntToStrLeft(int32_t value, int width) {
    std::string s = std::to_string(value);
    // Limits the padding only: a number longer than the width keeps all its digits.
    width = std::min(width, 10);
    if (width > 0 && s.size() < static_cast<std::size_t>(width)) {
        s.append(static_cast<std::size_t>(width) - s.size(), ' ');
    }
    return s;
}

uint16_t MinWord(uint16_t a, uint16_t b) {
    return a < b ? a : b;
}

uint16_t MaxWord(uint16_t a, uint16_t b) {
    return a > b ? a : b;
}

bool IsDigitChar(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Without a digit at pos the value is 0 and pos does not move, which tells a missing number from a
// written zero.
void ScanNumber(std::string_view s, int& pos, uint16_t& value) {
    value = 0;
    if (pos < 1) pos = 1;
    while (static_cast<std::size_t>(pos) <= s.size() &&
           IsDigitChar(static_cast<uint8_t>(s[pos - 1]))) {
        // The bound keeps the 16-bit value from overflowing: the largest value that still grows is
        // 6499, and 6499 * 10 + 9 = 64999 fits. Later digits are skipped, so pos still ends behind
        // the whole number.
        if (value < 6500) value = static_cast<uint16_t>(value * 10 + (s[pos - 1] - '0'));
        ++pos;
    }
}

std::string DigitsToWords(int32_t n) {
    static const char* const kDigitWords[10] = {"null",    "eins",  "zwei",   "drei", "vier",
                                                "f\x81nf", "sechs", "sieben", "acht", "neun"};
    // Widened before the sign is turned, because the smallest 32-bit number has no positive
    // counterpart in 32 bits.
    const int64_t magnitude = n < 0 ? -static_cast<int64_t>(n) : n;
    const std::string digits = std::to_string(magnitude);
    std::string words;
    for (char d : digits) {
        if (!words.empty()) words += '*';
        words += kDigitWords[d - '0'];
    }
    cutShort(words);
    return words;
}

// Letters, digits, "-", "@", "_" and the German umlauts and ß by their OEM codes. A dot is not a
// name character; the functions that accept dots inside a name allow them separately.
bool IsNameChar(uint8_t c) {
    c = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
    if (c == '-' || c == '@' || c == '_') return true;
    if (IsDigitChar(c) || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case 129:
        case 132:
        case 142:
        case 148:
        case 153:
        case 154:
        case 225:
            return true;
        default:
            return false;
    }
}

std::string PathToken(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isPathChar(static_cast<uint8_t>(s[i]))) ++i;
    return std::string(s.substr(0, i));
}

// Takes the run at the very start of s, so a leading blank gives an empty name. Dots inside the
// run are kept.
void CleanName(std::string_view s, std::string& name) {
    name.assign(s.substr(0, nameRunEnd(s, 0)));
    while (!name.empty() && name.back() == '_') name.pop_back();
    if (name.size() > 40) name.resize(40);
}

std::string CleanNameStr(std::string_view s) {
    std::string name;
    CleanName(s, name);
    return name;
}

void ScanName(std::string_view s, int& pos, std::string& name) {
    SkipBlanks(s, pos);
    const std::size_t start = static_cast<std::size_t>(pos - 1);
    // Limited to the length of s, so a pos far beyond the end gives an empty name and comes back
    // as one past the end.
    const std::size_t end = nameRunEnd(s, std::min(start, s.size()));
    name.assign(start < s.size() ? s.substr(start, end - start) : std::string_view{});
    while (!name.empty() && !IsNameChar(static_cast<uint8_t>(name.back()))) name.pop_back();
    // Set from the end of the run, not of the trimmed name, so trailing dots count as read.
    pos = static_cast<int>(end) + 1;
}

std::string NameInParens(std::string_view s) {
    const int p = CharPos('(', s);
    if (p == 0) return {};
    // The 1-based place of the bracket is also the 0-based index behind it. The name ends at the
    // first character that cannot belong to one, so a closing bracket is not required.
    return CleanNameStr(s.substr(static_cast<std::size_t>(p)));
}

// The directory ends behind the last separator, while the extension starts at the first dot after
// it: "/d/a.b.c" gives "/d/", "a" and ".b.c". The three parts joined give the path again. The path
// must not be a view of one of the output strings, as it is still read after the first is written.
void SplitFileName(std::string_view path, std::string& directory, std::string& name,
                   std::string& extension) {
    std::size_t dirEnd = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (isSeparator(path[i])) dirEnd = i + 1;
    }
    // A stored Windows name may start with a drive ("C:"); it stays with the directory.
    if (dirEnd == 0 && path.size() >= 2 && path[1] == ':') dirEnd = 2;
    directory.assign(path.substr(0, dirEnd));
    const std::string_view file = path.substr(dirEnd);
    const std::size_t dot = file.find('.');
    name.assign(file.substr(0, dot));
    extension.assign(dot == std::string_view::npos ? std::string_view{} : file.substr(dot));
}

// Directory and extension are dropped, and so is everything from the first character that cannot
// stand in a path: "Kunden Stamm" gives "KUNDEN".
std::string FileBaseNameUpper(std::string_view s) {
    std::string directory, name, extension;
    SplitFileName(PathToken(s), directory, name, extension);
    UpperCaseOem(name);
    return name;
}

void MakeFileName(std::string_view directory, std::string_view name, std::string_view extension,
                  std::string& path) {
    // The file part is finished before path is written, so name and extension may be views of the
    // old path. The directory is added unchanged, since upper-casing it could name another folder
    // where case counts.
    std::string file = FileBaseNameUpper(name);
    file.append(extension);
    UpperCaseOem(file);
    path.assign(directory);
    path.append(file);
}

void MakeShortFileName(std::string_view directory, std::string_view name,
                       std::string_view extension, std::string& path) {
    std::string base = FileBaseNameUpper(name);
    if (base.size() > 8) base.resize(8);
    std::string file = base;
    // Four characters are the dot and three letters, the DOS limit, as eight are for the name.
    file.append(extension.substr(0, 4));
    UpperCaseOem(file);
    path.assign(directory);
    path.append(file);
}

void RelFileName(std::string_view directory, std::string_view name, std::string& path) {
    std::string base = CleanNameStr(name);
    // Shortened before the extension is added: "Lieferantenliste" becomes "Lieferan" and then
    // "LIEFERAN.REL".
    if (base.size() > 8) base.resize(8);
    MakeFileName(directory, base, ".REL", path);
}

bool HasFileExt(std::string_view name, std::string_view extension) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (isSeparator(name[i])) start = i + 1;
    }
    // Only the part behind the last separator is searched, so a dot in a folder name is not taken
    // for an extension. The last dot decides here, not the first as in SplitFileName.
    const std::string_view file = name.substr(start);
    const std::size_t dot = file.rfind('.');
    const std::string_view own =
        dot == std::string_view::npos ? std::string_view{} : file.substr(dot);
    return CollateCompare(own.substr(0, 16), extension.substr(0, 16)) == 0;
}

std::filesystem::path OemNameToPath(std::string_view oem) {
    // A zero byte would end the name early in system calls and so reach another file than the one
    // named. The empty path returned here, as for a name that cannot be resolved, must be checked
    // by the caller.
    if (oem.find('\0') != std::string_view::npos) return {};
    const std::string utf8 = OemToUtf8(oem);
    auto resolved = platform::fs::resolveStoredPath(utf8, workingDirectory(), false);
    return resolved ? *resolved : stdfs::path();
}

bool FileExistsOem(std::string_view name) {
    if (name.empty()) return false;
    const stdfs::path p = OemNameToPath(name);
    return !p.empty() && platform::fs::isRegularFile(p);
}

void ExpandFileNameOem(std::string_view name, std::string& full) {
    const std::string utf8 = OemToUtf8(name);
    auto mapped = platform::fs::mapStoredPath(utf8, workingDirectory(), false);
    if (!mapped) {
        // A name that cannot be mapped is handed back unchanged, with no error reported.
        full.assign(name);
        return;
    }
    std::string text = mapped->string();
    // A name that ends in a separator keeps it: it names a directory.
    if (!name.empty() && isSeparator(name.back()) && (text.empty() || text.back() != '/')) {
        text.push_back('/');
    }
    full = Utf8ToOem(text);
}

// Returns 0 or the Windows error. The attributes are cleared first, since a read-only file would
// refuse the delete; they are not put back if the delete then fails. Only a lack of handles leads
// to a second try, and its result is final.
uint16_t EraseFileOem(std::string_view name) {
    const stdfs::path p = OemNameToPath(name);
    if (p.empty()) return platform::fs::kErrorInvalidName;
    platform::fs::setAttributes(p, 0);
    uint32_t error = platform::fs::deleteFile(p);
    if (error == platform::fs::kErrorTooManyOpenFiles) {
        // The delete looks at the file through a handle of its own: with none left in the
        // system, the pool gives some of its handles back and the delete is made once more.
        LowFreeHandles = 0;
        LowReleaseHandles(6);
        error = platform::fs::deleteFile(p);
        LowFreeHandles = 0;
    }
    return static_cast<uint16_t>(error);
}

// Reads one item from pos: a bracket pair with all it contains, a quoted text, an escaped
// character or a single other character. The closing characters still due are kept on a stack. On
// "(a]" the stack holds ")", so the "]" stops the check with pos on it and ")" in ExpectedChar. On
// success pos is behind the item.
uint16_t CheckBrackets(std::string_view s, int& pos) {
    constexpr std::size_t kDepth = 100;
    char expected[kDepth];
    std::size_t depth = 0;
    if (pos < 1) pos = 1;
    do {
        if (static_cast<std::size_t>(pos) > s.size()) {
            // The text ended too early. With nothing open, which happens when pos starts beyond
            // the end, a blank is reported as expected.
            ExpectedChar = depth > 0 ? static_cast<uint8_t>(expected[depth - 1]) : ' ';
            return kErrExpected;
        }
        const char c = s[pos - 1];
        char closing = 0;
        if (c == '(') closing = ')';
        if (c == '[') closing = ']';
        if (c == '{') closing = '}';
        if (c == '"' || c == '\'') closing = c;
        if (closing != 0) {
            if (depth == kDepth) {
                // Nested deeper than the check can follow.
                ExpectedChar = static_cast<uint8_t>(expected[depth - 1]);
                return kErrExpected;
            }
            expected[depth++] = closing;
            ++pos;
            // A quote closes with the same character that opened it. Its content is skipped in one
            // go, so brackets and "^" inside have no meaning.
            if (closing == c) {
                while (static_cast<std::size_t>(pos) <= s.size() && s[pos - 1] != c) ++pos;
                if (static_cast<std::size_t>(pos) > s.size()) {
                    ExpectedChar = static_cast<uint8_t>(c);
                    return kErrExpected;
                }
                --depth;
                ++pos;
            }
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth == 0 || expected[depth - 1] != c) {
                ExpectedChar = depth > 0 ? static_cast<uint8_t>(expected[depth - 1]) : ' ';
                return kErrExpected;
            }
            --depth;
            ++pos;
        } else if (c == '^') {
            // Skips the escaped character too, so a bracket or quote behind "^" neither opens nor
            // closes anything.
            pos += 2;
        } else {
            ++pos;
        }
    } while (depth > 0);
    return 0;
}

// Calling it twice gives the text back, cut to ten characters. This works because the reversal and
// the XOR each undo themselves, and one mask for all bytes makes their order irrelevant. A mask
// that changed with the position would break this.
void ScrambleStr(std::string& s) {
    if (s.size() > 10) s.resize(10);
    std::reverse(s.begin(), s.end());
    for (char& c : s) c = static_cast<char>(static_cast<uint8_t>(c) ^ kScrambleStrMask);
}

}  // namespace vortelle
