// The dial pad in the running program: typing, names from the phone book, tones in a call.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app_test_support.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/dial_pad.h"
#include "telephony/app/oval_button.h"
#include "telephony/app/kalvex_program.h"
#include "telephony/app/main_window.h"

namespace kalvex::test {
namespace {

namespace fs = std::filesystem;

class DialPad : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        root = fs::path(::getenv("KALVEX_TEST_ROOT")) / ("pad" + std::to_string(++counter));
        fs::create_directories(root / "config" / "kalvex");
        fs::create_directories(root / "data" / "kalvex");
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        Ex().reset();
        Ex().setControlSocketEnabled(false);
        std::ofstream(root / "config" / "kalvex" / "Kalvex.ini")
            << "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n[DialWindow]\nTop=40\nLeft=50\n";
        std::ofstream(root / "data" / "kalvex" / "BUCH.ADR")
            << "1;entry;Meier;(089) 654321;1;0;;;;\n";
        program = std::make_unique<TKalvexProgram>();
        program->MainWindow->show();
        ASSERT_TRUE(PumpUntil([] { return !Ex().registrations().empty(); }));
        pad = program->Dial;
        pad->show();
    }
    void TearDown() override {
        program.reset();
        Ex().reset();
    }
    // CONNECT_REQ (0x02 0x80) and FACILITY_REQ (0x80 0x80) messages put so far.
    int Logged(std::uint8_t command) {
        int n = 0;
        for (const auto& m : Ex().log())
            if (m.size() > 5 && m[4] == command && m[5] == 0x80) ++n;
        return n;
    }

    fs::path root;
    std::unique_ptr<TKalvexProgram> program;
    TfrmDial* pad = nullptr;
};

TEST_F(DialPad, KeysTypeAndNamesDialTheirEntry) {
    EXPECT_EQ(pad->pos(), QPoint(50, 40));
    for (int k : {0, 9, 10, 11}) QTest::mouseClick(pad->Keys[k], Qt::LeftButton);
    EXPECT_EQ(pad->edtNumber->text(), "10*#");
    QTest::mouseClick(pad->btDel, Qt::LeftButton);
    EXPECT_EQ(pad->edtNumber->text(), "10*");

    pad->edtNumber->setText("mEIER");
    QTest::keyClick(pad->edtNumber, Qt::Key_Return);
    EXPECT_EQ(program->Manager->LastDialString, "089654321");  // as typed: only its digits
    ASSERT_FALSE(program->Manager->CallList.empty());
    EXPECT_EQ(program->Manager->CallList.back().Name, "Meier");
    ASSERT_EQ(Ex().control("BUSY").substr(0, 2), "OK");
    ASSERT_TRUE(PumpUntil([&] { return program->Manager->CallList.empty(); }));

    // A text that is no number and no name is dialled as it stands: nothing is left of it.
    pad->edtNumber->setText("Schulze");
    const int before = Logged(0x02);
    QTest::mouseClick(pad->btConnect, Qt::LeftButton);
    EXPECT_EQ(Logged(0x02), before);
    EXPECT_TRUE(program->Manager->CallList.empty());
}

TEST_F(DialPad, KeysSendTonesDuringACall) {
    pad->edtNumber->setText("030/1234567");
    QTest::mouseClick(pad->btConnect, Qt::LeftButton);
    EXPECT_EQ(program->Manager->LastDialString, "0301234567");
    ASSERT_EQ(Ex().control("ANSWER").substr(0, 2), "OK");
    ASSERT_TRUE(PumpUntil([&] {
        return !program->Manager->CallList.empty() &&
               program->Manager->CallList[program->Manager->CurrentCall].State == csConnected;
    }));
    const int before = Logged(0x80);
    QTest::mouseClick(pad->Keys[4], Qt::LeftButton);
    QTest::mouseClick(pad->Keys[11], Qt::LeftButton);
    EXPECT_EQ(Logged(0x80), before + 2);
    EXPECT_EQ(pad->edtNumber->text(), "030/1234567");
    QTest::mouseClick(pad->btDel, Qt::LeftButton);  // no effect during a call
    EXPECT_EQ(pad->edtNumber->text(), "030/1234567");
    QTest::mouseClick(pad->btDisconnect, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return program->Manager->CallList.empty(); }));
    pad->edtNumber->clear();
    QTest::mouseClick(pad->btCallAgain, Qt::LeftButton);
    EXPECT_EQ(pad->edtNumber->text(), "0301234567");
    EXPECT_EQ(Logged(0x02), 2);  // dialled again
}

// "Telefontasten" in the menu only brings the pad (open already, behind the main window,
// with the last caller's number in it) to the front with the keyboard: it dials nothing.
// The pad's own button dials.
TEST_F(DialPad, TheMenuItemShowsThePadAndNeverDials) {
    pad->edtNumber->setText("0301234567");
    for (int time = 0; time < 2; ++time) {
        program->MainWindow->activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == program->MainWindow.get(); }));
        program->MainWindow->miDialPad->trigger();
        EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == pad; })) << time;
        EXPECT_TRUE(pad->isVisible());
    }
    EXPECT_EQ(Logged(0x02), 0);
    EXPECT_TRUE(program->Manager->CallList.empty());
    EXPECT_EQ(Ex().state().state, capisim::CallState::Idle);
    QTest::mouseClick(pad->btConnect, Qt::LeftButton);
    EXPECT_EQ(Logged(0x02), 1);
}

}  // namespace
}  // namespace kalvex::test
