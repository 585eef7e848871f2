#pragma once
// The insert image dialog: a picture file laid into the document where it shows the key
// colour (the drawing colour when the dialog opened).

#include "imageapp/effects/effect_dialog.h"

class QLabel;

namespace lumora::effects {

class frmEffectsInsertImage : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmEffectsInsertImage";
    frmEffectsInsertImage();
    void Form_Load() override;

    QLabel* Label1;         // the chosen file
    QPushButton* Command2;  // OK
    QPushButton* Command3;  // Cancel
    ColorBox* Shape1;       // the key colour
    QPushButton* Command1;  // Browse

    void Command1_Click();
    void Command2_Click();
    void Command3_Click() { unload(); }

protected:
    void Form_Unload() override;
};

}  // namespace lumora::effects
