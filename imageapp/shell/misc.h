#pragma once
// Small path helpers of the program.

#include <QtCore/QString>

namespace lumora::Misc {

// True when the path names an existing file (not a folder).
bool FileExists(const QString& path);

// The long form of a path.  Linux has no short names: an existing file's path is given as
// an absolute, cleaned path (so a name relative to the current folder keeps its folder);
// any other path, and "", come back unchanged.
QString GetLongName(const QString& path);

// The program never runs inside a development environment.
inline bool IsInIDE() {
    return false;
}

}  // namespace lumora::Misc
