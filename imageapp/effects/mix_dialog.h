#pragma once
// The mix dialog: an overlay picture laid over the document through the ordered pattern.

#include <QtGui/QImage>
#include <array>
#include <cstdint>

#include "imageapp/effects/effect_dialog.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QScrollBar;
class QSlider;

namespace lumora::effects {

class frmEffectsMix : public EffectDialog {
public:
    static constexpr const char* kFormName = "frmEffectsMix";
    frmEffectsMix();
    void Form_Load() override;

    std::array<std::int16_t, 64> MixOrder{};
    std::int16_t MixLevel = 0;
    double MixMaximum = 100;
    QString MixFile;

    DialogPicture* Picture3;  // preview
    QSlider* Slider1;         // the level
    QLineEdit* Text1;         // the maximum, "100"
    DialogPicture* Picture2;  // base picture (preview only)
    QScrollBar* HScroll1;     // direction switch, 0 or 1
    DialogPicture* Picture1;  // overlay
    QRadioButton* Option1;    // "File"
    QRadioButton* Option2;    // "Window"
    QCheckBox* Check1;        // "Resize"
    QPushButton* Command1;    // Browse, base
    QPushButton* Command2;    // Browse, overlay
    QPushButton* Command4;    // OK
    QPushButton* Command3;    // Preview
    QPushButton* Command5;    // Cancel
    QString Command1Tag, Command2Tag;

    void Picture3_Paint();
    void Slider1_Scroll();
    void Text1_Change();
    void Option1_Click();
    void Option2_Click();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click() { unload(); }

private:
    void paintDocumentInto(DialogPicture* box);
    void paintFileInto(DialogPicture* box, const QImage& picture);
    // Asks for a picture file and paints it into a box: its path, or "" when none was
    // chosen or it could not be loaded.
    QString browseInto(DialogPicture* target);
};

}  // namespace lumora::effects
