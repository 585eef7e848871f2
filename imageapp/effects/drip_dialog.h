#pragma once
// The drip dialog: random blocks moved up or down, previewed at every change of the amount.

#include <optional>

#include "imageapp/effects/drip.h"
#include "imageapp/effects/effect_dialog.h"

class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollBar;

namespace lumora::effects {

class frmEffectsDrip : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmEffectsDrip";
    frmEffectsDrip();
    void Form_Load() override;

    DialogPicture* Picture1;   // the preview
    DialogPicture* Picture2;   // a reduced copy, not shown
    QScrollBar* HScroll1;      // 0 .. 1000: count / 10
    QLabel* Label4;            // "(" value ")"
    QLineEdit* Text1;          // width divisor, "50"
    QLineEdit* Text2;          // height divisor, "10"
    QRadioButton* Option1[4];  // "Up", "Down", "Left", "Right"
    QPushButton* Command1;     // OK
    QPushButton* Command2;     // Cancel

    void HScroll1_Change();
    void HScroll1_Scroll();
    void Command1_Click();
    void Command2_Click() { unload(); }

private:
    // The block size for W x H; nothing when a box holds no number or 0.
    std::optional<DripSize> sizes(int W, int H) const;
    // 0 up, 1 down, -1 neither.
    int direction() const;
};

}  // namespace lumora::effects
