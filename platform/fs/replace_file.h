#pragma once
// Replacing a whole file so that neither a failed write nor an end of the program at any
// moment leaves it half written: the name shows the old contents or the new, whole.
//
// A symbolic link is written through: the file at the end of its chain of links is
// replaced (and made when it is missing), and the link stays.  Anything else that is not a
// regular file (a folder, a pipe, a device) is not replaced (31), nor is a read-only file (5).
//
// The new contents go into a new file beside the old one under a short hidden name of its
// own (".NAME~save-PID-N.part", NAME cut to 100 bytes, so that any name the file system takes
// can be saved).  Once they are written it takes the old file's owner, permissions, ACL
// entries and other extended attributes, is synced and renamed into its place, and the
// folder is synced so that the rename lasts.
//
// The new file is locked (flock) from the moment it is made until the replacement ends.  A
// file of such a name that nobody holds locked is what a killed replacement left: the next
// replacement in its folder removes it.  Nothing else is ever removed.
//
// Every step asks the fault seam first: the open of the new file (matched against its name,
// ending in ".part"), each write of at most kReplaceChunk bytes, the sync and the rename
// (matched against the file replaced), and the sync of the folder (matched against the
// folder; a failure there is passed over: the file's data are synced already).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::fs {

// The largest write of one step.
inline constexpr std::size_t kReplaceChunk = std::size_t{1} << 20;

// Each step of a save that changes a disk (a file made, each write, a reservation of room,
// a flush, a truncation, a rename, a removal) calls the hook afterwards, for tests that stop
// a save after each of them in turn.  Programs leave it empty.
enum class WriteStep { Create, Write, Reserve, Flush, Truncate, Rename, Remove };
extern void (*writeStepHook)(WriteStep step);
inline void reportWriteStep(WriteStep step) {
    if (writeStepHook) writeStepHook(step);
}

struct ReplaceOptions {
    // The permissions of a file made new (less the creation mask); a replaced file keeps its own.
    mode_t newFileMode = 0666;
    // A file whose owner cannot be given to its replacement is left as it is (5, and
    // refusedHere): without it, the file would pass to this user.  Else the replacement keeps
    // the owner where it can.
    bool ownerRequired = false;
    // Told the name of each new file before it is made.
    std::function<void(const std::filesystem::path& part)> naming;
};

// One replacement: begin, write (or write through `descriptor`), commit.  What is not
// committed is abandoned when the object goes: the new file is removed and the old one stays.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement() { abandon(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Makes the new file beside the file `file` names.
    uint32_t begin(const std::filesystem::path& file, const ReplaceOptions& options = {});
    // Appends to the new file.
    uint32_t write(const void* data, std::size_t size);
    // For callers that write with calls of their own.
    int descriptor() const { return fd_; }
    // Puts the new file in the old one's place.
    uint32_t commit();
    void abandon();

    // The file replaced (links followed) and the new file beside it.
    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& part() const { return part_; }
    // Whether the last failure was the folder's refusing a new file or a rename, a name that
    // cannot be renamed over (a file mounted on it) or an owner that could not be kept:
    // writing the file in place may serve there.
    bool refusedHere() const { return refusedHere_; }

private:
    ReplaceOptions options_;
    std::filesystem::path target_, part_;
    int fd_ = -1;
    uint64_t written_ = 0;
    bool refusedHere_ = false;
};

// Replaces the file `file` names with `bytes`.  0 on success, else the Windows error number.
uint32_t replaceFile(const std::filesystem::path& file, std::string_view bytes,
                     const ReplaceOptions& options = {});

// Puts the file `side`, written whole by the caller under a name of its own beside `target`,
// in the place of `target` as a replacement does: it takes the owner, permissions and
// extended attributes of the file there, is synced and renamed, and the folder synced.  For
// side files whose names the program gives.  `side` stays where this fails.
uint32_t putInPlace(const std::filesystem::path& side, const std::filesystem::path& target);

// What a file has of its own besides its bytes, as a replacement passes it on: owner,
// permissions, ACL entries (kept as the attribute "system.posix_acl_access"), labels and the
// user's own extended attributes.  For callers that make the files of a set under names of
// their own and put them in place by steps of their own.
struct FileMetadata {
    bool present = false;  // read from a regular file
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::vector<std::pair<std::string, std::string>> attributes;
};
// What the regular file `file` has (`present` false for none).
FileMetadata readFileMetadata(const std::filesystem::path& file);
// Gives the open file `fd` what `metadata` holds: the owner first (a change of owner clears
// some attributes), the permissions, then the attributes; an ACL the file inherited from its
// folder goes when `metadata` has none.  Attributes the file system or this user may not set
// are passed over.  0, or 5 where `ownerRequired` and the owner could not be given.
uint32_t giveFileMetadata(int fd, const FileMetadata& metadata, bool ownerRequired = false);
// Syncs the open file `fd` (shown to the fault seam as `shownAs`): 0, else the error.
uint32_t syncFile(int fd, const std::filesystem::path& shownAs);
// Makes a folder's names lasting (a file made or renamed in it); a failure is passed over.
void syncFolder(const std::filesystem::path& folder);

// The file a name stands for: the end of a chain of symbolic links (a relative link read from
// its own folder), else the name itself.  A link whose target is missing gives that target.
uint32_t followLinks(std::filesystem::path& path);

// Whether `name` is one a replacement gives its new file.
bool isReplacementName(std::string_view name);
// Removes what killed replacements left in `folder` (new files nobody holds locked).
void removeReplaceLeftovers(const std::filesystem::path& folder);
// Removes the one new file `part` when a killed replacement left it.
void removeReplaceLeftover(const std::filesystem::path& part);

}  // namespace platform::fs
