#pragma once
// The brightness and contrast dialogs (modeless, acting on whichever document is active at
// OK) and the invert dialog.

#include <QtGui/QImage>

#include "imageapp/effects/effect_dialog.h"
#include "imageapp/effects/effect_support.h"

class QCheckBox;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace lumora::effects {

// A modeless dialog with one scroll bar, whose value its effect takes at OK.
class ScrollEffectDialog : public EffectDialog {
public:
    using Effect = bool (*)(QImage&, int, const UnitDone&);
    struct Design {
        const char* caption;
        int min, max, value, largeChange;
        const char* progressCaption;
        Effect effect;
    };
    ScrollEffectDialog(const char* formName, const Design& design);
    QScrollBar* HScroll1;
    QPushButton* Command1;  // OK
    QPushButton* Command2;  // Cancel
    void Command1_Click();
    void Command2_Click() { unload(); }

private:
    Design design_;
};

// Brightness: -100 to 100 added to every part.
class frmBrithnest : public ScrollEffectDialog {
public:
    static constexpr const char* kFormName = "frmBrithnest";
    frmBrithnest();
};

// Contrast: -200 to 200.
class frmContrast : public ScrollEffectDialog {
public:
    static constexpr const char* kFormName = "frmContrast";
    frmContrast();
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
