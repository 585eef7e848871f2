#include "platform/fs/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs/fault_injection.h"
#include "platform/fs/file.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/win_error.h"

namespace platform::fs {

namespace stdfs = std::filesystem;

void (*writeStepHook)(WriteStep step) = nullptr;

namespace {

constexpr std::string_view kPartMark = "~save-";
constexpr std::string_view kPartEnd = ".part";
constexpr std::size_t kPartStem = 100;  // the bytes of the file's name it keeps
constexpr int kAttempts = 100;

stdfs::path folderOf(const stdfs::path& file) {
    return file.has_parent_path() ? file.parent_path() : stdfs::path(".");
}

// Whether a new file beside the target failed because the folder takes none: no right to
// add one, or a folder on a read-only file system (the file itself may be one mounted
// writable on its name).
bool takesNoNewFile(uint32_t error) {
    return error == kErrorAccessDenied || error == kErrorWriteProtect;
}

// ".NAME~save-PID-N.part", NAME cut to at most kPartStem bytes (not inside a UTF-8 character).
std::string partName(const std::string& name) {
    static std::atomic<unsigned> serial{0};
    std::size_t keep = std::min(name.size(), kPartStem);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return "." + name.substr(0, keep) + std::string(kPartMark) + std::to_string(::getpid()) + "-" +
           std::to_string(serial++) + std::string(kPartEnd);
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Locks a whole file for this open file, not waiting: 0, EWOULDBLOCK while another open file
// holds it, or another error where the file system has no such locks.
int lockFile(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Removes the file `name` in the folder `dirFd` unless the replacement that made it still
// runs (and holds it locked).
void removeIfAbandoned(int dirFd, const char* name) {
    int fd = openRegularFileAt(dirFd, name, O_RDONLY | O_NOFOLLOW);
    if (fd < 0 && errno == EACCES) fd = openRegularFileAt(dirFd, name, O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return;
    if (lockFile(fd) == 0 && ::unlinkat(dirFd, name, 0) == 0)
        reportWriteStep(WriteStep::Remove);
    ::close(fd);
}

// Writes all of `data` at `offset`, in one step at most kReplaceChunk bytes.
uint32_t writeAt(int fd, const char* data, std::size_t size, uint64_t offset, const stdfs::path& shownAs) {
    for (std::size_t at = 0; at < size;) {
        if (const uint32_t fault = takeFault(FsOp::Write, shownAs)) return fault;
        const std::size_t piece = std::min(kReplaceChunk, size - at);
        for (std::size_t put = 0; put < piece;) {
            const ssize_t n = ::pwrite(fd, data + at + put, piece - put, static_cast<off_t>(offset + at + put));
            if (n > 0)
                put += static_cast<std::size_t>(n);
            else if (n == 0)
                return kErrorWriteFault;
            else if (errno != EINTR)
                return winErrorFromErrno(errno, shownAs);
        }
        at += piece;
        reportWriteStep(WriteStep::Write);
    }
    return 0;
}

// The names of the extended attributes of `path` (without following a link there).
std::vector<std::string> attributeNames(const stdfs::path& path) {
    std::vector<std::string> names;
    std::string list;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size <= 0) return names;
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::llistxattr(path.c_str(), list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
        if (got < 0) return names;
        list.resize(static_cast<std::size_t>(got));
        break;
    }
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find('\0', at);
        const std::size_t stop = end == std::string::npos ? list.size() : end;
        if (stop > at) names.emplace_back(list, at, stop - at);
        at = stop + 1;
    }
    return names;
}

}  // namespace

FileMetadata readFileMetadata(const stdfs::path& file) {
    FileMetadata metadata;
    struct stat st = {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return metadata;
    metadata.present = true;
    metadata.uid = st.st_uid;
    metadata.gid = st.st_gid;
    metadata.mode = st.st_mode & 07777;
    std::string value;
    for (const std::string& name : attributeNames(file)) {
        ssize_t size = ::lgetxattr(file.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<std::size_t>(size));
        size = ::lgetxattr(file.c_str(), name.c_str(), value.data(), value.size());
        if (size < 0) continue;
        metadata.attributes.emplace_back(name, value.substr(0, static_cast<std::size_t>(size)));
    }
    return metadata;
}

uint32_t giveFileMetadata(int fd, const FileMetadata& metadata, bool ownerRequired) {
    constexpr const char* kAcl = "system.posix_acl_access";
    if (!metadata.present) return 0;
    struct stat made = {};
    if (::fstat(fd, &made) == 0 && (made.st_uid != metadata.uid || made.st_gid != metadata.gid) &&
        ::fchown(fd, metadata.uid, metadata.gid) != 0 && ownerRequired)
        return kErrorAccessDenied;
    ::fchmod(fd, metadata.mode);
    bool acl = false;
    for (const auto& [name, value] : metadata.attributes) {
        acl = acl || name == kAcl;
        ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
    }
    if (!acl) ::fremovexattr(fd, kAcl);
    return 0;
}

uint32_t syncFile(int fd, const stdfs::path& shownAs) {
    if (const uint32_t fault = takeFault(FsOp::Flush, shownAs)) return fault;
    if (::fsync(fd) != 0 && errno != EINVAL) return winErrorFromErrno(errno, shownAs);
    reportWriteStep(WriteStep::Flush);
    return 0;
}

void syncFolder(const stdfs::path& folder) {
    if (takeFault(FsOp::Flush, folder)) return;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
    reportWriteStep(WriteStep::Flush);
}

namespace {

// The core every replacement ends with: the open new file `fd`, named `side`, takes what the
// file `target` has of its own, is synced and renamed into its place.
uint32_t takePlace(int fd, const stdfs::path& side, const stdfs::path& target, bool ownerRequired,
                   bool& refusedHere) {
    if (giveFileMetadata(fd, readFileMetadata(target), ownerRequired) != 0) {
        refusedHere = true;
        return kErrorAccessDenied;
    }
    if (const uint32_t error = syncFile(fd, target)) return error;
    if (const uint32_t fault = takeFault(FsOp::Rename, target)) {
        refusedHere = fault == kErrorAccessDenied;
        return fault;
    }
    if (::rename(side.c_str(), target.c_str()) != 0) {
        const int err = errno;
        // A file mounted on its own name (one file bound into a container) cannot be
        // replaced, only written.
        refusedHere = err == EBUSY || err == EXDEV || err == EACCES || err == EPERM;
        return winErrorFromErrno(err, target);
    }
    reportWriteStep(WriteStep::Rename);
    syncFolder(folderOf(target));
    return 0;
}

}  // namespace

uint32_t followLinks(stdfs::path& path) {
    for (int links = 0; links < 40; ++links) {
        struct stat st = {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        std::error_code ec;
        const stdfs::path next = stdfs::read_symlink(path, ec);
        if (ec) return winErrorFromErrno(ec.value(), path);
        path = next.is_absolute() ? next : folderOf(path) / next;
    }
    return winErrorFromErrno(ELOOP, path);
}

bool isReplacementName(std::string_view name) {
    if (name.size() < 2 || name.front() != '.' || !name.ends_with(kPartEnd)) return false;
    const std::string_view stem = name.substr(0, name.size() - kPartEnd.size());
    const std::size_t mark = stem.rfind(kPartMark);
    if (mark == std::string_view::npos || mark == 0) return false;
    const std::string_view numbers = stem.substr(mark + kPartMark.size());
    const std::size_t dash = numbers.find('-');
    return dash != std::string_view::npos && allDigits(numbers.substr(0, dash)) &&
           allDigits(numbers.substr(dash + 1));
}

void removeReplaceLeftovers(const stdfs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (isReplacementName(entry->d_name)) removeIfAbandoned(::dirfd(dir), entry->d_name);
    }
    ::closedir(dir);
}

void removeReplaceLeftover(const stdfs::path& part) {
    if (!isReplacementName(part.filename().string())) return;
    const int dir = ::open(folderOf(part).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    removeIfAbandoned(dir, part.filename().c_str());
    ::close(dir);
}

uint32_t FileReplacement::begin(const stdfs::path& file, const ReplaceOptions& options) {
    abandon();
    options_ = options;
    refusedHere_ = false;
    written_ = 0;
    target_ = file;
    if (file.empty()) return kErrorPathNotFound;
    if (const uint32_t error = followLinks(target_)) return error;
    struct stat existing = {};
    if (::stat(target_.c_str(), &existing) == 0) {
        // Only a regular file is replaced, and only one this user may write.
        if (!S_ISREG(existing.st_mode)) return kErrorGenFailure;
        uint32_t attributes = 0;
        if (const uint32_t error = getAttributes(target_, attributes)) return error;
        if ((attributes & kAttrReadOnly) || ::access(target_.c_str(), W_OK) != 0)
            return kErrorAccessDenied;
    }
    const stdfs::path folder = folderOf(target_);
    removeReplaceLeftovers(folder);
    for (int attempt = 0; fd_ < 0; ++attempt) {
        part_ = folder / partName(target_.filename().string());
        if (const uint32_t fault = takeFault(FsOp::Open, part_)) {
            refusedHere_ = takesNoNewFile(fault);
            part_.clear();
            return fault;
        }
        if (options_.naming) options_.naming(part_);
        const int made = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options_.newFileMode);
        if (made < 0) {
            const int err = errno;
            if (err == EEXIST && attempt < kAttempts) continue;
            part_.clear();
            const uint32_t error = winErrorFromErrno(err, target_);
            refusedHere_ = takesNoNewFile(error);
            return error;
        }
        reportWriteStep(WriteStep::Create);
        // Taken for a leftover by another replacement between its making and its lock: that
        // one removes it (or has removed it already).
        struct stat st = {};
        if (lockFile(made) == EWOULDBLOCK || (::fstat(made, &st) == 0 && st.st_nlink == 0)) {
            ::close(made);
            if (attempt < kAttempts) continue;
            part_.clear();
            return kErrorSharingViolation;
        }
        fd_ = made;
    }
    return 0;
}

uint32_t FileReplacement::write(const void* data, std::size_t size) {
    if (fd_ < 0) return kErrorInvalidHandle;
    const uint32_t error = writeAt(fd_, static_cast<const char*>(data), size, written_, target_);
    if (!error) written_ += size;
    return error;
}

uint32_t FileReplacement::commit() {
    if (fd_ < 0) return kErrorInvalidHandle;
    const uint32_t error = takePlace(fd_, part_, target_, options_.ownerRequired, refusedHere_);
    if (error) {
        abandon();
        return error;
    }
    ::close(fd_);
    fd_ = -1;
    part_.clear();
    return 0;
}

void FileReplacement::abandon() {
    if (fd_ < 0) return;
    if (::unlink(part_.c_str()) == 0) reportWriteStep(WriteStep::Remove);
    ::close(fd_);  // (the lock goes last: the name is gone by then)
    fd_ = -1;
    part_.clear();
}

uint32_t replaceFile(const stdfs::path& file, std::string_view bytes, const ReplaceOptions& options) {
    FileReplacement replacement;
    uint32_t error = replacement.begin(file, options);
    if (!error) error = replacement.write(bytes.data(), bytes.size());
    if (!error) error = replacement.commit();
    return error;
}

uint32_t putInPlace(const stdfs::path& side, const stdfs::path& target) {
    const int fd = openRegularFile(side, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return errno == EISDIR || errno == EINVAL ? kErrorGenFailure : winErrorFromErrno(errno, side);
    bool refused = false;
    const uint32_t error = takePlace(fd, side, target, false, refused);
    ::close(fd);
    return error;
}

}  // namespace platform::fs
