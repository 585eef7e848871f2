#pragma once
// The program's scratch files ("~TMP.BMP", "Plugin.tmp", "Scan.tmp", ...) live in a folder
// of their own, made for this process (mode 0700) below the system's temporary folder and
// removed when the program ends, so they never meet a user's file of the same name or
// another running copy of the program.  A folder removed meanwhile (by a cleaner of the
// temporary folder) is replaced by a new one of another name.

#include <QtCore/QString>

namespace lumora {

// The full path of a scratch file, or "" when the folder cannot be made.
QString tempFilePath(const QString& name);

}  // namespace lumora
