#include "imageapp/shell/lumora_main.h"

#include <QtWidgets/QApplication>

#include "imageapp/document/prompts.h"
#include "imageapp/document/qt_clipboard.h"
#include "imageapp/document/settings_store.h"
#include "imageapp/effects/progress.h"
#include "imageapp/shell/main_window.h"
#include "imageapp/shell/splash.h"
#include "platform/desktop/end_signals.h"

namespace lumora {

int Main(const QStringList& arguments) {
    QtClipboard::install();
    // A logout, a lost terminal or Ctrl+C ends the program as Exit does, without asking: no
    // one may be there to answer (the session is going, the terminal is gone), and a dialog
    // would only hold the end until the program is killed.  The main loop ends, also one of
    // a dialog that is open (as if it were cancelled), a running effect is cancelled, and the
    // windows close; changed pictures are given up as a killed program loses them.  A save
    // that runs goes on to its end first: the signal is taken between window messages.
    platform::desktop::EndSignals ends;
    ends.onEnd = [](int) {
        answerPromptsUnasked();
        ProcessCancelled = true;
        QCoreApplication::exit(0);
    };
    const double splash = settingNumber("Preferences", "SplshScrn", 1);
    const bool showSplash = splash == 1 || splash == 2;
    if (showSplash) ShowSplash();
    auto* main = new frmMain;
    main->commandLine = arguments.join(' ');
    main->commandArguments = arguments;
    main->MDIForm_Load();
    if (showSplash) UnloadSplash();
    if (!ends.ending()) {
        const int code = QApplication::exec();
        if (!ends.ending()) return code;
    }
    if (frmMain* running = MainForm()) running->close();
    return 0;
}

}  // namespace lumora
