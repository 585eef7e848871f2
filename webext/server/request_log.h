#pragma once
// The request log: lines ending in CR LF, each written whole, from any thread.  It keeps to
// a bound on the disk: a line longer than kMaxLine bytes is cut and says so, and once the
// file has reached its size limit it is rotated before the next line: NAME becomes NAME.1,
// NAME.1 becomes NAME.2 and so on, the oldest of kGenerations generations is dropped, and
// NAME starts afresh.  Opening rotates a log left from before in the same way, so the log of
// the last start is NAME.1 (where NAME cannot be renamed, the start writes on after it).
// Lines always go under NAME: a log deleted or replaced under the server goes on under its
// name at the next line, one renamed away within kNameInterval, and the lines of two servers
// sharing one log go one after another.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kep {

class TFileStream;

class TRequestLog {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 10 * 1024 * 1024;
    static constexpr int kGenerations = 4;
    static constexpr std::size_t kMaxLine = 2048;
    static constexpr std::chrono::milliseconds kNameInterval{100};

    TRequestLog();
    ~TRequestLog();
    TRequestLog(const TRequestLog&) = delete;
    TRequestLog& operator=(const TRequestLog&) = delete;

    // Opens the log at `path`, rotating one left there.  `maxBytes` is the size at which it
    // is rotated (0: never while it is open).  False when the file cannot be created or the
    // name holds no plain file (a folder, pipe or device); the log then stays closed and
    // writes nothing.
    bool Open(const std::string& path, std::uint64_t maxBytes);
    void Close();
    // Whether lines are kept: a log that a rotation could not open again counts, since each
    // line tries to open it anew.
    bool IsOpen() const;
    // Writes `text` and CR LF (the text cut to kMaxLine bytes, with a note of its length).
    void Write(std::string_view text);

private:
    // Renames the generations and opens NAME afresh (the mutex held).  At the start, a NAME
    // that cannot be renamed is written on after its end instead.
    void Rotate(bool starting = false);
    bool Create();
    bool Append();

    mutable std::mutex mutex;
    std::string path;
    std::uint64_t maxBytes = 0;
    std::uint64_t written = 0;
    std::unique_ptr<TFileStream> file;
    bool lost = false;  // closed by a rotation that could not open the new file
    std::chrono::steady_clock::time_point nameLooked{};  // when the name was last looked at
};

}  // namespace kep
