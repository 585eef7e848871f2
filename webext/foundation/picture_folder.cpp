#include "webext/foundation/picture_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/fs/regular_file.h"
#include "platform/isapi/picture_names.h"

namespace kep {

namespace fs = std::filesystem;

namespace {

constexpr int kHashDigits = 16;
constexpr int kMaxTwins = 9;  // other pictures whose bytes give the same hash

uint64_t hashOf(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The extension as a file name carries it: "." and up to 8 letters or digits, upper case.
std::string cleanExtension(const std::string& ext) {
    std::string out;
    for (char c : ext) {
        if (std::isalnum(static_cast<unsigned char>(c)) && out.size() < 8)
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out.empty() ? "" : "." + out;
}

// Whether the file `path` holds exactly `bytes`.  Never waits: a named pipe under the name
// (whose open would wait for a writer) holds nothing.
bool holds(const std::string& path, const std::string& bytes) {
    struct stat st {};
    const int fd = platform::fs::openRegularFile(path, O_RDONLY | O_NOFOLLOW, &st);
    if (fd < 0) return false;
    bool same = static_cast<uint64_t>(st.st_size) == bytes.size();
    char buf[65536];
    size_t at = 0;
    while (same && at < bytes.size()) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0 || bytes.compare(at, static_cast<size_t>(n), buf, static_cast<size_t>(n)) != 0)
            same = false;
        else
            at += static_cast<size_t>(n);
    }
    ::close(fd);
    return same;
}

// Writes a new file `path` with `bytes`; an existing one is left alone (false).
bool create(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    const bool written = at == bytes.size() && ::close(fd) == 0;
    if (!written) {
        if (at != bytes.size()) ::close(fd);
        ::unlink(path.c_str());
    }
    return written;
}

}  // namespace

TPictureFolder::TPictureFolder(std::string folder, std::time_t lifetime)
    : folder(std::move(folder)), lifetime(lifetime > 0 ? lifetime : 1) {}

bool TPictureFolder::IsPictureName(const std::string& name) {
    return platform::isapi::isPictureName(name);
}

std::string TPictureFolder::Store(const std::string& bytes, const std::string& ext) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    char hash[kHashDigits + 1];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(hashOf(bytes)));
    const std::string suffix = cleanExtension(ext);
    for (int twin = 0; twin <= kMaxTwins; ++twin) {
        const std::string name =
            std::string(hash) + (twin ? "-" + std::to_string(twin) : std::string()) + suffix;
        const std::string path = (fs::path(folder) / name).string();
        if (holds(path, bytes)) {
            // Shown again: it stays for another lifetime.
            ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
            return name;
        }
        if (create(path, bytes)) return name;
        // A file of other bytes under this name (or one that cannot be read): the next name.
        if (::access(path.c_str(), F_OK) != 0) return "";
    }
    return "";
}

void TPictureFolder::RemoveOld(std::time_t now) {
    if (now < nextLook && nextLook - now <= lifetime) return;
    nextLook = now + std::max<std::time_t>(1, lifetime / 4);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsPictureName(name)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A picture stamped more than a lifetime ahead was shown while the clock stood
        // ahead, and not since it was set back: it would stay for as long as the clock was
        // ahead.
        if (st.st_mtime < now - lifetime || st.st_mtime > now + lifetime)
            ::unlink(it->path().c_str());
    }
}

}  // namespace kep
