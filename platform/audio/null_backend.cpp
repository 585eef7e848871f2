// The null and file devices: both run at the real-time rate of their format.  The null
// device plays nothing and records silence; the file device plays into a new WAVE file and
// records from DIR/in.wav.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/audio/riff_file.h"
#include "platform/audio/wave_backend.h"

namespace platform::audio::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Paces transfers at the format's byte rate: buffers follow one another without gaps.
class PacedEndpoint : public Endpoint {
public:
    PacedEndpoint(bool input, const WaveFormat& f) : input_(input), format_(f) {}

    // Blocks for as long as the buffer lasts at the format's rate, unless the interrupt ends the
    // sleep early. Output goes to play() before the sleep and input comes from record() after it,
    // so recorded data arrives only once its time has passed.
    long transfer(char* data, uint32_t bytes, Interrupt& interrupt) override {
        // A buffer starts no earlier than the end of the one before. A caller that comes later
        // than that starts at the present, and the gap is not made up.
        Clock::time_point start = std::max(Clock::now(), clock_);
        // At 176400 bytes per second, for example, a buffer of 17640 bytes lasts 0.1 s.
        auto duration = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(bytes) / format_.avgBytesPerSec));
        if (!input_) play(data, bytes);
        if (!interrupt.sleepUntil(start + duration)) {
            // The planned end no longer holds after an interruption, so the next transfer starts
            // from the present.
            clock_ = Clock::time_point{};
            if (!input_) return 0;
            // The share of the buffer that real time has filled.
            double done = std::chrono::duration<double>(Clock::now() - start).count();
            // The lower bound matters when start still lies ahead and the elapsed time is
            // negative; the upper bound keeps n within the buffer.
            uint32_t n = uint32_t(std::clamp(done, 0.0, 1.0 * bytes / format_.avgBytesPerSec) *
                                  format_.avgBytesPerSec);
            // Only whole frames are returned: with 4-byte frames, 5874 bytes become 5872.
            n -= n % format_.blockAlign;
            record(data, n);
            return n;
        }
        clock_ = start + duration;
        if (input_) record(data, bytes);
        return bytes;
    }

protected:
    // transfer() calls one of these hooks, as input_ selects. record() has to fill all the bytes
    // asked for, because transfer() reports that count whatever the source had.
    virtual void play(const char*, uint32_t) {}
    virtual void record(char* data, uint32_t bytes) { silence(data, bytes); }
    void silence(char* data, uint32_t bytes) {
        // 8-bit PCM is unsigned with its midpoint at 0x80, while wider PCM samples are signed and
        // rest at 0.
        std::memset(data, format_.bitsPerSample == 8 ? 0x80 : 0, bytes);
    }

    bool input_;
    WaveFormat format_;
    Clock::time_point clock_{};
};

// Writes the chunk headers before the length of the sound is known, appends samples in play(), and
// lets the destructor fill in the sizes by ascending.
class FileOutEndpoint final : public PacedEndpoint {
public:
    FileOutEndpoint(const WaveFormat& f, std::unique_ptr<RiffFile> file)
        : PacedEndpoint(false, f), file_(std::move(file)) {
        riff_.fccType = RiffFile::fourCC("WAVE");
        // The RIFF chunk stays open around everything that follows; its size can be set only after
        // the last sample.
        ok_ = file_->createChunk(riff_, kCreateRiff) == kRiffOk;
        ChunkInfo fmt;
        fmt.ckid = RiffFile::fourCC("fmt ");
        std::vector<uint8_t> record = f.toRecord();
        // Ascending out of the format chunk stores its size and leaves the offset where the data
        // chunk's header belongs.
        ok_ = ok_ && file_->createChunk(fmt, 0) == kRiffOk &&
              file_->write(record.data(), long(kPcmRecordSize)) == long(kPcmRecordSize) &&
              file_->ascend(fmt) == kRiffOk;
        data_.ckid = RiffFile::fourCC("data");
        ok_ = ok_ && file_->createChunk(data_, 0) == kRiffOk;
    }
    ~FileOutEndpoint() override {
        if (ok_) {
            // The inner chunk goes first: its ascend may add a pad byte, which the RIFF size,
            // taken from the offset reached, has to include.
            file_->ascend(data_);
            file_->ascend(riff_);
        }
        file_->close();
    }

private:
    void play(const char* data, uint32_t bytes) override {
        // One short write clears ok_ for good. Later buffers are dropped, but transfer() goes on
        // pacing them.
        if (ok_) ok_ = file_->write(data, long(bytes)) == long(bytes);
    }
    std::unique_ptr<RiffFile> file_;
    ChunkInfo riff_;
    ChunkInfo data_;
    bool ok_ = false;
};

class FileInEndpoint final : public PacedEndpoint {
public:
    // The file's offset must already be at the first sample, where readWaveHead leaves it;
    // dataLeft is the size of the data chunk.
    FileInEndpoint(const WaveFormat& f, std::unique_ptr<RiffFile> file, uint32_t dataLeft)
        : PacedEndpoint(true, f), file_(std::move(file)), left_(dataLeft) {}

private:
    // Fills the rest of the buffer with silence once the sound runs out: with 1000 bytes left and
    // 4096 asked for, 1000 are read and 3096 are silence.
    void record(char* data, uint32_t bytes) override {
        // Stopping at left_ keeps chunks that follow the data from being played as sound.
        uint32_t n = std::min(bytes, left_);
        long got = n ? file_->read(data, long(n)) : 0;
        if (got < 0) got = 0;
        left_ -= uint32_t(got);
        // A short or failed read ends the sound, so later calls give silence without reading the
        // file again.
        if (uint32_t(got) < n) left_ = 0;
        silence(data + got, bytes - uint32_t(got));
    }
    std::unique_ptr<RiffFile> file_;
    uint32_t left_;
};

class NullBackend : public Backend {
public:
    int deviceCount(bool) override { return 1; }
    std::string deviceName(bool input, int) override {
        return input ? "Null Input" : "Null Output";
    }
    int open(bool input, int, const WaveFormat& f, std::unique_ptr<Endpoint>& out) override {
        out = std::make_unique<PacedEndpoint>(input, f);
        return kWaveOk;
    }
};

// A telephony line's wave device: the far end's side of a call.
class LinePortEndpoint final : public PacedEndpoint {
public:
    LinePortEndpoint(bool input, const WaveFormat& f, std::shared_ptr<LinePort> port)
        : PacedEndpoint(input, f), port_(std::move(port)) {}

private:
    void play(const char* data, uint32_t bytes) override { port_->write(data, bytes); }
    void record(char* data, uint32_t bytes) override { port_->read(data, bytes); }
    std::shared_ptr<LinePort> port_;
};

// The line ports that can be opened, by device id. The mutex guards both the map and next.
struct LinePorts {
    std::mutex mutex;
    // Ownership is shared with the endpoints, so a port that is unregistered while open lives
    // until its last endpoint goes.
    std::map<int, std::shared_ptr<LinePort>> ports;
    int next = kLineDeviceBase;
};

LinePorts& linePorts() {
    // Built on first use, so registering a port does not depend on the order in which globals are
    // initialised.
    static LinePorts p;
    return p;
}

class FileBackend : public Backend {
public:
    explicit FileBackend(std::string dir) : dir_(std::move(dir)) {}
    int deviceCount(bool) override { return 1; }
    std::string deviceName(bool input, int) override {
        return input ? "File Input" : "File Output";
    }
    int open(bool input, int, const WaveFormat& f, std::unique_ptr<Endpoint>& out) override {
        return input ? openIn(f, out) : openOut(f, out);
    }

private:
    int openOut(const WaveFormat& f, std::unique_ptr<Endpoint>& out) {
        for (int n = 1; n < 100000; ++n) {
            std::string path = dir_ + "/out-" + std::to_string(n) + ".wav";
            // O_EXCL makes the creation itself the test for a free name, so two opens at once
            // cannot take the same file.
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                // Only a taken name is worth another number; other errors, such as a missing
                // directory, would recur with each one.
                if (errno == EEXIST) continue;
                return kWaveNoDriver;
            }
            ::close(fd);
            // The file exists by now and is empty, so opening it again by path with truncation
            // loses nothing.
            auto file = RiffFile::open(path, kRiffWrite | kRiffCreate);
            if (!file) return kWaveNoDriver;
            out = std::make_unique<FileOutEndpoint>(f, std::move(file));
            return kWaveOk;
        }
        return kWaveNoDriver;
    }

    int openIn(const WaveFormat& f, std::unique_ptr<Endpoint>& out) {
        auto file = RiffFile::open(dir_ + "/in.wav", kRiffRead);
        if (!file) return kWaveNoDriver;
        ChunkInfo data;
        auto found = readWaveHead(*file, data);
        // Samples are passed on without conversion, so the file has to match the requested format
        // in each of these fields.
        if (!found || found->formatTag != f.formatTag || found->channels != f.channels ||
            found->samplesPerSec != f.samplesPerSec || found->bitsPerSample != f.bitsPerSample)
            return kWaveBadFormat;
        out = std::make_unique<FileInEndpoint>(f, std::move(file), data.cksize);
        return kWaveOk;
    }

    std::string dir_;
};

}  // namespace

std::unique_ptr<Backend> makeNullBackend() {
    return std::make_unique<NullBackend>();
}
std::unique_ptr<Backend> makeFileBackend(const std::string& directory) {
    return std::make_unique<FileBackend>(directory);
}

int openLinePort(bool input, int id, const WaveFormat& format, std::unique_ptr<Endpoint>& out) {
    LinePorts& p = linePorts();
    std::lock_guard lock(p.mutex);
    auto it = p.ports.find(id);
    if (it == p.ports.end()) return kWaveBadDeviceId;
    // The endpoint gets its own reference while the lock is held, so a concurrent unregister
    // cannot free the port in between.
    out = std::make_unique<LinePortEndpoint>(input, format, it->second);
    return kWaveOk;
}

}  // namespace platform::audio::detail

namespace platform::audio {

int registerLinePort(std::shared_ptr<LinePort> port) {
    auto& p = detail::linePorts();
    std::lock_guard lock(p.mutex);
    const int id = p.next++;
    if (p.next < kLineDeviceBase) p.next = kLineDeviceBase;  // wrapped after 2^31 calls
    p.ports[id] = std::move(port);
    return id;
}

void unregisterLinePort(int deviceId) {
    auto& p = detail::linePorts();
    std::lock_guard lock(p.mutex);
    // Erasing an unknown id does nothing. Endpoints already open keep working on their own
    // reference.
    p.ports.erase(deviceId);
}

}  // namespace platform::audio
