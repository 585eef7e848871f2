#include "platform/imageio/picture_writer.h"

#include <QtCore/QFile>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs/fault_injection.h"
#include "platform/fs/file.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/replace_file.h"
#include "platform/imageio/crc32c.h"
#include "platform/imageio/image_io.h"

namespace platform::imageio {

namespace {

namespace stdfs = std::filesystem;
namespace fs = platform::fs;

void (*&stepHook)(SaveStep) = fs::writeStepHook;

void step(SaveStep s) {
    if (stepHook) stepHook(s);
}

std::mutex folderMutex;
stdfs::path folderPath;

// An open file, closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// CRC-32C of what is added (crc32c.h).
class Crc32c {
public:
    void add(const char* data, std::size_t size) { crc_ = crc32c(crc_, data, size); }
    std::uint32_t value() const { return crc_; }

private:
    std::uint32_t crc_ = 0;
};

// --- Steps, each asking the fault seam first (matched against `shownAs`)

// Writes `size` bytes at `offset`, at most kSaveChunk bytes a step.  `reached`, when given,
// grows to the end of what the writes may have changed.
std::uint32_t writeAt(int fd, const char* data, std::size_t size, std::uint64_t offset,
                      const stdfs::path& shownAs, std::uint64_t* reached = nullptr) {
    for (std::size_t at = 0; at < size;) {
        if (const std::uint32_t fault = fs::takeFault(fs::FsOp::Write, shownAs)) return fault;
        const std::size_t piece = std::min(kSaveChunk, size - at);
        if (reached) *reached = std::max<std::uint64_t>(*reached, offset + at + piece);
        for (std::size_t put = 0; put < piece;) {
            const ssize_t n = ::pwrite(fd, data + at + put, piece - put,
                                       static_cast<off_t>(offset + at + put));
            if (n > 0)
                put += static_cast<std::size_t>(n);
            else if (n == 0)
                return fs::kErrorWriteFault;
            else if (errno != EINTR)
                return fs::winErrorFromErrno(errno, shownAs);
        }
        at += piece;
        step(SaveStep::Write);
    }
    return 0;
}

// Reads exactly `size` bytes at `offset`; a file that ends before is a read fault.
std::uint32_t readAt(int fd, char* data, std::size_t size, std::uint64_t offset,
                     const stdfs::path& shownAs) {
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0)
            return fs::kErrorReadFault;
        else if (errno != EINTR)
            return fs::winErrorFromErrno(errno, shownAs);
    }
    return 0;
}

std::uint32_t flushFile(int fd, const stdfs::path& shownAs) {
    if (const std::uint32_t fault = fs::takeFault(fs::FsOp::Flush, shownAs)) return fault;
    if (::fsync(fd) != 0 && errno != EINVAL) return fs::winErrorFromErrno(errno, shownAs);
    step(SaveStep::Flush);
    return 0;
}

// Makes a folder's names lasting (a file made or renamed in it).  The files' data are synced
// already; a folder that cannot be synced is passed over.
void flushFolder(const stdfs::path& folder) {
    if (fs::takeFault(fs::FsOp::Flush, folder)) return;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
    step(SaveStep::Flush);
}

std::uint32_t truncateFile(int fd, std::uint64_t length, const stdfs::path& shownAs) {
    if (const std::uint32_t fault = fs::takeFault(fs::FsOp::Truncate, shownAs)) return fault;
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0)
        return fs::winErrorFromErrno(errno, shownAs);
    step(SaveStep::Truncate);
    return 0;
}

// Locks a whole file for this open file, not waiting: 0, EWOULDBLOCK while another open file
// holds it, or another error where the file system has no such locks.
int lockFile(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// The lock a save in place holds on its picture file while it runs, and that the start takes
// to put an old picture back: the last byte before the range the file layer keeps for share
// modes, far past any picture's end, locked by the open file (an OFD lock), so that it goes
// with the process however that ends.  0 when it is held (or the file system has no such
// locks: nothing to be had), else EWOULDBLOCK while another open file holds it.
int lockPicture(int fd, bool wait) {
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(fs::kShareRangeStart - 1);
    range.l_len = 1;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0) {
        if (errno == EAGAIN || errno == EACCES) return EWOULDBLOCK;
        if (errno != EINTR) return 0;
    }
    return 0;
}

// --- New files written beside their pictures

void removeLeftover(const stdfs::path& part) {
    fs::removeReplaceLeftover(part);
}

// --- Records of saves in progress

// A record: its head, the old picture's bytes (saves in place), the table of its pieces
// (below), the CRC-32C of all these and the end mark.  A record is complete only with all of
// them; it is synced before its save changes the picture, so an incomplete one belongs to a
// save that changed nothing.  Records of the third kind hold the table of pieces; those of
// the second kind, when the picture file was made; these and those of the first kind, which
// earlier versions wrote, are still read.
constexpr std::string_view kRecordMagic = "PICSAVE3";
constexpr std::string_view kRecordMagicWithoutPieces = "PICSAVE2";
constexpr std::string_view kRecordMagicWithoutBirth = "PICSAVE1";
constexpr std::string_view kRecordEnd = "SAVEEND1";
constexpr std::string_view kRecordPrefix = "save-";
constexpr std::string_view kRecordUnique = "XXXXXX";  // made unique by mkostemp

// Whether `name` is that of a record (and not, say, an old picture kept in the folder).
bool isRecordName(std::string_view name) {
    return name.size() == kRecordPrefix.size() + kRecordUnique.size() &&
           name.starts_with(kRecordPrefix);
}
constexpr std::size_t kTailSize = 4 + kRecordEnd.size();
constexpr std::size_t kMostHead = 64 * 1024;  // two paths of up to PATH_MAX and the numbers

enum class RecordKind : std::uint8_t { Beside = 1, InPlace = 2 };

struct RecordHead {
    RecordKind kind = RecordKind::Beside;
    std::string target;  // the picture file
    std::string part;    // the new file beside it (Beside)
    std::uint64_t device = 0, inode = 0, oldSize = 0;  // the picture file (InPlace)
    std::uint64_t newSize = 0, newCrc = 0;              // the picture written into it
    // When the picture file was made (InPlace), where the file system tells; it tells this
    // file from one made later under its name and number.
    std::optional<struct statx_timestamp> birth = std::nullopt;
    // The length of the pieces the table covers (InPlace); 0 in records without a table.
    std::uint64_t pieceSize = 0;
};

// --- Pieces of a picture written in place
//
// The record of a save in place holds, for each piece of the file, the CRC-32C of the old
// bytes there and of the new ones.  The start puts the old picture back only into a file of
// which every piece holds the one or the other: a file that some other program changed after
// the save was killed is left as it is.  Pieces are kPieceSize bytes long, counted from the
// start of the file, and also end where the old and the new picture end.  A write the system
// stops part way (a kill) ends at the end of a page of memory, a multiple of kPieceSize, and
// the save's own writes end at multiples of kSaveChunk, so that the file only ever holds
// whole pieces of the two pictures.
constexpr std::uint64_t kPieceSize = 4096;

// Where the pieces of the file end, in order: the multiples of `pieceSize` before the
// longer picture's end, and the ends of both.
std::vector<std::uint64_t> pieceEnds(std::uint64_t oldSize, std::uint64_t newSize,
                                     std::uint64_t pieceSize) {
    std::vector<std::uint64_t> ends;
    const std::uint64_t longer = std::max(oldSize, newSize);
    for (std::uint64_t at = pieceSize; at < longer; at += pieceSize) ends.push_back(at);
    for (const std::uint64_t end : {oldSize, newSize})
        if (end > 0) ends.push_back(end);
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    return ends;
}

// The CRC-32C of each piece of bytes given in order from the file's start, in any parts.
class PieceSums {
public:
    explicit PieceSums(const std::vector<std::uint64_t>& ends) : ends_(ends) {}
    void add(const char* data, std::size_t size) {
        while (size > 0 && sums_.size() < ends_.size()) {
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(size, ends_[sums_.size()] - at_));
            crc_ = crc32c(crc_, data, n);
            at_ += n;
            data += n;
            size -= n;
            if (at_ == ends_[sums_.size()]) {
                sums_.push_back(crc_);
                crc_ = 0;
            }
        }
    }
    // The sums of the pieces whole so far.
    const std::vector<std::uint32_t>& sums() const { return sums_; }

private:
    const std::vector<std::uint64_t>& ends_;
    std::vector<std::uint32_t> sums_;
    std::uint64_t at_ = 0;
    std::uint32_t crc_ = 0;
};

std::string encodeHead(const RecordHead& h) {
    std::string out(kRecordMagic);
    const auto put = [&out](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    out += static_cast<char>(h.kind);
    put(h.target.size());
    out += h.target;
    put(h.part.size());
    out += h.part;
    put(h.device);
    put(h.inode);
    put(h.oldSize);
    put(h.newSize);
    put(h.newCrc);
    out += static_cast<char>(h.birth ? 1 : 0);
    put(h.birth ? static_cast<std::uint64_t>(h.birth->tv_sec) : 0);
    put(h.birth ? h.birth->tv_nsec : 0);
    put(h.pieceSize);
    return out;
}

// The head at the start of `bytes`, and its length; nothing when the bytes hold none.
std::optional<RecordHead> decodeHead(std::string_view bytes, std::size_t& length) {
    std::size_t at = 0;
    const auto take = [&](std::size_t n) -> std::optional<std::string_view> {
        if (bytes.size() - at < n) return std::nullopt;
        const std::string_view s = bytes.substr(at, n);
        at += n;
        return s;
    };
    const auto number = [&]() -> std::optional<std::uint64_t> {
        const auto s = take(8);
        if (!s) return std::nullopt;
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>((*s)[i]);
        return v;
    };
    const auto text = [&]() -> std::optional<std::string> {
        const auto n = number();
        if (!n || *n > bytes.size()) return std::nullopt;
        const auto s = take(static_cast<std::size_t>(*n));
        return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
    };
    const auto magic = take(kRecordMagic.size());
    if (magic != kRecordMagic && magic != kRecordMagicWithoutPieces &&
        magic != kRecordMagicWithoutBirth)
        return std::nullopt;
    const auto kind = take(1);
    if (!kind) return std::nullopt;
    RecordHead h;
    h.kind = static_cast<RecordKind>((*kind)[0]);
    if (h.kind != RecordKind::Beside && h.kind != RecordKind::InPlace) return std::nullopt;
    auto target = text(), part = text();
    const auto device = number(), inode = number(), oldSize = number(), newSize = number(),
               newCrc = number();
    if (!target || !part || !device || !inode || !oldSize || !newSize || !newCrc)
        return std::nullopt;
    h.target = std::move(*target);
    h.part = std::move(*part);
    h.device = *device;
    h.inode = *inode;
    h.oldSize = *oldSize;
    h.newSize = *newSize;
    h.newCrc = *newCrc;
    if (magic != kRecordMagicWithoutBirth) {
        const auto known = take(1);
        const auto seconds = number(), nanoseconds = number();
        if (!known || !seconds || !nanoseconds) return std::nullopt;
        if ((*known)[0] != 0) {
            struct statx_timestamp birth = {};
            birth.tv_sec = static_cast<std::int64_t>(*seconds);
            birth.tv_nsec = static_cast<std::uint32_t>(*nanoseconds);
            h.birth = birth;
        }
    }
    if (magic == kRecordMagic) {
        const auto pieceSize = number();
        // Pieces shorter than a page were never written: the record is damaged.
        if (!pieceSize || (*pieceSize != 0 && *pieceSize < kPieceSize)) return std::nullopt;
        h.pieceSize = *pieceSize;
    }
    length = at;
    return h;
}

// Whether only this user may put files into `folder` (records there are trusted: the start
// writes what they hold into the files they name).
bool privateFolder(const stdfs::path& folder) {
    struct stat st = {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The table of pieces: for each, the CRC-32C of the old picture's bytes there and of the
// new one's (0 where the picture is shorter).
using PieceTable = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
constexpr std::size_t kTableEntry = 8;

std::string encodeTable(const std::vector<std::uint64_t>& ends, const RecordHead& head,
                        const std::vector<std::uint32_t>& oldSums,
                        const std::vector<std::uint32_t>& newSums) {
    std::string out;
    out.reserve(ends.size() * kTableEntry);
    const auto put = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    for (std::size_t i = 0; i < ends.size(); ++i) {
        put(ends[i] <= head.oldSize && i < oldSums.size() ? oldSums[i] : 0);
        put(ends[i] <= head.newSize && i < newSums.size() ? newSums[i] : 0);
    }
    return out;
}

PieceTable decodeTable(std::string_view bytes) {
    PieceTable table;
    const auto get = [&bytes](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
        return v;
    };
    for (std::size_t at = 0; at + kTableEntry <= bytes.size(); at += kTableEntry)
        table.emplace_back(get(at), get(at + 4));
    return table;
}

// The bytes of the table of a record of `head`.
std::uint64_t tableSize(const RecordHead& head) {
    if (!head.pieceSize) return 0;
    return pieceEnds(head.oldSize, head.newSize, head.pieceSize).size() * kTableEntry;
}

class SaveRecord {
public:
    SaveRecord() = default;
    SaveRecord(Descriptor fd, stdfs::path path, std::uint64_t oldAt)
        : fd_(std::move(fd)), path_(std::move(path)), oldAt_(oldAt) {}

    // Makes a record of `head` in the earlier-versions folder, with the old picture's bytes
    // read from `old` and the table of the pieces of both pictures, `written` being the new
    // one (saves in place), synced when `sync` is set.  A failure of the record itself puts
    // its path into `failed`.
    std::uint32_t make(const RecordHead& head, int old, bool sync, stdfs::path& failed,
                       std::string_view written = {}) {
        const stdfs::path folder = earlierVersionsFolder();
        std::error_code ec;
        if (!stdfs::is_directory(folder, ec)) {
            stdfs::create_directories(folder.parent_path(), ec);
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
                failed = folder / kRecordPrefix;
                return fs::winErrorFromErrno(errno, failed);
            }
        }
        if (!privateFolder(folder)) {
            failed = folder / kRecordPrefix;
            return fs::kErrorAccessDenied;
        }
        for (int attempt = 0; !fd_; ++attempt) {
            std::string name = (folder / kRecordPrefix).string() + std::string(kRecordUnique);
            if (const std::uint32_t fault = fs::takeFault(fs::FsOp::Open, name)) {
                failed = name;
                return fault;
            }
            const int fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd < 0) {
                failed = name;
                return fs::winErrorFromErrno(errno, failed);
            }
            step(SaveStep::Create);
            // Locked by a start that takes it for a leftover: it removes it.
            if (lockFile(fd) == EWOULDBLOCK && attempt < 100) {
                ::close(fd);
                continue;
            }
            fd_.reset(fd);
            path_ = name;
        }
        const std::uint32_t error = fill(head, old, written, sync);
        if (error) {
            if (recordFailed_) failed = path_;
            remove();
        }
        return error;
    }

    // Writes the old picture back over the first `length` bytes of the open file `fd`.
    std::uint32_t putBack(int fd, std::uint64_t length, const stdfs::path& shownAs) const {
        std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kSaveChunk, length)), '\0');
        for (std::uint64_t at = 0; at < length;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kSaveChunk, length - at));
            if (const std::uint32_t error = readAt(fd_.get(), buffer.data(), piece, oldAt_ + at, path_))
                return error;
            if (const std::uint32_t error = writeAt(fd, buffer.data(), piece, at, shownAs))
                return error;
            at += piece;
        }
        return 0;
    }

    // Whether the open file `fd` holds the old picture (and no more).
    bool heldBy(int fd, std::uint64_t oldSize) const {
        struct stat st = {};
        if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != oldSize)
            return false;
        std::string mine(static_cast<std::size_t>(std::min<std::uint64_t>(kSaveChunk, oldSize)), '\0');
        std::string theirs(mine.size(), '\0');
        for (std::uint64_t at = 0; at < oldSize;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kSaveChunk, oldSize - at));
            if (readAt(fd_.get(), mine.data(), piece, oldAt_ + at, path_) != 0 ||
                readAt(fd, theirs.data(), piece, at, path_) != 0 ||
                std::string_view(mine).substr(0, piece) != std::string_view(theirs).substr(0, piece))
                return false;
            at += piece;
        }
        return true;
    }

    // The table of pieces of the record of `head`.
    PieceTable table(const RecordHead& head) const {
        std::string bytes(static_cast<std::size_t>(tableSize(head)), '\0');
        if (readAt(fd_.get(), bytes.data(), bytes.size(), oldAt_ + head.oldSize, path_) != 0)
            return {};
        return decodeTable(bytes);
    }

    // Writes the old picture of `length` bytes to the new file `fd`, and syncs it.
    std::uint32_t copyOld(int fd, std::uint64_t length, const stdfs::path& shownAs) const {
        if (const std::uint32_t error = putBack(fd, length, shownAs)) return error;
        return flushFile(fd, shownAs);
    }

    // The save has ended: the record goes.
    void remove() {
        if (!fd_) return;
        if (::unlink(path_.c_str()) == 0) step(SaveStep::Remove);
        fd_.reset();
    }

private:
    std::uint32_t fill(const RecordHead& head, int old, std::string_view written, bool sync) {
        const std::string bytes = encodeHead(head);
        Crc32c crc;
        crc.add(bytes.data(), bytes.size());
        std::uint32_t error = own(writeAt(fd_.get(), bytes.data(), bytes.size(), 0, path_));
        oldAt_ = bytes.size();
        const std::vector<std::uint64_t> ends =
            head.pieceSize ? pieceEnds(head.oldSize, head.newSize, head.pieceSize)
                           : std::vector<std::uint64_t>();
        PieceSums oldSums(ends), newSums(ends);
        std::string buffer;
        for (std::uint64_t at = 0; !error && at < head.oldSize;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kSaveChunk, head.oldSize - at));
            buffer.resize(piece);
            error = readAt(old, buffer.data(), piece, at, head.target);
            if (!error) {
                crc.add(buffer.data(), piece);
                oldSums.add(buffer.data(), piece);
                error = own(writeAt(fd_.get(), buffer.data(), piece, oldAt_ + at, path_));
            }
            at += piece;
        }
        std::string tail;
        if (head.pieceSize) {
            newSums.add(written.data(), written.size());
            tail = encodeTable(ends, head, oldSums.sums(), newSums.sums());
        }
        if (!error) {
            crc.add(tail.data(), tail.size());
            for (int i = 0; i < 4; ++i) tail += static_cast<char>((crc.value() >> (8 * i)) & 0xFF);
            tail += kRecordEnd;
            error = own(writeAt(fd_.get(), tail.data(), tail.size(), oldAt_ + head.oldSize, path_));
        }
        if (!error && sync) {
            error = own(flushFile(fd_.get(), path_));
            if (!error) flushFolder(path_.parent_path());
        }
        return error;
    }
    // Notes an error of the record's own (not of the picture it copies).
    std::uint32_t own(std::uint32_t error) {
        if (error) recordFailed_ = true;
        return error;
    }

    Descriptor fd_;
    stdfs::path path_;
    std::uint64_t oldAt_ = 0;  // where the old picture's bytes start
    bool recordFailed_ = false;
};

// Adds the first `size` bytes of the open file `fd` to `crc`; false when they cannot be read.
bool addFileBytes(int fd, std::uint64_t size, Crc32c& crc) {
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kSaveChunk, size)), '\0');
    for (std::uint64_t at = 0; at < size;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kSaveChunk, size - at));
        if (readAt(fd, buffer.data(), piece, at, {}) != 0) return false;
        crc.add(buffer.data(), piece);
        at += piece;
    }
    return true;
}

// Whether the open file `fd` holds `size` bytes whose CRC-32C is `crc`.
bool holds(int fd, std::uint64_t size, std::uint64_t crc) {
    struct stat st = {};
    Crc32c sum;
    return ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size &&
           addFileBytes(fd, size, sum) && sum.value() == crc;
}

// When the open file `fd` was made; nothing where the file system does not tell.
std::optional<struct statx_timestamp> birthOf(int fd) {
    struct statx sx = {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return sx.stx_btime;
}

// Whether the open file `fd` is another file than the one the record `head` (last changed at
// `recorded`) was made for, though it has its number: the file system gives the number of a
// file again once all its names are gone.  The file's birth is compared with the one the
// record keeps, which holds whatever the clock did meanwhile; a record of an earlier version
// keeps none, and a file made after it is another.  False where the file system does not
// tell when a file was made.
bool madeSinceTheSave(int fd, const RecordHead& head, const struct timespec& recorded) {
    const std::optional<struct statx_timestamp> made = birthOf(fd);
    if (!made) return false;
    if (head.birth) return made->tv_sec != head.birth->tv_sec || made->tv_nsec != head.birth->tv_nsec;
    return made->tv_sec > recorded.tv_sec ||
           (made->tv_sec == recorded.tv_sec && static_cast<long>(made->tv_nsec) > recorded.tv_nsec);
}

// The head of the complete record `fd` (with where its old bytes start); nothing when the
// record is incomplete or damaged.
std::optional<RecordHead> readRecord(int fd, std::uint64_t& oldAt) {
    struct stat st = {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMostHead)), '\0');
    if (readAt(fd, head.data(), head.size(), 0, {}) != 0) return std::nullopt;
    std::size_t length = 0;
    std::optional<RecordHead> h = decodeHead(head, length);
    if (!h || size < length + kTailSize || h->oldSize > size ||
        (h->pieceSize && std::max(h->oldSize, h->newSize) / h->pieceSize > size) ||
        size - length - kTailSize != h->oldSize + tableSize(*h))
        return std::nullopt;
    Crc32c crc;
    const std::uint64_t covered = size - kTailSize;
    if (!addFileBytes(fd, covered, crc)) return std::nullopt;
    std::string tail(kTailSize, '\0');
    if (readAt(fd, tail.data(), tail.size(), covered, {}) != 0) return std::nullopt;
    std::uint32_t stored = 0;
    for (int i = 3; i >= 0; --i) stored = stored << 8 | static_cast<std::uint8_t>(tail[i]);
    if (stored != crc.value() || std::string_view(tail).substr(4) != kRecordEnd) return std::nullopt;
    oldAt = length;
    return h;
}

// What a file written in place holds, by its record's table of pieces.
enum class Holds {
    Old,    // the old picture, whole
    New,    // the new one, whole
    Both,   // pieces of the one and of the other: a save that stopped half way
    Other,  // anything else: changed since by someone else, or another file
};

Holds whatFileHolds(int fd, const RecordHead& head, const SaveRecord& record) {
    struct stat st = {};
    if (::fstat(fd, &st) != 0) return Holds::Other;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!head.pieceSize) {
        // A record of an earlier version knows the new picture as a whole only.
        if (holds(fd, head.newSize, head.newCrc)) return Holds::New;
        return record.heldBy(fd, head.oldSize) ? Holds::Old : Holds::Other;
    }
    // The file is as long as the old picture, or the new, or between where the file grew
    // on the way, up to the end of one of its pieces.
    const std::vector<std::uint64_t> ends = pieceEnds(head.oldSize, head.newSize, head.pieceSize);
    const PieceTable table = record.table(head);
    if (table.size() != ends.size() || size < std::min(head.oldSize, head.newSize) ||
        size > std::max(head.oldSize, head.newSize) ||
        (size > 0 && !std::binary_search(ends.begin(), ends.end(), size)))
        return Holds::Other;
    PieceSums sums(ends);
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kSaveChunk, size)), '\0');
    for (std::uint64_t at = 0; at < size;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kSaveChunk, size - at));
        if (readAt(fd, buffer.data(), piece, at, {}) != 0) return Holds::Other;
        sums.add(buffer.data(), piece);
        at += piece;
    }
    bool allOld = size == head.oldSize, allNew = size == head.newSize;
    for (std::size_t i = 0; i < sums.sums().size(); ++i) {
        const bool old = ends[i] <= head.oldSize && sums.sums()[i] == table[i].first;
        const bool written = ends[i] <= head.newSize && sums.sums()[i] == table[i].second;
        if (!old && !written) return Holds::Other;
        allOld = allOld && old;
        allNew = allNew && written;
    }
    return allNew ? Holds::New : allOld ? Holds::Old : Holds::Both;
}

// Opens the file the record `head` (last changed at `recorded`) was made for, for writing
// where it may be written, else for reading.  False with `error` 0 when it is no longer
// there: its name is missing, or it names another file (made later under the name and the
// number, a link to another file, a folder, a device); a link to the file itself is
// followed.  False with `error` set when it cannot be opened now.
bool openSavedFile(const RecordHead& head, const struct timespec& recorded, Descriptor& file,
                   bool& writable, std::uint32_t& error) {
    const stdfs::path target = head.target;
    const auto isTheFile = [&head](const struct stat& st) {
        return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == head.device &&
               static_cast<std::uint64_t>(st.st_ino) == head.inode;
    };
    struct stat named = {};
    if (::lstat(target.c_str(), &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        error = fs::winErrorFromErrno(errno, target);
        return false;
    }
    const bool throughLink = S_ISLNK(named.st_mode);
    if (throughLink && ::stat(target.c_str(), &named) != 0) return false;
    if (!isTheFile(named)) return false;
    const int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (throughLink ? 0 : O_NOFOLLOW);
    file.reset(::open(target.c_str(), O_RDWR | flags));
    writable = static_cast<bool>(file);
    if (!file && (errno == EACCES || errno == EPERM || errno == EROFS))
        file.reset(::open(target.c_str(), O_RDONLY | flags));
    if (!file) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        error = fs::winErrorFromErrno(errno, target);
        return false;
    }
    struct stat now = {};
    if (::fstat(file.get(), &now) != 0 || !isTheFile(now) ||
        madeSinceTheSave(file.get(), head, recorded))
        return false;
    ::fcntl(file.get(), F_SETFL, writable ? O_RDWR : O_RDONLY);
    return true;
}

// The name of the old picture of `target` kept as a file of its own: "NAME (before the
// unfinished save).EXT", with " 2", " 3", ... after "save" for the second and later, NAME
// cut to at most kKeptStem bytes (not inside a UTF-8 character).
constexpr std::size_t kKeptStem = 100;
std::string keptName(const stdfs::path& target, int serial) {
    std::string stem = target.stem().string(), extension = target.extension().string();
    if (extension.size() > 16) {  // no extension: a dot inside a long name
        stem += extension;
        extension.clear();
    }
    std::size_t keep = std::min(stem.size(), kKeptStem);
    while (keep > 0 && keep < stem.size() && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
        --keep;
    return stem.substr(0, keep) + " (before the unfinished save" +
           (serial > 1 ? " " + std::to_string(serial) : std::string()) + ")" + extension;
}

// Keeps the old picture of the record as a file of its own, synced, in the folder of the
// file it was saved into, or, where that folder takes no new file (or is gone), in the
// earlier-versions folder; `kept` receives its path.
std::uint32_t keepOldPicture(const SaveRecord& record, const RecordHead& head, stdfs::path& kept) {
    const stdfs::path target = head.target;
    const stdfs::path beside = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
    std::uint32_t error = fs::kErrorPathNotFound;
    for (const stdfs::path& folder : {beside, earlierVersionsFolder()}) {
        for (int serial = 1; serial <= 100; ++serial) {
            kept = folder / keptName(target, serial);
            error = fs::takeFault(fs::FsOp::Open, kept);
            const int fd = error ? -1
                                 : ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW |
                                                            O_CLOEXEC | O_NOCTTY, 0600);
            if (fd < 0 && !error) {
                error = fs::winErrorFromErrno(errno, kept);
                if (errno == EEXIST) continue;
            }
            if (fd < 0) break;
            step(SaveStep::Create);
            const Descriptor copy(fd);
            error = record.copyOld(fd, head.oldSize, kept);
            if (!error) {
                flushFolder(folder);
                return 0;
            }
            if (::unlink(kept.c_str()) == 0) step(SaveStep::Remove);
            break;
        }
    }
    kept.clear();
    return error;
}

// --- Saving

// The run time's text for a failed write, from the file layer's error number.
QString writeError(std::uint32_t error) {
    switch (error) {
        case fs::kErrorFileNotFound:
        case fs::kErrorPathNotFound:
            return QString(kErrPathNotFound);
        case fs::kErrorAccessDenied:
            return QString(kErrPermission);
        case fs::kErrorDiskFull:
            return QString(kErrDiskFull);
        case fs::kErrorWriteProtect:
            return QString(kErrReadOnly);
        default:
            return QString(kErrFileAccess);
    }
}

// Whether the file system holding `path` is mounted read-only.
bool onReadOnlyFileSystem(const stdfs::path& path) {
    struct statvfs st = {};
    return ::statvfs(path.c_str(), &st) == 0 && (st.f_flag & ST_RDONLY);
}

// Writes `bytes` over the existing regular file `target` itself: what a file with several
// names needs, and a file that may be written in a folder that takes no new file.  Room is
// taken and the old picture kept in a synced record before the first byte changes; a
// failure on the way puts the old picture back.
std::uint32_t writeInPlace(const stdfs::path& target, const QByteArray& bytes, stdfs::path& failed) {
    // Only the regular file: a pipe or a device that took its place meanwhile is not opened.
    struct stat st = {};
    Descriptor fd(fs::openRegularFile(target, O_RDWR | O_NOFOLLOW, &st));
    if (!fd && st.st_mode != 0 && !S_ISREG(st.st_mode)) return fs::kErrorGenFailure;
    if (!fd) return fs::winErrorFromErrno(errno, target);
    // Another save of the file in place, or a start putting its old picture back, ends first.
    lockPicture(fd.get(), true);
    if (::fstat(fd.get(), &st) != 0) return fs::winErrorFromErrno(errno, target);
    const auto oldSize = static_cast<std::uint64_t>(st.st_size);
    const auto newSize = static_cast<std::uint64_t>(bytes.size());

    // Room for the whole new picture, holes of the old one included.
    bool reserved = false;
    std::uint32_t error = fs::takeFault(fs::FsOp::Reserve, target);
    if (!error) {
        if (::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(newSize)) == 0) {
            reserved = true;
            step(SaveStep::Reserve);
        } else if (errno != EOPNOTSUPP && errno != ENOSYS) {
            return fs::winErrorFromErrno(errno, target);
        }
    } else if (error != fs::kErrorNotSupported) {
        return error;
    }

    SaveRecord record;
    Crc32c newCrc;
    newCrc.add(bytes.constData(), static_cast<std::size_t>(newSize));
    const RecordHead head{RecordKind::InPlace, target.string(), {}, static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino), oldSize, newSize, newCrc.value(),
                          birthOf(fd.get()), kPieceSize};
    if ((error = record.make(head, fd.get(), true, failed,
                             std::string_view(bytes.constData(), static_cast<std::size_t>(newSize)))))
        return error;

    // Where the file system reserves nothing, the part past the old picture is written
    // (and synced) first: a full disk shows there, and cutting it off undoes it.  Its writes
    // end at multiples of kSaveChunk, as all others, so that the file only ever holds whole
    // pieces (see kPieceSize).
    if (!reserved && newSize > oldSize) {
        const std::uint64_t first = std::min(newSize, (oldSize / kSaveChunk + 1) * kSaveChunk);
        error = writeAt(fd.get(), bytes.constData() + oldSize, first - oldSize, oldSize, target);
        if (!error)
            error = writeAt(fd.get(), bytes.constData() + first, newSize - first, first, target);
        if (!error) error = flushFile(fd.get(), target);
        if (error) {
            if (!truncateFile(fd.get(), oldSize, target) && !flushFile(fd.get(), target))
                record.remove();
            return error;
        }
    }
    std::uint64_t reached = 0;  // the end of what may have changed of the old picture
    error = writeAt(fd.get(), bytes.constData(), reserved ? newSize : std::min(newSize, oldSize), 0,
                    target, &reached);
    if (!error) {
        reached = std::max(reached, oldSize);  // the truncation cuts off the rest
        error = truncateFile(fd.get(), newSize, target);
    }
    if (!error) error = flushFile(fd.get(), target);
    if (error) {
        // The old picture back; where that fails too, the next start puts it back.
        if (!record.putBack(fd.get(), std::min(reached, oldSize), target) &&
            !truncateFile(fd.get(), oldSize, target) && !flushFile(fd.get(), target))
            record.remove();
        return error;
    }
    record.remove();
    return 0;
}

// Writes `bytes` to a new file beside `target` and puts it in the place of `target` in one
// step (platform/fs), so that a failed write leaves an existing file as it was.  `inPlace` is
// set (and nothing changed) where the folder takes no new file or no rename, the name cannot
// be renamed over (a file mounted there), or the owner cannot be kept: the caller writes in
// place.
std::uint32_t writeBeside(const stdfs::path& target, const QByteArray& bytes, bool& inPlace) {
    SaveRecord record;
    fs::ReplaceOptions options;
    options.ownerRequired = true;  // else the file would pass to this user
    // The next start removes the new file when this save does not get to the end.
    options.naming = [&record, &target](const stdfs::path& part) {
        record.remove();
        record = SaveRecord();
        stdfs::path ignored;
        record.make({RecordKind::Beside, target.string(), part.string()}, -1, false, ignored);
    };
    fs::FileReplacement replacement;
    std::uint32_t error = replacement.begin(target, options);
    if (!error) error = replacement.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!error) error = replacement.commit();
    replacement.abandon();
    inPlace = replacement.refusedHere();
    record.remove();
    return error;
}

// Saves `bytes` under `path`: through a symbolic link into the file it names; a file with
// several names (hard links) in place, so that all of them keep showing one file; any other
// file replaced at once (written beside and renamed), or in place where its folder does not
// allow that.
std::uint32_t saveFile(stdfs::path target, const QByteArray& bytes, stdfs::path& failed) {
    if (const std::uint32_t error = fs::followLinks(target)) return error;
    struct stat existing = {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (onReadOnlyFileSystem(exists || !target.has_parent_path() ? target : target.parent_path()))
        return fs::kErrorWriteProtect;
    // Only a regular file is replaced (not a folder, a pipe, a device); it must be writable
    // by this user.
    if (exists && !S_ISREG(existing.st_mode)) return fs::kErrorGenFailure;
    if (exists) {
        std::uint32_t attributes = 0;
        const std::uint32_t error = fs::getAttributes(target, attributes);
        if (error) return error;
        if ((attributes & fs::kAttrReadOnly) || ::access(target.c_str(), W_OK) != 0)
            return fs::kErrorAccessDenied;
    }
    if (const std::uint32_t fault = fs::takeFault(fs::FsOp::Open, target)) return fault;
    if (exists && existing.st_nlink > 1) return writeInPlace(target, bytes, failed);
    bool inPlace = false;
    const std::uint32_t error = writeBeside(target, bytes, inPlace);
    // (A new file that the folder refuses cannot be made in place either.)
    return inPlace && exists ? writeInPlace(target, bytes, failed) : error;
}

stdfs::path toPath(const QString& path) {
    return stdfs::path(QFile::encodeName(path).toStdString());
}

}  // namespace

QString writePictureFile(const QString& path, const QByteArray& bytes, QString* workFile) {
    if (path.isEmpty()) return QString(kErrPathNotFound);
    stdfs::path failed;
    const std::uint32_t error = saveFile(toPath(path), bytes, failed);
    if (error && workFile && !failed.empty()) *workFile = QFile::decodeName(failed.c_str());
    return error ? writeError(error) : QString();
}

QString fileSavedAs(const QString& path) {
    stdfs::path target = toPath(path);
    if (path.isEmpty() || fs::followLinks(target) != 0) return path;
    return QFile::decodeName(target.c_str());
}

void setEarlierVersionsFolder(const stdfs::path& folder) {
    const std::lock_guard lock(folderMutex);
    folderPath = folder;
}

stdfs::path earlierVersionsFolder() {
    const std::lock_guard lock(folderMutex);
    if (!folderPath.empty()) return folderPath;
    return stdfs::temp_directory_path() / ("picture-saves-" + std::to_string(::getuid()));
}

void setSaveStepHook(void (*hook)(SaveStep)) {
    stepHook = hook;
}

std::vector<InterruptedSave> finishInterruptedSaves() {
    std::vector<InterruptedSave> found;
    const stdfs::path folder = earlierVersionsFolder();
    if (!privateFolder(folder)) return found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isRecordName(entry->d_name)) continue;
        struct stat st = {};
        Descriptor fd(fs::openRegularFileAt(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW, &st));
        // A record its save still holds locked is left to it.
        if (!fd || st.st_uid != ::geteuid() || lockFile(fd.get()) != 0)
            continue;
        const stdfs::path path = folder / entry->d_name;
        std::uint64_t oldAt = 0;
        const std::optional<RecordHead> head = readRecord(fd.get(), oldAt);
        SaveRecord record(std::move(fd), path, oldAt);
        if (head && head->kind == RecordKind::Beside) removeLeftover(head->part);
        if (!head || head->kind != RecordKind::InPlace) {
            record.remove();
            continue;
        }
        const stdfs::path target = head->target;
        InterruptedSave save;
        save.file = QFile::decodeName(target.c_str());
        std::uint32_t error = 0;
        Descriptor file;
        bool writable = false;
        if (!openSavedFile(*head, st.st_mtim, file, writable, error)) {
            if (error) {
                // Not to be reached now (a drive that does not answer): told at every start.
                save.error = writeError(error);
                found.push_back(save);
                continue;
            }
            save.found = InterruptedSave::Found::Gone;
        } else {
            // A save of the file in place runs: the record waits for a later start.
            if (writable && lockPicture(file.get(), false) != 0) continue;
            const Holds holds = whatFileHolds(file.get(), *head, record);
            if (holds == Holds::Old || holds == Holds::New) {
                record.remove();  // nothing written yet, or the new picture is whole
                continue;
            }
            if (holds == Holds::Both) {
                error = writable                       ? record.putBack(file.get(), head->oldSize, target)
                        : onReadOnlyFileSystem(target) ? fs::kErrorWriteProtect
                                                       : fs::kErrorAccessDenied;
                if (!error) error = truncateFile(file.get(), head->oldSize, target);
                if (!error) error = flushFile(file.get(), target);
                if (!error) record.remove();
                save.error = error ? writeError(error) : QString();
                found.push_back(save);
                continue;
            }
            save.found = InterruptedSave::Found::Changed;
        }
        // The file is left as it is; the old picture becomes a file of its own.
        stdfs::path kept;
        error = keepOldPicture(record, *head, kept);
        if (!error) record.remove();
        save.error = error ? writeError(error) : QString();
        save.keptAs = QFile::decodeName(kept.c_str());
        found.push_back(save);
    }
    ::closedir(dir);
    return found;
}

}  // namespace platform::imageio
