/*
 * Carries out Windows-style file calls on Linux descriptors and reports failures as Windows error
 * numbers. Opening announces a handle through read locks on reserved bytes and then looks for
 * handles it conflicts with; deleting announces itself on the same bytes and looks for open
 * handles, so the two can race. An open handle keeps its descriptor, access flags, locked ranges
 * and mapping together, and closing or moving it ends or hands over all of them. Reads, writes,
 * truncation and range locks check the descriptor first, then ask takeFault, and only then check
 * access, so a test's fault comes before the system is asked.
 */
#include "platform/fs/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/fs/fault_injection.h"
#include "platform/fs/replace_file.h"
#include "platform/fs/standard_descriptors.h"

namespace platform::fs {
namespace stdfs = std::filesystem;

uint32_t winErrorFromErrno(int err, const stdfs::path& path) {
    switch (err) {
        case 0:
            return kErrorSuccess;
        // Windows tells a missing file from a missing folder, and errno does not, so the parent is
        // looked up. A bare name such as "a.txt" has no parent and counts as a missing file.
        case ENOENT: {
            std::error_code ec;
            const stdfs::path parent = path.parent_path();
            if (!parent.empty() && !stdfs::is_directory(parent, ec)) return kErrorPathNotFound;
            return kErrorFileNotFound;
        }
        case ENOTDIR:
            return kErrorPathNotFound;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
            return kErrorAccessDenied;
        case EROFS:  // a file system mounted read-only, or turned read-only after an error
            return kErrorWriteProtect;
        case EEXIST:
            return kErrorFileExists;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case ENAMETOOLONG:
            return kErrorFilenameTooLong;
        case EINVAL:
            return kErrorInvalidParameter;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EBADF:
            return kErrorInvalidHandle;
        case EAGAIN:
            return kErrorLockViolation;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case EOPNOTSUPP:
            return kErrorNotSupported;
        default:
            return kErrorGenFailure;
    }
}

namespace {

// One byte each in the reserved range.  A handle holds a read lock on the bytes that
// describe it; a write-lock test (F_OFD_GETLK) of a byte tells whether another handle
// holds it.
constexpr uint64_t kAccessRead = kShareRangeStart + 0;
constexpr uint64_t kAccessWrite = kShareRangeStart + 1;
constexpr uint64_t kDenyRead = kShareRangeStart + 2;
constexpr uint64_t kDenyWrite = kShareRangeStart + 3;
// Taken by every handle that can hold locks, whatever its access and share mode, so deleteFile
// learns from one byte whether the file is open.
constexpr uint64_t kOpenMark = kShareRangeStart + 4;
// Held by deleteFile from before its check for open handles until its descriptor closes.
constexpr uint64_t kDeleting = kShareRangeStart + 5;

// How often an open starts over when a delete raced with it.
constexpr int kOpenAttempts = 50;

// The structure must start zeroed: open-file-description locks require l_pid to be 0.
struct flock byteRange(short type, uint64_t start, uint64_t length) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    return fl;
}

// Read locks of several handles on one byte coexist, so any number of handles can announce the
// same thing. The descriptor must be open for reading, or the system refuses the lock.
bool setReadLock(int fd, uint64_t byte) {
    struct flock fl = byteRange(F_RDLCK, byte, 1);
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when a handle other than `fd` holds a lock on `byte`.
bool otherHolds(int fd, uint64_t byte) {
    struct flock fl = byteRange(F_WRLCK, byte, 1);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// Judges by the mode bits rather than by asking the system for access, since root may write
// whatever the bits say. 0444 is read-only; 0464 is not, as one write bit is enough.
bool isReadOnlyMode(mode_t mode) {
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

void closeFd(int fd) {
    if (fd >= 0) ::close(fd);
}

// Opens without waiting on a named pipe (whose open for reading would wait for a writer that
// may never come); a file under another program's lease is waited for as by any open, until
// the system breaks the lease.
int openNotWaitingOnPipes(const stdfs::path& path, int flags) {
    // O_NOCTTY keeps a terminal opened by name from becoming the process's controlling terminal.
    // The mode 0666 matters only with O_CREAT and is narrowed by the umask.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EWOULDBLOCK) return AboveStandardDescriptors(fd);
    return AboveStandardDescriptors(::open(path.c_str(), flags | O_NOCTTY, 0666));
}

}  // namespace

File::~File() {
    close();
}

File::File(File&& other) noexcept
    : fd_(other.fd_),
      readable_(other.readable_),
      writable_(other.writable_),
      path_(std::move(other.path_)),
      locked_(std::move(other.locked_)),
      view_(other.view_),
      viewLength_(other.viewLength_),
      viewSlot_(other.viewSlot_) {
    // The source is left closed, so its destructor neither closes the descriptor nor ends the
    // mapping that now belong to this handle.
    other.fd_ = -1;
    other.locked_.clear();
    other.view_ = nullptr;
    other.viewLength_ = 0;
    other.viewSlot_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // Ends this handle's own mapping, descriptor and locks first; overwriting the fields would
        // leak them and keep the file locked.
        close();
        fd_ = other.fd_;
        readable_ = other.readable_;
        writable_ = other.writable_;
        path_ = std::move(other.path_);
        locked_ = std::move(other.locked_);
        view_ = other.view_;
        viewLength_ = other.viewLength_;
        viewSlot_ = other.viewSlot_;
        other.fd_ = -1;
        other.locked_.clear();
        other.view_ = nullptr;
        other.viewLength_ = 0;
        other.viewSlot_ = -1;
    }
    return *this;
}

void File::close() {
    // The mapping holds the open file, and with it the share-mode locks: it goes first.
    unmap();
    // The system drops the share-mode and range locks with the open file, so the ranges need no
    // unlocking one by one. A view given away by detachMapping still holds the open file, and its
    // locks last until unmapView.
    closeFd(fd_);
    fd_ = -1;
    readable_ = writable_ = false;
    locked_.clear();
}

uint32_t File::open(const stdfs::path& path, Access access, Share share, Disposition disposition,
                    Links links) {
    // The old file goes first, so a failed open leaves the handle closed, not on its former file.
    close();
    if (uint32_t fault = takeFault(FsOp::Open, path)) return fault;
    const bool wantRead = access != Access::Write;
    const bool wantWrite = access != Access::Read;
    // A handle for writing alone still opens for both, because its share-mode read locks need a
    // descriptor that can read.
    int flags = O_CLOEXEC | (wantWrite ? O_RDWR : O_RDONLY);
    // O_TRUNC is left out on purpose: the file may be cut only after the sharing checks below have
    // passed.
    if (disposition == Disposition::CreateAlways) flags |= O_CREAT;
    if (links == Links::Refuse) flags |= O_NOFOLLOW;

    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        bool readable = true;
        int fd = openNotWaitingOnPipes(path, flags);
        if (fd < 0 && errno == EACCES && access == Access::Write) {
            // A write-only file: it cannot take part in share modes (its locks need read
            // access), but it can be written.
            fd = openNotWaitingOnPipes(path, (flags & ~O_RDWR) | O_WRONLY);
            readable = false;
        }
        if (fd < 0) return winErrorFromErrno(errno, path);

        struct stat st = {};
        // O_NONBLOCK was wanted for the open alone, so it is taken off again before the descriptor
        // is used.
        if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ::fstat(fd, &st) != 0) {
            // Saved before closeFd, which may change errno.
            const int err = errno;
            closeFd(fd);
            return winErrorFromErrno(err, path);
        }
        // A folder opens without error for reading, so it must be turned away here. The mode is
        // checked as well because root could open a read-only file for writing.
        if (S_ISDIR(st.st_mode) || (wantWrite && isReadOnlyMode(st.st_mode))) {
            closeFd(fd);
            return kErrorAccessDenied;
        }

        if (readable) {
            // Announce this handle, then look for handles it conflicts with.  Two openers
            // that race may both see each other and both fail, but never both succeed.
            bool ok = setReadLock(fd, kOpenMark);
            if (ok && wantRead) ok = setReadLock(fd, kAccessRead);
            if (ok && wantWrite) ok = setReadLock(fd, kAccessWrite);
            if (ok && !share.read) ok = setReadLock(fd, kDenyRead);
            if (ok && !share.write) ok = setReadLock(fd, kDenyWrite);
            if (!ok) {
                const int err = errno;
                closeFd(fd);
                // EAGAIN would be mapped to a lock violation, which callers know from lockRange;
                // as EIO it becomes a general failure.
                return winErrorFromErrno(err == EAGAIN ? EIO : err, path);
            }
            // A delete is under way. Once it finishes, the next attempt finds the name gone, or
            // creates a new file under CreateAlways; if the delete was refused, the attempt can
            // succeed.
            if (otherHolds(fd, kDeleting)) {
                closeFd(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // Both directions are checked, so the order of opening does not matter. If A reads and
            // denies writing, it holds kAccessRead and kDenyWrite. B, opening for writing, finds
            // kDenyWrite held and fails; had B come first, A would find kAccessWrite held and fail
            // instead.
            const bool conflict = (wantRead && otherHolds(fd, kDenyRead)) ||
                                  (wantWrite && otherHolds(fd, kDenyWrite)) ||
                                  (!share.read && otherHolds(fd, kAccessRead)) ||
                                  (!share.write && otherHolds(fd, kAccessWrite));
            if (conflict) {
                closeFd(fd);
                return kErrorSharingViolation;
            }
        }
        // A delete may have removed the name between our open and our locks.
        struct stat named = {};
        // Inode and device together identify a file. If the name is gone or now stands for another
        // file, this descriptor would work on one nobody can reach by that name, so the open
        // starts over.
        if (::stat(path.c_str(), &named) != 0 || named.st_ino != st.st_ino ||
            named.st_dev != st.st_dev) {
            closeFd(fd);
            continue;
        }
        // Only here, after every refusal, is existing data cut, so an open that fails with a
        // sharing violation leaves the file's contents as they were.
        if (disposition == Disposition::CreateAlways && st.st_size != 0 &&
            ::ftruncate(fd, 0) != 0) {
            const int err = errno;
            closeFd(fd);
            return winErrorFromErrno(err, path);
        }
        fd_ = fd;
        // The descriptor may be able to read although only writing was asked for; the flag follows
        // the request, so read then refuses.
        readable_ = readable && wantRead;
        writable_ = wantWrite;
        path_ = path;
        return kErrorSuccess;
    }
    // Every attempt met a delete or a changed name, so the file is reported as missing.
    return winErrorFromErrno(ENOENT, path);
}

uint32_t File::read(uint64_t offset, void* buffer, std::size_t count, std::size_t& done) {
    return readBytes(offset, buffer, count, done, false);
}

uint32_t File::readOnce(uint64_t offset, void* buffer, std::size_t count, std::size_t& done) {
    return readBytes(offset, buffer, count, done, true);
}

// Loops because pread may return less than asked. For 100 bytes at offset 0 of a 60-byte file, the
// first call gives 60 and the second 0, which ends the loop with done at 60; with `once` the
// second call is not made. An interrupted call is repeated in both cases. After a read error, done
// still counts the bytes that arrived before it.
uint32_t File::readBytes(uint64_t offset, void* buffer, std::size_t count, std::size_t& done,
                         bool once) {
    done = 0;
    if (fd_ < 0) return kErrorInvalidHandle;
    if (uint32_t fault = takeFault(FsOp::Read, path_)) return fault;
    if (!readable_) return kErrorAccessDenied;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return kErrorReadFault;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        if (once) break;
    }
    return kErrorSuccess;
}

uint32_t File::write(uint64_t offset, const void* buffer, std::size_t count) {
    if (fd_ < 0) return kErrorInvalidHandle;
    if (uint32_t fault = takeFault(FsOp::Write, path_)) return fault;
    if (!writable_) return kErrorAccessDenied;
    // Data must end before the share-mode bytes. The subtraction cannot wrap, since the offset was
    // checked first, whereas offset + count could. Ten bytes before the limit, a count of 10
    // passes and 11 is refused.
    if (offset >= kShareRangeStart || count > kShareRangeStart - offset) {
        return kErrorInvalidParameter;
    }
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    // pwrite may take only part of the data, so the rest is sent again from where it stopped. When
    // a later call fails, the earlier part is already in the file.
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, in + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == ENOSPC || errno == EDQUOT ? kErrorDiskFull : kErrorWriteFault;
        }
        done += static_cast<std::size_t>(n);
    }
    reportWriteStep(WriteStep::Write);
    return kErrorSuccess;
}

uint32_t File::size(uint64_t& bytes) {
    bytes = 0;
    if (fd_ < 0) return kErrorInvalidHandle;
    if (uint32_t fault = takeFault(FsOp::Size, path_)) return fault;
    struct stat st = {};
    if (::fstat(fd_, &st) != 0) return winErrorFromErrno(errno, path_);
    bytes = static_cast<uint64_t>(st.st_size);
    return kErrorSuccess;
}

// A length past the present end makes the file longer, and the added part reads as zeros.
uint32_t File::truncate(uint64_t length) {
    if (fd_ < 0) return kErrorInvalidHandle;
    if (uint32_t fault = takeFault(FsOp::Truncate, path_)) return fault;
    if (!writable_) return kErrorAccessDenied;
    if (length >= kShareRangeStart) return kErrorInvalidParameter;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return winErrorFromErrno(errno, path_);
    reportWriteStep(WriteStep::Truncate);
    return kErrorSuccess;
}

uint32_t File::flush() {
    if (fd_ < 0) return kErrorInvalidHandle;
    if (uint32_t fault = takeFault(FsOp::Flush, path_)) return fault;
    // EINVAL means that this kind of file cannot be synced, which is not counted as a failure. A
    // handle without write access has nothing of its own to sync and succeeds.
    if (writable_ && ::fdatasync(fd_) != 0 && errno != EINVAL) return kErrorWriteFault;
    reportWriteStep(WriteStep::Flush);
    return kErrorSuccess;
}

uint8_t* File::map(std::size_t length) {
    // The old mapping ends even when the new one then fails, so pointers into it are invalid after
    // any call.
    unmap();
    if (fd_ < 0 || !readable_ || length == 0) return nullptr;
    void* view = ::mmap(nullptr, length, PROT_READ | (writable_ ? PROT_WRITE : 0), MAP_SHARED,
                        fd_, 0);
    if (view == MAP_FAILED) return nullptr;
    // Unguarded, a file cut short by another program would end the process at the next
    // access past its end: such a file is not mapped.
    viewSlot_ = guardView(static_cast<uint8_t*>(view), length);
    if (viewSlot_ < 0) {
        ::munmap(view, length);
        return nullptr;
    }
    view_ = static_cast<uint8_t*>(view);
    viewLength_ = length;
    return view_;
}

void File::unmap() {
    unmapView(view_, viewLength_);
    view_ = nullptr;
    viewLength_ = 0;
    viewSlot_ = -1;
}

// The guard stays in place although the slot is forgotten here: unmapView finds it by the view's
// address. From now on the caller must end the view, as neither close nor the destructor knows of
// it.
void File::detachMapping(uint8_t*& view, std::size_t& length) {
    view = view_;
    length = viewLength_;
    view_ = nullptr;
    viewLength_ = 0;
    viewSlot_ = -1;
}

void unmapView(uint8_t* view, std::size_t length) {
    if (view == nullptr) return;
    // The guard goes before the mapping. Once unmapped, the addresses may be given to another
    // mapping, which a guard left behind would then cover.
    unguardView(view);
    ::munmap(view, length);
}

bool File::storesNeedNoRoom(uint64_t end) {
    if (fd_ < 0) return false;
    struct statfs fs = {};
    if (::fstatfs(fd_, &fs) != 0) return false;
    // The width and sign of f_type differ between architectures; the cast lets values with the top
    // bit set, such as 0x9123683E, compare equal.
    switch (static_cast<uint32_t>(fs.f_type)) {
        case 0x9123683E:  // btrfs
        case 0x2FC12FC1:  // ZFS
        case 0xCA451A4E:  // bcachefs
        case 0x58465342:  // XFS (its blocks may be shared with a copy)
            return false;
        default:
            break;
    }
    if (end == 0) return true;
    // The end of a file counts as a hole, so a file of 8192 bytes without gaps gives 8192 and
    // passes for an `end` up to that; a gap at 4096 fails for any larger `end`. Moving the file
    // position does no harm, as reads and writes here pass their own offsets.
    const off_t hole = ::lseek(fd_, 0, SEEK_HOLE);
    return hole >= 0 && static_cast<uint64_t>(hole) >= end;
}

uint32_t File::lockRange(uint64_t offset, uint64_t length) {
    if (fd_ < 0) return kErrorInvalidHandle;
    if (uint32_t fault = takeFault(FsOp::Lock, path_)) return fault;
    if (length == 0 || offset >= kShareRangeStart || length > kShareRangeStart - offset) {
        return kErrorInvalidParameter;
    }
    // Both flags are needed, so a handle opened with Access::Write is refused just like one opened
    // for reading.
    if (!writable_ || !readable_) return kErrorAccessDenied;
    // The system sees no conflict between locks of one open file, so overlaps within this handle
    // must be found here. With 100 to 109 locked, offset 105 length 10 is refused (105 < 110 and
    // 100 < 115), while offset 110 is free.
    for (const Range& r : locked_) {
        if (offset < r.offset + r.length && r.offset < offset + length) return kErrorLockViolation;
    }
    struct flock fl = byteRange(F_WRLCK, offset, length);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
        if (errno == EAGAIN || errno == EACCES) return kErrorLockViolation;
        return winErrorFromErrno(errno, path_);
    }
    locked_.push_back(Range{offset, length});
    return kErrorSuccess;
}

uint32_t File::unlockRange(uint64_t offset, uint64_t length) {
    if (fd_ < 0) return kErrorInvalidHandle;
    for (auto it = locked_.begin(); it != locked_.end(); ++it) {
        // Only the exact pair matches: ranges 0+10 and 10+10 cannot be released together as 0+20.
        if (it->offset != offset || it->length != length) continue;
        struct flock fl = byteRange(F_UNLCK, offset, length);
        // The entry stays in the list when the system refuses, so the list keeps matching the
        // locks really held.
        if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) return winErrorFromErrno(errno, path_);
        locked_.erase(it);
        return kErrorSuccess;
    }
    return kErrorNotLocked;
}

uint32_t File::dosDateTime(uint16_t& date, uint16_t& time) {
    date = time = 0;
    if (fd_ < 0) return kErrorInvalidHandle;
    if (uint32_t fault = takeFault(FsOp::GetTime, path_)) return fault;
    struct stat st = {};
    if (::fstat(fd_, &st) != 0) return winErrorFromErrno(errno, path_);
    toDosDateTime(st.st_mtim.tv_sec, date, time);
    return kErrorSuccess;
}

uint32_t File::setDosDateTime(uint16_t date, uint16_t time) {
    if (fd_ < 0) return kErrorInvalidHandle;
    if (uint32_t fault = takeFault(FsOp::SetTime, path_)) return fault;
    struct timespec times[2] = {};
    // Leaves the last-access time as it is; only the last-write time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(fromDosDateTime(date, time));
    times[1].tv_nsec = 0;
    if (::futimens(fd_, times) != 0) return winErrorFromErrno(errno, path_);
    return kErrorSuccess;
}

uint32_t renameFile(const stdfs::path& from, const stdfs::path& to) {
    if (uint32_t fault = takeFault(FsOp::Rename, from)) return fault;
    struct stat st = {};
    // rename would silently replace an existing target, so it is looked for first. lstat does not
    // follow links, so even a link that leads nowhere counts as existing.
    if (::lstat(to.c_str(), &st) == 0) return kErrorAlreadyExists;
    if (::rename(from.c_str(), to.c_str()) != 0) return winErrorFromErrno(errno, from);
    reportWriteStep(WriteStep::Rename);
    return kErrorSuccess;
}

uint32_t deleteFile(const stdfs::path& path) {
    if (uint32_t fault = takeFault(FsOp::Delete, path)) return fault;
    const int fd = openNotWaitingOnPipes(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != EACCES) return winErrorFromErrno(errno, path);
        // Not readable: no handle of ours can hold it, nothing to guard against.
        struct stat st = {};
        if (::lstat(path.c_str(), &st) != 0) return winErrorFromErrno(errno, path);
        // unlink asks for rights on the folder, not on the file, so the read-only rule has to be
        // applied by hand.
        if (S_ISDIR(st.st_mode) || isReadOnlyMode(st.st_mode)) return kErrorAccessDenied;
        if (::unlink(path.c_str()) != 0) return winErrorFromErrno(errno, path);
        reportWriteStep(WriteStep::Remove);
        return kErrorSuccess;
    }
    struct stat st = {};
    uint32_t result = kErrorSuccess;
    if (::fstat(fd, &st) != 0) {
        result = winErrorFromErrno(errno, path);
    } else if (S_ISDIR(st.st_mode) || isReadOnlyMode(st.st_mode)) {
        result = kErrorAccessDenied;
    } else if (!setReadLock(fd, kDeleting)) {
        // The lock comes before the look at kOpenMark, while open sets its mark before it looks at
        // kDeleting. Whichever comes second therefore sees the other, and no open succeeds
        // unnoticed while the name is removed.
        result = winErrorFromErrno(errno, path);
    } else if (otherHolds(fd, kOpenMark)) {
        result = kErrorSharingViolation;
    } else if (::unlink(path.c_str()) != 0) {
        result = winErrorFromErrno(errno, path);
    } else {
        reportWriteStep(WriteStep::Remove);
    }
    // Closing drops the kDeleting lock, which lets waiting opens go on; by now the name is either
    // gone or certain to stay as far as this call goes.
    closeFd(fd);
    return result;
}

uint32_t getAttributes(const stdfs::path& path, uint32_t& attributes) {
    attributes = 0;
    if (uint32_t fault = takeFault(FsOp::GetAttributes, path)) return fault;
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) return winErrorFromErrno(errno, path);
    if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
    if (isReadOnlyMode(st.st_mode)) attributes |= kAttrReadOnly;
    return kErrorSuccess;
}

uint32_t setAttributes(const stdfs::path& path, uint32_t attributes) {
    if (uint32_t fault = takeFault(FsOp::SetAttributes, path)) return fault;
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) return winErrorFromErrno(errno, path);
    // Keeps the permission and special bits and drops the file type, which chmod does not take.
    const mode_t mode = st.st_mode & 07777;
    mode_t wanted = mode;
    if (attributes & kAttrReadOnly) {
        wanted = mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else if (isReadOnlyMode(mode)) {
        // Clearing the bit gives write permission back to the owner alone: 0664 made read-only is
        // 0444, and cleared again it is 0644. A file with any write bit left is not touched.
        wanted = mode | S_IWUSR;
    }
    if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) return winErrorFromErrno(errno, path);
    return kErrorSuccess;
}

uint32_t createDirectory(const stdfs::path& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return kErrorSuccess;
    // Saved because the look at the folder may change errno. A plain file at this name still fails
    // with kErrorFileExists.
    const int err = errno;
    std::error_code ec;
    if (err == EEXIST && stdfs::is_directory(path, ec)) return kErrorSuccess;
    return winErrorFromErrno(err, path);
}

bool isRemote(const stdfs::path& path) {
    if (isInjectedRemote(path)) return true;
    std::error_code ec;
    stdfs::path probe = path.empty() ? stdfs::current_path(ec) : path;
    if (probe.is_relative()) probe = stdfs::absolute(probe, ec);
    // A path that does not exist yet is judged by the nearest existing folder: for /a/b/c with
    // only /a present, /a is asked. The root is its own parent, which ends the climb.
    while (!probe.empty() && !stdfs::exists(probe, ec)) {
        const stdfs::path parent = probe.parent_path();
        if (parent == probe) break;
        probe = parent;
    }
    struct statfs fs = {};
    if (probe.empty() || ::statfs(probe.c_str(), &fs) != 0) return false;
    switch (static_cast<uint32_t>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE
            return true;
        default:
            return false;
    }
}

// The date packs years since 1980, month and day as 7, 4 and 5 bits; the time packs hours, minutes
// and half seconds as 5, 6 and 5. 15 March 2024, 13:45:31 gives 44, 3, 15 = 0x586F and 13, 45, 15
// = 0x6DAF, which reads back as 13:45:30.
void toDosDateTime(int64_t unixSeconds, uint16_t& date, uint16_t& time) {
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tm = {};
    if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
        date = (1 << 5) | 1;
        time = 0;
        return;
    }
    // Seven bits of years end at 2107, so later times are held at its last moment, 31 December,
    // 23:59:58, instead of wrapping round.
    if (tm.tm_year > 207) {
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

int64_t fromDosDateTime(uint16_t date, uint16_t time) {
    struct tm tm = {};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    // Lets the system work out whether summer time applied on that date; 0 would shift summer
    // times by an hour.
    tm.tm_isdst = -1;
    // mktime carries fields out of range over instead of refusing them: a date of 0 has month 0
    // and day 0 and becomes 30 November 1979.
    return static_cast<int64_t>(::mktime(&tm));
}

}  // namespace platform::fs
