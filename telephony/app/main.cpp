// kalvex: the ISDN telephony program.

#include <QApplication>

#include "telephony/app/kalvex_program.h"
#include "telephony/app/main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kalvex"));
    kalvex::TKalvexProgram program;
    program.Arguments = QApplication::arguments().mid(1);
    program.MainWindow->show();
    return QApplication::exec();
}
