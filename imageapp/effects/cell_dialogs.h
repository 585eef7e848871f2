/*
 * Each dialog takes its numbers as text, starts its effect from the OK handler and calls unload()
 * on Cancel.
 */
#pragma once
// The stained glass and circlize dialogs.

#include "imageapp/effects/effect_dialog.h"

class QGroupBox;
class QLabel;
class QLineEdit;

namespace lumora::effects {

class frmEffectsStainedGlass : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmEffectsStainedGlass";
    frmEffectsStainedGlass();
    void Form_Load() override;

    QGroupBox* frmSetting;
    QLineEdit* Text1;  // cell width, "5"
    QLineEdit* Text2;  // cell height, "5"
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    void cmdOK_Click();
    void cmdCancel_Click() { unload(); }
};

class frmEffectsCirclize : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmEffectsCirclize";
    frmEffectsCirclize();

    // Vertical step first, horizontal second: the reverse of the stained glass dialog, where Text1
    // is the width. Swapping the two would exchange the steps passed to Circlize.
    QLineEdit* Text1;  // Y step, "3.5"
    QLineEdit* Text2;  // X step, "2"
    QLineEdit* Text3;  // radius, "20"
    QPushButton* Command1;
    QPushButton* Command2;
    void Command1_Click();
    void Command2_Click() { unload(); }
};

}  // namespace lumora::effects
