// The picture writer as it was before saves in place kept a copy of the old picture and
// before killed saves' files were cleared away, kept for the benchmark to compare with:
// replaced files written beside and renamed (the rename not synced into its folder), files
// with other names written in place after room was reserved, without a copy.

#include "bench/picture_save/former_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/fs/fault_injection.h"
#include "platform/fs/file.h"

namespace bench::former {

namespace {

// The file a name stands for: the end of a chain of symbolic links (a relative link read
// from its own folder), else the name itself.  A link whose target is missing gives that
// target, which the save then creates, as writing through the link would.
std::uint32_t followLinks(std::filesystem::path& path) {
    for (int links = 0; links < 40; ++links) {
        struct stat st = {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) return platform::fs::winErrorFromErrno(ec.value(), path);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return platform::fs::winErrorFromErrno(ELOOP, path);
}

bool refusedByFolder(std::uint32_t error) {
    return error == platform::fs::kErrorAccessDenied;
}

// Writes `bytes` over the existing regular file `target` itself: what a file with several
// names needs, and a file that may be written in a folder that takes no new file.  The
// whole picture is encoded before the file is touched, and the room it needs is taken
// first, so that a full disk leaves the file as it was.
std::uint32_t writeInPlace(const std::filesystem::path& target, const QByteArray& bytes) {
    namespace fs = platform::fs;
    // Not blocking on a pipe that took the file's place meanwhile; the flag goes below.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return fs::winErrorFromErrno(errno, target);
    std::uint32_t error = 0;
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        error = fs::winErrorFromErrno(errno, target);
    else if (!S_ISREG(st.st_mode))
        error = fs::kErrorGenFailure;
    else if (::fcntl(fd, F_SETFL, O_WRONLY) != 0)
        error = fs::winErrorFromErrno(errno, target);
    if (!error) error = fs::takeFault(fs::FsOp::Write, target);
    // Room for a longer file is reserved before the first byte changes (a file system that
    // cannot reserve room is simply written).
    const auto size = static_cast<off_t>(bytes.size());
    if (!error && size > st.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT))
        error = fs::kErrorDiskFull;
    for (qsizetype done = 0; !error && done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done,
                                   static_cast<std::size_t>(bytes.size() - done), done);
        if (n >= 0)
            done += n;
        else if (errno != EINTR)
            error = fs::winErrorFromErrno(errno, target);
    }
    if (!error && ::ftruncate(fd, size) != 0) error = fs::winErrorFromErrno(errno, target);
    if (!error) error = fs::takeFault(fs::FsOp::Flush, target);
    if (!error && ::fsync(fd) != 0 && errno != EINVAL) error = fs::winErrorFromErrno(errno, target);
    if (::close(fd) != 0 && !error && errno != EINTR) error = fs::winErrorFromErrno(errno, target);
    return error;
}

// Writes `bytes` to a new file beside `target` and puts it in the place of `target` in one
// step, so that a failed write leaves an existing file as it was.  The new file takes the
// old one's permissions and owner.  `inPlace` is set (and nothing changed) where the folder
// takes no new file or no rename, or the owner cannot be kept: the caller writes in place.
std::uint32_t writeBeside(const std::filesystem::path& target, const QByteArray& bytes,
                          const struct stat* existing, bool& inPlace) {
    namespace fs = platform::fs;
    static std::atomic<unsigned> serial{0};
    std::filesystem::path part;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        part = target;
        part += "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".part";
        std::uint32_t error = fs::takeFault(fs::FsOp::Open, part);
        if (!error) {
            fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && !(errno == EEXIST && attempt < 100))
                error = fs::winErrorFromErrno(errno, part);
        }
        if (error) {
            inPlace = refusedByFolder(error);
            return error;
        }
    }
    std::uint32_t error = 0;
    if (existing) {
        struct stat made = {};
        if (::fstat(fd, &made) == 0 &&
            (made.st_uid != existing->st_uid || made.st_gid != existing->st_gid) &&
            ::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            inPlace = true;  // the file would pass to this user: it is written where it is
            error = fs::kErrorAccessDenied;
        }
        if (!error) ::fchmod(fd, existing->st_mode & 07777);
    }
    if (!error) error = fs::takeFault(fs::FsOp::Write, target);
    for (qsizetype done = 0; !error && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done,
                                  static_cast<std::size_t>(bytes.size() - done));
        if (n >= 0)
            done += n;
        else if (errno != EINTR)
            error = fs::winErrorFromErrno(errno, part);
    }
    if (!error) error = fs::takeFault(fs::FsOp::Flush, target);
    if (!error && ::fsync(fd) != 0 && errno != EINVAL) error = fs::winErrorFromErrno(errno, part);
    if (::close(fd) != 0 && !error && errno != EINTR) error = fs::winErrorFromErrno(errno, part);
    if (!error) {
        error = fs::takeFault(fs::FsOp::Rename, target);
        if (!error && ::rename(part.c_str(), target.c_str()) != 0)
            error = fs::winErrorFromErrno(errno, target);
        if (refusedByFolder(error)) inPlace = true;
    }
    if (error) ::unlink(part.c_str());
    return error;
}

// Saves `bytes` under `path`: through a symbolic link into the file it names; a file with
// several names (hard links) in place, so that all of them keep showing one file; any other
// file replaced at once (written beside and renamed), or in place where its folder does not
// allow that.  Every step asks the file layer's fault seam first.
}  // namespace

std::uint32_t saveFile(std::filesystem::path target, const QByteArray& bytes) {
    namespace fs = platform::fs;
    if (const std::uint32_t error = followLinks(target)) return error;
    struct stat existing = {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // A folder is not replaced; an existing file must be writable by this user.
    if (exists && S_ISDIR(existing.st_mode)) return fs::kErrorGenFailure;
    if (exists) {
        std::uint32_t attributes = 0;
        const std::uint32_t error = fs::getAttributes(target, attributes);
        if (error) return error;
        if ((attributes & fs::kAttrReadOnly) || ::access(target.c_str(), W_OK) != 0)
            return fs::kErrorAccessDenied;
    }
    if (const std::uint32_t fault = fs::takeFault(fs::FsOp::Open, target)) return fault;
    const bool regular = !exists || S_ISREG(existing.st_mode);
    if (exists && regular && existing.st_nlink > 1) return writeInPlace(target, bytes);
    bool inPlace = false;
    const std::uint32_t error = writeBeside(target, bytes, exists ? &existing : nullptr, inPlace);
    // (A new file that the folder refuses cannot be made in place either.)
    return inPlace && exists && regular ? writeInPlace(target, bytes) : error;
}


}  // namespace bench::former
