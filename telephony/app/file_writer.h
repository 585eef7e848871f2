#pragma once
// A file written behind the window's back: each new version of its contents is made and
// written on a thread of the writer's own, through WriteFileReplacing, so that a large file
// costs the window nothing.  Versions are written one after another, never two at once; a
// version handed over while another is being written waits, and a newer one takes its
// place (quick changes give one write).  The last version handed over is always the last
// one written.  Flush waits until it is on the disk; so does the writer's end.

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kalvex {

class TFileWriter {
public:
    // Makes a version's bytes; runs on the writer's thread, so it must hold its own copy of
    // what it writes (a snapshot taken when it was handed over).
    using TContents = std::function<std::string()>;

    explicit TFileWriter(std::filesystem::path file);
    ~TFileWriter();
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;

    const std::filesystem::path& File() const { return file_; }
    // Hands over the next version; returns at once.
    void Write(TContents contents);
    // Waits until the last version handed over is written; whether it could be.  True when
    // nothing was handed over.  A last version that could not be written is tried once more.
    bool Flush();

    // Called on the thread that made the writer when a version could not be written: by
    // Flush before it returns, or else through that thread's event loop; once for each
    // failure (failures that come together are told once).
    std::function<void()> OnFailed;

private:
    void Run();
    // Tells OnFailed of the failures not yet told (on the owner's thread).
    void TellFailures();

    const std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable wake_, written_;
    TContents next_;            // the version that waits, if any
    TContents failed_;          // the last version written, when it could not be
    std::uint64_t handed_ = 0;  // versions handed over
    std::uint64_t done_ = 0;    // the newest version written (or failed) of them
    std::uint64_t retried_ = 0; // the version that Flush last handed over again
    bool lastOk_ = true;        // whether that one was written
    int untold_ = 0;            // failures not yet told through OnFailed
    bool stop_ = false;
    // Carries failures to the owner's thread; gone with the writer, and its calls with it.
    std::unique_ptr<QObject> owner_;
    std::thread thread_;
};

}  // namespace kalvex
