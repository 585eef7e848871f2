#pragma once
// The brightness and contrast dialogs (modeless, acting on whichever document is active at
// OK) and the invert dialog.

#include "imageapp/effects/effect_dialog.h"

class QCheckBox;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace lumora::effects {

class frmBrithnest : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmBrithnest";
    frmBrithnest();
    QScrollBar* HScroll1;  // -100 .. 100
    QPushButton* Command1;
    QPushButton* Command2;
    void Command1_Click();
    void Command2_Click() { unload(); }
};

class frmContrast : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmContrast";
    frmContrast();
    QScrollBar* HScroll1;  // -200 .. 200
    QPushButton* Command1;
    QPushButton* Command2;
    void Command1_Click();
    void Command2_Click() { unload(); }
};

class frmEffectsInvert : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmEffectsInvert";
    frmEffectsInvert();
    QRadioButton* Option1;  // "Invert"
    QRadioButton* Option2;  // "Color separation"
    QCheckBox* Check1;      // red
    QCheckBox* Check2;      // green
    QCheckBox* Check3;      // blue
    QPushButton* Command1;
    QPushButton* Command2;
    void Command1_Click();
    void Command2_Click() { unload(); }
};

}  // namespace lumora::effects
