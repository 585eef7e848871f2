// The serial-port functions of class 0xCD on a pseudo-terminal pair: the formula opens the
// port side by name, the test plays the far end on the master side.

#include <pty.h>
#include <unistd.h>

#include "engine/formula/serial_functions.h"
#include "formula_test_support.h"
#include "platform/serial/serial_port.h"

namespace vortelle::testing {
namespace {

class SerialFunctionsTest : public FormulaTest {
protected:
    void SetUp() override {
        FormulaTest::SetUp();
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        ::close(slave);
        device_ = name;
        declare("h: REAL");
    }
    void TearDown() override {
        platform::serial::CloseAll();
        if (master_ >= 0) ::close(master_);
        FormulaTest::TearDown();
    }
    // Opens the port through a formula; the handle.
    int openPort() {
        WriteEnabled = 1;
        const Evaluated e = run("h := COMMOPEN('" + device_ + "')");
        EXPECT_EQ(e.status, 0);
        return static_cast<int>(e.real());
    }
    void waitForInput(int handle, uint32_t bytes) {
        platform::serial::LineState s;
        for (int i = 0; i < 100 && s.inQueue < bytes; ++i) {
            platform::serial::QueryState(handle, s);
            if (s.inQueue < bytes) usleep(2000);
        }
    }

    int master_ = -1;
    std::string device_;
};

TEST_F(SerialFunctionsTest, CheckModeAndClosedGateTouchNoPort) {
    const std::string open = "COMMOPEN('" + device_ + "')";
    const struct {
        std::string text;
        uint8_t mode;
        uint8_t write;
        uint16_t type;
    } cases[] = {
        {open, 0, 1, kValueReal},
        {open, kModeEvaluate, 0, kValueReal},
        {"COMMREAD(1, 5)", 0, 1, kValueText},
        {"COMMWRITE(1, 'x')", kModeEvaluate, 0, kValueReal},
        {"COMMMODE(1, 9600, 8, 0, 0)", 0, 1, kValueReal},
        {"COMMIN(1)", 0, 1, kValueReal},
        {"COMMOUT(1)", 0, 1, kValueReal},
        {"COMMSTATE(1)", 0, 1, kValueReal},
        {"COMMCLOSE(1)", 0, 1, kValueReal},
    };
    for (const auto& c : cases) {
        WriteEnabled = c.write;
        const Evaluated e = run(c.text, c.mode);
        EXPECT_EQ(e.status, 0) << c.text;
        EXPECT_EQ(e.type, c.type) << c.text;
        if (c.type == kValueReal) {
            EXPECT_EQ(e.real(), 0) << c.text;
        } else {
            EXPECT_EQ(e.text(), "") << c.text;
        }
    }
    EXPECT_FALSE(platform::serial::IsOpen(1));
}

TEST_F(SerialFunctionsTest, PortConversationThroughFormulas) {
    const int h = openPort();
    ASSERT_GE(h, 1);
    // A second open of the same port and a missing device fail with -1.
    EXPECT_EQ(run("COMMOPEN('" + device_ + "')").real(), -1);
    EXPECT_EQ(run("COMMOPEN('COM200')").real(), -1);
    EXPECT_EQ(run("COMMOPEN('/dev/null')").real(), -1);

    const struct {
        const char* text;
        double value;
    } modes[] = {
        {"COMMMODE(h, 19200, 8, 0, 0)", 0},
        {"COMMMODE(h, 38400, 8, 2, 3)", 0},
        {"COMMMODE(h, 115200, 7, 1, 0, 0, 512)", 0},  // whole rates, not 16-bit ones
        {"COMMMODE(h)", -1},                          // the default rate 8 is none
        {"COMMMODE(h, 9600, 9)", -1},
        {"COMMMODE(h, 9600, 8, 0, 2)", -1},  // one and a half stop bits need 5 data bits
        {"COMMMODE(77, 9600, 8)", -1},
    };
    for (const auto& m : modes) EXPECT_EQ(run(m.text).real(), m.value) << m.text;

    EXPECT_EQ(run("COMMWRITE(h, 'ATZ')").real(), 3);
    EXPECT_EQ(run("COMMWRITE(h, '')").real(), 0);
    char buffer[16] = {};
    EXPECT_EQ(::read(master_, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "ATZ");

    const std::string reply(300, 'r');
    ASSERT_EQ(::write(master_, reply.data(), reply.size()), 300);
    waitForInput(h, 300);
    EXPECT_EQ(run("COMMIN(h)").real(), 300);
    EXPECT_EQ(run("COMMOUT(h)").real(), 0);  // the output queue, not the input queue
    Evaluated e = run("COMMREAD(h, 1000)");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.text().size(), 255u);
    EXPECT_EQ(run("COMMREAD(h)").text(), "r");
    EXPECT_EQ(run("COMMIN(h)").real(), 44);
    EXPECT_EQ(run("COMMREAD(h, 100)").text().size(), 44u);
    // Nothing more arrives: an empty text after the time-out, no failure.
    e = run("COMMREAD(h, 5)");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.text(), "");

    // Line errors: -1 from the queue counts, the error bits as the status of COMMSTATE.
    platform::serial::InjectLineErrors(h, platform::serial::kErrorParity);
    EXPECT_EQ(run("COMMIN(h)").real(), -1);
    EXPECT_EQ(run("COMMIN(h)").real(), 0);
    platform::serial::InjectLineErrors(h, platform::serial::kErrorFrame);
    e = run("COMMSTATE(h)");
    EXPECT_EQ(e.status, 8);
    EXPECT_EQ(e.real(), 0);
    EXPECT_EQ(SerialError, 8);

    EXPECT_EQ(run("COMMCLOSE(h)").real(), 0);
    // A read from a closed port fails the formula.
    e = run("COMMREAD(h, 1)");
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.text(), "");
    EXPECT_EQ(SerialError, -1);
    EXPECT_EQ(run("COMMIN(h)").real(), -1);
    EXPECT_EQ(run("COMMWRITE(h, 'x')").real(), 0);
}

// A far end that stops reading: COMMWRITE ends with the negated count it got out instead
// of holding the program.  One that hung up: COMMREAD fails the formula.
TEST_F(SerialFunctionsTest, AFarEndThatStopsOrGoesEndsTheTransfer) {
    const int h = openPort();
    ASSERT_GE(h, 1);
    const std::string write = "COMMWRITE(h, '" + std::string(200, 'w') + "')";
    double result = 200;
    for (int i = 0; i < 10000 && result == 200; ++i) result = run(write).real();
    EXPECT_LE(result, 0);  // the bytes that got out, negated
    EXPECT_GT(result, -200);

    ::close(master_);
    master_ = -1;
    const Evaluated e = run("COMMREAD(h, 5)");
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.text(), "");
    EXPECT_EQ(SerialError, -1);
}

TEST_F(SerialFunctionsTest, ArgumentErrors) {
    WriteEnabled = 1;
    const struct {
        const char* text;
        int16_t status;
    } cases[] = {
        {"COMMOPEN(1)", 44},
        {"COMMWRITE(1)", 56},
        {"COMMWRITE(1, 2)", 44},
        {"COMMREAD('a')", 44},
    };
    for (const auto& c : cases) {
        const Tokenized t = tokenize(c.text);
        if (t.error != 0) continue;  // refused already when tokenized
        EXPECT_EQ(evaluate(t.tokens).status, c.status) << c.text;
    }
}

}  // namespace
}  // namespace vortelle::testing
