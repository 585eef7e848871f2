#pragma once
// The new-call prompt ("Hinweis"): names the caller and sends the user's answer.

#include <QDialog>

class QLabel;
class QPushButton;

namespace kalvex {

class TCallManager;
class TPictureStore;

class TfrmNewCall : public QDialog {
public:
    // Texts wider than this are cut with "…" (a place name or a message may be of any
    // length); the prompt keeps a sensible width.
    static constexpr int kMaxTextWidth = 360;

    TfrmNewCall(TCallManager& manager, const TPictureStore& pictures, QWidget* parent = nullptr);
    // Shows or hides the prompt as the call manager says; shown, it names the caller and
    // shows the caller's picture.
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
    const TPictureStore& pictures_;
};

}  // namespace kalvex
