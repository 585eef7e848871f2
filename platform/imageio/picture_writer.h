#pragma once
// Writing a picture file so that neither a failed write nor an end of the program at any
// moment loses the picture that was there: the name shows the old picture or the new one,
// whole.
//
// A symbolic link is written through: the file it names (at the end of a chain of links) is
// saved, and created when it is missing.  Anything else that is not a regular file (a pipe, a
// device, a socket, a folder) is not written.
//
// A file is replaced at once: the new picture is written beside it under a short hidden name
// of its own (".NAME~save-PID-N.part", NAME cut to 100 bytes, so that any name the file
// system takes can be saved), synced and renamed into its place, keeping the old file's
// permissions and owner.  A killed save leaves that file behind: the next save into the
// folder removes it, and so does the next start (see below).
//
// It is written in place instead when it has other names (hard links), which then show the
// new picture too, and when its folder takes no new file or rename, or its owner could not
// be kept.  Then the room the new picture needs is taken first (fallocate; where the file
// system cannot reserve room, the part beyond the old picture is written and synced first),
// and a copy of the old picture is kept in the earlier-versions folder, synced, before the
// first byte of the file changes.  A write that fails on the way puts the old picture back
// at once; the copy is removed once the new picture is whole and synced.
//
// The earlier-versions folder (the program sets it: a folder of the user's, created with
// mode 0700) holds one record for every save in progress, locked while its save runs.
// The save holds a lock on the file while it runs (another save in place waits for it).
// `finishInterruptedSaves`, called at the program's start, puts back the old picture of
// every save in place that ended before the new one was whole (a file that holds the whole
// new picture keeps it) and removes what killed saves left beside their files.  It puts it
// back only into the file the save wrote, and only where every piece of it still holds what
// the old or the new picture has there (the record keeps checksums of both, piece by piece):
// a file changed since by someone else, deleted, moved or replaced is left as it is, and the
// old picture is kept as a file of its own beside it ("NAME (before the unfinished
// save).EXT"), or in the earlier-versions folder where its folder takes no new file.  A file
// that a save in place is writing is left to it: its record waits for a later start.  Since
// it writes what the records hold into the files they name, a folder that others may write
// into is used neither for records nor for putting back.
//
// Every step asks platform/fs's fault seam first, matched against the file written (a link's
// target): open (the file may not be written), reserve (room for it), each write of at most
// kSaveChunk bytes, flush, truncate and rename; open of the new file beside it, whose name
// ends in ".part", where access denied stands for a folder that takes no new file; and the
// records' own writes and flushes, matched against their paths.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstddef>
#include <filesystem>
#include <vector>

#include "platform/fs/replace_file.h"

namespace platform::imageio {

// The largest write of one step.
inline constexpr std::size_t kSaveChunk = std::size_t{1} << 20;

// Writes `bytes` as the file `path` names.  "" on success, else the run time's error text
// (image_io.h).  When the failure is that of a work file of the save (the copy of the old
// picture), `workFile` receives its path.
QString writePictureFile(const QString& path, const QByteArray& bytes,
                         QString* workFile = nullptr);

// The file a save of `path` writes: the end of its chain of symbolic links (`path` itself
// when it is no link, or when the chain cannot be followed).
QString fileSavedAs(const QString& path);

// The folder of the records of saves in progress; saves in place are refused without one.
void setEarlierVersionsFolder(const std::filesystem::path& folder);
std::filesystem::path earlierVersionsFolder();

// A save in place that ended before it was complete.
struct InterruptedSave {
    enum class Found {
        HalfWritten,  // the file held pieces of both pictures: the old one goes back
        Changed,      // the file has been changed since: it is left as it is
        Gone,         // the file is no longer there (deleted, moved, replaced)
    };
    QString file;  // the picture file
    Found found = Found::HalfWritten;
    // "" when done, else the run time's text of why not (it is tried again at the next
    // start): of putting the old picture back (HalfWritten, or a file not to be reached now),
    // or of keeping it as a file of its own (Changed, Gone).
    QString error;
    QString keptAs;  // where the old picture is kept (Changed, Gone)
};

// Finishes what saves that ended before they were complete left (saves still running in
// other processes are left alone): puts back old pictures where the new ones are not whole,
// keeps them as files of their own where the file has been changed or is gone, removes new
// files left beside their pictures and the records.  Lists the saves in place whose file
// did not hold either picture whole.
std::vector<InterruptedSave> finishInterruptedSaves();

// Each step of a save that changes a disk (a file made, each write, a reservation of room,
// a flush, a truncation, a rename, a removal) calls the hook afterwards, for tests that stop
// a save after each of them.
using SaveStep = platform::fs::WriteStep;
void setSaveStepHook(void (*hook)(SaveStep));

}  // namespace platform::imageio
