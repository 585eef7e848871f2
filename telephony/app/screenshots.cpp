// Pictures of the program's windows for its documentation: the main window idle, ringing
// with the new-call prompt and connected, the devices dialog, the answering machine's
// settings, the phone book and its stored entries, the call log, the dial pad, the ISDN
// options, the debug window and the about box.  Runs the program's own start-up against the simulated exchange in a folder
// of its own; tools/kalvex-screenshots runs it on a virtual X display.
//
//   kalvex-screenshots OUTPUT-FOLDER

#include <stdlib.h>

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/capi/sim/capi_exchange.h"
#include "platform/events/event_wait.h"
#include "telephony/app/auto_voice_form.h"
#include "telephony/app/book_entries_window.h"
#include "telephony/app/book_window.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/devices_form.h"
#include "telephony/app/dial_pad.h"
#include "telephony/app/kalvex_program.h"
#include "telephony/app/log_window.h"
#include "telephony/app/main_window.h"
#include "telephony/app/new_call_form.h"
#include "telephony/app/settings_dialogs.h"
#include "telephony/app/small_forms.h"
#include "telephony/app/version_label.h"

namespace {

namespace fs = std::filesystem;

// Lets time pass where there is no condition to poll for, such as a repaint.
void Pump(int ms) {
    platform::events::WaitFor(ms);
}

// Waits for a state instead of a fixed time, at most 5000 ms by default. The callers in main do
// not look at the result: after a timeout the run goes on to its next step.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    return platform::events::WaitUntil(done, ms);
}

// Waits 200 ms first, so that a window just shown or changed is laid out before it is drawn.
// grab() renders the widget itself, so windows lying over it on the display do not appear in the
// picture.
bool Save(QWidget* w, const fs::path& file) {
    Pump(200);
    const bool ok = w->grab().save(QString::fromStdString(file.string()), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.c_str());
    return ok;
}

}  // namespace

// The exit code is 2 for wrong arguments, 1 when the temporary folder cannot be made or a picture
// was not written, and 0 when all pictures were saved.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kalvex-screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    const fs::path out = fs::absolute(argv[1]);
    fs::create_directories(out);
    // mkdtemp replaces the six X in place, so it needs this writable buffer; from then on home is
    // the real folder's name.
    std::string home = (fs::temp_directory_path() / "kalvex-shots.XXXXXX").string();
    if (!::mkdtemp(home.data())) return 1;
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    ::setenv("KALVEX_CAPI_LIBRARY", CAPISIM_LIBRARY, 1);
    ::setenv("KALVEX_AUDIO", "null", 1);
    // These folders must exist before the files below are written, as an ofstream does not create
    // missing folders.
    fs::create_directories(home + "/config/kalvex");
    fs::create_directories(home + "/data/kalvex");
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // program starts. Meier and Schulze carry 1 in the fifth field like Firma, Oma carries 2 like
    // Familie.
    std::ofstream(home + "/data/kalvex/BUCH.ADR")
        << "1;dir;Firma;;1;1;;;;\n2;dir;Familie;;2;1;;;;\n"
           "3;entry;Meier;(030) 1234567;1;0;;;;\n4;entry;Schulze;(089) 654321-12;1;0;;;;\n"
           "5;entry;Oma;(0421) 556677;2;0;;;;\n";
    std::ofstream(home + "/data/kalvex/Anrufe.log")
        << "Meier;(030) 1234567;In: 5551;ja;14.03.1999 10:15:02;14.03.1999 10:17:40;3;\n"
           "Schulze;(089) 654321-12;Out;nein: Teilnehmer besetzt;13.03.1999 09:00:00;"
           "13.03.1999 09:00:05;0;\n";
    // MSN 5551 must stay the same as the number called on the exchange below, or the prompt would
    // have no call of its own to show.
    std::ofstream(home + "/config/kalvex/Kalvex.ini")
        << "[MainWindow]\nAPI=2\nWidth=420\nHeight=260\n[Optionen]\nMSN=5551\n"
           "[Anrufbeantworter]\nStatus=1\nVerzögerung=30\n";

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kalvex"));
    int failures = 0;
    {
        // The inner block ends the program's life before the folder is removed and before app
        // goes, so destructors that save settings still find their files' folder.
        kalvex::TKalvexProgram program;
        program.Manager->PlaySound = [](const QString&) {};
        program.MainWindow->show();
        capisim::Exchange& ex = capisim::Exchange::instance();
        // The call below needs a program that is already registered with the exchange.
        PumpUntil([&] { return !ex.registrations().empty(); });
        Pump(1200);
        // A failed picture adds 1 and the run goes on, so one bad file does not cost the others.
        failures += !Save(program.MainWindow.get(), out / "main-idle.png");

        ex.call("0301234567", "5551");
        PumpUntil([&] { return program.NewCall->isVisible(); });
        failures += !Save(program.MainWindow.get(), out / "main-ringing.png");
        failures += !Save(program.NewCall, out / "new-call-prompt.png");

        program.NewCall->btYes->click();
        // The test for an empty list comes first, as CallList[0] may only be read when there is a
        // call.
        PumpUntil([&] {
            return !program.Manager->CallList.empty() &&
                   program.Manager->CallList[0].State == kalvex::csConnected;
        });
        Pump(2100);
        failures += !Save(program.MainWindow.get(), out / "main-connected.png");
        ex.hangup();
        // The call has to leave the list before the other windows are shown, so they are pictured
        // without one.
        PumpUntil([&] { return program.Manager->CallList.empty(); });

        program.Devices->show();
        failures += !Save(program.Devices, out / "devices.png");
        program.Devices->Pages->setCurrentIndex(0);
        failures += !Save(program.Devices, out / "devices-tapi.png");
        program.Devices->Pages->setCurrentIndex(1);
        program.Devices->hide();
        program.AutoVoice->show();
        failures += !Save(program.AutoVoice, out / "answering-machine.png");
        program.AutoVoice->hide();

        program.BookWindow->SetView(kalvex::TfrmBuch::vTree);
        // Unfolds the folders so that the entries inside them are in the picture too.
        program.BookWindow->TreeView->expandAll();
        program.BookWindow->show();
        failures += !Save(program.BookWindow, out / "phone-book-tree.png");
        program.BookWindow->SelectNode(-1);
        program.BookWindow->SetView(kalvex::TfrmBuch::vReport);
        // The window stayed open since the tree picture; only its view has changed, and the wait
        // in Save gives it time to redraw.
        failures += !Save(program.BookWindow, out / "phone-book-details.png");
        program.BookWindow->hide();
        program.BookEntries->show();
        failures += !Save(program.BookEntries, out / "phone-book-entries.png");
        program.BookEntries->hide();
        program.LogWindow->show();
        failures += !Save(program.LogWindow, out / "call-log.png");
        program.LogWindow->hide();
        program.Dial->show();
        failures += !Save(program.Dial, out / "dial-pad.png");
        program.Dial->hide();
        program.Options->show();
        failures += !Save(program.Options, out / "isdn-options.png");
        program.Options->hide();
        program.Debug->show();
        failures += !Save(program.Debug, out / "debug.png");
        program.Debug->hide();
        program.About->show();
        failures += !Save(program.About, out / "about.png");
        program.About->hide();
    }
    fs::remove_all(home);
    return failures ? 1 : 0;
}
