/*
 * Shows and edits the answering machine's settings. The constructor builds the controls, fills
 * them from the shared settings object and then checks the recording folder. Values go from the
 * settings to the controls in LoadAnsweringMachine and back in Apply; both buttons pass through
 * Apply, but only OK checks the folder again and has the section saved. The settings are held by
 * reference, so they must outlive the dialog.
 */
#include "telephony/app/auto_voice_form.h"

#include <QCheckBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

#include "telephony/app/glyphs.h"
#include "telephony/app/kalvex_settings.h"

namespace kalvex {
namespace {

// Removes every non-digit at once.
void DigitsOnlyField(QLineEdit* edit) {
    // textEdited reports the user's typing and pasting but not setText, so the correction does not
    // trigger itself, and text loaded from the settings is not filtered. "1a2" becomes "12". The
    // comparison matters because setText moves the cursor to the end, which would disturb an edit
    // in the middle of a valid number.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& t) {
        QString d = t;
        d.remove(QRegularExpression(QStringLiteral("[^0-9]")));
        if (d != t) edit->setText(d);
    });
}

}  // namespace

TfrmAutoVoice::TfrmAutoVoice(TKalvexSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setObjectName(QStringLiteral("frmAutoVoice"));
    setWindowTitle(QStringLiteral("Anrufbeantworter - Einstellungen"));
    // Set before the folder check at the end of the constructor, which may already ask. A
    // replacement put in by the caller takes effect from the next check on.
    Confirm = [this](const QString& text) {
        return QMessageBox::question(this, QStringLiteral("Kalvex"), text,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    auto* status = new QGroupBox(QStringLiteral("Status"));
    VoiceModeOn = new QRadioButton(QStringLiteral("Eingeschaltet"));
    VoiceModeOff = new QRadioButton(QStringLiteral("Ausgeschaltet"));
    auto* sl = new QVBoxLayout(status);
    // Both radio buttons become children of the group box, which makes them exclusive: checking
    // one clears the other, so reading VoiceModeOn alone is enough in Apply.
    sl->addWidget(VoiceModeOn);
    sl->addWidget(VoiceModeOff);
    edtSec = new QSpinBox;
    edtSec->setRange(0, 60);
    auto* delay = new QHBoxLayout;
    delay->addWidget(new QLabel(QStringLiteral("Rufannahme nach")));
    delay->addWidget(edtSec);
    delay->addWidget(new QLabel(QStringLiteral("sec.")));
    edtNewVoiceDir = new QLineEdit;
    edtCommand = new QLineEdit;
    edtCommand->setMaxLength(1);
    edtCode = new QLineEdit;
    edtCode->setMaxLength(3);
    edtStop = new QLineEdit;
    edtStop->setMaxLength(1);
    edtAllMsg = new QLineEdit;
    edtNewMsg = new QLineEdit;
    DigitsOnlyField(edtCode);
    DigitsOnlyField(edtAllMsg);
    DigitsOnlyField(edtNewMsg);
    auto* remote = new QFormLayout;
    remote->addRow(QStringLiteral("Kommando-Zeichen"), edtCommand);
    remote->addRow(QStringLiteral("Fernabfragecode"), edtCode);
    remote->addRow(QStringLiteral("Abbruch"), edtStop);
    remote->addRow(QStringLiteral("Wiedergabe alle"), edtAllMsg);
    remote->addRow(QStringLiteral("Wiedergabe neue"), edtNewMsg);
    cbEarlyRecord = new QCheckBox(QStringLiteral("Aufnahme bereits während Ansage"));
    auto* mic = new QLabel;
    mic->setPixmap(Glyph(QStringLiteral("MICRO")));
    cbABRozir = new QCheckBox(QStringLiteral("Mikrofon aktiv bei Aufnahme"));
    auto* speaker = new QLabel;
    speaker->setPixmap(Glyph(QStringLiteral("SPEAKER")));
    cbABSpeaker = new QCheckBox(QStringLiteral("laut Mithören bei Aufnahme"));
    cbScroll = new QCheckBox(QStringLiteral("Neue Nachrichten über Scroll-Lampe signalisieren"));
    auto* micRow = new QHBoxLayout;
    micRow->addWidget(mic);
    micRow->addWidget(cbABRozir, 1);
    auto* spRow = new QHBoxLayout;
    spRow->addWidget(speaker);
    spRow->addWidget(cbABSpeaker, 1);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Abbruch"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* main = new QVBoxLayout(this);
    main->addWidget(status);
    main->addLayout(delay);
    main->addWidget(new QLabel(QStringLiteral("Verzeichnis für aufgezeichnete Nachrichten")));
    main->addWidget(edtNewVoiceDir);
    main->addLayout(remote);
    main->addWidget(cbEarlyRecord);
    main->addLayout(micRow);
    main->addLayout(spRow);
    main->addWidget(cbScroll);
    main->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    // The order matters: the check reads the directory from its edit field, which is empty until
    // the settings are loaded, and an empty field passes as valid.
    LoadAnsweringMachine();
    CheckRecordingDirectory();
}

void TfrmAutoVoice::LoadAnsweringMachine() {
    settings_.LoadAnsweringMachine();
    (settings_.VoiceOn ? VoiceModeOn : VoiceModeOff)->setChecked(true);
    // The spin box clamps to its range of 0 to 60: a stored delay of 90 shows as 60, and the next
    // Apply puts 60 into the settings.
    edtSec->setValue(settings_.Delay);
    edtNewVoiceDir->setText(settings_.VoiceDir);
    edtCommand->setText(settings_.Command);
    edtCode->setText(settings_.Pin);
    edtStop->setText(settings_.StopKey);
    edtAllMsg->setText(settings_.AllKey);
    edtNewMsg->setText(settings_.NewKey);
    cbEarlyRecord->setChecked(settings_.EarlyRecord);
    cbABRozir->setChecked(settings_.ABWithMic);
    cbABSpeaker->setChecked(settings_.ABWithSpeaker);
    cbScroll->setChecked(settings_.ScrollLock);
}

// Copies the controls into the settings in memory; nothing is written to disk here.
void TfrmAutoVoice::Apply() {
    settings_.VoiceOn = VoiceModeOn->isChecked();
    settings_.Delay = edtSec->value();
    settings_.VoiceDir = edtNewVoiceDir->text();
    // The key fields and the code count only at their full length. An empty or partly filled field
    // leaves the setting at its earlier value, while the field goes on showing what was typed.
    if (edtCommand->text().size() == 1) settings_.Command = edtCommand->text();
    if (edtCode->text().size() == 3) settings_.Pin = edtCode->text();
    if (edtStop->text().size() == 1) settings_.StopKey = edtStop->text();
    if (edtAllMsg->text().size() == 1) settings_.AllKey = edtAllMsg->text();
    if (edtNewMsg->text().size() == 1) settings_.NewKey = edtNewMsg->text();
    settings_.EarlyRecord = cbEarlyRecord->isChecked();
    settings_.ABWithMic = cbABRozir->isChecked();
    settings_.ABWithSpeaker = cbABSpeaker->isChecked();
    settings_.ScrollLock = cbScroll->isChecked();
}

void TfrmAutoVoice::SaveAnsweringMachine() {
    Apply();
    settings_.SaveAnsweringMachine();
}

// Returns true when the folder exists at the end or no directory is given. It also changes state:
// the field gets its closing slash, and the settings get the directory even if the check then
// fails.
bool TfrmAutoVoice::CheckRecordingDirectory() {
    QString dir = edtNewVoiceDir->text();
    if (dir.isEmpty()) return true;
    if (!dir.endsWith(u'/') && !dir.endsWith(u'\\')) {
        dir += u'/';
        edtNewVoiceDir->setText(dir);
    }
    // RecordingFolder takes no argument and works from the settings, so the directory has to be
    // stored there before the folder is asked for.
    settings_.VoiceDir = dir;
    const QString folder = settings_.RecordingFolder();
    if (!QDir(folder).exists()) {
        const QString text = QStringLiteral(
                                 "Das angegebene Verzeichnis für Aufzeichnungen existiert nicht!\n"
                                 "Soll das Verzeichnis \"") +
                             dir + QStringLiteral("\" angelegt werden?");
        // An empty Confirm counts as "no". mkpath also creates missing parent folders; its result
        // is not needed, because the test below looks at the disk again and covers refusal and
        // failure alike.
        if (Confirm && Confirm(text)) QDir().mkpath(folder);
    }
    if (!QDir(folder).exists()) {
        // Brings the dialog up so that the directory can be corrected, also when the check runs
        // from the constructor and nobody has opened the window yet.
        show();
        return false;
    }
    return true;
}

void TfrmAutoVoice::OKClick() {
    // Pads on the left with zeros: "7" becomes "007" and an empty field "000". With the field's
    // limit of three characters, the code then always has the length that Apply asks for.
    edtCode->setText(edtCode->text().rightJustified(3, u'0'));
    // On failure the dialog stays open and the section is not saved.
    if (!CheckRecordingDirectory()) return;
    SaveAnsweringMachine();
    hide();
}

// The edits still reach the settings in memory and hold while the program runs; only the saving is
// left out.
void TfrmAutoVoice::CancelClick() {
    Apply();
    hide();
}

}  // namespace kalvex
