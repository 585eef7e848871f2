// Serial ports on pseudo-terminal pairs: the port side is opened by its name, the master
// side plays the far end of the line.

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/serial/serial_port.h"

namespace platform::serial {
namespace {

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        ::close(slave);
        device_ = name;
    }
    void TearDown() override {
        CloseAll();
        if (master_ >= 0) ::close(master_);
    }

    std::string farEndRead() {
        std::string out;
        char buffer[512];
        for (int i = 0; i < 20; ++i) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
            if (n > 0 && out.size() >= 3) break;
        }
        return out;
    }

    int master_ = -1;
    std::string device_;
};

TEST(SerialNames, ComNamesMapToTtyDevices) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com2:", "/dev/ttyS1"},
        {"\\\\.\\COM10", "/dev/ttyS9"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM0", ""},
        {"COM", ""},
        {"COMX", ""},
        {"LPT1", ""},
        {"", ""},
        {"COM99999999999", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DevicePath(c.name), c.path) << c.name;
}

TEST_F(SerialPortTest, OpensExclusivelyAndRefusesWhatIsNoPort) {
    const int h = Open(device_);
    ASSERT_GE(h, 1);
    ASSERT_LE(h, kMaxHandles);
    EXPECT_EQ(Open(device_), -1);  // a second open of the same device
    EXPECT_EQ(Open("/dev/nonexistent-tty"), -1);
    const auto plain =
        std::filesystem::temp_directory_path() / ("serial-plain-" + std::to_string(getpid()));
    std::ofstream(plain) << "data";
    EXPECT_EQ(Open(plain.string()), -1);
    EXPECT_EQ(Open("/dev/null"), -1);  // a device, but no tty
    std::filesystem::remove(plain);
    EXPECT_TRUE(Close(h));
    EXPECT_FALSE(Close(h));
    const int again = Open(device_);
    EXPECT_GE(again, 1);
}

TEST_F(SerialPortTest, SettingsReadBackFromTheTty) {
    const int h = Open(device_);
    ASSERT_GE(h, 1);
    LineSettings s;
    s.baud = 115200;
    s.byteSize = 7;
    s.parity = Parity::Even;
    s.stopBits = 2;
    s.flags = kFlagParityCheck | kFlagXonXoffOut | kFlagRtsHandshake;
    ASSERT_TRUE(SetMode(h, s));
    termios tio = {};
    ASSERT_EQ(tcgetattr(DescriptorOf(h), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B115200);
    // A pseudo-terminal keeps 8 data bits and no parity whatever it is told; stop bits,
    // rate and flow control read back.
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_cflag & CRTSCTS);
    EXPECT_TRUE(tio.c_iflag & INPCK);
    EXPECT_TRUE(tio.c_iflag & IXON);
    EXPECT_FALSE(tio.c_iflag & IXOFF);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 1);

    // Flags 0 leave the flow settings alone.
    s = LineSettings{};
    s.baud = 38400;
    s.parity = Parity::Odd;
    ASSERT_TRUE(SetMode(h, s));
    ASSERT_EQ(tcgetattr(DescriptorOf(h), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B38400);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_cflag & CRTSCTS);

    const struct {
        int32_t baud;
        int size;
        int stop;
    } refused[] = {{8, 8, 0}, {12345, 8, 0}, {9600, 4, 0}, {9600, 9, 0}, {9600, 8, 1}};
    for (const auto& r : refused) {
        LineSettings bad;
        bad.baud = r.baud;
        bad.byteSize = r.size;
        bad.stopBits = r.stop;
        EXPECT_FALSE(SetMode(h, bad)) << r.baud << " " << r.size << " " << r.stop;
    }
    LineSettings fiveAndHalf;
    fiveAndHalf.byteSize = 5;
    fiveAndHalf.stopBits = 1;
    EXPECT_TRUE(SetMode(h, fiveAndHalf));
    EXPECT_FALSE(SetMode(77, fiveAndHalf));
}

TEST_F(SerialPortTest, BytesBothWaysAndQueueCounts) {
    const int h = Open(device_);
    ASSERT_GE(h, 1);
    std::size_t written = 0;
    ASSERT_TRUE(Write(h, "abc", written));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(farEndRead(), "abc");

    ASSERT_EQ(::write(master_, "hello", 5), 5);
    tcdrain(master_);
    LineState state;
    for (int i = 0; i < 50 && state.inQueue < 5; ++i) {
        ASSERT_TRUE(QueryState(h, state));
        if (state.inQueue < 5) usleep(2000);
    }
    EXPECT_EQ(state.inQueue, 5u);
    EXPECT_EQ(state.errors, 0u);
    std::string bytes;
    ASSERT_TRUE(Read(h, 3, bytes));
    EXPECT_EQ(bytes, "hel");
    ASSERT_TRUE(Read(h, 255, bytes));
    EXPECT_EQ(bytes, "lo");
    // Nothing arrives: an empty read after the time-out, no failure.
    ASSERT_TRUE(Read(h, 10, bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_FALSE(Read(99, 1, bytes));
    EXPECT_FALSE(Write(99, "x", written));
}

// A far end that stops taking bytes fails the write once the line has stood still for a
// while, instead of holding the writer; one that hung up fails reads and writes at once.
TEST_F(SerialPortTest, AFarEndThatStopsOrHangsUpFailsTheTransfer) {
    const int h = Open(device_);
    ASSERT_GE(h, 1);
    const std::string piece(255, 'p');
    std::size_t written = piece.size();
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000 && ok; ++i) ok = Write(h, piece, written);
    EXPECT_FALSE(ok);
    EXPECT_LT(written, piece.size());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The line moves again once the far end reads.
    std::vector<char> drain(1 << 16);
    while (::read(master_, drain.data(), drain.size()) == static_cast<ssize_t>(drain.size())) {
    }
    EXPECT_TRUE(Write(h, "abc", written));

    ::close(master_);
    master_ = -1;
    std::string bytes = "old";
    EXPECT_FALSE(Read(h, 10, bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_FALSE(Write(h, "x", written));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(Close(h));
}

TEST_F(SerialPortTest, InjectedLineErrorsAreReportedOnce) {
    const int h = Open(device_);
    ASSERT_GE(h, 1);
    InjectLineErrors(h, kErrorParity | kErrorFrame);
    LineState state;
    ASSERT_TRUE(QueryState(h, state));
    EXPECT_EQ(state.errors, kErrorParity | kErrorFrame);
    ASSERT_TRUE(QueryState(h, state));
    EXPECT_EQ(state.errors, 0u);
    EXPECT_FALSE(QueryState(200, state));
}

}  // namespace
}  // namespace platform::serial
