#include "imageapp/shell/lumora_main.h"

#include <QtWidgets/QApplication>

#include "imageapp/document/qt_clipboard.h"
#include "imageapp/document/settings_store.h"
#include "imageapp/shell/main_window.h"
#include "imageapp/shell/splash.h"

namespace lumora {

int Main(const QStringList& arguments) {
    QtClipboard::install();
    const double splash = settingNumber("Preferences", "SplshScrn", 1);
    const bool showSplash = splash == 1 || splash == 2;
    if (showSplash) ShowSplash();
    auto* main = new frmMain;
    main->commandLine = arguments.join(' ');
    main->commandArguments = arguments;
    main->MDIForm_Load();
    if (showSplash) UnloadSplash();
    return QApplication::exec();
}

}  // namespace lumora
