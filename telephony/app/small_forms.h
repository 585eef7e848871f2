#pragma once
// The small windows around calls: forwarding ("Rufumleitung"), callback on busy
// ("Rückruf"), the park identity ("Benutzereingabe"), the debug list ("Debug") and the
// dial field the tool bar's dial button opens.

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace kalvex {

class TCallManager;

class TfrmForward : public QDialog {
public:
    TfrmForward(TCallManager& manager, QWidget* parent = nullptr);
    void RefreshSources();
    void UpdateButtons();
    int ForwardType() const;

    QComboBox* edtSource;
    QLineEdit* edtDest;
    QRadioButton* rgForwardType[3];
    QPushButton* btForward;
    QPushButton* btUnforward;
    QPushButton* btOK;

protected:
    void showEvent(QShowEvent* e) override;

private:
    TCallManager& manager_;
};

class TfrmComplete : public QDialog {
public:
    TfrmComplete(TCallManager& manager, QWidget* parent = nullptr);
    void Sync();
    QLabel* Label1;
    QPushButton* btActivate;
    QPushButton* btCancel;

private:
    TCallManager& manager_;
};

class TfrmByteStr : public QDialog {
public:
    explicit TfrmByteStr(QWidget* parent = nullptr);
    QListWidget* List;
    QString Selection;
};

// Shows the park-identity choice modally; '' after "Abbruch".
QString AskCallIdentity(TfrmByteStr& form);

class TfrmDebug : public QDialog {
public:
    explicit TfrmDebug(QWidget* parent = nullptr);
    void Add(const QString& line);
    QListWidget* List;
};


}  // namespace kalvex
