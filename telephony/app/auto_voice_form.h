#pragma once
// The answering machine's settings ("Anrufbeantworter - Einstellungen"), section
// Anrufbeantworter.  What the controls hold is what the call manager uses: "OK" also
// writes the section, "Abbruch" only closes.

#include <QDialog>
#include <functional>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace kalvex {

struct TKalvexSettings;

class TfrmAutoVoice : public QDialog {
public:
    explicit TfrmAutoVoice(TKalvexSettings& settings, QWidget* parent = nullptr);

    void LoadAnsweringMachine();
    void SaveAnsweringMachine();
    bool CheckRecordingDirectory();
    void OKClick();
    void CancelClick();

    // Asks whether to create a missing folder (a Yes/No box by default).
    std::function<bool(const QString& text)> Confirm;

    QRadioButton *VoiceModeOn, *VoiceModeOff;
    QSpinBox* edtSec;
    QLineEdit* edtNewVoiceDir;
    QLineEdit* edtCommand;
    QLineEdit* edtCode;
    QLineEdit* edtStop;
    QLineEdit* edtAllMsg;
    QLineEdit* edtNewMsg;
    QCheckBox* cbEarlyRecord;
    QCheckBox* cbABRozir;
    QCheckBox* cbABSpeaker;
    QCheckBox* cbScroll;

private:
    // The controls into the settings the call manager reads.
    void Apply();
    TKalvexSettings& settings_;
};

}  // namespace kalvex
