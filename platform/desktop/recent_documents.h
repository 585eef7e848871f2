#pragma once
// The desktop's list of recently used documents: the shared file
// $XDG_DATA_HOME/recently-used.xbel (default ~/.local/share/recently-used.xbel) that file
// managers, open dialogs and start menus of the common Linux desktops read.  A program adds
// a file to it as those desktops' own programs do: one bookmark per file, naming the
// programs that used it, how often and when.
//
// The file belongs to every program of the user: an addition merges into what is there and
// keeps every other bookmark and every element it does not know.  A file that cannot be read
// as such a list is left exactly as it is.  While one addition reads, changes and replaces
// the file, it holds an exclusive lock on it, so that two programs adding at once both get
// their entries in; the new contents replace the file at once (written beside and renamed),
// so a reader never sees half a file.

#include <chrono>
#include <filesystem>
#include <string>

namespace platform::desktop {

// $XDG_DATA_HOME/recently-used.xbel (an absolute XDG_DATA_HOME only), else
// ~/.local/share/recently-used.xbel.
std::filesystem::path recentDocumentsFile();

struct RecentApplication {
    std::string name;  // the program's name, "lumora3"
    std::string exec;  // how it opens a file, "'lumora3 %f'" (%f the path, %u the URI)
};

// Adds `path` (made absolute) to the list in `listFile` for `application`, with the given MIME
// type ("" leaves the type out).  A file already listed gets its times renewed and the
// program's count raised.  Gives "" on success, else why nothing was changed.  Waits at most
// `lockWait` for another program's lock.
std::string addRecentDocument(const std::filesystem::path& listFile, const std::string& path,
                              const RecentApplication& application, const std::string& mimeType,
                              std::chrono::milliseconds lockWait = std::chrono::seconds(2));

}  // namespace platform::desktop
