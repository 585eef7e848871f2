#pragma once
// The "Typical" dialog: emboss, diffuse, sharpen or smooth, with a progress bar of its own.

#include "imageapp/effects/effect_dialog.h"

class QComboBox;
class QProgressBar;

namespace lumora::effects {

class frmEffectsTypical : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmEffectsTypical";
    frmEffectsTypical();
    void Form_Load() override;

    QComboBox* Combo1;  // "Emboss", "Diffuse", "Sharpen", "Smooth"
    QProgressBar* ProgressBar1;
    QPushButton* Command1;                      // OK
    QPushButton* Command2;                      // Cancel
    platform::picturebox::PictureBox Picture1;  // the working copy

    void Command1_Click();
    void Command2_Click() { unload(); }

protected:
    void Form_Unload() override;
};

}  // namespace lumora::effects
