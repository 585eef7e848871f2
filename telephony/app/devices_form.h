#pragma once
// The devices dialog ("Geräte"): chooses TAPI or CAPI and its device, shows what the
// device can do and sets the CAPI block size; section "Devices" of the settings file.

#include <QDialog>

class QAction;
class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;

namespace kalvex {

class TCallManager;
class TCapi20;
class TTapi;
struct TKalvexSettings;

class TfrmGeraete : public QDialog {
public:
    TfrmGeraete(TKalvexSettings& settings, TCallManager& manager, TCapi20& capi, TTapi& tapi,
                QWidget* parent = nullptr);

    void ReadSettings();
    void WriteSettings();
    void ShowLineDev(int device);
    void ShowPhoneDev(int device);
    void ShowLineDevCaps(int device);
    void lbLineDevsEnter();
    void ShowCAPIDevCaps();
    void CapiNumCtrlChange();
    void ShowSupplServices();
    void btCapiOKClick();
    void btCancelClick();
    void rgLinePhoneClick();
    void TrackBarChange();
    void Button1Click();

    int SelectedLineDevice = 0;
    bool Creating = false;
    // Whether the restart message would be shown (tests look here; the box shows too).
    bool ShowMessages = true;
    int RestartMessages = 0;

    QTabWidget* Pages;
    QListWidget* lbLineDevs;
    QLineEdit* edtTAPILineVersion;
    QCheckBox *cbISDN, *cbModem, *cbDirect;
    QLabel* LabelResult;
    QPushButton* btConfig;
    QCheckBox *cbTAPIHoldRetrieve, *cbTAPITermPort, *cbTAPIECT, *cbTAPIConference, *cbTAPIForward,
        *cbTAPIDeflection;
    QListWidget* lbPhoneDevs;
    QRadioButton *rgLinePhone0, *rgLinePhone1;
    QLineEdit* lbCAPIDevs;
    QLineEdit* edtCAPIVersion;
    QCheckBox *cbInternal, *cbExternal, *cbHandset, *cbDTMF, *cbSupplement;
    QCheckBox *cbHoldRetrieve, *cbTermPort, *cbECT, *cbConference, *cbForward, *cbDeflection;
    QSpinBox* CapiNumCtrl;
    QLineEdit* edtNumB;
    QSlider* TrackBar;
    QLabel* LabelBlockSize;
    QPushButton* Button1;
    QRadioButton *rgAPI0, *rgAPI1;
    QPushButton* btCapiOK;
    QPushButton* btCancel;
    QMenu* popupForward;
    QAction* fakedForward;
    QAction* fakedCompleteCall;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QWidget* TapiPage();
    QWidget* CapiPage();
    QLayout* ApiAndButtons();
    void ConnectControls();
    void Fill();
    int LinePhoneIndex() const;
    TKalvexSettings& settings_;
    TCallManager& manager_;
    TCapi20& capi_;
    TTapi& tapi_;
};

}  // namespace kalvex
