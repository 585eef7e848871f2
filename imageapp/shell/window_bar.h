#pragma once
// The window bar: a strip along the bottom of the main window with a label for every open
// document window.  A click brings the window to the front; a double click hides or shows
// it (the label turns white or yellow).  Labels wrap into rows; a small scroll bar steps
// through them.  Each label is as wide as its caption needs (and as high as the font needs,
// the strip with it), and the rows use the width the strip has beside the panels, so every
// label and the scroll bar stay in sight.  A caption shows as it is, as plain text.
//
// `WindowBarModel` holds the entries and lays them out (in twips); `WindowBar` shows it.

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <functional>
#include <vector>

#include "platform/picturebox/colors.h"

class QLabel;
class QScrollBar;

namespace lumora {

inline constexpr platform::picturebox::Color kBarShown = 0x00FFFF;   // yellow
inline constexpr platform::picturebox::Color kBarHidden = 0xFFFFFF;  // white

struct BarLabel {
    QString Caption = QStringLiteral("Child");
    double Left = 0, Top = 0, Width = 915, Height = 255;
    bool Visible = false;
    platform::picturebox::Color BackColor = kBarHidden;
};

struct WindowBarEntry {
    int Label = 0;           // index of the label with the entry's own index
    QPointer<QWidget> Form;  // the document window
    bool Free = true;
};

class WindowBarModel {
public:
    WindowBarModel();  // entry 0, free, with its hidden label

    std::vector<WindowBarEntry> WindowBarList;
    std::vector<BarLabel> Children;
    double HolderWidth = 0, HolderHeight = 255;
    // The height of the labels in use: the design's, or more where the font needs it.
    double LabelHeight = 255;
    int HolderScrollMax = 0;
    // The width in twips a label needs for a caption; empty: labels keep their width.
    std::function<double(const QString&)> labelWidth;

    // The lowest free entry, or a new one when none is free.
    int freeEntry();
    // Enters `form` with its caption; returns its entry.
    int add(QWidget* form, const QString& caption);
    // Frees the first entry in use for `form`; false when it has none.
    bool remove(const QWidget* form);
    // Lays out the labels of the entries in use, in rows, on a holder `holderWidth` wide;
    // `captionOf` and `shownOf` read each window's caption and visibility.  A row breaks
    // where the next label would pass the holder's width (a label alone wider than the
    // holder keeps a row of its own); after the last label the row breaks when another
    // label of its width would not fit.
    void layout(double holderWidth, const std::function<QString(QWidget*)>& captionOf,
                const std::function<bool(QWidget*)>& shownOf);
    // The entry in use whose label shows `caption` (the lowest), or -1.
    int entryByCaption(const QString& caption) const;
};

class WindowBar : public QWidget {
public:
    explicit WindowBar(QWidget* parent);

    WindowBarModel model;

    void AddFormToBar(QWidget* form);
    void RemoveFormFromBar(QWidget* form);
    void Holder_Resize();
    void Children_Click(int index);
    void Children_DblClick(int index);
    void HolderScroll_Change();
    // Hides the strip, or slides it in; returns whether it is now shown.
    bool toggle();

    QLabel* label(int index) const;
    QScrollBar* HolderScroll;
    QWidget* Holder;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void sync();
    // The labels' height for the font, and the strip's height (pixels) when shown.
    void fitLabelsToFont();
    int shownHeight() const;
    // The holder's width: the strip's, less the holder's place and the scroll bar's room.
    double holderWidth() const;
    std::vector<QLabel*> labels_;
    bool layingOut_ = false;
};

}  // namespace lumora
