#include "webext/server/request_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/fs/regular_file.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

std::string generation(const std::string& path, int n) {
    return path + "." + std::to_string(n);
}

// Every line goes after the file's end as it is then, also when another server writes into
// the same log.
bool appendOnly(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_APPEND) == 0;
}

// The owner of the folder that holds `path`, who controls the names in it.
uid_t folderOwner(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    struct stat st {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 ? st.st_uid : 0;
}

// The log's file, opened under its name as the file system spells it: the name comes from
// the server's surroundings, not from the project's Windows-1252 texts.  Only a plain file
// is opened, without waiting (a named pipe under the name has no reader to wait for); -1
// for anything else.  The log may lie in a folder others write to: a link that another
// user put at its name is not followed (the server would create or write a file of their
// choosing), and a file of another user is neither written (they would read the log) nor
// emptied.  The server's user, root and the folder's owner are no others.
int openLogFile(const std::string& path, int flags) {
    const uid_t owner = folderOwner(path);
    const auto trusted = [owner](uid_t user) {
        return user == ::geteuid() || user == 0 || user == owner;
    };
    struct stat link {};
    const bool linked = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (linked && !trusted(link.st_uid)) return -1;
    const int fd = ::open(path.c_str(),
                          (flags & ~O_TRUNC) | O_CLOEXEC | O_NONBLOCK | (linked ? 0 : O_NOFOLLOW),
                          0644);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !trusted(st.st_uid) ||
                    ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0))) {
        ::close(fd);
        return -1;
    }
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A stream on such a file, which it closes.
class LogFile : public TFileStream {
public:
    LogFile(const std::string& path, int flags) : TFileStream(OnHandle{}, openLogFile(path, flags)) {}
    ~LogFile() override {
        if (GetHandle() >= 0) ::close(GetHandle());
    }
};

}  // namespace

TRequestLog::TRequestLog() = default;
TRequestLog::~TRequestLog() = default;

bool TRequestLog::Open(const std::string& logPath, std::uint64_t limit) {
    std::lock_guard<std::mutex> lock(mutex);
    file.reset();
    lost = false;
    std::error_code ec;
    // (each line looks for the log under its name: a folder changed meanwhile must not move it)
    path = std::filesystem::absolute(logPath, ec).string();
    maxBytes = limit;
    if (platform::fs::isRegularFile(path) && std::filesystem::file_size(path, ec) > 0) {
        Rotate(true);
    } else {
        Create();
    }
    return file != nullptr;
}

void TRequestLog::Close() {
    std::lock_guard<std::mutex> lock(mutex);
    file.reset();
    lost = false;
}

bool TRequestLog::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return file != nullptr || lost;
}

bool TRequestLog::Create() {
    file = std::make_unique<LogFile>(path, O_RDWR | O_CREAT | O_TRUNC);
    written = 0;
    // Only a plain file is a log: a named pipe nobody reads would hold every request once
    // its buffer is full, and a device or pipe would be renamed away at the next rotation.
    struct stat st {};
    if (file->GetStatus() != stOk || ::fstat(file->GetHandle(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !appendOnly(file->GetHandle()))
        file.reset();
    return file != nullptr;
}

void TRequestLog::Rotate(bool starting) {
    file.reset();
    std::error_code ec;
    std::filesystem::remove(generation(path, kGenerations), ec);
    for (int n = kGenerations - 1; n >= 1; --n) {
        if (std::filesystem::exists(generation(path, n), ec))
            std::filesystem::rename(generation(path, n), generation(path, n + 1), ec);
    }
    std::filesystem::rename(path, generation(path, 1), ec);
    // Should the rename fail (a folder that takes no new name), a start goes on after the
    // lines left there, which would be lost otherwise; a full log starts afresh all the
    // same: the bound holds.
    if (ec && starting && Append()) return;
    lost = !Create() && !starting;
}

bool TRequestLog::Append() {
    file = std::make_unique<LogFile>(path, O_WRONLY);
    const off_t end = file->GetStatus() == stOk && appendOnly(file->GetHandle())
                          ? ::lseek(file->GetHandle(), 0, SEEK_END)
                          : -1;
    if (end < 0) {
        file.reset();
        return false;
    }
    written = static_cast<std::uint64_t>(end);
    return true;
}

void TRequestLog::Write(std::string_view text) {
    std::string line;
    if (text.size() > kMaxLine) {
        line.reserve(kMaxLine + 64);
        line.append(text.substr(0, kMaxLine));
        line += " [cut: " + std::to_string(text.size()) + " bytes]";
    } else {
        line.assign(text);
    }
    line += "\r\n";
    std::lock_guard<std::mutex> lock(mutex);
    // A log deleted under the server, replaced (renamed over) or renamed away (by another
    // server's rotation, or a log rotation tool) has lost its name: lines written on into it
    // would never be read, or would grow an old generation without bound.  The log goes on
    // under its name.
    // The file's own links are looked at for every line; the name, which costs a look-up of
    // the whole path, at most every kNameInterval: lines written meanwhile into a log renamed
    // away are in that file still.
    struct stat st {}, named {};
    if (file && ::fstat(file->GetHandle(), &st) == 0) {
        const auto now = std::chrono::steady_clock::now();
        const bool lookAtName = now - nameLooked >= kNameInterval;
        if (lookAtName) nameLooked = now;
        if (st.st_nlink == 0 ||
            (lookAtName && (::stat(path.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
                            named.st_ino != st.st_ino))) {
            file.reset();
            lost = true;
        } else {
            // (another server's lines count towards the bound too)
            written = static_cast<std::uint64_t>(st.st_size);
        }
    }
    // A log lost at a rotation (its folder gone a moment, no descriptor left) goes on once
    // it can be opened again: after what stands under its name by then, if anything does.
    if (!file && lost && !Append()) Create();
    if (!file) return;
    if (maxBytes > 0 && written > 0 && written + line.size() > maxBytes) {
        Rotate();
        if (!file) return;
    }
    file->WriteHuge(line.data(), static_cast<int32_t>(line.size()));
    if (file->GetStatus() == stOk) {
        written += line.size();
    } else {
        // The disk is full (or failing): the part of the line that went out is taken back,
        // so that the next line does not run on from it.
        file->Reset();
        if (::ftruncate(file->GetHandle(), static_cast<off_t>(written)) == 0)
            ::lseek(file->GetHandle(), static_cast<off_t>(written), SEEK_SET);
    }
}

}  // namespace kep
