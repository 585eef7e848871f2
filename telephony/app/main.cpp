// kalvex: the ISDN telephony program.

#include <QApplication>
#include <QDateTime>
#include <QSessionManager>
#include <csignal>
#include <cstdlib>
#include <utility>

#include "platform/desktop/end_signals.h"
#include "platform/fs/standard_descriptors.h"
#include "telephony/app/call_log.h"
#include "telephony/app/kalvex_program.h"
#include "telephony/app/main_window.h"
#include "telephony/app/prev_inst.h"

namespace {

// The program while it runs.  When the display goes away, the window system's library ends
// the process with exit(), past the program's end: what is not yet written (the last
// changes of the book, the log, the windows' places) is written then.
kalvex::TKalvexProgram* g_running = nullptr;

void SaveAtExit() {
    if (kalvex::TKalvexProgram* program = std::exchange(g_running, nullptr)) program->SaveBeforeExit();
}

struct TRunning {
    explicit TRunning(kalvex::TKalvexProgram& program) {
        g_running = &program;
        // exit() undoes what was made after the handler's registration before it runs the
        // handler: Qt's locale data, which writes the dates of the calls that the end logs,
        // is made first, or their rows would have no start and end.
        (void)kalvex::TCallLog::DateText(QDateTime::currentDateTime());
        std::atexit(SaveAtExit);
    }
    ~TRunning() { g_running = nullptr; }  // the program's own end writes from here on
};

}  // namespace

int main(int argc, char** argv) {
    // Started without standard streams, the program's own files (its lock, the log and the
    // book while they are written, a message being recorded) would take their numbers, and
    // what Qt, the sound system or the CAPI driver print would be written into them.
    platform::fs::KeepStandardDescriptors();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kalvex"));
    // A write past the limit on file sizes the program runs under fails (as on a full disk)
    // and is reported, instead of ending the program with its calls, book and log.
    std::signal(SIGXFSZ, SIG_IGN);
    // A copy too many ends before it opens the line or writes any file.
    kalvex::TPrevInst prevInst;
    if (prevInst.CheckInstances(QApplication::applicationName())) return 0;
    // A logout, `systemctl stop` or `kill` ends the program as "Programm beenden" does: the
    // main loop ends (also one of a dialog that is open) and the program's end writes the
    // settings, the log and the book.  A signal that comes while the program starts ends it
    // once it has started.
    platform::desktop::EndSignals ends;
    ends.onEnd = [](int) { QCoreApplication::exit(0); };
    kalvex::TKalvexProgram program;
    const TRunning running(program);
    ends.onEnd = [&program](int) {
        program.MainWindow->close();
        QCoreApplication::exit(0);
    };
    // The desktop session asks for everything to be saved before it ends.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [&program](QSessionManager&) { program.SaveSettings(); });
    prevInst.OnRaise = [&program] {
        program.MainWindow->showNormal();
        program.MainWindow->raise();
        program.MainWindow->activateWindow();
    };
    program.Arguments = QApplication::arguments().mid(1);
    if (ends.ending()) return 0;
    program.MainWindow->show();
    return QApplication::exec();
}
