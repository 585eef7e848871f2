/*
 * Turns path text saved by Windows or Linux programs into Linux paths and finds files whose names
 * differ from it in letter case. Mapping is purely textual: it picks the Windows or Linux reading,
 * joins the result to the base, normalises it and only then checks containment. The search reads
 * folders, going down from the root and spelling each name as the disk has it. Resolving a stored
 * path runs both in that order, so containment is judged on the mapped text, before the disk is
 * searched.
 */
#include "platform/fs/path_mapping.h"

#include <dirent.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "platform/text/caseless.h"

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;

bool hasDriveLetter(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' &&
           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

stdfs::path absoluteLexical(const stdfs::path& p) {
    std::error_code ec;
    stdfs::path a = p.is_absolute() ? p : stdfs::absolute(p, ec);
    if (ec) a = p;
    return a.lexically_normal();
}

}  // namespace

bool isWindowsPath(std::string_view stored) {
    return stored.find('\\') != std::string_view::npos || hasDriveLetter(stored);
}

// Compares whole components, not characters, so "/data/ab" is not within "/data/a".
bool isWithin(const stdfs::path& path, const stdfs::path& base) {
    const stdfs::path p = absoluteLexical(path);
    const stdfs::path b = absoluteLexical(base);
    auto pi = p.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi) {
        if (bi->empty()) continue;  // trailing separator of the base
        if (pi == p.end() || *pi != *bi) return false;
        ++pi;
    }
    return true;
}

std::optional<stdfs::path> mapStoredPath(std::string_view stored, const stdfs::path& base,
                                         bool contain) {
    // A C string ends at the first NUL, so system calls would see a shorter name than the one
    // checked here.
    if (stored.find('\0') != std::string_view::npos) return std::nullopt;
    // Decided before the replacement below, which removes the backslashes it looks for.
    const bool windows = isWindowsPath(stored);
    std::string s(stored);
    std::replace(s.begin(), s.end(), '\\', '/');
    stdfs::path result;
    if (windows) {
        std::string_view rest = s;
        if (hasDriveLetter(rest)) {
            rest.remove_prefix(2);
        } else if (rest.substr(0, 2) == "//") {
            // UNC: drop server and share.
            rest.remove_prefix(2);
            // Each pass cuts through the next slash: "server/share/a/b" becomes "share/a/b", then
            // "a/b". With no slash left the rest is empty, and the result is the base itself.
            for (int part = 0; part < 2; ++part) {
                const auto slash = rest.find('/');
                rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
            }
        }
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        // The leading slashes had to go: joining an absolute path would discard the base.
        result = base / stdfs::path(rest);
    } else {
        const stdfs::path p(s);
        result = p.is_absolute() ? p : base / p;
    }
    result = result.lexically_normal();
    // Needs the normalised form: with base "/b", "a/../../x" has become "/x" and is refused.
    if (contain && !isWithin(result, base)) return std::nullopt;
    return result;
}

namespace {

// The names in the folder equal to `name` but for letter case.  Read with readdir: the
// library's directory iterator ends the process when memory runs out while it steps, where
// this throws std::bad_alloc to the caller.
std::vector<std::string> caselessMatches(const stdfs::path& dir, const std::string& name) {
    std::vector<std::string> matches;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return matches;
    try {
        while (const dirent* e = ::readdir(d)) {
            if (platform::text::equalsCaseless(e->d_name, name)) matches.emplace_back(e->d_name);
        }
    } catch (...) {
        ::closedir(d);
        throw;
    }
    ::closedir(d);
    return matches;
}

// Resolves the components of `path` one by one, case-insensitively where the exact name is
// missing.  Stops at the first component that matches nothing and appends the rest as given;
// `complete` tells whether every component was found.
stdfs::path resolveComponents(const stdfs::path& path, bool& complete) {
    std::error_code ec;
    complete = true;
    stdfs::path current = path.has_root_path() ? path.root_path() : stdfs::path();
    const stdfs::path rel = path.relative_path();
    for (auto it = rel.begin(); it != rel.end(); ++it) {
        const std::string name = it->string();
        if (name.empty() || name == ".") continue;
        const stdfs::path exact = current / *it;
        // After the first miss nothing more is looked up, and ".." is kept as it stands.
        if (!complete || name == ".." || stdfs::exists(exact, ec)) {
            current = exact;
            continue;
        }
        // An empty path cannot be opened, so "." is listed instead; the result stays relative.
        const stdfs::path dir = current.empty() ? stdfs::path(".") : current;
        std::vector<std::string> matches = caselessMatches(dir, name);
        if (matches.empty()) {
            complete = false;
            current = exact;
            continue;
        }
        // Folder order is arbitrary; sorting by bytes makes the choice repeatable: "DATA" comes
        // before "Data".
        std::sort(matches.begin(), matches.end());
        current = current / matches.front();
    }
    return current;
}

}  // namespace

std::optional<stdfs::path> findCaseInsensitive(const stdfs::path& path) {
    std::error_code ec;
    if (stdfs::exists(path, ec)) return path;
    // With no components to miss, an empty path would otherwise count as found.
    if (path.empty()) return std::nullopt;
    bool complete = false;
    stdfs::path found = resolveComponents(path, complete);
    if (!complete) return std::nullopt;
    return found;
}

std::optional<stdfs::path> resolveStoredPath(std::string_view stored, const stdfs::path& base,
                                             bool contain) {
    auto mapped = mapStoredPath(stored, base, contain);
    if (!mapped) return std::nullopt;
    std::error_code ec;
    if (stdfs::exists(*mapped, ec)) return mapped;
    bool complete = false;
    // An incomplete result is still returned: "Save/New.txt" becomes "save/New.txt" when only the
    // folder "save" exists.
    return resolveComponents(*mapped, complete);
}

}  // namespace platform::fs
