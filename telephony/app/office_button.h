#pragma once
// The flat tool-bar button: a picture and an optional caption, a bevel only while the mouse
// is over it or while it is down, a greyed four-tone picture while the mouse is elsewhere;
// it can work as a radio button of a group and can open a drop-down menu.

#include <QImage>
#include <QWidget>
#include <functional>

class QMenu;

namespace kalvex {

enum TExplorerButtonLayout { blBitmapTop, blBitmapBottom, blBitmapLeft, blBitmapRight };
enum TExplorerButtonOption {
    boMonoDisplay = 1,
    boIconOnly = 2,
    boPopupMark = 4,
    boShowBevel = 8
};
enum TExplorerButtonShadingType { stLight, stMedium, stDark };
enum TBevelStyle { bsLowered, bsRaised };

class TOfficeButton : public QWidget {
public:
    explicit TOfficeButton(QWidget* parent = nullptr);
    ~TOfficeButton() override;

    // Each "&" before another character goes; "&&" becomes one "&".
    static QString StripAccelerators(const QString& Caption);
    // The four-tone picture: pixels of the colour of pixel (0, 0) stay, the others become
    // white, highlight, shadow or black by the sum of their channels.
    static QImage FourTone(const QImage& Bitmap, TExplorerButtonShadingType Shading);
    // Places of picture and caption in a button of W × H.
    struct TPlaces {
        QPoint Picture, Text;
        int TextWidth = 0;
    };
    TPlaces Places(QSize Text) const;
    // How often the shared down pattern was made (it goes with any button's end).
    static int PatternsMade();

    void SetCaption(const QString& Caption);
    QString Caption() const { return caption_; }
    void SetOptions(int Options);
    int Options() const { return options_; }
    void SetDown(bool Down);
    bool Down() const { return down_; }
    void SetGroupIndex(int Index);
    int GroupIndex() const { return groupIndex_; }
    void SetAllowAllUp(bool Allow);
    bool AllowAllUp() const { return allowAllUp_; }
    void SetButtonEnabled(bool On);
    bool ButtonEnabled() const { return enabled_; }
    void SetBitmap(const QImage& Bitmap);
    void SetNoFocusBitmap(const QImage& Bitmap) { noFocus_ = Bitmap; update(); }
    void SetDisabledBitmap(const QImage& Bitmap) { disabled_ = Bitmap; update(); }
    void SetDropDownMenu(QMenu* Menu);
    void SetLayout(TExplorerButtonLayout Layout) { layout_ = Layout; update(); }
    void SetAlignment(Qt::Alignment Alignment) { alignment_ = Alignment; update(); }
    void SetBevelStyle(TBevelStyle Style) { bevelStyle_ = Style; update(); }
    void SetShadingType(TExplorerButtonShadingType Shading);
    void SetShowDownPattern(bool Show) { showDownPattern_ = Show; update(); }
    void SetWordWrap(bool Wrap) { wordWrap_ = Wrap; update(); }
    void SetUnselectedFontColor(QColor c) { unselected_ = c; update(); }
    bool Hot() const { return hot_; }
    bool Pressed() const { return pressed_; }

    std::function<void()> OnClick, OnEnter, OnExit;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool event(QEvent* e) override;

private:
    std::vector<TOfficeButton*> Group() const;
    static const QPixmap& Pattern();
    QString caption_;
    int options_ = boMonoDisplay | boPopupMark | boShowBevel;
    bool down_ = false, allowAllUp_ = false, enabled_ = true, pressed_ = false, hot_ = false;
    int groupIndex_ = 0;
    QImage bitmap_, noFocus_, disabled_, fourTone_;
    QMenu* menu_ = nullptr;
    TExplorerButtonLayout layout_ = blBitmapTop;
    Qt::Alignment alignment_ = Qt::AlignHCenter;
    TBevelStyle bevelStyle_ = bsRaised;
    TExplorerButtonShadingType shading_ = stMedium;
    bool showDownPattern_ = true, wordWrap_ = false;
    QColor unselected_;
    int shortcut_ = 0;
};

// A button of the windows' tool bars, `Height` pixels high: with a picture it shows only the
// picture and `Text` becomes its hint; without one `Text` is its caption and sets its width.
TOfficeButton* NewToolButton(const char* Name, const QString& Text, const QImage& Picture = {},
                             int Height = 30);

}  // namespace kalvex
