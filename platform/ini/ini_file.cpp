#include "platform/ini/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>

#include "platform/fs/replace_file.h"
#include "platform/fs/regular_file.h"
#include "platform/text/caseless.h"
#include "platform/text/cp1252.h"

namespace platform::ini {
namespace {

namespace fs = std::filesystem;
using platform::text::equalsCaseless;

std::string_view trim(std::string_view s) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string joined(std::string_view a, std::string_view b, std::string_view c) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size());
    out.append(a).append(b).append(c);
    return out;
}

bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Reads a regular file; anything else (a pipe, a device, a folder) is not read at all:
// a pipe would hold the caller until someone writes to it, a device might never end.
bool readWholeFile(const fs::path& path, std::string& out) {
    const int fd = platform::fs::openRegularFile(path);
    if (fd < 0) return false;
    out.clear();
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}


}  // namespace

bool parseIniInteger(std::string_view text, int& out) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (base == 16 && !negative && magnitude <= 0xFFFFFFFFu) {
        // Hexadecimal numbers fill the 32 bits, as "$FFFFFFFF" reads -1.
        out = static_cast<int>(static_cast<std::uint32_t>(magnitude));
        return true;
    }
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 31 : static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    if (magnitude > limit) return false;
    out = negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude)) : static_cast<int>(magnitude);
    return true;
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

IniFile::Stamp IniFile::stampOf() const {
    struct stat st {};
    Stamp s;
    if (::stat(path_.c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

IniFile::Line IniFile::parseLine(std::string text) {
    Line line;
    const std::string_view t = trim(text);
    if (!t.empty() && t.front() == '[') {
        const auto close = t.find(']');
        if (close != std::string_view::npos) {
            line.kind = Line::Section;
            line.name = std::string(trim(t.substr(1, close - 1)));
        }
    } else if (!t.empty() && t.front() != ';') {
        const auto eq = t.find('=');
        if (eq != std::string_view::npos && !trim(t.substr(0, eq)).empty()) {
            line.kind = Line::Key;
            line.name = std::string(trim(t.substr(0, eq)));
            std::string_view v = trim(t.substr(eq + 1));
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
                v = v.substr(1, v.size() - 2);
            }
            line.value = std::string(v);
        }
    }
    line.text = std::move(text);
    return line;
}

void IniFile::refresh() const {
    if (unwritten_) return;  // the writes held are newer than the file
    const Stamp now = stampOf();
    if (loaded_ && now == stamp_ && !unreadable_) return;
    lines_.clear();
    stamp_ = now;
    loaded_ = true;
    unreadable_ = false;
    utf16_ = platform::text::Utf16Mark::None;
    std::string raw;
    if (!now.exists) return;
    if (!readWholeFile(path_, raw)) {
        unreadable_ = true;
        return;
    }
    std::string text;
    utf16_ = platform::text::utf16Mark(raw);
    // A Ctrl-Z that ends a file from DOS would end the last value.
    const std::string_view bytes = platform::text::withoutEndOfFileMarks(raw, utf16_);
    if (utf16_ != platform::text::Utf16Mark::None) {
        auto decoded = platform::text::utf16ToUtf8(bytes.substr(2),
                                                   utf16_ == platform::text::Utf16Mark::BigEndian);
        if (!decoded) {  // not UTF-16 after all: what it holds is not known, and stays
            unreadable_ = true;
            return;
        }
        text = std::move(*decoded);
    } else {
        text = platform::text::decodeTextFile(bytes);
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::size_t len = end - pos;
        // Every carriage return that ends a line belongs to the line break: a value read
        // with one would lose it at the next write, which ends lines with LF.
        while (len > 0 && text[pos + len - 1] == '\r') --len;
        lines_.push_back(parseLine(text.substr(pos, len)));
        pos = end + 1;
    }
}

long IniFile::findSection(std::string_view section) const {
    const std::string_view want = trim(section);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::Section && equalsCaseless(lines_[i].name, want)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

long IniFile::endOfSection(long sectionLine) const {
    std::size_t i = static_cast<std::size_t>(sectionLine) + 1;
    while (i < lines_.size() && lines_[i].kind != Line::Section) ++i;
    return static_cast<long>(i);
}

long IniFile::findKey(long sectionLine, std::string_view key) const {
    if (sectionLine < 0) return -1;
    const std::string_view want = trim(key);
    const long end = endOfSection(sectionLine);
    for (long i = sectionLine + 1; i < end; ++i) {
        const Line& l = lines_[static_cast<std::size_t>(i)];
        if (l.kind == Line::Key && equalsCaseless(l.name, want)) return i;
    }
    return -1;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    refresh();
    const long k = findKey(findSection(section), key);
    if (k < 0) return std::string(defaultValue);
    return lines_[static_cast<std::size_t>(k)].value;
}

int IniFile::readInteger(std::string_view section, std::string_view key, int defaultValue) const {
    refresh();
    const long k = findKey(findSection(section), key);
    int value = defaultValue;
    if (k < 0 || !parseIniInteger(lines_[static_cast<std::size_t>(k)].value, value)) {
        return defaultValue;
    }
    return value;
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::sectionExists(std::string_view section) const {
    refresh();
    return findSection(section) >= 0;
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const {
    refresh();
    return findKey(findSection(section), key) >= 0;
}

std::vector<std::string> IniFile::readSections() const {
    refresh();
    std::vector<std::string> out;
    for (const Line& l : lines_) {
        if (l.kind != Line::Section) continue;
        bool seen = false;
        for (const auto& s : out) seen = seen || equalsCaseless(s, l.name);
        if (!seen) out.push_back(l.name);
    }
    return out;
}

std::vector<std::string> IniFile::readSection(std::string_view section) const {
    std::vector<std::string> out;
    for (auto& kv : readSectionValues(section)) out.push_back(std::move(kv.first));
    return out;
}

std::vector<std::pair<std::string, std::string>> IniFile::readSectionValues(
    std::string_view section) const {
    refresh();
    std::vector<std::pair<std::string, std::string>> out;
    const long s = findSection(section);
    if (s < 0) return out;
    const long end = endOfSection(s);
    for (long i = s + 1; i < end; ++i) {
        const Line& l = lines_[static_cast<std::size_t>(i)];
        if (l.kind != Line::Key) continue;
        bool seen = false;
        for (const auto& kv : out) seen = seen || equalsCaseless(kv.first, l.name);
        if (!seen) out.emplace_back(l.name, l.value);
    }
    return out;
}

bool IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    section = trim(section);
    key = trim(key);
    if (section.empty() || key.empty() || hasLineBreak(section) || hasLineBreak(key) ||
        hasLineBreak(value) || section.find(']') != std::string_view::npos ||
        key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';') {
        return false;
    }
    refresh();
    const long s = findSection(section);
    const long k = findKey(s, key);
    return change([&](std::vector<Line>& lines) {
        if (k >= 0) {
            Line& l = lines[static_cast<std::size_t>(k)];
            std::string text = joined(l.name, "=", value);
            if (text == l.text) return false;
            l = parseLine(std::move(text));
        } else if (s >= 0) {
            // After the last non-blank line of the section.
            long at = endOfSection(s);
            while (at - 1 > s && trim(lines[static_cast<std::size_t>(at - 1)].text).empty()) --at;
            lines.insert(lines.begin() + at, parseLine(joined(key, "=", value)));
        } else {
            lines.push_back(parseLine(joined("[", section, "]")));
            lines.push_back(parseLine(joined(key, "=", value)));
        }
        return true;
    });
}

bool IniFile::writeInteger(std::string_view section, std::string_view key, int value) {
    return writeString(section, key, std::to_string(value));
}

bool IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    return writeString(section, key, value ? "1" : "0");
}

bool IniFile::deleteKey(std::string_view section, std::string_view key) {
    refresh();
    const long k = findKey(findSection(section), key);
    if (k < 0) return true;
    return change([k](std::vector<Line>& lines) {
        lines.erase(lines.begin() + k);
        return true;
    });
}

bool IniFile::eraseSection(std::string_view section) {
    refresh();
    const long s = findSection(section);
    if (s < 0) return true;
    const long end = endOfSection(s);
    return change([s, end](std::vector<Line>& lines) {
        lines.erase(lines.begin() + s, lines.begin() + end);
        return true;
    });
}

template <typename Edit>
bool IniFile::change(Edit edit) {
    if (holding_ == 0) {
        // The file is written at once: the lines held here change only once it is.
        std::vector<Line> lines = lines_;
        edit(lines);
        return save(lines);
    }
    // Inside an Update the lines held change in place (a copy of every line for each key
    // would make a section's save cost the file's size times its keys).
    if (edit(lines_)) {
        loaded_ = true;
        unwritten_ = true;
    }
    return true;
}

bool IniFile::Update::commit() {
    if (ended_) return true;
    ended_ = true;
    if (--ini_.holding_ > 0 || !ini_.unwritten_) return true;
    ini_.unwritten_ = false;
    if (ini_.save(ini_.lines_)) return true;
    ini_.loaded_ = false;  // what the file holds is read again
    return false;
}

bool IniFile::save(const std::vector<Line>& lines) {
    // What stands under the name but could not be read is not replaced by the few lines
    // written since: everything else it holds would be lost.
    if (unreadable_) return false;
    std::string utf8;
    for (const Line& l : lines) {
        utf8 += l.text;
        utf8 += '\n';
    }
    // Windows-1252 when every character fits and the bytes read back as this very text:
    // Windows-1252 bytes that happen to form UTF-8, or that start like a byte-order mark
    // (of UTF-8 or UTF-16), would not.  UTF-8 text that starts with the mark's character gets a mark of its own.
    const auto ansi = platform::text::utf8ToCp1252(utf8);
    const std::string_view kMark = "\xEF\xBB\xBF";
    std::string bytes;
    if (utf16_ != platform::text::Utf16Mark::None)  // as it was read
        bytes = joined(utf16_ == platform::text::Utf16Mark::BigEndian ? "\xFE\xFF" : "\xFF\xFE",
                       platform::text::utf8ToUtf16(utf8, utf16_ == platform::text::Utf16Mark::BigEndian),
                       "");
    else if (ansi && platform::text::decodeTextFile(*ansi) == utf8 &&
             platform::text::utf16Mark(*ansi) == platform::text::Utf16Mark::None)
        bytes = *ansi;
    else if (utf8.starts_with(kMark))
        bytes = joined(kMark, utf8, "");
    else
        bytes = utf8;

    // Written through a link to its target; a new file gets the bits a program's new file
    // gets (less the user's creation mask), a file that stands there keeps its own.
    fs::path target = path_;
    if (target.empty() || platform::fs::followLinks(target) != 0) return false;
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    platform::fs::ReplaceOptions options;
    options.newFileMode = createMode_;
    if (platform::fs::replaceFile(target, bytes, options) != 0) return false;
    lines_ = lines;
    stamp_ = stampOf();
    loaded_ = true;
    return true;
}

void removeSaveLeftovers(const std::filesystem::path& file) {
    fs::path target = file;
    if (platform::fs::followLinks(target) != 0) return;
    platform::fs::removeReplaceLeftovers(target.has_parent_path() ? target.parent_path() : fs::path("."));
}

}  // namespace platform::ini
