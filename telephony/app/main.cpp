// kalvex: the ISDN telephony program.

#include <QApplication>

#include "telephony/app/kalvex_program.h"
#include "telephony/app/main_window.h"
#include "telephony/app/prev_inst.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kalvex"));
    // A copy too many ends before it opens the line or writes any file.
    kalvex::TPrevInst prevInst;
    if (prevInst.CheckInstances(QApplication::applicationName())) return 0;
    kalvex::TKalvexProgram program;
    prevInst.OnRaise = [&program] {
        program.MainWindow->showNormal();
        program.MainWindow->raise();
        program.MainWindow->activateWindow();
    };
    program.Arguments = QApplication::arguments().mid(1);
    program.MainWindow->show();
    return QApplication::exec();
}
