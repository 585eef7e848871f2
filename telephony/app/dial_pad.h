#pragma once
// The dial pad: a number field with twelve keys that type into it, or send their tones into
// a connected call; dialling (a name is looked up in the phone book), hanging up, redialling
// and whether the own number is shown to the called party.

#include <QDialog>
#include <filesystem>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kalvex {

class TCallManager;
class TOvalButton;
class TBookStore;

class TfrmDial : public QDialog {
public:
    // `settings` is the settings file that keeps the window's position (section DialWindow).
    TfrmDial(TCallManager& manager, TBookStore* book, std::filesystem::path settings = {},
             QWidget* parent = nullptr);
    ~TfrmDial() override;
    // Writes the window's section of the settings file (also when it is destroyed).
    void SaveSettings() const;

    // A key: typed into the field, or sent as a tone while the current call is connected.
    void PressKey(QChar c);
    void btConnectClick();
    void btDisconnectClick();
    void btDelClick();
    void btCallAgainClick();
    // The main window's dial button while the pad is shown.
    void DialNumber() { btConnectClick(); }

    QLineEdit* edtNumber;
    TOvalButton* Keys[12];  // 1 ... 9, 0, *, #
    QPushButton *btConnect, *btDisconnect, *btDel, *btCallAgain;
    QCheckBox* cbPresentation;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool CallConnected() const;
    TCallManager& manager_;
    TBookStore* book_;
    std::filesystem::path settings_;
};

}  // namespace kalvex
