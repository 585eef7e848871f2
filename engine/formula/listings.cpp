/*
 * Lists directories as fixed-column text lines and looks up values in key files, both over one
 * state that listState holds for the whole process. DirFirst reads the directory at once into
 * sorted entries; DirNext moves the index and DirEntryLine formats the entry it points to, so a
 * new DirFirst replaces a listing that a caller may still be stepping through. KeyFileValue fills
 * the key table through LoadKeyFile and answers from it while the same file name is asked for.
 * InitListings empties both halves.
 */
#include "engine/formula/listings.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

#include "engine/storage/line_list.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"
#include "platform/fs/file.h"

namespace vortelle {

namespace stdfs = std::filesystem;

namespace {

struct Entry {
    std::string name;  // OEM
    uint64_t size = 0;
    int64_t mtime = 0;
    uint32_t attributes = 0;
};

// An index equal to the entry count is the end of the listing; the failed flag tells an unreadable
// directory from one without a match.
struct Search {
    std::vector<Entry> entries;
    std::size_t next = 0;
    bool failed = false;
    std::string directory;  // OEM, with its trailing "/"
};

// Insertion and lookup in the key table both use this order, so a key is found when
// CollateCompareExact gives 0 for it.
struct KeyLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return CollateCompareExact(a, b) < 0;
    }
};
// The state is built on first use: the formula unit's module start may run before this
// file's objects are constructed.
struct ListingState {
    Search search;
    std::map<std::string, std::string, KeyLess> keys;
    std::string keyFileName;
};

ListingState& listState() {
    static ListingState s;
    return s;
}

std::string trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::string dateTimeText(int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm = {};
    localtime_r(&t, &tm);
    char text[80];
    // The tm fields count months from 0 and years from 1900: tm_mon 2 with tm_year 100 prints as
    // "03.2000".
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Of the mask, the directory bit alone decides what is listed; hidden or system files appear
// without being asked for and show their letters in the line.
void startSearch(const std::string& full, uint8_t mask) {
    Search& search = listState().search;
    search = Search{};
    std::string directory, name, extension;
    SplitFileName(full, directory, name, extension);
    search.directory = directory;
    std::string pattern = name + extension;
    // "*.*" is to match names without a dot as well, hence the plain star.
    if (pattern == "*.*") pattern = "*";
    const stdfs::path dir = OemNameToPath(directory.empty() ? std::string("./") : directory);
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    if (ec || dir.empty()) {
        search.failed = true;
        return;
    }
    for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            search.failed = true;
            return;
        }
        Entry e;
        // The pattern is OEM text, so the name is converted before the two are compared.
        e.name = Utf8ToOem(it->path().filename().string());
        if (!MatchWildcard(e.name, pattern)) continue;
        // An entry whose attributes cannot be read is left out; the search goes on.
        if (platform::fs::getAttributes(it->path(), e.attributes) != 0) continue;
        if ((e.attributes & platform::fs::kAttrDirectory) != 0 &&
            (mask & platform::fs::kAttrDirectory) == 0) {
            continue;
        }
        std::error_code sizeError;
        if ((e.attributes & platform::fs::kAttrDirectory) == 0) {
            e.size = stdfs::file_size(it->path(), sizeError);
        }
        struct stat st = {};
        if (::stat(it->path().c_str(), &st) == 0) e.mtime = st.st_mtime;
        search.entries.push_back(std::move(e));
    }
    // Names that differ in case alone are ordered by their bytes, "A.TXT" before "a.txt", so the
    // result does not depend on the order in which the directory delivers them.
    std::sort(search.entries.begin(), search.entries.end(), [](const Entry& a, const Entry& b) {
        const int16_t c = CollateCompare(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
}

}  // namespace

// Capital letters count, small ones do not: "DH" gives 16 + 2 = 18. The bits stand in the order of
// kLetters in DirEntryLine; change both together.
uint8_t AttrLettersToMask(std::string_view letters) {
    uint8_t mask = 0;
    for (char c : letters) {
        switch (c) {
            case 'R':
                mask |= 1;
                break;
            case 'H':
                mask |= 2;
                break;
            case 'S':
                mask |= 4;
                break;
            case 'V':
                mask |= 8;
                break;
            case 'D':
                mask |= 16;
                break;
            case 'A':
                mask |= 32;
                break;
            default:
                break;
        }
    }
    return mask;
}

std::string DirFirst(std::string_view path, std::string_view attributes, uint16_t& status) {
    status = 0;
    std::string full;
    ExpandFileNameOem(path, full);
    // Returns before startSearch, so a listing in progress keeps its entries and position.
    if (attributes == "X") return full;
    startSearch(full, AttrLettersToMask(attributes));
    return DirEntryLine(status);
}

std::string DirNext(uint16_t& status) {
    Search& search = listState().search;
    // The index stops at the entry count, so further calls at the end keep giving the empty line.
    if (search.next < search.entries.size()) ++search.next;
    return DirEntryLine(status);
}

std::string DirEntryLine(uint16_t& status) {
    const Search& search = listState().search;
    status = 0;
    if (search.failed) {
        status = 2;
        return {};
    }
    if (search.next >= search.entries.size()) return {};
    const Entry& e = search.entries[search.next];
    // The columns add up to 14 + 10 + 2 + 19 = 45 characters before the letters; a size of 1234
    // gets six blanks in front. The resize to 45 holds the letters at column 46 even when a longer
    // size pushes the date along.
    std::string line = e.name.substr(0, 14);
    line.resize(14, ' ');
    const std::string size = std::to_string(e.size);
    line += std::string(size.size() < 10 ? 10 - size.size() : 0, ' ') + size;
    line += "  " + dateTimeText(e.mtime);
    line.resize(45, ' ');
    static constexpr char kLetters[] = "RHSVDA";
    for (int bit = 0; bit < 6; ++bit) {
        line.push_back((e.attributes & (1u << bit)) != 0 ? kLetters[bit] : ' ');
    }
    line += "  ";
    line += search.directory;
    return line;
}

void LoadKeyFile(std::string_view name) {
    listState().keys.clear();
    LineList lines;
    LoadLineListWrapped(name, lines, false, 255);
    std::string section;
    bool continuation = false;
    for (const TextLine& l : lines.lines) {
        // The rest of a line longer than 255 characters.
        const bool skip = continuation;
        // Set before the skip, since a skipped piece may itself be continued: of a line in three
        // pieces just the first is used.
        continuation = l.lineEnd != kLineEndHard;
        if (skip) continue;
        const std::string line = trimmed(l.text);
        if (line.empty()) continue;
        if (line[0] == '[') {
            // Cuts the first and last character. A lone "[" gives an empty section, and the keys
            // after it get no prefix.
            section = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The first "=" divides the line: "Path = a=b" under "[Main]" stores "a=b" as "Main.Path".
        std::string key = trimmed(std::string_view(line).substr(0, eq));
        if (!section.empty()) key = section + "." + key;
        listState().keys[key] = trimmed(std::string_view(line).substr(eq + 1));
    }
    FreeLineList(lines);
}

std::string KeyFileValue(std::string_view fileName, std::string_view key) {
    // File names are compared by CollateCompare; an empty remembered name means that nothing has
    // been loaded through here yet.
    if (listState().keyFileName.empty() || CollateCompare(fileName, listState().keyFileName) != 0) {
        LoadKeyFile(fileName);
        listState().keyFileName = fileName;
    }
    const auto it = listState().keys.find(std::string(key));
    return it != listState().keys.end() ? it->second : std::string();
}

void InitListings() {
    listState().search = Search{};
    listState().keys.clear();
    listState().keyFileName.clear();
}

}  // namespace vortelle
