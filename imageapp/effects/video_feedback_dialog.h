#pragma once
// The video feedback dialog: the step of the shrink factor and the vanishing point.

#include <cstdint>

#include "imageapp/effects/effect_dialog.h"

class QLineEdit;
class QRadioButton;

namespace lumora::effects {

class frmEffectsVideoFeedback : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmEffectsVideoFeedback";
    frmEffectsVideoFeedback();
    void Form_Load() override;

    QLineEdit* Text1;          // step, "0.1"
    QRadioButton* Option1[6];  // y anchor: index 5 at the top, 0 at the bottom
    QRadioButton* Option2[6];  // x anchor: index 5 at the left, 0 at the right
    QPushButton* Command1;     // OK
    QPushButton* Command2;     // Cancel
    std::int16_t FeedbackAnchorY = 2;
    std::int16_t FeedbackAnchorX = 2;

    void Option1_Click(int index) { FeedbackAnchorY = static_cast<std::int16_t>(index + 2); }
    void Option2_Click(int index) { FeedbackAnchorX = static_cast<std::int16_t>(index + 2); }
    void Command1_Click();
    void Command2_Click() { unload(); }
};

}  // namespace lumora::effects
