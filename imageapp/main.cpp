#include <QtWidgets/QApplication>

#include "imageapp/document/settings_store.h"
#include "imageapp/shell/lumora_main.h"
#include "platform/translations/translations.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(lumora::kProgramTitle));
    // Qt's own texts (dialog buttons, file dialogs) in the program's language.
    platform::translations::installQtTranslations(QStringLiteral("en"));
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    return lumora::Main(arguments);
}
