// Runs the program's main window on the window system it is given (the tests start it on a
// virtual X display, with or without a window manager) and prints what the window system
// made of it: the main window against the screen, the first document window's size against
// its layout and the MDI area, and the progress window's state when an effect starts.
#include <QtCore/QTextStream>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <cmath>
#include <cstdio>

#include "imageapp/document/document_window.h"
#include "platform/events/event_wait.h"
#include "imageapp/effects/progress.h"
#include "imageapp/shell/main_window.h"

using namespace lumora;

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void settle(int ms) {
    platform::events::WaitFor(ms);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto* main = new frmMain;
    main->commandLine = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    main->MDIForm_Load();
    settle(300);
    frmDocument* doc = main->ActiveDocument();
    QMdiSubWindow* sub = doc ? main->subWindowOf(doc) : nullptr;
    if (!sub) {
        std::printf("no document\n");
        return 1;
    }
    const QMargins m = sub->contentsMargins();
    std::printf("layout %ld %ld\n", std::lround(doc->ScaleWidth() / 15),
                std::lround(doc->ScaleHeight() / 15));
    std::printf("inner %d %d\n", doc->width(), doc->height());
    std::printf("frame %d %d\n", sub->width() - m.left() - m.right(),
                sub->height() - m.top() - m.bottom());
    // The main window against the screen, and whether the document shows its whole picture.
    const QRect screen = main->screen()->availableGeometry();
    std::printf("screen %d %d\n", screen.width(), screen.height());
    std::printf("main %d %d %d %d\n", main->x(), main->y(), main->width(), main->height());
    std::printf("bars %d %d\n", doc->HScroll1.Visible ? 1 : 0, doc->VScroll1.Visible ? 1 : 0);
    const QRect area(QPoint(0, 0), main->mdiArea()->viewport()->size());
    std::printf("inside %d\n", area.contains(sub->geometry()) ? 1 : 0);
    std::printf("area %d %d\n", area.width(), area.height());
    std::printf("window %d %d %d %d\n", sub->x(), sub->y(), sub->width(), sub->height());

    PaintCounter counter;
    frmProccessing::instance()->installEventFilter(&counter);
    bool exposed = false;
    int paints = -1;
    effects::RunFramed(nullptr, {QStringLiteral("Probing..."), true},
                       [&](QImage&, const UnitDone&) {
                           frmProccessing* p = frmProccessing::loaded();
                           exposed = p && p->windowHandle() && p->windowHandle()->isExposed();
                           paints = counter.paints;
                           return true;
                       });
    std::printf("progress %d %d\n", exposed ? 1 : 0, paints);
    for (frmDocument* d : main->documents()) d->Changed = false;
    main->close();
    std::fflush(stdout);
    return 0;
}
