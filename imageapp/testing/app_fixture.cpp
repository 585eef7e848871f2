#include "imageapp/testing/app_fixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <signal.h>
#include <sys/resource.h>

#include "imageapp/shell/plugins.h"
#include "platform/imageio/image_io.h"
#include "platform/imageio/tests/records_folder.h"
#include "platform/plugins/plugin_host.h"
#include "platform/scan/tests/test_backend_config.h"

namespace lumora::testing {

void AppFixture::SetUp() {
    runRecords_ = platform::imageio::earlierVersionsFolder();
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath("config");
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());  // no plug-ins of the user's
    qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
    // Scanners: SANE's test backend only, a gray 80 x 100 mm page at 50 dots per inch.  SANE
    // reads the folder's name once per process, so all tests of a process share one folder,
    // set back to this configuration before each test.
    static const QTemporaryDir sane;
    ASSERT_TRUE(sane.isValid());
    saneDir = sane.path();
    writeSaneConfig("dll.conf", "test\n");
    writeSaneConfig("test.conf", platform::scan::testing::testBackendConf());
    qputenv("SANE_CONFIG_DIR", saneDir.toLocal8Bit());
    platform::scan::testing::keepTestBackendLoaded();
    QDir::setCurrent(dir.path());
    Prompts& p = prompts();
    p.msgBox = [this](const QString& text, int, int, const QString&) {
        messages << text;
        if (msgBoxAnswers.empty()) return int(vbOK);
        const int a = msgBoxAnswers.front();
        msgBoxAnswers.pop_front();
        return a;
    };
    auto next = [](std::deque<QString>& q) {
        if (q.empty()) return QString();
        QString s = q.front();
        q.pop_front();
        return s;
    };
    p.openFile = [this, next](const FileDialogRequest&) { return next(openAnswers); };
    p.saveFile = [this, next](const FileDialogRequest&) { return next(saveAnswers); };
    // Modal dialogs run the next script, or close at once.
    p.showModal = [this](QDialog& dialog) {
        if (modalScripts.empty()) return;
        auto script = std::move(modalScripts.front());
        modalScripts.pop_front();
        script(dialog);
    };
    p.jpegQuality = [this] {
        ++jpegAsked;
        if (qualities.empty()) return 85;
        const int q = qualities.front();
        qualities.pop_front();
        return q;
    };
}

void AppFixture::TearDown() {
    closeMain();
    // The program keeps its records of saves in this test's folder, which goes now: the next
    // test of the process must not make that folder again by saving before it starts one.
    platform::imageio::setEarlierVersionsFolder(runRecords_);
    resetPrompts();
    PlugInList.clear();
    platform::plugins::clearRegistrations();
}

frmMain* AppFixture::start(const QString& commandLine) {
    main = new frmMain;
    main->commandLine = commandLine;
    main->MDIForm_Load();
    return main;
}

frmMain* AppFixture::start(const QStringList& arguments) {
    main = new frmMain;
    main->commandLine = arguments.join(' ');
    main->commandArguments = arguments;
    main->MDIForm_Load();
    return main;
}

void AppFixture::closeMain() {
    if (!main) return;
    for (frmDocument* doc : main->documents()) doc->Changed = false;
    main->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete main.data();
}

void AppFixture::writeFile(const QString& name, const QByteArray& contents) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(contents);
}

void AppFixture::writeSaneConfig(const QString& name, const QByteArray& contents) {
    QFile f(QDir(saneDir).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(contents);
}

QString AppFixture::writePicture(const QString& name, int w, int h, QRgb color) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    const QString path = dir.filePath(name);
    EXPECT_EQ(platform::imageio::saveBmp(img, path), QString());
    return path;
}

void AppFixture::withFileSizeLimit(long bytes, const std::function<void()>& run,
                                   bool ignoreSignal) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    if (ignoreSignal) ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit small = limit;
    small.rlim_cur = static_cast<rlim_t>(bytes);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    run();
    ::setrlimit(RLIMIT_FSIZE, &limit);
    if (ignoreSignal) ::sigaction(SIGXFSZ, &old, nullptr);
}

}  // namespace lumora::testing
