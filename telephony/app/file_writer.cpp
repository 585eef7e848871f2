#include "telephony/app/file_writer.h"

#include <QMetaObject>
#include <exception>
#include <utility>

#include "telephony/app/grid_lines.h"

namespace kalvex {

TFileWriter::TFileWriter(std::filesystem::path file)
    : file_(std::move(file)), owner_(std::make_unique<QObject>()) {
    thread_ = std::thread([this] { Run(); });
}

TFileWriter::~TFileWriter() {
    Flush();
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void TFileWriter::Write(TContents contents) {
    {
        std::lock_guard lock(mutex_);
        next_ = std::move(contents);  // one that waits is replaced: it is no longer current
        ++handed_;
    }
    wake_.notify_one();
}

bool TFileWriter::Flush() {
    bool ok = true;
    {
        std::unique_lock lock(mutex_);
        std::uint64_t version = handed_;
        written_.wait(lock, [&] { return done_ >= version; });
        // The last version could not be written (a full disk, say): it is tried once more,
        // so that what was kept only in memory reaches the disk once the disk takes it again.
        if (!lastOk_ && failed_) {
            next_ = std::move(failed_);
            failed_ = nullptr;
            version = ++handed_;
            retried_ = version;
            wake_.notify_one();
            written_.wait(lock, [&] { return done_ >= version; });
        }
        ok = lastOk_;
    }
    TellFailures();
    return ok;
}

void TFileWriter::TellFailures() {
    int failures = 0;
    {
        std::lock_guard lock(mutex_);
        failures = std::exchange(untold_, 0);
    }
    if (failures > 0 && OnFailed) OnFailed();
}

void TFileWriter::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return next_ || stop_; });
        if (!next_) return;  // stopped, with nothing left to write
        TContents contents = std::move(next_);
        next_ = nullptr;
        const std::uint64_t version = handed_;
        lock.unlock();
        bool ok = false;
        try {
            ok = WriteFileReplacing(file_, contents());
        } catch (const std::exception&) {
            // Too little memory to make the version's bytes (a very large book or log): it
            // could not be written, and the file on the disk stays as it was.
        }
        if (ok) contents = nullptr;  // the snapshot goes before the lock is taken again
        lock.lock();
        done_ = version;
        lastOk_ = ok;
        // A version that failed is kept for Flush to try again, unless a newer one waits.
        failed_ = ok || next_ ? nullptr : std::move(contents);
        // A version tried again fails as it did: that failure was told already.
        if (!ok && version != retried_ && untold_++ == 0)
            QMetaObject::invokeMethod(owner_.get(), [this] { TellFailures(); }, Qt::QueuedConnection);
        written_.notify_all();
    }
}

}  // namespace kalvex
