#include <QtWidgets/QApplication>

#include "imageapp/document/settings_store.h"
#include "imageapp/shell/lumora_main.h"
#include "platform/fs/standard_descriptors.h"
#include "platform/translations/translations.h"

int main(int argc, char** argv) {
    // Before anything is opened: the window system's connection would take a closed standard
    // error's number, and the first warning written there would break that connection.
    platform::fs::KeepStandardDescriptors();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(lumora::kProgramTitle));
    // Qt's own texts (dialog buttons, file dialogs) in the program's language.
    platform::translations::installQtTranslations(QStringLiteral("en"));
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    return lumora::Main(arguments);
}
