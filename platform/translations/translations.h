#pragma once
// Qt's own texts (the buttons of message boxes, the file dialogs' labels and buttons, the
// context menus of text fields) in the program's language, from the translations Qt ships
// ("qtbase_<language>.qm" in Qt's translations folder).

#include <QString>

namespace platform::translations {

// Installs Qt's translations for a language ("de", "en") in the running application, once
// per language; false when Qt has none for it (its texts then stay English).
bool installQtTranslations(const QString& language);

}  // namespace platform::translations
