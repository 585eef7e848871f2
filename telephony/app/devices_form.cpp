/*
 * Lets the user pick TAPI or CAPI with its device, shows what the device offers and applies the
 * choice to the running program. Building the controls, connecting them and filling them happen
 * once, in that order, in the constructor. Device data flows from tapi_ and capi_ into check boxes
 * that serve as displays. OK passes the choices to the devices and the manager, reopens the line
 * and then stores the settings; Abbruch reads the stored settings back. The Creating flag
 * separates the first fill from a real press of OK.
 */
#include "telephony/app/devices_form.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "telephony/app/call_manager.h"
#include "telephony/app/kalvex_settings.h"
#include "telephony/devices/capi20.h"
#include "telephony/devices/tapi.h"

namespace kalvex {
namespace {

// A box that only displays: enabled exactly when checked.
void Show(QCheckBox* box, bool on) {
    // Box and enabled state always change together, so a missing ability appears as an unchecked,
    // greyed box.
    box->setChecked(on);
    box->setEnabled(on);
}

QString Version(std::uint32_t v) {
    // The upper 16 bits are the number before the dot, the lower 16 the one after it: 0x00020001
    // gives "2.1" and 0x00010004 gives "1.4".
    return QString::number(v >> 16) + u'.' + QString::number(v & 0xFFFF);
}

}  // namespace

// The three building methods create the controls that ConnectControls and Fill use through the
// member pointers, so they have to come first. Fill may already apply the stored API and open its
// line, so constructing the dialog can act on the devices.
TfrmGeraete::TfrmGeraete(TKalvexSettings& settings, TCallManager& manager, TCapi20& capi,
                         TTapi& tapi, QWidget* parent)
    : QDialog(parent, Qt::Tool), settings_(settings), manager_(manager), capi_(capi), tapi_(tapi) {
    setObjectName(QStringLiteral("frmGeraete"));
    setWindowTitle(QStringLiteral("Geräte"));
    Pages = new QTabWidget(this);
    QWidget* tapiPage = TapiPage();
    QWidget* capiPage = CapiPage();
    Pages->addTab(tapiPage, QStringLiteral("TAPI"));
    Pages->addTab(capiPage, QStringLiteral("CAPI"));
    // The dialog opens on the CAPI page whichever API is active; the active one is shown by the
    // radio buttons below the pages.
    Pages->setCurrentWidget(capiPage);
    QLayout* bottom = ApiAndButtons();
    auto* main = new QVBoxLayout(this);
    main->addWidget(Pages);
    main->addLayout(bottom);
    // The label of the block size holds up to "2048 Bytes".
    LabelBlockSize->setMinimumWidth(
        LabelBlockSize->fontMetrics().horizontalAdvance(QStringLiteral("2048 Bytes")));
    ConnectControls();
    Fill();
    adjustSize();  // as large as the contents need
}

// The TAPI page: line and phone devices, what the line is used as, its services.
QWidget* TfrmGeraete::TapiPage() {
    // The controls are created without a parent. They get one when their layout is installed on a
    // group box or on the page, and are deleted with it.
    auto* tapiPage = new QWidget;
    tapiPage->setObjectName(QStringLiteral("TAPITab"));
    lbLineDevs = new QListWidget;
    edtTAPILineVersion = new QLineEdit;
    edtTAPILineVersion->setReadOnly(true);
    auto* asGroup = new QGroupBox(QStringLiteral("Telefonie als"));
    cbISDN = new QCheckBox(QStringLiteral("ISDN-Gerät"));
    cbModem = new QCheckBox(QStringLiteral("Modem"));
    cbDirect = new QCheckBox(QStringLiteral("sonstiges"));
    LabelResult = new QLabel;
    auto* asLayout = new QVBoxLayout(asGroup);
    // The casts give the list one element type, since three entries are check boxes and the last
    // is a label.
    for (QWidget* w : {static_cast<QWidget*>(cbISDN), static_cast<QWidget*>(cbModem),
                       static_cast<QWidget*>(cbDirect), static_cast<QWidget*>(LabelResult)})
        asLayout->addWidget(w);
    btConfig = new QPushButton(QStringLiteral("&Eigenschaften"));
    auto* tapiServices = new QGroupBox(QStringLiteral("Supplementary Services"));
    cbTAPIHoldRetrieve = new QCheckBox(QStringLiteral("Halten (Hold)"));
    cbTAPITermPort = new QCheckBox(QStringLiteral("Umstecken am Bus (TP)"));
    cbTAPIECT = new QCheckBox(QStringLiteral("Umleiten einer Verbindung (ECT)"));
    cbTAPIConference = new QCheckBox(QStringLiteral("Konferenzschaltung (3Pty)"));
    cbTAPIForward = new QCheckBox(QStringLiteral("Rufumleitung (Forward)"));
    cbTAPIDeflection = new QCheckBox(QStringLiteral("Rufweiterleitung (CD)"));
    auto* tsLayout = new QVBoxLayout(tapiServices);
    for (QCheckBox* b : {cbTAPIHoldRetrieve, cbTAPITermPort, cbTAPIECT, cbTAPIConference,
                         cbTAPIForward, cbTAPIDeflection})
        tsLayout->addWidget(b);
    lbPhoneDevs = new QListWidget;
    auto* linePhone = new QGroupBox(QStringLiteral("Telefonie (Sprache) über"));
    rgLinePhone0 = new QRadioButton(QStringLiteral("wave/in bzw. wave/out"));
    rgLinePhone1 = new QRadioButton(QStringLiteral("tapi/phone"));
    // Only a starting state; ReadSettings sets the button that matches the stored LinePhone.
    rgLinePhone0->setChecked(true);
    auto* lpLayout = new QVBoxLayout(linePhone);
    lpLayout->addWidget(rgLinePhone0);
    lpLayout->addWidget(rgLinePhone1);
    // Lists of a few lines; each column as tall as its contents, tops aligned.
    for (QListWidget* list : {lbLineDevs, lbPhoneDevs})
        list->setFixedHeight(4 * list->fontMetrics().lineSpacing() + 2 * list->frameWidth() + 4);
    auto* tapiLeft = new QVBoxLayout;
    tapiLeft->addWidget(new QLabel(QStringLiteral("TAPI-Leitungsgeräte")));
    tapiLeft->addWidget(lbLineDevs);
    tapiLeft->addWidget(new QLabel(QStringLiteral("TAPI-Version")));
    tapiLeft->addWidget(edtTAPILineVersion);
    tapiLeft->addWidget(new QLabel(QStringLiteral("Phone-Geräte")));
    tapiLeft->addWidget(lbPhoneDevs);
    tapiLeft->addStretch(1);
    auto* tapiMiddle = new QVBoxLayout;
    tapiMiddle->addWidget(asGroup);
    tapiMiddle->addWidget(btConfig);
    tapiMiddle->addWidget(linePhone);
    tapiMiddle->addStretch(1);
    auto* tapiRight = new QVBoxLayout;
    tapiRight->addWidget(tapiServices);
    tapiRight->addStretch(1);
    auto* tapiColumns = new QHBoxLayout(tapiPage);
    tapiColumns->addLayout(tapiLeft, 1);
    tapiColumns->addLayout(tapiMiddle);
    tapiColumns->addLayout(tapiRight);

    return tapiPage;
}

// The CAPI page: maker, version and controller, what the controller supports, its services
// (with the menu of the faked facilities) and the block size.
QWidget* TfrmGeraete::CapiPage() {
    auto* capiPage = new QWidget;
    capiPage->setObjectName(QStringLiteral("CAPITab"));
    lbCAPIDevs = new QLineEdit;
    lbCAPIDevs->setReadOnly(true);
    edtCAPIVersion = new QLineEdit;
    edtCAPIVersion->setReadOnly(true);
    auto* support = new QGroupBox(QStringLiteral("Unterstützung für"));
    cbInternal = new QCheckBox(QStringLiteral("interner Controller"));
    cbInternal->setToolTip(QStringLiteral("z.B. ISDN-Karte"));
    cbExternal = new QCheckBox(QStringLiteral("externes Equipment"));
    cbHandset = new QCheckBox(QStringLiteral("Handset"));
    cbDTMF = new QCheckBox(QStringLiteral("DTMF"));
    cbDTMF->setToolTip(QStringLiteral("Dual Tone Multi-Frequency: Reaktion auf Tasteneingaben"));
    cbSupplement = new QCheckBox(QStringLiteral("Supplementary-Services"));
    cbSupplement->setToolTip(QStringLiteral("z.B. Halten, 3er Konferenz ..."));
    auto* supLayout = new QVBoxLayout(support);
    for (QCheckBox* b : {cbInternal, cbExternal, cbHandset, cbDTMF, cbSupplement})
        supLayout->addWidget(b);
    auto* gbSupplement = new QGroupBox(QStringLiteral("Supplementary Services"));
    gbSupplement->setObjectName(QStringLiteral("gbSupplement"));
    cbHoldRetrieve = new QCheckBox(QStringLiteral("Halten (Hold)"));
    cbTermPort = new QCheckBox(QStringLiteral("Umstecken am Bus (TP)"));
    cbECT = new QCheckBox(QStringLiteral("Umleiten einer Verbindung (ECT)"));
    cbConference = new QCheckBox(QStringLiteral("Konferenzschaltung (3Pty)"));
    cbForward = new QCheckBox(QStringLiteral("Rufumleitung (Forward)"));
    cbDeflection = new QCheckBox(QStringLiteral("Rufweiterleitung (CD)"));
    auto* gsLayout = new QVBoxLayout(gbSupplement);
    for (QCheckBox* b : {cbHoldRetrieve, cbTermPort, cbECT, cbConference, cbForward, cbDeflection})
        gsLayout->addWidget(b);
    // Owned by the dialog, as the menu sits in no layout that would give it a parent.
    popupForward = new QMenu(this);
    fakedForward = popupForward->addAction(QStringLiteral("DSS1-Facility für Rufumleitung"));
    fakedCompleteCall =
        popupForward->addAction(QStringLiteral("DSS1-Facility für \"Rückruf bei besetzt\""));
    fakedForward->setCheckable(true);
    fakedCompleteCall->setCheckable(true);
    // Without this policy Qt does not emit customContextMenuRequested, and the menu below would
    // not open.
    gbSupplement->setContextMenuPolicy(Qt::CustomContextMenu);
    // The point arrives in the coordinates of the group box, while popup expects screen
    // coordinates, hence the mapping.
    connect(gbSupplement, &QWidget::customContextMenuRequested, this,
            [this, gbSupplement](const QPoint& p) {
                popupForward->popup(gbSupplement->mapToGlobal(p));
            });
    auto* controller = new QGroupBox(QStringLiteral("Controller"));
    CapiNumCtrl = new QSpinBox;
    // A placeholder range for one controller; ShowCAPIDevCaps sets the real upper limit from the
    // number of controllers.
    CapiNumCtrl->setRange(1, 1);
    CapiNumCtrl->setValue(1);
    edtNumB = new QLineEdit;
    edtNumB->setReadOnly(true);
    auto* ctrlLayout = new QFormLayout(controller);
    ctrlLayout->addRow(CapiNumCtrl);
    ctrlLayout->addRow(QStringLiteral("B-Kanäle"), edtNumB);
    TrackBar = new QSlider(Qt::Horizontal);
    TrackBar->setToolTip(QStringLiteral("Blockgröße"));
    // Keys and page clicks move by 64, for example from 1024 to 1088, while dragging can stop at
    // any value between the limits.
    TrackBar->setRange(128, 2048);
    TrackBar->setSingleStep(64);
    TrackBar->setPageStep(64);
    TrackBar->setTickInterval(128);
    TrackBar->setTickPosition(QSlider::TicksBelow);
    TrackBar->setValue(1024);
    LabelBlockSize = new QLabel;
    Button1 = new QPushButton(QStringLiteral("Standard"));
    auto* capiLeft = new QVBoxLayout;
    capiLeft->addWidget(new QLabel(QStringLiteral("CAPI-Hersteller")));
    capiLeft->addWidget(lbCAPIDevs);
    capiLeft->addWidget(new QLabel(QStringLiteral("CAPI-Version")));
    capiLeft->addWidget(edtCAPIVersion);
    capiLeft->addWidget(controller);
    capiLeft->addStretch(1);
    auto* capiMiddle = new QVBoxLayout;
    capiMiddle->addWidget(support);
    capiMiddle->addStretch(1);
    auto* capiRight = new QVBoxLayout;
    capiRight->addWidget(gbSupplement);
    capiRight->addStretch(1);
    auto* capiColumns = new QHBoxLayout;
    capiColumns->addLayout(capiLeft, 1);
    capiColumns->addLayout(capiMiddle);
    capiColumns->addLayout(capiRight);
    auto* block = new QHBoxLayout;
    block->addWidget(TrackBar, 1);
    block->addWidget(LabelBlockSize);
    block->addWidget(Button1);
    auto* capiRows = new QVBoxLayout(capiPage);
    capiRows->addLayout(capiColumns);
    capiRows->addLayout(block);

    return capiPage;
}

// The row below the pages: the choice of TAPI or CAPI, "OK" and "Abbruch".
QLayout* TfrmGeraete::ApiAndButtons() {
    // The two buttons share this group box as their parent, so Qt keeps them exclusive of each
    // other and independent of the voice buttons on the TAPI page.
    auto* api = new QGroupBox(QStringLiteral("API"));
    rgAPI0 = new QRadioButton(QStringLiteral("TAPI"));
    rgAPI1 = new QRadioButton(QStringLiteral("CAPI"));
    auto* apiLayout = new QHBoxLayout(api);
    apiLayout->addWidget(rgAPI0);
    apiLayout->addWidget(rgAPI1);
    btCapiOK = new QPushButton(QStringLiteral("&OK"));
    btCapiOK->setObjectName(QStringLiteral("btCapiOK"));
    btCapiOK->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("&Abbruch"));
    btCancel->setObjectName(QStringLiteral("btCancel"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(api, 1);
    bottom->addWidget(btCapiOK);
    bottom->addWidget(btCancel);
    // The layout has no parent yet; the constructor adds it to the main layout, which takes it
    // over together with its widgets.
    return bottom;
}

// The check and radio boxes are connected through clicked, which only user action emits here. The
// setChecked calls made while showing device data therefore do not lead back into these handlers.
void TfrmGeraete::ConnectControls() {
    connect(lbLineDevs, &QListWidget::itemClicked, this, [this] { lbLineDevsEnter(); });
    // These boxes are displays, but Qt toggles an enabled one on a click. Reading the device again
    // puts the mark back to what the device reports.
    for (QCheckBox* b : {cbISDN, cbModem, cbDirect, cbTAPIHoldRetrieve, cbTAPITermPort, cbTAPIECT,
                         cbTAPIConference, cbTAPIForward, cbTAPIDeflection})
        connect(b, &QCheckBox::clicked, this, [this] { lbLineDevsEnter(); });
    connect(btConfig, &QPushButton::clicked, this,
            [this] { tapi_.ConfigDialog(SelectedLineDevice); });
    // valueChanged also fires when the program sets the value, so code that changes the spin box
    // blocks its signals first.
    connect(CapiNumCtrl, &QSpinBox::valueChanged, this, [this] { CapiNumCtrlChange(); });
    // As on the TAPI page, a click on one of these boxes is undone by showing the controller's
    // profile again.
    for (QCheckBox* b : {cbInternal, cbExternal, cbHandset, cbDTMF, cbSupplement})
        connect(b, &QCheckBox::clicked, this, [this] { CapiNumCtrlChange(); });
    connect(btCapiOK, &QPushButton::clicked, this, [this] { btCapiOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
    connect(rgLinePhone0, &QRadioButton::clicked, this, [this] { rgLinePhoneClick(); });
    connect(rgLinePhone1, &QRadioButton::clicked, this, [this] { rgLinePhoneClick(); });
    connect(TrackBar, &QSlider::valueChanged, this, [this] { TrackBarChange(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    // The setting changes at the click, without waiting for OK. Qt has already toggled the mark by
    // then, so it is set again from the setting, which is the one that counts.
    connect(fakedForward, &QAction::triggered, this, [this] {
        settings_.Forward = !settings_.Forward;
        fakedForward->setChecked(settings_.Forward);
    });
    connect(fakedCompleteCall, &QAction::triggered, this, [this] {
        settings_.CompleteCall = !settings_.CompleteCall;
        fakedCompleteCall->setChecked(settings_.CompleteCall);
    });
}

// Shows the settings and the devices the lines offer.
void TfrmGeraete::Fill() {
    // While this is set, btCapiOKClick leaves the block size alone and shows no restart message.
    Creating = true;
    lbLineDevs->clear();
    // Must be taken before ReadSettings, which overwrites ActiveApi with the stored choice.
    const int before = manager_.ActiveApi;
    ReadSettings();
    fakedForward->setChecked(settings_.Forward);
    fakedCompleteCall->setChecked(settings_.CompleteCall);
    for (int i = 0; i < tapi_.GetNumLineDevs(); ++i) ShowLineDev(i);
    for (int i = 0; i < tapi_.GetNumPhoneDevs(); ++i) ShowPhoneDev(i);
    SelectedLineDevice = tapi_.DeviceID;
    // Rows and device numbers agree because ShowLineDev adds one item per device in order. A
    // stored device number past the end, such as 2 with two devices, selects no row.
    if (SelectedLineDevice < lbLineDevs->count()) lbLineDevs->setCurrentRow(SelectedLineDevice);
    (manager_.ActiveApi == apiTapi ? rgAPI0 : rgAPI1)->setChecked(true);
    // ShowLineDev left the version of the last device in the field; this replaces it with that of
    // the selected one.
    ShowLineDevCaps(SelectedLineDevice);
    ShowCAPIDevCaps();
    // If the stored API differs from the one active before, the choice is applied as if OK had
    // been pressed, which closes the old line and opens the new one. The API buttons and the
    // controller number must be set by then, since the handler reads them.
    if (manager_.ActiveApi != before) btCapiOKClick();
    Creating = false;
}

// 0 stands for wave/in and wave/out, 1 for tapi/phone; LinePhone in the settings uses the same
// numbers.
int TfrmGeraete::LinePhoneIndex() const {
    return rgLinePhone1->isChecked() ? 1 : 0;
}

// Besides the voice buttons this changes live state: the manager's active API and line audio, the
// device number and, under CAPI only, the controller. It opens or closes no line.
void TfrmGeraete::ReadSettings() {
    settings_.ReadDevices();
    manager_.ActiveApi = settings_.DevicesApi;
    if (settings_.DevicesApi == apiCapi) capi_.Controller = settings_.Controller;
    tapi_.DeviceID = settings_.DeviceID;
    (settings_.LinePhone == 1 ? rgLinePhone1 : rgLinePhone0)->setChecked(true);
    manager_.TapiLineAudio = settings_.LinePhone == 0;
}

// The API is taken from the manager, not from the radio buttons, so btCapiOKClick has to set
// ActiveApi before it calls this.
void TfrmGeraete::WriteSettings() {
    settings_.DevicesApi = manager_.ActiveApi;
    // Under TAPI the stored controller is kept, so switching to TAPI and back does not lose it.
    if (manager_.ActiveApi == apiCapi) settings_.Controller = CapiNumCtrl->value();
    settings_.DeviceID = SelectedLineDevice;
    settings_.LinePhone = LinePhoneIndex();
    settings_.WriteDevices();
}

void TfrmGeraete::ShowLineDev(int device) {
    TTapiDevCaps caps;
    tapi_.GetLineDevCaps(device, caps);
    // Added even when the name is empty, because the row number is later used as the device
    // number.
    lbLineDevs->addItem(caps.Name);
    edtTAPILineVersion->setText(Version(caps.APIVersion));
}

void TfrmGeraete::ShowPhoneDev(int device) {
    const QString name = tapi_.GetPhoneDevCaps(device);
    // Phones without a name are left out, so unlike the line list a row here need not equal the
    // device number.
    if (!name.isEmpty()) lbPhoneDevs->addItem(name);
}

void TfrmGeraete::ShowLineDevCaps(int device) {
    TTapiDevCaps caps;
    tapi_.GetLineDevCaps(device, caps);
    edtTAPILineVersion->setText(Version(caps.APIVersion));
    // All three uses need interactive voice; they differ in the bearer. A device with the speech
    // bearer and interactive voice shows as ISDN, one without interactive voice as none of them.
    Show(cbISDN, caps.BearerSpeech && caps.MediaInteractiveVoice);
    Show(cbModem, caps.BearerVoice && caps.MediaInteractiveVoice);
    Show(cbDirect, caps.BearerData && caps.MediaInteractiveVoice);
    // Reads the boxes just set, so it has to follow the three calls above.
    LabelResult->setText(!cbISDN->isChecked() && !cbModem->isChecked() && !cbDirect->isChecked()
                             ? QStringLiteral("ungeeignet")
                             : QString());
    const TTapiFeatureFlags& f = tapi_.FeatureFlags;
    Show(cbTAPIHoldRetrieve, f.Hold);
    Show(cbTAPITermPort, f.Park);
    Show(cbTAPIECT, f.Transfer);
    Show(cbTAPIConference, f.Conference);
    Show(cbTAPIForward, f.Forward);
    Show(cbTAPIDeflection, f.Deflection);
}

void TfrmGeraete::lbLineDevsEnter() {
    // currentRow is -1 when nothing is selected; the first device is then used.
    SelectedLineDevice = std::max(lbLineDevs->currentRow(), 0);
    ShowLineDevCaps(SelectedLineDevice);
}

void TfrmGeraete::ShowCAPIDevCaps() {
    lbCAPIDevs->setText(capi_.GetManufacturer());
    edtCAPIVersion->setText(capi_.GetVersion());
    // Setting range and value would otherwise trigger CapiNumCtrlChange through the signal, up to
    // twice and with a half-set range. It is called once at the end instead.
    const QSignalBlocker block(CapiNumCtrl);
    // At least 1, so with no controllers the range is 1 to 1 and the clamp below has valid limits.
    CapiNumCtrl->setRange(1, std::max(capi_.GetNumControllers(), 1));
    // A controller number beyond those present falls to the last one: 3 with two controllers
    // becomes 2.
    CapiNumCtrl->setValue(std::clamp(capi_.Controller, 1, CapiNumCtrl->maximum()));
    CapiNumCtrlChange();
}

void TfrmGeraete::CapiNumCtrlChange() {
    int value = CapiNumCtrl->value();
    if (value < CapiNumCtrl->minimum() || value > CapiNumCtrl->maximum()) {
        value = 1;
        const QSignalBlocker block(CapiNumCtrl);
        CapiNumCtrl->setValue(1);
    }
    TCapiProfile profile;
    capi_.GetProfile(value, profile);
    edtNumB->setText(QString::number(profile.BChannels));
    Show(cbInternal, profile.InternalController);
    Show(cbExternal, profile.ExternalEquipment);
    Show(cbHandset, profile.Handset);
    Show(cbDTMF, profile.DTMF);
    Show(cbSupplement, profile.SupplementaryServices);
    // With support the services are requested from the controller, and this method does not set
    // their boxes itself. Without it the boxes are set at once from what capi_.SupplServices
    // holds.
    if (cbSupplement->isChecked())
        capi_.GetSupplementaryServices(value);
    else
        ShowSupplServices();
}

// Only displays the flags held in capi_ and asks the controller nothing, so it shows new values
// only if it runs after they have changed.
void TfrmGeraete::ShowSupplServices() {
    const TSupplServices& s = capi_.SupplServices;
    Show(cbHoldRetrieve, s.HoldRetrieve);
    Show(cbTermPort, s.TerminalPortability);
    Show(cbECT, s.ECT);
    Show(cbConference, s.ThreePty);
    Show(cbForward, s.CallForwarding);
    Show(cbDeflection, s.CallDeflection);
}

// Applies the dialog in a fixed order: device choice, active API, block size, end of the calls,
// reopening of the line, storing. Fill calls it too, with Creating set, when the stored API is not
// the active one.
void TfrmGeraete::btCapiOKClick() {
    capi_.Controller = CapiNumCtrl->value();
    tapi_.DeviceID = SelectedLineDevice;
    tapi_.NegotiateVersion();
    // The first checked box wins, so a device fit for both ISDN and modem use is set to ISDN. With
    // none checked the device type stays as it was.
    if (cbISDN->isChecked())
        tapi_.SetDeviceType(TDevType::ISDN);
    else if (cbModem->isChecked())
        tapi_.SetDeviceType(TDevType::Modem);
    else if (cbDirect->isChecked())
        tapi_.SetDeviceType(TDevType::Direct);
    manager_.ActiveApi = rgAPI0->isChecked() ? apiTapi : apiCapi;
    // During the first fill the slider still holds the 1024 from building the page, as only
    // showEvent copies CapiBlockSize into it. Without this test that value would replace the block
    // size in use.
    if (!Creating) {
        if (CapiBlockSize != TrackBar->value()) {
            // Counted even when ShowMessages is off, so the need for a restart can be seen without
            // the box.
            ++RestartMessages;
            if (ShowMessages)
                QMessageBox::information(
                    this, QStringLiteral("Kalvex"),
                    QStringLiteral("Die Änderungen werden erst nach einem Neustart wirksam!"));
        }
        capi_.SetBlockSize(TrackBar->value());
    }
    // The line is closed and opened anew, which ends the calls on it: they leave the list and
    // are logged as at the program's end (none would report its end any more).
    manager_.EndCalls();
    // Both APIs are closed in either branch, so a switch leaves no line open on the one given up.
    // The requests for the chosen device follow its Open.
    if (manager_.ActiveApi == apiTapi) {
        capi_.Close();
        tapi_.Close();
        tapi_.Open();
        tapi_.GetAddressCaps(tapi_.DeviceID);
    } else {
        tapi_.Close();
        capi_.Close();
        capi_.Open();
        capi_.HandsetRequest(capi_.Controller);
        capi_.GetSupplementaryServices(capi_.Controller);
    }
    WriteSettings();
    // Passes the state the current call already has, read after EndCalls and the reopening, so no
    // new state is chosen here.
    manager_.SetCallState(manager_.CurrentCall, manager_.GetCallInfo(manager_.CurrentCall).State);
    hide();
}

// Reading the stored settings puts the API, the device number and the voice choice in the manager
// back. The line is not reopened, since no control other than OK reopens it.
void TfrmGeraete::btCancelClick() {
    ReadSettings();
    hide();
}

// Takes effect at the click, before OK. The two flags are opposites: tapi/phone turns PhoneOn on
// and TapiLineAudio off, wave does the reverse.
void TfrmGeraete::rgLinePhoneClick() {
    tapi_.PhoneOn = LinePhoneIndex() != 0;
    manager_.TapiLineAudio = LinePhoneIndex() == 0;
}

void TfrmGeraete::showEvent(QShowEvent* e) {
    // Each showing starts from the block size in use, so a slider position left by a cancelled
    // visit is dropped.
    TrackBar->setValue(CapiBlockSize);
    // Qt emits valueChanged only for a real change. With the slider at 1024 and a block size of
    // 1024 the label would stay empty without this call.
    TrackBarChange();
    QDialog::showEvent(e);
}

void TfrmGeraete::TrackBarChange() {
    LabelBlockSize->setText(QString::number(TrackBar->value()) + QStringLiteral(" Bytes"));
}

void TfrmGeraete::Button1Click() {
    // Moves the slider only; the block size itself changes when OK is pressed.
    TrackBar->setValue(1024);
    TrackBarChange();
}

}  // namespace kalvex
