#pragma once
// Files as the Windows programs used them: opened with an access and a share mode, read
// and written at offsets, locked in byte ranges, with DOS attributes and DOS date and time.
//
// Share modes and range locks are open-file-description locks (F_OFD_SETLK), so they
// belong to one open file like a Windows handle does, and conflict between handles of the
// same process as well as between processes.  A process must open its files after it forks:
// a forked child shares its parent's open file descriptions and with them their locks.
//
// Share modes live in a reserved range far past any data (`kShareRangeStart`): every handle
// holds read locks there that say what it does (read, write) and what it denies others
// (read, write); a new handle takes its own, then checks that no other handle's locks
// conflict with it, and gives up with a sharing violation (32) when one does.  Deleting
// takes a lock there too, and is refused while any other handle has the file open, as
// Windows refuses to delete an open file.  Range locks of the data (`lockRange`) must lie
// before the reserved range.
//
// Attributes: read-only is the file's write permission (no write bit set = read-only),
// directories carry the directory attribute, and every other DOS attribute reads as not
// set (setting one is accepted and changes nothing).  A read-only file cannot be opened for
// writing or deleted (5), whoever the process runs as.
//
// All results are Windows error numbers (win_error.h), 0 on success.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/fs/mapped_views.h"
#include "platform/fs/win_error.h"

namespace platform::fs {

enum class Access { Read, Write, ReadWrite };

// What other handles may do while this one is open.
struct Share {
    bool read = true;
    bool write = true;
};

enum class Disposition {
    OpenExisting,  // fails with 2 or 3 when the file is missing
    CreateAlways,  // creates the file or cuts an existing one to length 0
};

// DOS attribute bits.
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;

// Whether an open follows a symbolic link that stands at the name itself.  A side file a
// program makes for itself beside other files refuses one: a link there was put by someone
// else, to have the program write through it into a file of the link's choosing.
enum class Links { Follow, Refuse };

inline constexpr uint64_t kShareRangeStart = uint64_t{1} << 62;

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    uint32_t open(const std::filesystem::path& path, Access access, Share share,
                  Disposition disposition = Disposition::OpenExisting, Links links = Links::Follow);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }

    // Reads up to `count` bytes at `offset`; `done` receives the number read (fewer at the
    // end of the file, which is no error).
    uint32_t read(uint64_t offset, void* buffer, std::size_t count, std::size_t& done);
    // As read, in one system call: fewer bytes than asked for (of a regular file) mean that
    // the file ends there, without asking again.
    uint32_t readOnce(uint64_t offset, void* buffer, std::size_t count, std::size_t& done);
    // Writes all `count` bytes at `offset`.
    uint32_t write(uint64_t offset, const void* buffer, std::size_t count);
    uint32_t size(uint64_t& bytes);
    uint32_t truncate(uint64_t length);
    // Makes written data durable.
    uint32_t flush();

    // Maps the file's first `length` bytes into memory, shared with the file: reads see every
    // write, and (on a handle opened for writing) a store into the mapping changes the file's
    // page in the system's cache exactly as a write of those bytes does.  The mapping may
    // reach past the end of the file, but bytes there must not be touched.  Nil when the file
    // cannot be mapped.  A new mapping replaces the last; unmap, close and the move of the
    // handle end it.  Another program may cut the file short meanwhile: an access to the
    // mapping past the file's new end then finds zeros instead of ending the process, and
    // `mappingLost` tells of it (see mapped_views.h).
    uint8_t* map(std::size_t length);
    void unmap();
    // Hands the mapping over without ending it (the handle forgets it): unmapView ends it.
    void detachMapping(uint8_t*& view, std::size_t& length);
    uint8_t* mapped() const { return view_; }
    std::size_t mappedLength() const { return viewLength_; }
    // Whether the file was cut short under the mapping (an access found zeros).
    bool mappingLost() const { return viewLost(viewSlot_); }
    // True when stores into the mapping before `end` need no new room on the disk, so that
    // none of them can fail: the file has no holes there and its file system does not copy
    // blocks on write.  (A store that found the disk full would end the process.)
    bool storesNeedNoRoom(uint64_t end);

    // Exclusive lock of a byte range, not waiting: 33 when another handle holds an
    // overlapping range, or when this handle already does (Windows does not nest range
    // locks).  A handle opened for reading only cannot lock (5).
    uint32_t lockRange(uint64_t offset, uint64_t length);
    // Releases a range exactly as it was locked; 158 when it is not locked.
    uint32_t unlockRange(uint64_t offset, uint64_t length);
    std::size_t lockedRangeCount() const { return locked_.size(); }

    // Last-write date and time in DOS form (2-second steps, local time).
    uint32_t dosDateTime(uint16_t& date, uint16_t& time);
    uint32_t setDosDateTime(uint16_t date, uint16_t time);

private:
    uint32_t readBytes(uint64_t offset, void* buffer, std::size_t count, std::size_t& done,
                       bool once);
    struct Range {
        uint64_t offset;
        uint64_t length;
    };
    int fd_ = -1;
    bool readable_ = false;
    bool writable_ = false;
    std::filesystem::path path_;
    std::vector<Range> locked_;
    uint8_t* view_ = nullptr;
    std::size_t viewLength_ = 0;
    int viewSlot_ = -1;  // the mapping's guard
};

// Ends a mapping handed over by File::detachMapping (and its guard).
void unmapView(uint8_t* view, std::size_t length);

// Deletes a file.  Refused with 32 while any handle has it open, and with 5 while it is
// read-only; 2 or 3 when it is missing.
uint32_t deleteFile(const std::filesystem::path& path);
// Renames a file; refused with 183 when the new name exists, 2 or 3 when the old is missing.
uint32_t renameFile(const std::filesystem::path& from, const std::filesystem::path& to);

uint32_t getAttributes(const std::filesystem::path& path, uint32_t& attributes);
// Only the read-only bit has an effect; clearing it gives the owner write permission.
uint32_t setAttributes(const std::filesystem::path& path, uint32_t attributes);

// Creates one folder; an existing folder is no error.
uint32_t createDirectory(const std::filesystem::path& path);

// True when the file system holding `path` (or the nearest existing folder above it) is a
// network or user-space file system: NFS, SMB/CIFS, FUSE.
bool isRemote(const std::filesystem::path& path);

// DOS date and time (2-second steps) of a POSIX time, in local time, and back.  Dates
// before 1980 give 1 January 1980, 00:00.
void toDosDateTime(int64_t unixSeconds, uint16_t& date, uint16_t& time);
int64_t fromDosDateTime(uint16_t date, uint16_t time);

}  // namespace platform::fs
