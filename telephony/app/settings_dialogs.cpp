/*
 * Builds three dialogs that copy one shared settings object into their fields and back. The ISDN
 * options keep edits in their fields until OK copies them to the settings, hands them to the line
 * and saves; cancelling loads the settings again. The sound dialog holds the chosen device numbers
 * itself and gives them to the wave objects on OK, while some of its boxes write to the settings
 * at once. The sound assignment has no cancel: each change of text goes straight into the
 * settings, and the destructor saves them. The settings object must outlive all three dialogs.
 */
#include "telephony/app/settings_dialogs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/fs/path_mapping.h"
#include "platform/paths/locations.h"
#include "telephony/app/area_codes.h"
#include "telephony/app/glyphs.h"
#include "telephony/app/grid_lines.h"
#include "telephony/app/kalvex_settings.h"
#include "telephony/app/main_window.h"
#include "telephony/app/office_button.h"
#include "telephony/devices/capi20.h"
#include "telephony/devices/wave_in.h"
#include "telephony/devices/wave_out.h"

namespace kalvex {
namespace {

// The chosen wave file goes into the field.
void ChooseWaveInto(QWidget* owner, QLineEdit* field) {
    const QString f = ChooseWaveFile(owner, field->text());
    // An empty result means the chooser was cancelled, and the field keeps its old name.
    if (!f.isEmpty()) field->setText(f);
}

// The button is made without a parent and gets one from the layout the caller puts it in. With
// owner as the context the connection ends when the dialog does, so field has to be a widget that
// lives as long as owner.
QPushButton* Dots(QWidget* owner, QLineEdit* field) {
    auto* b = new QPushButton(QStringLiteral("..."));
    b->setFixedWidth(24);
    QObject::connect(b, &QPushButton::clicked, owner,
                     [owner, field] { ChooseWaveInto(owner, field); });
    return b;
}

// Sets the caller's two button pointers through the references and returns the row that holds
// them. Nothing is connected here: the caller adds the row to its layout, which gives the buttons
// their parent, and connects both clicks.
QHBoxLayout* Buttons(QPushButton*& ok, QPushButton*& cancel) {
    ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Abbruch"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

// The own list's file: a bare name lies in the data folder.
std::filesystem::path OwnListFile(const QString& name) {
    // Relative to the data folder; a name a Windows build stored lies below it.
    const auto file =
        platform::fs::resolveStoredPath(name.toStdString(), platform::paths::dataDir("kalvex"), false);
    // A name that cannot be resolved becomes an empty path instead of an error; cbOwnListClick
    // decides what an unusable list means.
    return file ? *file : std::filesystem::path();
}

}  // namespace

// Opens in the folder of the current file; a bare name such as "ring.wav" has the path ".", the
// working folder. Returns an empty string on cancel, which callers must take as "no change".
QString ChooseWaveFile(QWidget* parent, const QString& current) {
    QFileDialog dialog(parent, QString(), QFileInfo(current).path(),
                       QStringLiteral("Wave-Datei (*.WAV *.wav)"));
    dialog.setDefaultSuffix(QStringLiteral("WAV"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

// ---- ISDN options

TfrmOptions::TfrmOptions(TKalvexSettings& settings, TCapi20* capi, QWidget* parent)
    : QDialog(parent), settings_(settings), capi_(capi) {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("ISDN Einstellungen"));
    auto* tabs = new QTabWidget;

    auto* msnPage = new QWidget;
    auto* msnBox = new QGroupBox(QStringLiteral("Eigene Rufnummer (MSN) und AB-Ansage"));
    auto* grid = new QGridLayout(msnBox);
    // Row i ties an own number to its announcement file: edtMSN[i] and AB[i] go with Msn[i] and
    // AB[i] of the settings. The 10 here, in LoadOptions, in OKClick and in the header's arrays
    // must agree.
    for (int i = 0; i < 10; ++i) {
        edtMSN[i] = new QLineEdit;
        edtMSN[i]->setObjectName(i == 0 ? QStringLiteral("edtMSN") : QStringLiteral("edtMSN%1").arg(i));
        AB[i] = new QLineEdit;
        AB[i]->setObjectName(QStringLiteral("AB%1").arg(i));
        AB[i]->setToolTip(QStringLiteral("Ansage-Datei für den AB"));
        // Sends the field's events through eventFilter, where a double click plays the file.
        AB[i]->installEventFilter(this);
        grid->addWidget(edtMSN[i], i, 0);
        grid->addWidget(new QLabel(QStringLiteral("AB:")), i, 1);
        grid->addWidget(AB[i], i, 2);
        // constData() points into this array, so it has to be a named variable that lives until
        // the call has returned.
        const QByteArray name = "btAB" + QByteArray::number(i);
        TOfficeButton* dots =
            NewToolButton(name.constData(), QStringLiteral("..."), {}, AB[i]->sizeHint().height());
        dots->setFixedWidth(24);
        // Captures the field's pointer by value; the handler runs long after i has moved on.
        dots->OnClick = [this, field = AB[i]] { ChooseWaveInto(this, field); };
        grid->addWidget(dots, i, 3);
    }
    edtMSN[0]->setToolTip(QStringLiteral("ausgehende MSN"));
    (new QVBoxLayout(msnPage))->addWidget(msnBox);
    tabs->addTab(msnPage, QStringLiteral("MSN"));

    auto* place = new QWidget;
    auto* pl = new QGridLayout(place);
    edtVorwahl = new QLineEdit;
    edtVorwahl->setObjectName(QStringLiteral("edtVorwahl"));
    chkbNebenstelle = new QCheckBox(QStringLiteral("vorhanden"));
    chkbNebenstelle->setObjectName(QStringLiteral("chkbNebenstelle"));
    chkbNebenstelle->setToolTip(QStringLiteral("Sind Sie an einer Nebenstelle angeschlossen?"));
    edtAmt = new QLineEdit;
    edtAmt->setObjectName(QStringLiteral("edtAmt"));
    edtNebenstelle = new QLineEdit;
    edtNebenstelle->setObjectName(QStringLiteral("edtNebenstelle"));
    pl->addWidget(new QLabel(QStringLiteral("Eigene Vorwahl")), 0, 0);
    pl->addWidget(edtVorwahl, 0, 1);
    auto* exchange = new QGroupBox(QStringLiteral("Nebenstelle"));
    auto* el = new QGridLayout(exchange);
    el->addWidget(chkbNebenstelle, 0, 0, 1, 2);
    el->addWidget(new QLabel(QStringLiteral("Amtholungszeichen")), 1, 0);
    el->addWidget(edtAmt, 1, 1);
    el->addWidget(new QLabel(QStringLiteral("Hauptanschluß")), 2, 0);
    el->addWidget(edtNebenstelle, 2, 1);
    pl->addWidget(exchange, 1, 0, 1, 2);
    auto* note = new QLabel(QStringLiteral(
        "Diese Angaben sind nur notwendig, wenn Sie aus dem Telefon- oder Logbuch heraus einen "
        "Anruf tätigen. Bei manueller Wahl wird lediglich die eingegebene Nummer gewählt."));
    note->setWordWrap(true);
    pl->addWidget(note, 2, 0, 1, 2);
    pl->setRowStretch(3, 1);
    tabs->addTab(place, QStringLiteral("Standort"));

    auto* misc = new QWidget;
    auto* ml = new QGridLayout(misc);
    edtEntgeld = new QLineEdit;
    edtEntgeld->setObjectName(QStringLiteral("edtEntgeld"));
    ml->addWidget(new QLabel(QStringLiteral("Gebührenentgeld")), 0, 0);
    ml->addWidget(edtEntgeld, 0, 1);
    ml->addWidget(new QLabel(QStringLiteral("DM")), 0, 2);
    auto* reject = new QGroupBox(QStringLiteral("Anruf-Ablehnung"));
    auto* rl = new QVBoxLayout(reject);
    // The index is the value kept in the settings: 0 for the normal way, 1 for the hard one. Both
    // buttons share one parent, which makes them exclude each other.
    rgReject[0] = new QRadioButton(QStringLiteral("Normales Ablehnen (nur dieses Endgerät)"));
    rgReject[1] = new QRadioButton(QStringLiteral("Hartes Ablehnen (Annahme + Auflegen)"));
    rl->addWidget(rgReject[0]);
    rl->addWidget(rgReject[1]);
    ml->addWidget(reject, 1, 0, 1, 3);
    edtSendMsg = new QLineEdit;
    edtSendMsg->setObjectName(QStringLiteral("edtSendMsg"));
    // The limit holds for setText as well, so a longer stored text is cut when loaded and OKClick
    // hands on at most 20 characters.
    edtSendMsg->setMaxLength(20);
    ml->addWidget(new QLabel(QStringLiteral("Kurznachricht mitsenden (SubAddress)")), 2, 0, 1, 3);
    ml->addWidget(edtSendMsg, 3, 0, 1, 3);
    ml->setRowStretch(4, 1);
    tabs->addTab(misc, QStringLiteral("Diverses"));

    auto* codes = new QWidget;
    auto* cl = new QVBoxLayout(codes);
    VorwahlGrid = new QTableWidget(0, 2);
    VorwahlGrid->setObjectName(QStringLiteral("VorwahlGrid"));
    VorwahlGrid->setHorizontalHeaderLabels({QStringLiteral("Vorwahl"), QStringLiteral("Ort")});
    VorwahlGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    VorwahlGrid->horizontalHeader()->setStretchLastSection(true);
    VorwahlGrid->verticalHeader()->hide();
    cbOwnList = new QCheckBox(QStringLiteral("eigene Liste verwenden:"));
    cbOwnList->setObjectName(QStringLiteral("cbOwnList"));
    edtOwnList = new QLineEdit;
    edtOwnList->setObjectName(QStringLiteral("edtOwnList"));
    auto* own = new QHBoxLayout;
    own->addWidget(cbOwnList);
    own->addWidget(edtOwnList, 1);
    cl->addWidget(VorwahlGrid, 1);
    cl->addLayout(own);
    tabs->addTab(codes, QStringLiteral("Vorwahlen"));

    auto* main = new QVBoxLayout(this);
    main->addWidget(tabs);
    main->addLayout(Buttons(btOK, btCancel));

    connect(btOK, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    // clicked comes only from the user, not from setChecked. So LoadOptions has to call the
    // handler itself, and cbOwnListClick can take its own tick away without being called again.
    connect(chkbNebenstelle, &QCheckBox::clicked, this, [this] { chkbNebenstelleClick(); });
    connect(cbOwnList, &QCheckBox::clicked, this, [this] { cbOwnListClick(); });
    // Turns a typed decimal comma into a point: "0,12" becomes "0.12". textEdited does not fire
    // for setText, so the correction does not call itself. setText also moves the cursor to the
    // end, which is why its position is read before and set again after.
    connect(edtEntgeld, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (const qsizetype i = t.indexOf(u','); i >= 0) {
            QString fixed = t;
            fixed[i] = u'.';
            const int cursor = edtEntgeld->cursorPosition();
            edtEntgeld->setText(fixed);
            edtEntgeld->setCursorPosition(cursor);
        }
    });

    // The order matters. The fields must be filled before OKClick copies them back, or empty
    // fields would replace the stored options. The own list comes last: if its file is missing the
    // tick goes off, but only in the box, and the setting just saved stays as it was until the
    // next OK. The hide() in OKClick has no effect here, as the dialog has not been shown yet.
    LoadOptions();
    OKClick();
    cbOwnListClick();
}

TfrmOptions::~TfrmOptions() {
    VorwahlGrid->setRowCount(0);
}

// Fills the fields afresh from the settings, both at the start and when the dialog is cancelled,
// so edits not confirmed with OK are dropped.
void TfrmOptions::LoadOptions() {
    settings_.LoadOptions();
    for (int i = 0; i < 10; ++i) {
        edtMSN[i]->setText(settings_.Msn[size_t(i)]);
        AB[i]->setText(settings_.AB[size_t(i)]);
    }
    edtVorwahl->setText(settings_.Vorwahl);
    chkbNebenstelle->setChecked(settings_.Nebenstelle);
    edtAmt->setText(settings_.Amtholungszeichen);
    edtNebenstelle->setText(settings_.NebenstellenNummer);
    edtEntgeld->setText(settings_.Entgeld);
    // Only 1 selects the hard way; another stored number falls back to the normal one, so the
    // index stays within the two buttons.
    rgReject[settings_.Ablehnen == 1 ? 1 : 0]->setChecked(true);
    edtSendMsg->setText(settings_.SendMsg);
    edtOwnList->setText(settings_.DataFile);
    cbOwnList->setChecked(settings_.EigeneVorwahlen);
    // setChecked above sent no click, so the two dependent fields are brought into line here.
    chkbNebenstelleClick();
}

// Only locks the fields. Their texts stay, and OKClick stores them even while the box is off, so
// they are back when it is ticked again.
void TfrmOptions::chkbNebenstelleClick() {
    edtAmt->setEnabled(chkbNebenstelle->isChecked());
    edtNebenstelle->setEnabled(chkbNebenstelle->isChecked());
}

// Copies all fields into the settings, then applies them to the line and saves. A new field needs
// its line both here and in LoadOptions, or it would be shown but not kept, or the reverse.
void TfrmOptions::OKClick() {
    for (int i = 0; i < 10; ++i) {
        settings_.Msn[size_t(i)] = edtMSN[i]->text();
        settings_.AB[size_t(i)] = AB[i]->text();
    }
    settings_.Vorwahl = edtVorwahl->text();
    settings_.Nebenstelle = chkbNebenstelle->isChecked();
    settings_.Amtholungszeichen = edtAmt->text();
    settings_.NebenstellenNummer = edtNebenstelle->text();
    settings_.Entgeld = edtEntgeld->text();
    settings_.Ablehnen = rgReject[1]->isChecked() ? 1 : 0;
    settings_.SendMsg = edtSendMsg->text();
    settings_.DataFile = edtOwnList->text();
    settings_.EigeneVorwahlen = cbOwnList->isChecked();
    // There may be no CAPI object; the options are then only saved.
    if (capi_) settings_.ApplyTo(*capi_);
    settings_.SaveOptions();
    hide();
}

void TfrmOptions::CancelClick() {
    LoadOptions();
    hide();
}

// Starts from an empty grid, so rows of an earlier list do not remain whichever way this ends.
// SetOwnAreaCodes gets nullopt for "no own list" and a list of rows otherwise; an empty list of
// rows is not the same as nullopt, as it still counts as the own list.
void TfrmOptions::cbOwnListClick() {
    VorwahlGrid->setRowCount(0);
    if (!cbOwnList->isChecked()) {
        SetOwnAreaCodes(std::nullopt);
        return;
    }
    const std::filesystem::path file = OwnListFile(edtOwnList->text());
    // Stays false when the name is empty, because no file is tried then; the test below relies on
    // that.
    bool read = false;
    std::vector<TAreaRow> rows;
    if (!edtOwnList->text().isEmpty()) rows = LoadAreaCodeFile(file, &read);
    // No file of that name (a folder or a pipe is none): the box goes off.  A file that is
    // there but cannot be read now stays the list in use, empty.
    if (!read && (edtOwnList->text().isEmpty() || !IsUnreadablePlainFile(file))) {
        cbOwnList->setChecked(false);
        SetOwnAreaCodes(std::nullopt);
        return;
    }
    // The rows must exist before setItem, which needs a row within the table. The table takes
    // ownership of the items, and the setRowCount(0) of the next call deletes them.
    VorwahlGrid->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        VorwahlGrid->setItem(r, 0, new QTableWidgetItem(rows[size_t(r)].Code));
        VorwahlGrid->setItem(r, 1, new QTableWidgetItem(rows[size_t(r)].Place));
    }
    // Moved only after the loop, which still reads the rows.
    SetOwnAreaCodes(std::move(rows));
}

// Returning true ends the event here, so the double click plays the announcement and does not also
// select a word in the field. Other events, and double clicks while watching something else, go on
// to QDialog.
bool TfrmOptions::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonDblClick) {
        for (QLineEdit* f : AB)
            if (watched == f) {
                // PlaySound is set from outside and may be empty.
                if (PlaySound) PlaySound(f->text());
                return true;
            }
    }
    return QDialog::eventFilter(watched, e);
}

// ---- sound devices

TfrmSound::TfrmSound(TKalvexSettings& settings, telephony::TWaveOut& waveOut,
                     telephony::TWaveIn& waveIn, QWidget* parent)
    : QDialog(parent), settings_(settings), waveOut_(waveOut), waveIn_(waveIn) {
    setObjectName(QStringLiteral("frmSound"));
    setWindowTitle(QStringLiteral("Sound-Geräte"));
    lbWaveOutDevs = new QListWidget;
    lbWaveInDevs = new QListWidget;
    cbWaveOutOff = new QCheckBox(QStringLiteral("deaktivieren"));
    cbWaveInOff = new QCheckBox(QStringLiteral("deaktivieren"));
    cbNoFullDuplex = new QCheckBox(QStringLiteral("kein Fullduplex"));
    cbWaveMapper = new QCheckBox(QStringLiteral("jeweils Wave-Mapper verwenden"));
    btSettings = new QPushButton(QStringLiteral("Einstellungen"));
    auto* out = new QGroupBox(QStringLiteral("Ausgabegeräte"));
    auto* ol = new QHBoxLayout(out);
    ol->addWidget(lbWaveOutDevs, 1);
    ol->addWidget(cbWaveOutOff);
    auto* in = new QGroupBox(QStringLiteral("Aufnahmegeräte"));
    auto* il = new QVBoxLayout(in);
    il->addWidget(lbWaveInDevs, 1);
    il->addWidget(cbWaveInOff);
    auto* main = new QVBoxLayout(this);
    main->addWidget(out);
    main->addWidget(in);
    main->addWidget(cbNoFullDuplex);
    main->addWidget(cbWaveMapper);
    main->addWidget(btSettings);
    main->addLayout(Buttons(btOK, btCancel));

    // Devices are added in the order of their numbers, so row r of the list is device r. Sorting
    // or filtering the list would break the handlers below, which store the row as the device
    // number.
    for (int i = 0, n = waveOut_.GetNumDevs(); i < n; ++i) {
        platform::audio::WaveOutCaps caps;
        waveOut_.GetDevCaps(i, caps);
        lbWaveOutDevs->addItem(QString::fromLocal8Bit(caps.productName));
    }
    for (int i = 0, n = waveIn_.GetNumDevs(); i < n; ++i) {
        platform::audio::WaveInCaps caps;
        waveIn_.GetDevCaps(i, caps);
        lbWaveInDevs->addItem(QString::fromLocal8Bit(caps.productName));
    }
    settings_.LoadSound();
    cbWaveOutOff->setChecked(settings_.PlaybackOff);
    cbWaveInOff->setChecked(settings_.RecordOff);
    cbNoFullDuplex->setChecked(settings_.NoFullDuplex);
    cbWaveMapper->setChecked(settings_.WaveMapper);
    // -1 stands for the wave mapper in these two members and in SetDeviceID. The settings keep the
    // real device numbers beside the flag, so the rows selected below still show the last choice
    // while the mapper is on.
    waveOutDevice_ = settings_.WaveMapper ? -1 : settings_.WaveOutDevice;
    waveInDevice_ = settings_.WaveMapper ? -1 : settings_.WaveInDevice;
    lbWaveOutDevs->setCurrentRow(settings_.WaveOutDevice);
    lbWaveInDevs->setCurrentRow(settings_.WaveInDevice);
    lbWaveOutDevs->setEnabled(!settings_.WaveMapper);
    lbWaveInDevs->setEnabled(!settings_.WaveMapper);
    // The wave objects get their devices here already, so the stored choice holds even if the
    // dialog is never opened.
    waveOut_.SetDeviceID(waveOutDevice_);
    waveIn_.SetDeviceID(waveInDevice_);

    // Connected after the rows were set above, so filling the dialog does not count as a choice. A
    // row of -1 means nothing is selected and leaves the number alone.
    connect(lbWaveOutDevs, &QListWidget::currentRowChanged, this, [this](int r) {
        if (!cbWaveMapper->isChecked() && r >= 0) waveOutDevice_ = r;
    });
    connect(lbWaveInDevs, &QListWidget::currentRowChanged, this, [this](int r) {
        if (!cbWaveMapper->isChecked() && r >= 0) waveInDevice_ = r;
    });
    connect(cbWaveMapper, &QCheckBox::clicked, this, [this] { cbWaveMapperClick(); });
    // Takes effect on the click, so the main window can follow at once; OKClick is what writes it
    // to the file.
    connect(cbNoFullDuplex, &QCheckBox::clicked, this, [this](bool on) {
        settings_.NoFullDuplex = on;
        if (OnNoFullDuplex) OnNoFullDuplex(on);
    });
    connect(cbWaveOutOff, &QCheckBox::clicked, this, [this](bool on) { settings_.PlaybackOff = on; });
    connect(cbWaveInOff, &QCheckBox::clicked, this, [this](bool on) { settings_.RecordOff = on; });
    connect(btSettings, &QPushButton::clicked, this, [] { StartVolumePanel(false); });
    connect(btOK, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
}

// With row 2 selected, ticking the box gives -1 and clearing it gives 2 again, as the locked list
// keeps its row. With no row selected currentRow() is -1, which max turns into device 0 so that it
// is not taken for the mapper.
void TfrmSound::cbWaveMapperClick() {
    const bool mapper = cbWaveMapper->isChecked();
    lbWaveOutDevs->setEnabled(!mapper);
    lbWaveInDevs->setEnabled(!mapper);
    waveOutDevice_ = mapper ? -1 : std::max(0, lbWaveOutDevs->currentRow());
    waveInDevice_ = mapper ? -1 : std::max(0, lbWaveInDevs->currentRow());
}

void TfrmSound::OKClick() {
    waveOut_.SetDeviceID(waveOutDevice_);
    waveIn_.SetDeviceID(waveInDevice_);
    settings_.WaveMapper = cbWaveMapper->isChecked();
    // With the mapper on both numbers are -1. Skipping them keeps the stored devices: a stored 2
    // is still there when the mapper is switched off later.
    if (!settings_.WaveMapper) {
        settings_.WaveOutDevice = waveOutDevice_;
        settings_.WaveInDevice = waveInDevice_;
    }
    settings_.PlaybackOff = cbWaveOutOff->isChecked();
    settings_.RecordOff = cbWaveInOff->isChecked();
    settings_.NoFullDuplex = cbNoFullDuplex->isChecked();
    settings_.SaveSound();
    hide();
}

void TfrmSound::CancelClick() {
    hide();
}

// ---- sound assignment

TfrmVoices::TfrmVoices(TKalvexSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setObjectName(QStringLiteral("frmVoices"));
    setWindowTitle(QStringLiteral("Klangzuordnung"));
    // Has to come before the groups, which copy the loaded names into their fields.
    settings_.LoadSounds();
    auto* main = new QVBoxLayout(this);
    // Builds one row for a sound: the field, its chooser and a play button. e is the dialog's own
    // member and is set here; value is the matching string inside the settings.
    auto group = [&](QLineEdit*& e, const char* name, const QString& caption, QString& value) {
        auto* box = new QGroupBox(caption);
        auto* row = new QHBoxLayout(box);
        e = new QLineEdit(value);
        e->setObjectName(QString::fromLatin1(name));
        auto* speaker = new QPushButton;
        speaker->setIcon(QIcon(Glyph(QStringLiteral("SPEAKER"))));
        speaker->setFixedWidth(28);
        row->addWidget(e, 1);
        // The chooser's setText fires textChanged, so a chosen file reaches the settings the same
        // way as a typed one.
        row->addWidget(Dots(this, e));
        row->addWidget(speaker);
        QLineEdit* field = e;
        connect(speaker, &QPushButton::clicked, this, [this, field] {
            if (PlaySound) PlaySound(field->text());
        });
        // Holds a reference to the string in the settings, not to a local, so it stays valid after
        // group returns. It is connected once the field has its first text, so building the dialog
        // writes nothing back.
        connect(e, &QLineEdit::textChanged, this, [&value](const QString& t) { value = t; });
        main->addWidget(box);
    };
    group(edtVoiceInCall, "edtVoiceInCall", QStringLiteral("Eingehender Anruf"), settings_.CallIn);
    group(edtVoiceOutCall, "edtVoiceOutCall", QStringLiteral("Ausgehender Ruf"), settings_.CallOut);
    group(edtVoiceBelegt, "edtVoiceBelegt", QStringLiteral("Belegt"), settings_.Busy);
    group(edtVoiceAnsage, "edtVoiceAnsage", QStringLiteral("Ansagetext für Anrufbeantworter"),
          settings_.Text);
    group(edtVoicePiep, "edtVoicePiep", QStringLiteral("Piep für Anrufbeantworter"), settings_.Beep);
    btOK = new QPushButton(QStringLiteral("OK"));
    btOK->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(btOK);
    main->addLayout(row);
    // Hiding is enough, since the settings already hold the texts.
    connect(btOK, &QPushButton::clicked, this, &QDialog::hide);
}

// The file is written here and not on OK, so the settings object must still exist when the dialog
// is destroyed.
TfrmVoices::~TfrmVoices() {
    settings_.SaveSounds();
}

// Hooked to hiding instead of the button, so a sound being tried out stops both on OK and when the
// window is closed.
void TfrmVoices::hideEvent(QHideEvent* e) {
    if (PlaySound) PlaySound(QString());
    QDialog::hideEvent(e);
}

}  // namespace kalvex
