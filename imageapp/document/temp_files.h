#pragma once
// The program's scratch files ("~TMP.BMP", "Plugin.tmp", "Scan.tmp", ...) live in a folder
// of their own, made for this process (mode 0700) below the system's temporary folder and
// removed when the program ends, so they never meet a user's file of the same name or
// another running copy of the program.  A folder removed meanwhile (by a cleaner of the
// temporary folder) is replaced by a new one of another name.  The folder of a copy that
// ended without removing it (killed, or crashed) goes when another copy makes its own.

#include <QtCore/QFile>
#include <QtCore/QString>
#include <utility>

namespace lumora {

// The full path of a scratch file, or "" when the folder cannot be made.
QString tempFilePath(const QString& name);

// A scratch file that is removed when the command using it ends, however it ends.
class ScratchFile {
public:
    explicit ScratchFile(QString path) : path_(std::move(path)) {}
    ~ScratchFile() {
        if (!path_.isEmpty()) QFile::remove(path_);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const QString& path() const { return path_; }

private:
    QString path_;
};

}  // namespace lumora
