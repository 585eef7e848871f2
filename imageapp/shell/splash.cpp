/*
 * Shows the start window while the main window loads, and edits the stored choices about it.
 * ShowSplash and UnloadSplash share one slot that holds the current window, and both also pass it
 * to setSplashWindow, so the two records must change together. The preferences dialog starts with
 * its default choices checked; Form_Load then lays the stored values over them, and OK writes them
 * back.
 */
#include "imageapp/shell/splash.h"

#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "imageapp/document/dialog_fit.h"
#include "imageapp/document/prompts.h"
#include "imageapp/document/settings_store.h"
#include "imageapp/shell/program_icon.h"
#include "imageapp/shell/version.h"

namespace lumora {

namespace {

// Twips run 1440 to the inch, so at 96 dots per inch 15 make a pixel: the window's 7455 x 4605
// become 497 x 307.
constexpr int kTwips = 15;

// A QPointer turns null by itself when the window is destroyed by any other way than UnloadSplash,
// so the slot never dangles.
QPointer<frmSplash>& splashSlot() {
    static QPointer<frmSplash> slot;
    return slot;
}

const QString kSection = QStringLiteral("Preferences");

}  // namespace

frmSplash::frmSplash() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    // Closing is what frees the window; nobody else deletes it.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(7455 / kTwips, 4605 / kTwips);
    Picture2 = new QLabel(this);
    Picture2->setGeometry(120 / kTwips, 120 / kTwips, 7095 / kTwips, 3975 / kTwips);
    // QIcon does not enlarge: programIcon's largest pixmap has 64 pixels, so the picture stays
    // smaller than the 128 asked for and is centred in the label.
    Picture2->setPixmap(programIcon().pixmap(128, 128));
    Picture2->setAlignment(Qt::AlignCenter);
    lblWarning = new QLabel(QStringLiteral("Lumora %1.%2.%3 - free software, without any warranty.")
                                .arg(kVersionMajor)
                                .arg(kVersionMinor)
                                .arg(kVersionRevision),
                            this);
    // The notice starts at pixel 288 and is 195 / 15 + 4 = 17 high, so it ends just inside the 307
    // of the window.
    lblWarning->setGeometry(120 / kTwips, 4320 / kTwips, 7095 / kTwips, 195 / kTwips + 4);
    QFont font(QStringLiteral("Arial"));
    // Set in pixels, not points, so the text keeps its height in the 17 pixel label whatever the
    // screen's resolution.
    font.setPixelSize(11);
    lblWarning->setFont(font);
    // On a 1920 x 1080 screen at the origin the centres are (959, 539) and (248, 153), which puts
    // the corner at (711, 386). Without a screen the window is not moved.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void frmSplash::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient sky(0, 0, 0, height());
    sky.setColorAt(0, QColor(40, 70, 140));
    sky.setColorAt(1, QColor(200, 220, 255));
    p.fillRect(rect(), sky);
    p.setPen(Qt::white);
    QFont title = font();
    title.setPointSize(28);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(0, 20, width(), 60), Qt::AlignCenter, QStringLiteral("Lumora 3.0"));
    p.setPen(QColor(60, 40, 20));
    // A one pixel pen draws the right and bottom edges one past the rectangle's size, so it is
    // shrunk by one to keep them inside the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ShowSplash() {
    if (splashSlot()) return;
    auto* splash = new frmSplash;
    splashSlot() = splash;
    setSplashWindow(splash);
    splash->show();
    // Paints at once: the caller goes on loading without returning to the event loop, and an
    // ordinary update would wait for that.
    splash->repaint();
}

void UnloadSplash() {
    if (frmSplash* splash = splashSlot()) {
        // The deletion after close() comes later, from the event loop. Emptying the slot first
        // makes LoadedSplash() null right away and lets ShowSplash make a new window.
        splashSlot() = nullptr;
        setSplashWindow(nullptr);
        splash->close();
    }
}

frmSplash* LoadedSplash() {
    return splashSlot();
}

frmMainPreferences::frmMainPreferences(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Preferences"));
    // With CustomizeWindowHint only the listed parts of the title bar are asked for, so there are
    // no minimise and maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    auto* frame1 = new QGroupBox(QStringLiteral("Show splash screen"), this);
    Option1 = new QRadioButton(QStringLiteral("None"), frame1);
    Option2 = new QRadioButton(QStringLiteral("Picture"), frame1);
    Option3 = new QRadioButton(QStringLiteral("Animation"), frame1);
    // Radio buttons exclude each other only within one parent, so each group box keeps a choice of
    // its own.
    Option2->setChecked(true);
    auto* f1 = new QVBoxLayout(frame1);
    for (QRadioButton* o : {Option1, Option2, Option3}) f1->addWidget(o);
    auto* frame2 = new QGroupBox(QStringLiteral("Mouse pointer"), this);
    Option4 = new QRadioButton(QStringLiteral("Normal"), frame2);
    Option5 = new QRadioButton(QStringLiteral("Cross"), frame2);
    Option6 = new QRadioButton(QStringLiteral("Custom"), frame2);
    Option5->setChecked(true);
    Command3 = new QPushButton(QStringLiteral("Browse"), frame2);
    auto* f2 = new QVBoxLayout(frame2);
    for (QRadioButton* o : {Option4, Option5, Option6}) f2->addWidget(o);
    f2->addWidget(Command3, 0, Qt::AlignLeft);
    Check1 = new QCheckBox(QStringLiteral("Scrolling toolbars"), this);
    Check1->setChecked(true);
    Check2 = new QCheckBox(QStringLiteral("Load plug-ins"), this);
    Command1 = new QPushButton(QStringLiteral("OK"), this);
    Command2 = new QPushButton(QStringLiteral("Cancel"), this);
    Command1->setDefault(true);
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
    auto* frames = new QHBoxLayout;
    frames->addWidget(frame1);
    frames->addWidget(frame2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(frames);
    layout->addWidget(Check1);
    layout->addWidget(Check2);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    fitCaption(this);
}

void frmMainPreferences::Form_Load() {
    // A value other than 0, 1 or 2 matches no line and leaves the constructor's choice: a stored 7
    // still shows Picture. The pointer below follows the same rule.
    const double splash = settingNumber(kSection, "SplshScrn", 1);
    if (splash == 0) Option1->setChecked(true);
    if (splash == 1) Option2->setChecked(true);
    if (splash == 2) Option3->setChecked(true);
    const double pointer = settingNumber(kSection, "Pointer", 1);
    if (pointer == 0) Option4->setChecked(true);
    if (pointer == 1) Option5->setChecked(true);
    if (pointer == 2) Option6->setChecked(true);
}

void frmMainPreferences::Command1_Click() {
    // The third button is not asked: whatever is neither None nor Picture is stored as 2.
    const int splash = Option1->isChecked() ? 0 : Option2->isChecked() ? 1 : 2;
    SaveSetting(kSection, "SplshScrn", QString::number(splash));
    const int pointer = Option4->isChecked() ? 0 : Option5->isChecked() ? 1 : 2;
    SaveSetting(kSection, "Pointer", QString::number(pointer));
    // Comes after both saves, so whoever waited for the dialog finds the new values stored.
    accept();
}

void frmMainPreferences::Command2_Click() {
    reject();
}

}  // namespace lumora
