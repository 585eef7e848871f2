#pragma once
// The waving and round wobbly dialogs, which share a reduced preview of the picture.

#include <QtGui/QImage>

#include "imageapp/effects/effect_dialog.h"
#include "imageapp/effects/wobbly.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollBar;

namespace lumora::effects {

// The reduced picture in a preview box: as high as the box, in the picture's proportions,
// centred (a picture too wide for the box starts at its left edge and is cut).
struct PreviewPlace {
    int PreviewWidth = 0, PreviewHeight = 0;
    int PreviewLeft = 0, PreviewTop = 0;
};
PreviewPlace PlacePreview(int boxWidth, int boxHeight, int pictureWidth, int pictureHeight);

// The preview of both dialogs: the reduced picture drawn into picPreview and kept
// unaltered in picPreviewBak.
class ReducedPreviewDialog : public EffectDialog {
public:
    ReducedPreviewDialog(const char* formName);
    DialogPicture* picPreview;
    platform::picturebox::PictureBox picPreviewBak;
    QImage WaveSource;
    PreviewPlace place;
    QPushButton* cmdOK;
    QPushButton* cmdPreview;
    QPushButton* cmdCancel;

    virtual void cmdPreview_Click() = 0;
    virtual void cmdOK_Click() = 0;
    void cmdCancel_Click() { unload(); }

protected:
    // Opening steps shared by both: the document's scale to pixels, the source kept, the
    // reduced picture drawn and backed up.
    void loadPreview();
    // The preview at the top left, the settings to its right, the buttons below.
    void layOut(QWidget* settings);
};

class frmEffectsWaveing : public ReducedPreviewDialog {
public:
    static constexpr const char* kFormName = "frmEffectsWaveing";
    frmEffectsWaveing();
    void Form_Load() override;

    QGroupBox* frmSetting;
    QScrollBar* HScroll1;  // phase ("Angle:")
    QLabel* Label2;        // HScroll1 / 100
    QScrollBar* HScroll2;  // frequency in tenths ("Freq:")
    QLabel* Label3;        // HScroll2 / 10

    void HScroll1_Change();
    void HScroll2_Change();
    void cmdPreview_Click() override;
    void cmdOK_Click() override;
};

class frmEffectsWobbly2 : public ReducedPreviewDialog {
public:
    static constexpr const char* kFormName = "frmEffectsWobbly2";
    frmEffectsWobbly2();
    void Form_Load() override;

    QRadioButton* Option1[3];  // "Top", "Left", "Both"
    QLineEdit* Text1;          // angle, "180"
    QScrollBar* VScroll1;
    QLineEdit* Text2;  // strip width, "10"
    QLineEdit* Text3;  // strip height, "10"

    // The angle box's key filter: backspace always passes; any other key only when it is a
    // digit and neither the text nor the text with the key added is above 360.
    static bool Text1_KeyPress(const QString& text, QChar key);
    // The settings in the boxes; nothing (after a message) when a box holds no number or
    // 0.
    std::optional<RoundWobblySettings> settings();
    void cmdPreview_Click() override;
    void cmdOK_Click() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// A number as the general format writes it: no trailing zeros ("0.4", "1", "0.07").
QString GeneralNumber(double value);

}  // namespace lumora::effects
