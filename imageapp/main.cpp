#include <QtWidgets/QApplication>

#include "imageapp/shell/lumora_main.h"
#include "imageapp/shell/settings_store.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(lumora::kProgramTitle));
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    return lumora::Main(arguments);
}
