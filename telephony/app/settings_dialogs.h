#pragma once
// The settings dialogs: ISDN options ("ISDN Einstellungen"), sound devices ("Sound-Geräte")
// and sound assignment ("Klangzuordnung").  Each shows and edits the settings object the
// call manager reads; "OK" writes its section of the settings file.

#include <QDialog>
#include <functional>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace telephony {
class TWaveOut;
class TWaveIn;
}  // namespace telephony

namespace kalvex {

class TCapi20;
struct TKalvexSettings;

class TfrmOptions : public QDialog {
public:
    // Loads the options, runs "OK" once (the line gets the own numbers, the file is written
    // back) and loads the own area-code list when it is chosen.
    TfrmOptions(TKalvexSettings& settings, TCapi20* capi, QWidget* parent = nullptr);
    ~TfrmOptions() override;

    void LoadOptions();
    void OKClick();
    void CancelClick();
    // The own list: loaded into the grid (and used for numbers) while the box is checked.
    void cbOwnListClick();
    void chkbNebenstelleClick();

    QLineEdit* edtMSN[10];  // edtMSN, edtMSN1 ... edtMSN9
    QLineEdit* AB[10];
    QLineEdit *edtVorwahl, *edtAmt, *edtNebenstelle, *edtEntgeld, *edtSendMsg, *edtOwnList;
    QCheckBox *chkbNebenstelle, *cbOwnList;
    QRadioButton* rgReject[2];
    QTableWidget* VorwahlGrid;
    QPushButton *btOK, *btCancel;
    std::function<void(const QString&)> PlaySound;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TKalvexSettings& settings_;
    TCapi20* capi_;
};

class TfrmSound : public QDialog {
public:
    TfrmSound(TKalvexSettings& settings, telephony::TWaveOut& waveOut, telephony::TWaveIn& waveIn,
              QWidget* parent = nullptr);
    void OKClick();
    void CancelClick();
    void cbWaveMapperClick();
    int WaveOutDevice() const { return waveOutDevice_; }
    int WaveInDevice() const { return waveInDevice_; }

    QListWidget *lbWaveOutDevs, *lbWaveInDevs;
    QCheckBox *cbWaveOutOff, *cbWaveInOff, *cbNoFullDuplex, *cbWaveMapper;
    QPushButton *btSettings, *btOK, *btCancel;
    // "kein Fullduplex" clicked: the main window shows its push-to-talk button.
    std::function<void(bool)> OnNoFullDuplex;

private:
    TKalvexSettings& settings_;
    telephony::TWaveOut& waveOut_;
    telephony::TWaveIn& waveIn_;
    int waveOutDevice_ = 0, waveInDevice_ = 0;
};

class TfrmVoices : public QDialog {
public:
    TfrmVoices(TKalvexSettings& settings, QWidget* parent = nullptr);
    ~TfrmVoices() override;

    QLineEdit *edtVoiceInCall, *edtVoiceOutCall, *edtVoiceBelegt, *edtVoiceAnsage, *edtVoicePiep;
    QPushButton* btOK;
    std::function<void(const QString&)> PlaySound;  // '' stops

protected:
    void hideEvent(QHideEvent* e) override;

private:
    TKalvexSettings& settings_;
};

// "..." beside a sound field: a chooser for wave files.
QString ChooseWaveFile(QWidget* parent, const QString& current);

}  // namespace kalvex
