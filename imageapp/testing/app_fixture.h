#pragma once
// A test fixture for the image program: a private settings folder and working folder, the
// dialogs answered from scripts, and the main window made and torn down.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <deque>
#include <filesystem>
#include <functional>

#include "imageapp/document/document_window.h"
#include "imageapp/document/prompts.h"
#include "imageapp/shell/main_window.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace lumora::testing {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A main window, loaded as the program loads it, with the given command line.
    frmMain* start(const QString& commandLine = QString());
    // The same with the program's arguments (the command line is their text).
    frmMain* start(const QStringList& arguments);
    // The main window's load without showing a document window (for settings tests).
    void closeMain();

    // Writes a file into the working folder.
    void writeFile(const QString& name, const QByteArray& contents);
    // Writes a file of SANE's configuration (dll.conf, test.conf).
    void writeSaneConfig(const QString& name, const QByteArray& contents);
    // Writes a picture file of the given size into the working folder.
    QString writePicture(const QString& name, int w, int h, QRgb color = qRgb(200, 10, 10));
    // Runs `run` with files limited to `bytes` (the limit holds for any user, root too): a
    // write past it fails as on a full disk where the process ignores the signal such a
    // write sends, as the program does; `ignoreSignal` makes it ignore it meanwhile.
    static void withFileSizeLimit(long bytes, const std::function<void()>& run,
                                  bool ignoreSignal = true);

    QTemporaryDir dir;
    QString saneDir;  // SANE's configuration folder
    QPointer<frmMain> main;

    // Scripted answers: message boxes answer in turn (vbOK when the script is empty); the
    // file dialogs give the next path ("" when empty); the JPEG dialog the next quality.
    std::deque<int> msgBoxAnswers;
    std::deque<QString> openAnswers, saveAnswers;
    std::deque<int> qualities;
    std::deque<std::function<void(QDialog&)>> modalScripts;
    QStringList messages;  // every message box text shown
    int jpegAsked = 0;

private:
    std::filesystem::path runRecords_;  // the records of saves before the program set its own
};

}  // namespace lumora::testing
