// kalvex: the ISDN telephony program.

#include <QApplication>
#include <QSessionManager>

#include "telephony/app/end_signals.h"
#include "telephony/app/kalvex_program.h"
#include "telephony/app/main_window.h"
#include "telephony/app/prev_inst.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kalvex"));
    // A copy too many ends before it opens the line or writes any file.
    kalvex::TPrevInst prevInst;
    if (prevInst.CheckInstances(QApplication::applicationName())) return 0;
    // A logout, `systemctl stop` or `kill` ends the program as "Programm beenden" does: the
    // main loop ends (also one of a dialog that is open) and the program's end writes the
    // settings, the log and the book.  A signal that comes while the program starts ends it
    // once it has started.
    kalvex::TEndSignals ends;
    ends.OnEnd = [](int) { QCoreApplication::exit(0); };
    kalvex::TKalvexProgram program;
    ends.OnEnd = [&program](int) {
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
    if (ends.Ending()) return 0;
    program.MainWindow->show();
    return QApplication::exec();
}
