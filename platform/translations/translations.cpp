#include "platform/translations/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSet>
#include <QTranslator>

namespace platform::translations {

bool installQtTranslations(const QString& language) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || language.isEmpty()) return false;
    static QSet<QString> installed;  // main thread only, like the application itself
    if (installed.contains(language)) return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(app);
    // qtbase holds the widgets' texts; "qt_" names the catalogues of every Qt module.
    if (!translator->load(QStringLiteral("qtbase_") + language, folder) &&
        !translator->load(QStringLiteral("qt_") + language, folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed.insert(language);
    return true;
}

}  // namespace platform::translations
