#include "platform/fs/regular_file.h"

#include <unistd.h>

#include <cerrno>

namespace platform::fs {

namespace {

// Keeps the descriptor `fd` when it is a regular file, made blocking; else closes it.
int keepRegular(int fd, struct stat* out) {
    if (fd < 0) return -1;
    struct stat st = {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    if (out) *out = st;
    if (err == 0) return fd;
    ::close(fd);
    errno = err;
    return -1;
}

constexpr int kAdded = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Whether what stands under the name is no regular file (then it is not even opened: opening
// some devices does something); errno and `out` are set then.
bool seenNotRegular(int dirFd, const char* name, int flags, struct stat* out) {
    struct stat st = {};
    if (::fstatat(dirFd, name, &st, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0) != 0) return false;
    if (S_ISREG(st.st_mode) || ((flags & O_NOFOLLOW) && S_ISLNK(st.st_mode))) return false;
    if (out) *out = st;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return true;
}

}  // namespace

int openRegularFile(const std::filesystem::path& path, int flags, struct stat* st, mode_t mode) {
    if (seenNotRegular(AT_FDCWD, path.c_str(), flags, st)) return -1;
    return keepRegular(::open(path.c_str(), flags | kAdded, mode), st);
}

int openRegularFileAt(int dirFd, const char* name, int flags, struct stat* st) {
    if (seenNotRegular(dirFd, name, flags, st)) return -1;
    return keepRegular(::openat(dirFd, name, flags | kAdded), st);
}

bool isRegularFile(const std::filesystem::path& path) {
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isRegularOrMissing(const std::filesystem::path& path) {
    struct stat st = {};
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace platform::fs
