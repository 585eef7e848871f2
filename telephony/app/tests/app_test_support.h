#pragma once
// Shared helpers of the application tests: pumping the event loop, the simulated
// exchange's control socket, sound files made and measured, and a started program with
// folders, settings and sounds of its own.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QString>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/tests/wav_fixtures.h"
#include "platform/capi/sim/capi_exchange.h"
#include "platform/events/event_wait.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace kalvex::test {

// A file's whole content, byte for byte (empty when it cannot be read).
inline std::string Bytes(const std::filesystem::path& f) {
    std::ifstream in(f, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline capisim::Exchange& Ex() {
    return capisim::Exchange::instance();
}

// Runs the event loop until `done` holds or `ms` have passed.  The loop sleeps while nothing
// happens: the programs a test waits for need the processor.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    return platform::events::WaitUntil(done, ms);
}

inline void Pump(int ms) {
    platform::events::WaitFor(ms);
}

// Answers the next modal file chooser as a user would: `file` chosen and accepted.  Waits for
// the chooser up to five seconds; a modal window of another kind is closed.
inline void AnswerNextFileDialog(const QString& file) {
    auto* poll = new QTimer(qApp);
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, waited, file] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && waited->elapsed() < 5000) return;
        poll->deleteLater();
        if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
            chooser->selectFile(file);
            static_cast<QDialog*>(chooser)->accept();  // the chooser's own checks run
        } else if (modal) {
            modal->close();
        }
    });
    poll->start(10);
}

// One request on a control socket; the reply (LOG: all its lines, joined by "\n").
inline std::string ControlLine(const std::string& path, const std::string& line) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "ERR socket";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "ERR connect";
    }
    std::string out = line + "\n";
    if (::write(fd, out.data(), out.size()) != ssize_t(out.size())) {
        ::close(fd);
        return "ERR write";
    }
    std::string reply;
    std::size_t expected = 1;
    char c;
    std::size_t lines = 0;
    while (lines < expected && ::read(fd, &c, 1) == 1) {
        if (c != '\n') {
            reply += c;
            continue;
        }
        if (++lines == 1 && line == "LOG" && reply.rfind("OK ", 0) == 0)
            expected = 1 + std::stoul(reply.substr(3));
        if (lines < expected) reply += '\n';
    }
    ::close(fd);
    return reply;
}

// Mono samples of a WAVE file of any encoding, as floats; empty when unreadable.
inline std::vector<float> ReadWave(const std::filesystem::path& file, int* rate = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> all(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    if (rate) *rate = info.samplerate;
    if (info.channels == 1) return all;
    std::vector<float> mono(std::size_t(info.frames));
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = all[i * std::size_t(info.channels)];
    return mono;
}

// The largest share of a tone in any 100 ms window (8 kHz).
inline double MaxToneShare(const std::vector<float>& s, double hz) {
    double best = 0;
    for (std::size_t at = 0; at + 800 <= s.size(); at += 400) {
        std::vector<float> w(s.begin() + long(at), s.begin() + long(at + 800));
        if (audio_testing::rms(w) < 0.01) continue;
        best = std::max(best, audio_testing::toneShare(w, 8000, hz));
    }
    return best;
}

// How long a tone sounds in all, in seconds: the 100 ms windows (8 kHz) it dominates.
inline double ToneSeconds(const std::vector<float>& s, double hz) {
    int windows = 0;
    for (std::size_t at = 0; at + 800 <= s.size(); at += 800) {
        std::vector<float> w(s.begin() + long(at), s.begin() + long(at + 800));
        if (audio_testing::rms(w) >= 0.01 && audio_testing::toneShare(w, 8000, hz) > 0.5) ++windows;
    }
    return windows * 0.1;
}

// A 16-bit PCM file of 8 kHz: a tone of `hz` (0 = silence) for `seconds`.
inline void WriteTone(const std::filesystem::path& file, double hz, double seconds) {
    const std::size_t frames = std::size_t(seconds * 8000);
    std::vector<float> s =
        hz > 0 ? audio_testing::sine(frames, 1, 8000, hz, 0.5) : std::vector<float>(frames, 0.0f);
    audio_testing::writeSndfile(file.string(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, s);
}

// Folders of one test under the run's root, made the configuration and data folders, with
// the given settings file and phone book; the exchange is reset.
inline std::filesystem::path TestFolders(const std::string& name, const std::string& ini,
                                         const std::string& book = {}) {
    static int counter = 0;
    const auto root =
        std::filesystem::path(::getenv("KALVEX_TEST_ROOT")) / (name + std::to_string(++counter));
    std::filesystem::create_directories(root / "config" / "kalvex");
    std::filesystem::create_directories(root / "data" / "kalvex");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    Ex().reset();
    Ex().setControlSocketEnabled(false);
    std::ofstream(root / "config" / "kalvex" / "Kalvex.ini") << ini;
    if (!book.empty()) std::ofstream(root / "data" / "kalvex" / "BUCH.ADR") << book;
    return root;
}

// CONNECT_REQ (0x02) or FACILITY_REQ (0x80) requests put so far.
inline int LoggedRequests(std::uint8_t command) {
    int n = 0;
    for (const auto& m : Ex().log())
        if (m.size() > 5 && m[4] == command && m[5] == 0x80) ++n;
    return n;
}

}  // namespace kalvex::test
