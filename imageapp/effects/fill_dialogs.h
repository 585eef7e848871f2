#pragma once
// The grid and gradient fill dialogs, and the colour dialog the gradient's colour boxes use.

#include <functional>

#include "imageapp/effects/effect_dialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace lumora::CommDlgs {

// The colour dialog, starting from `color`: the chosen colour, or 0 when it was cancelled
// (so black cannot be chosen this way).
platform::picturebox::Color ShowColorDialog(QWidget* owner, platform::picturebox::Color color);

// How the colour dialog is shown: by default the system's; tests put in a script.
std::function<platform::picturebox::Color(platform::picturebox::Color)>& colorDialogRunner();

}  // namespace lumora::CommDlgs

namespace lumora::effects {

class frmEditGrid : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmEditGrid";
    frmEditGrid();

    QLineEdit* Text1;   // "Rows:", divides the width
    QLineEdit* Text2;   // "Clomns:", divides the height
    QCheckBox* Check1;  // "3D"
    QLineEdit* Text3;   // the line width
    QPushButton* Command1;
    QPushButton* Command2;

    void Check1_Click();
    void Command1_Click();
    void Command2_Click();
};

class frmGradient : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmGradient";
    frmGradient();
    void Form_Load() override;

    DialogPicture* Picture1;  // the preview
    ColorBox* Picture2;       // "From:"
    ColorBox* Picture3;       // "To:"
    QComboBox* Combo1;        // "Horizontal", "Vertical", "Special"
    QPushButton* Command2;    // OK
    QPushButton* Command3;    // Cancel
    QPushButton* Command1;    // Preview

    void Command1_Click();
    void Command2_Click();
    void Command3_Click() { unload(); }
    void Picture2_Click();
    void Picture3_Click();

protected:
    void Form_Unload() override;
};

}  // namespace lumora::effects
