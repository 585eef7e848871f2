/*
 * Converts between WAVE files and line bytes held in memory. Reading loads the whole file, then
 * walks its chunks up to the data chunk and turns A-law codes or 16-bit samples into line bytes
 * with the g711 helpers. Writing builds the complete file image first and then stores it. Both
 * accept only plain files and report trouble by returning false with a text in the optional error
 * string.
 */
#include "platform/capi/sim/alaw_wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/capi/sim/g711.h"
#include "platform/fs/regular_file.h"

namespace capisim {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    // The top byte is widened first, because shifting an int of 0x80 or more left by 24 would not
    // fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Returns false so that a caller can set the text and leave in one statement; a null `error` is
// allowed.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// The largest file PLAY reads: hours of line audio.
constexpr off_t kMaxAudioFile = 64 << 20;

}  // namespace

bool readLineAudio(const std::filesystem::path& file, std::vector<std::uint8_t>& line,
                   std::string* error) {
    // Without waiting in a pipe for a writer; only a plain file, read whole.
    struct stat st {};
    const int fd = platform::fs::openRegularFile(file, O_RDONLY, &st);
    // EISDIR and EINVAL are let through to the message below, which is chosen from the file's
    // mode.
    if (fd < 0 && errno != EISDIR && errno != EINVAL) return fail(error, "cannot open " + file.string());
    std::vector<std::uint8_t> bytes;
    bool read = fd >= 0 && st.st_size <= kMaxAudioFile;
    if (read) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);  // a file cut meanwhile: what it still has
    }
    // Closed before any result is judged, so every later return is free of the descriptor.
    if (fd >= 0) ::close(fd);
    if (!read)
        return fail(error, S_ISREG(st.st_mode) ? "file too large: " + file.string()
                                               : "not a plain file: " + file.string());
    // The RIFF size at offset 4 is not consulted; the bytes actually read set the limit.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return fail(error, "not a WAVE file");
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    bool haveFormat = false;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const std::uint8_t* chunk = bytes.data() + pos;
        std::size_t size = le32(chunk + 4);
        std::size_t body = pos + 8;
        std::size_t avail = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // Offsets below count from the chunk header, so the last field ends at 8 + 16 = 24,
            // which this check covers.
            if (size < 16 || avail < 16) return fail(error, "bad format chunk");
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return fail(error, "data before format");
            if (channels != 1 || rate != 8000) return fail(error, "not 8000 Hz mono");
            // A data chunk that states more than the file holds is cut to what is there.
            std::size_t n = std::min(size, avail);
            const std::uint8_t* data = bytes.data() + body;
            line.clear();
            if (format == 6 && bits == 8) {
                for (std::size_t i = 0; i < n; ++i) line.push_back(g711::codeToLine(data[i]));
            } else if (format == 1 && bits == 16) {
                // An odd last byte is dropped: 5 bytes give 2 samples.
                for (std::size_t i = 0; i + 1 < n; i += 2) {
                    auto s = static_cast<std::int16_t>(le16(data + i));
                    line.push_back(g711::codeToLine(g711::linearToALaw(s)));
                }
            } else {
                return fail(error, "neither A-law nor 16-bit PCM");
            }
            return true;
        }
        // Checked before stepping on, so `pos` cannot run far past the end on a false size.
        if (size > avail) break;
        // Chunks are padded to even length: a body of 5 bytes takes 6.
        pos = body + size + (size & 1);
    }
    return fail(error, "no data chunk");
}

bool writeLineAudio(const std::filesystem::path& file, std::span<const std::uint8_t> line,
                    std::string* error) {
    std::string out;
    const auto n = static_cast<std::uint32_t>(line.size());
    out += "RIFF";
    // "WAVE" 4, format chunk 8 + 18 = 26, fact chunk 12, data header 8, then the audio and its
    // padding. For 5 bytes that is 50 + 5 + 1 = 56, in a file of 64 bytes.
    put32(out, 4 + 26 + 12 + 8 + n + (n & 1));
    out += "WAVEfmt ";
    put32(out, 18);
    put16(out, 6);     // A-law
    put16(out, 1);     // mono
    put32(out, 8000);  // samples per second
    put32(out, 8000);  // bytes per second
    put16(out, 1);     // block align
    put16(out, 8);     // bits per sample
    put16(out, 0);     // no extra format bytes
    out += "fact";
    put32(out, 4);
    put32(out, n);
    out += "data";
    put32(out, n);
    for (std::uint8_t b : line) out.push_back(static_cast<char>(g711::lineToCode(b)));
    // The pad byte counts in the RIFF size but not in the data size.
    if (n & 1) out.push_back(0);
    // Without waiting in a pipe for a reader; only a plain file is written.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return fail(error, "cannot write " + file.string());
    struct stat st {};
    // The open call does not truncate, so nothing is changed until the file is known to be plain.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(error, "not a plain file: " + file.string());
    }
    bool ok = ::ftruncate(fd, 0) == 0;
    for (std::size_t done = 0; ok && done < out.size();) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, or the loop could go on forever.
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // close() stands first so that it runs even after a failed write, and its own error also fails
    // the call.
    ok = ::close(fd) == 0 && ok;
    return ok ? true : fail(error, "cannot write " + file.string());
}

}  // namespace capisim
