#pragma once
// The one rule for a file that is to be read: it must be a regular file.  A folder holds no
// bytes, a device may never end, and opening or reading a named pipe waits until some other
// program writes: so what stands under the name is looked at first (a device is never
// opened), the name is opened without waiting, what was opened is checked again (something
// else may have taken the name meanwhile), and only a regular file is handed on (blocking
// again, as files are read).

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace platform::fs {

// Opens `path` with the open flags `flags` (O_CLOEXEC and O_NOCTTY added; O_CREAT takes
// `mode`) where it names a regular file.  The descriptor, with `st` (when given) filled; -1
// when it cannot be opened (errno from the open) or is no regular file (errno EISDIR for a
// folder, else EINVAL; `st` then tells what it is).
int openRegularFile(const std::filesystem::path& path, int flags = O_RDONLY, struct stat* st = nullptr,
                    mode_t mode = 0666);
// As openRegularFile, for the name `name` in the open folder `dirFd`.
int openRegularFileAt(int dirFd, const char* name, int flags = O_RDONLY, struct stat* st = nullptr);

// Whether `path` names a regular file now, following symbolic links (a link to a file is
// one; a link that leads nowhere, a folder, a pipe, a device or a missing name are none).
// Only a look at the name: nothing is opened, and the answer may be stale when the file is
// opened later.  A file that is to be read is opened with openRegularFile instead.
bool isRegularFile(const std::filesystem::path& path);

// Whether `path` names a regular file or nothing at all (following symbolic links, so that a
// link leading nowhere is nothing): the names a file may be made or written under, and the
// names whose open may rightly answer "not found".  A folder, a pipe, a device, and a name
// that cannot be looked at are neither.  Only a look at the name, as isRegularFile.
bool isRegularOrMissing(const std::filesystem::path& path);

}  // namespace platform::fs
