#pragma once
// Counts how often a file is replaced (another file renamed onto its name) while some code
// runs, as the system reports it: how many times the code wrote the file.

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace platform::ini::testing {

// -1 when the file's folder cannot be watched.
inline int ReplacementsDuring(const std::filesystem::path& file, const std::function<void()>& body) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -1;
    // Events of the temporary files come between those of the file: equal events in a row
    // would be told as one.
    if (::inotify_add_watch(fd, file.parent_path().c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        ::close(fd);
        return -1;
    }
    body();
    int count = 0;
    alignas(inotify_event) char buf[64 * 1024];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if ((e->mask & IN_MOVED_TO) && e->len > 0 && file.filename() == e->name) ++count;
            p += sizeof(inotify_event) + e->len;
        }
    }
    ::close(fd);
    return count;
}

}  // namespace platform::ini::testing
