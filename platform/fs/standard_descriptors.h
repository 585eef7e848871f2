#pragma once
// For the start of a command-line program: standard input, output and error that it was
// started without (closed, as a scheduler or a careless caller may leave them) are filled
// in.  Otherwise the first files the program opens would take their numbers, and what it
// prints would be written into them: into a table, an index or the request log.
//
// Standard input reads as empty (/dev/null).  Standard output and error are the root folder,
// open for reading only: writes to them fail as they did while they were closed, and
// neither can be opened anew for writing (as "/dev/stdout").

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::fs {

inline void KeepStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // (the lowest free number, which is this one: the ones before it are open)
        const int filled = fd == 0 ? ::open("/dev/null", O_RDONLY) : ::open("/", O_RDONLY | O_DIRECTORY);
        if (filled >= 0 && filled != fd) {
            ::dup2(filled, fd);
            ::close(filled);
        }
    }
}

// For a library, whose host may have closed them after it started: a file it opens never keeps
// the number of standard input, output or error, where the host's (or the library's own)
// console output would be written into it.  The file is moved above them; -1 (with errno)
// when no number is left for it.
inline int AboveStandardDescriptors(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    ::close(fd);
    errno = err;
    return moved;
}

}  // namespace platform::fs
