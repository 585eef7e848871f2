#pragma once
// The wobbly dialog: a zigzag shift of columns or rows, with a full-scale preview and its
// two settings remembered.

#include "imageapp/effects/effect_dialog.h"

class QLineEdit;
class QProgressBar;
class QRadioButton;

namespace lumora::effects {

class frmEffectsWobbly : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmEffectsWobbly";
    frmEffectsWobbly();
    void Form_Load() override;

    DialogPicture* Picture1;  // the preview
    QRadioButton* Option1;    // "Top"
    QRadioButton* Option2;    // "Left"
    QRadioButton* Option3;    // "Both"
    QLineEdit* Text1;         // the width
    QPushButton* Command1;    // OK
    QPushButton* Command3;    // Preview
    QPushButton* Command2;    // Cancel
    QProgressBar* ProgressBar1;

    int mode() const;  // 0 "Top", 1 "Left", 2 "Both"
    void Command1_Click();
    void Command3_Click();
    void Command2_Click();

protected:
    void Form_Unload() override;

private:
    // Runs the passes on a context with the dialog's bar and messages after each step.
    bool run(platform::picturebox::Dc& dc, int W, int H);
};

}  // namespace lumora::effects
