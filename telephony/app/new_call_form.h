#pragma once
// The new-call prompt ("Hinweis"): names the caller and sends the user's answer.

#include <QDialog>

class QLabel;
class QPushButton;

namespace kalvex {

class TCallManager;

class TfrmNewCall : public QDialog {
public:
    TfrmNewCall(TCallManager& manager, QWidget* parent = nullptr);
    // Shows or hides the prompt as the call manager says.
    void Sync();

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Image;
    QPushButton* btYes;
    QPushButton* btNo;
    QPushButton* btIgnore;
    QPushButton* btAB;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    TCallManager& manager_;
};

}  // namespace kalvex
