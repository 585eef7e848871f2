#include "imageapp/shell/window_bar.h"

#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <cmath>

#include "imageapp/document/document_window.h"
#include "platform/picturebox/picture_box.h"

namespace lumora {

using platform::picturebox::kTwipsPerPixel;

namespace {

constexpr double kGap = 30;
// The strip and its labels as designed; the strip keeps its room around taller labels.
constexpr double kStripHeight = 375;
constexpr double kLabelDesignHeight = 255;
constexpr double kHolderLeft = 120;
constexpr double kScrollWidth = 195;
// Labels are at least as wide as the design's and at most this wide (a longer caption is
// shortened in its middle; the label's tip shows it whole).
constexpr double kLabelDesignWidth = 915;
constexpr double kLabelMostWidth = 4500;
// Room beside the caption: the label's frame and a margin on each side.
constexpr int kLabelPadding = 10;

int px(double twips) {
    return static_cast<int>(std::lround(twips / kTwipsPerPixel));
}

QColor qtColor(platform::picturebox::Color c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

// The window a bar entry stands for: the document's sub-window when it has one.
QWidget* frameOf(QWidget* form) {
    if (!form) return nullptr;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(form->parentWidget())) return sub;
    return form;
}

class ClickLabel : public QLabel {
public:
    ClickLabel(QWidget* parent, std::function<void()> click, std::function<void()> dblClick)
        : QLabel(parent), click_(std::move(click)), dblClick_(std::move(dblClick)) {
        setAutoFillBackground(true);
        setAlignment(Qt::AlignCenter);
        setFrameShape(QFrame::Box);
        // A caption is a file's name, shown as it is, never read as rich text.
        setTextFormat(Qt::PlainText);
    }

protected:
    void mousePressEvent(QMouseEvent*) override { click_(); }
    void mouseDoubleClickEvent(QMouseEvent*) override { dblClick_(); }

private:
    std::function<void()> click_, dblClick_;
};

}  // namespace

// --- The model

WindowBarModel::WindowBarModel() : WindowBarList(1), Children(1) {}

int WindowBarModel::freeEntry() {
    for (std::size_t i = 0; i < WindowBarList.size(); ++i) {
        if (WindowBarList[i].Free) return static_cast<int>(i);
    }
    WindowBarList.push_back(WindowBarEntry{});
    Children.push_back(BarLabel{});
    const int n = static_cast<int>(WindowBarList.size()) - 1;
    WindowBarList[static_cast<std::size_t>(n)].Label = n;
    return n;
}

int WindowBarModel::add(QWidget* form, const QString& caption) {
    const int i = freeEntry();
    WindowBarEntry& e = WindowBarList[static_cast<std::size_t>(i)];
    e.Label = i;
    e.Form = form;
    Children[static_cast<std::size_t>(i)].Caption = caption;
    e.Free = false;
    Children[static_cast<std::size_t>(i)].Visible = true;
    return i;
}

bool WindowBarModel::remove(const QWidget* form) {
    for (WindowBarEntry& e : WindowBarList) {
        if (!e.Free && e.Form == form) {
            e.Free = true;
            Children[static_cast<std::size_t>(e.Label)].Visible = false;
            return true;
        }
    }
    return false;
}

void WindowBarModel::layout(double holderWidth, const std::function<QString(QWidget*)>& captionOf,
                            const std::function<bool(QWidget*)>& shownOf) {
    HolderWidth = holderWidth;
    // Each label shows its window's current caption, at the width that caption needs.
    std::vector<BarLabel*> used;
    for (WindowBarEntry& e : WindowBarList) {
        if (e.Free) continue;
        BarLabel& l = Children[static_cast<std::size_t>(e.Label)];
        if (e.Form) l.Caption = captionOf(e.Form);
        if (labelWidth) l.Width = labelWidth(l.Caption);
        l.Height = LabelHeight;
        l.BackColor = e.Form && shownOf(e.Form) ? kBarShown : kBarHidden;
        used.push_back(&l);
    }
    HolderScrollMax = 0;
    double x = kGap, y = kGap;
    for (std::size_t k = 0; k < used.size(); ++k) {
        BarLabel& l = *used[k];
        l.Left = x;
        l.Top = y;
        x = x + l.Width + kGap;
        const double next = k + 1 < used.size() ? used[k + 1]->Width : l.Width;
        if (x + next > HolderWidth) {
            // The holder only grows.
            HolderHeight = std::max(HolderHeight, y + (l.Height + kGap) * 2);
            y = y + l.Height + kGap;
            x = kGap;
            HolderScrollMax += 1;
        }
    }
}

int WindowBarModel::entryByCaption(const QString& caption) const {
    for (std::size_t i = 0; i < WindowBarList.size(); ++i) {
        const WindowBarEntry& e = WindowBarList[i];
        if (!e.Free && Children[static_cast<std::size_t>(e.Label)].Caption == caption)
            return static_cast<int>(i);
    }
    return -1;
}

// --- The strip

WindowBar::WindowBar(QWidget* parent) : QWidget(parent) {
    Holder = new QWidget(this);
    Holder->move(px(kHolderLeft), 0);
    HolderScroll = new QScrollBar(Qt::Vertical, this);
    fitLabelsToFont();
    setFixedHeight(shownHeight());
    HolderScroll->setRange(0, 0);
    connect(HolderScroll, &QScrollBar::valueChanged, this, [this] { HolderScroll_Change(); });
    model.labelWidth = [this](const QString& caption) {
        // A few pixels more than the advance, which is rounded down.
        const int text = fontMetrics().horizontalAdvance(caption) + 2 * kLabelPadding + 4;
        return std::clamp(double(text) * kTwipsPerPixel, kLabelDesignWidth, kLabelMostWidth);
    };
    model.HolderWidth = holderWidth();
    sync();
}

void WindowBar::fitLabelsToFont() {
    // The caption's line within the label's frame.
    const double needed = double(fontMetrics().height() + 2) * kTwipsPerPixel;
    model.LabelHeight = std::max(kLabelDesignHeight, needed);
    HolderScroll->setGeometry(0, 0, px(kScrollWidth), px(model.LabelHeight + 15));
}

int WindowBar::shownHeight() const {
    return px(kStripHeight - kLabelDesignHeight + model.LabelHeight);
}

void WindowBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    const bool shown = !isHidden() && height() == shownHeight();
    fitLabelsToFont();
    if (shown) setFixedHeight(shownHeight());
    Holder_Resize();
}

double WindowBar::holderWidth() const {
    return std::max(0.0, double(width()) * kTwipsPerPixel - 2 * kScrollWidth - kHolderLeft - kGap);
}

void WindowBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The strip narrows and widens with the window and with the panels beside it.
    if (event->size().width() != event->oldSize().width()) Holder_Resize();
}

QLabel* WindowBar::label(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < labels_.size()
               ? labels_[static_cast<std::size_t>(index)]
               : nullptr;
}

void WindowBar::AddFormToBar(QWidget* form) {
    model.add(form, form ? shownTitle(form->windowTitle()) : QString());
    // A window's label follows its caption at once (a picture opened into a new window, a
    // document saved under a new name).
    if (form) connect(form, &QWidget::windowTitleChanged, this, [this] { Holder_Resize(); });
    Holder_Resize();
}

void WindowBar::RemoveFormFromBar(QWidget* form) {
    model.remove(form);
    Holder_Resize();
}

void WindowBar::Holder_Resize() {
    if (layingOut_) return;
    layingOut_ = true;
    model.layout(
        holderWidth(), [](QWidget* f) { return shownTitle(f->windowTitle()); },
        [](QWidget* f) {
            QWidget* frame = frameOf(f);
            return frame && !frame->isHidden();
        });
    sync();
    layingOut_ = false;
}

void WindowBar::sync() {
    while (labels_.size() < model.Children.size()) {
        const int i = static_cast<int>(labels_.size());
        labels_.push_back(new ClickLabel(
            Holder, [this, i] { Children_Click(i); }, [this, i] { Children_DblClick(i); }));
    }
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const BarLabel& l = model.Children[i];
        QLabel* w = labels_[i];
        w->setGeometry(px(l.Left), px(l.Top), px(l.Width), px(l.Height));
        w->setText(w->fontMetrics().elidedText(l.Caption, Qt::ElideMiddle,
                                               w->width() - 2 * kLabelPadding));
        // A tip that looks like rich text would be read as such: it gets the name as text.
        w->setToolTip(Qt::mightBeRichText(l.Caption)
                          ? Qt::convertFromPlainText(l.Caption, Qt::WhiteSpacePre)
                          : l.Caption);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, qtColor(l.BackColor));
        pal.setColor(QPalette::WindowText, Qt::black);
        w->setPalette(pal);
        w->setVisible(l.Visible);
    }
    // At least one row high, the labels' room above and below them included.
    Holder->resize(px(model.HolderWidth),
                   px(std::max(model.HolderHeight, kGap + model.LabelHeight + kGap)));
    HolderScroll->setMaximum(model.HolderScrollMax);
    // At the strip's right end, beside the holder.
    HolderScroll->move(width() - px(2 * kScrollWidth), HolderScroll->y());
}

void WindowBar::Children_Click(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= model.Children.size()) return;
    const int e = model.entryByCaption(model.Children[static_cast<std::size_t>(index)].Caption);
    if (e < 0) return;
    QWidget* form = model.WindowBarList[static_cast<std::size_t>(e)].Form;
    if (QWidget* frame = frameOf(form)) {
        frame->raise();
        if (auto* sub = qobject_cast<QMdiSubWindow*>(frame); sub && sub->mdiArea())
            sub->mdiArea()->setActiveSubWindow(sub);
    }
}

void WindowBar::Children_DblClick(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= model.Children.size()) return;
    const int e = model.entryByCaption(model.Children[static_cast<std::size_t>(index)].Caption);
    if (e < 0) return;
    const WindowBarEntry& entry = model.WindowBarList[static_cast<std::size_t>(e)];
    BarLabel& l = model.Children[static_cast<std::size_t>(entry.Label)];
    const auto clicked = model.Children[static_cast<std::size_t>(index)].BackColor;
    QWidget* frame = frameOf(entry.Form);
    if (clicked == kBarShown) {
        l.BackColor = kBarHidden;
        if (frame) frame->hide();
    } else if (clicked == kBarHidden) {
        l.BackColor = kBarShown;
        if (frame) frame->show();
    }
    sync();
}

void WindowBar::HolderScroll_Change() {
    const double rowHeight = model.LabelHeight + kGap;
    Holder->move(Holder->x(), -px(rowHeight * HolderScroll->value()));
}

bool WindowBar::toggle() {
    if (!isHidden() && height() == shownHeight()) {
        setFixedHeight(0);
        hide();
        return false;
    }
    show();
    // The strip slides up, repainted at each step.
    for (int h = 0; h <= shownHeight(); ++h) {
        setFixedHeight(h);
        repaint();
    }
    return true;
}

}  // namespace lumora
