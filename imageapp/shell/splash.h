#pragma once
// The splash window shown while the main window loads, and the preferences dialog that
// chooses whether it shows (section "Preferences": "SplshScrn" 0 none, 1 picture,
// 2 animation, which shows the same picture; "Pointer" 0 normal, 1 cross, 2 custom, stored
// only).

#include <QtWidgets/QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace lumora {

// A window without caption, centred on the screen, 7455 x 4605 twips: the program's
// picture and a one-line notice.  Shown and painted at once.
class frmSplash : public QWidget {
public:
    frmSplash();
    QLabel* Picture2;
    QLabel* lblWarning;

protected:
    void paintEvent(QPaintEvent* event) override;
};

void ShowSplash();
void UnloadSplash();
// The splash window while it is shown (null otherwise).
frmSplash* LoadedSplash();

class frmMainPreferences : public QDialog {
public:
    explicit frmMainPreferences(QWidget* owner);

    QRadioButton* Option1;  // splash: None
    QRadioButton* Option2;  // Picture
    QRadioButton* Option3;  // Animation
    QRadioButton* Option4;  // pointer: Normal
    QRadioButton* Option5;  // Cross
    QRadioButton* Option6;  // Custom
    QPushButton* Command3;  // Browse (no action)
    QCheckBox* Check1;      // Scrolling toolbars (not stored)
    QCheckBox* Check2;      // Load plug-ins (not stored)
    QPushButton* Command1;  // OK
    QPushButton* Command2;  // Cancel

    void Form_Load();
    void Command1_Click();
    void Command2_Click();
};

}  // namespace lumora
