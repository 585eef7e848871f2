/*
 * Holds small windows for call forwarding, callback, choosing a number from 1 to 255 and debug
 * output. The forwarding and callback dialogs pass clicks to the call manager and take what they
 * show from it. The number chooser runs modally and leaves its result in a member that
 * AskCallIdentity returns. The debug window queues incoming lines and moves them into its list
 * model in one step from the event loop; counting, reading and saving treat queued and shown lines
 * as one sequence.
 */
#include "telephony/app/small_forms.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/ini/ini_file.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/glyphs.h"
#include "telephony/app/grid_lines.h"
#include "telephony/app/office_button.h"
#include "telephony/app/window_place.h"

namespace kalvex {

// ---------------------------------------------------------------- forwarding

TfrmForward::TfrmForward(TCallManager& manager, QWidget* parent)
    : QDialog(parent), manager_(manager) {
    setObjectName(QStringLiteral("frmForward"));
    setWindowTitle(QStringLiteral("Rufumleitung"));
    edtSource = new QComboBox;
    edtSource->setEditable(true);
    edtDest = new QLineEdit;
    auto* type = new QGroupBox(QStringLiteral("Umleitungstyp"));
    auto* tl = new QVBoxLayout(type);
    const char* names[3] = {"fest", "bei besetzt", "verzögert"};
    // The index is the type number given to the manager: 0 "fest", 1 "bei besetzt", 2 "verzögert".
    // The order of the names must not change on its own.
    for (int i = 0; i < 3; ++i) {
        rgForwardType[i] = new QRadioButton(QString::fromUtf8(names[i]));
        tl->addWidget(rgForwardType[i]);
    }
    rgForwardType[0]->setChecked(true);
    btForward = new QPushButton(QStringLiteral("Setzen"));
    btForward->setObjectName(QStringLiteral("btForward"));
    btUnforward = new QPushButton(QStringLiteral("Aufheben"));
    btUnforward->setObjectName(QStringLiteral("btUnforward"));
    btOK = new QPushButton(QStringLiteral("OK"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Quelle"), edtSource);
    form->addRow(QStringLiteral("Ziel"), edtDest);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btForward);
    buttons->addWidget(btUnforward);
    buttons->addWidget(btOK);
    auto* main = new QVBoxLayout(this);
    main->addLayout(form);
    main->addWidget(type);
    main->addLayout(buttons);
    connect(edtSource, &QComboBox::editTextChanged, this, [this] { UpdateButtons(); });
    connect(edtDest, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    connect(btForward, &QPushButton::clicked, this, [this] {
        if (edtDest->text().isEmpty()) return;
        manager_.SetForward(edtSource->currentText(), edtDest->text(), ForwardType());
        RefreshSources();
    });
    connect(btUnforward, &QPushButton::clicked, this, [this] {
        manager_.CancelForward(edtSource->currentText(), ForwardType());
        RefreshSources();
    });
    connect(btOK, &QPushButton::clicked, this, &QDialog::hide);
    UpdateButtons();
}

int TfrmForward::ForwardType() const {
    for (int i = 0; i < 3; ++i)
        if (rgForwardType[i]->isChecked()) return i;
    return 0;
}

// clear() empties the edit field as well, so the typed source is saved before and put back after.
// The buttons are set at the end because the text was empty for a moment in between.
void TfrmForward::RefreshSources() {
    const QString typed = edtSource->currentText();
    edtSource->clear();
    edtSource->addItems(manager_.ForwardSources());
    edtSource->setEditText(typed);
    UpdateButtons();
}

// Setting a forward needs a source and a destination; cancelling one needs only the source.
void TfrmForward::UpdateButtons() {
    const bool source = !edtSource->currentText().isEmpty();
    btForward->setEnabled(source && !edtDest->text().isEmpty());
    btUnforward->setEnabled(source);
}

// Refills the sources on showing, as they may have changed while the dialog was hidden.
void TfrmForward::showEvent(QShowEvent* e) {
    RefreshSources();
    QDialog::showEvent(e);
}

// ---------------------------------------------------------------- callback

TfrmComplete::TfrmComplete(TCallManager& manager, QWidget* parent)
    : QDialog(parent), manager_(manager) {
    setObjectName(QStringLiteral("frmComplete"));
    setWindowTitle(QStringLiteral("Rückruf"));
    Label1 = new QLabel;
    Label1->setWordWrap(true);
    Label1->setTextFormat(Qt::PlainText);  // holds the number the network gives
    btActivate = new QPushButton(QStringLiteral("Aktivieren"));
    btCancel = new QPushButton(QStringLiteral("Abbrechen"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btActivate);
    buttons->addWidget(btCancel);
    auto* main = new QVBoxLayout(this);
    main->addWidget(Label1);
    main->addLayout(buttons);
    // Neither button closes the window. Both only tell the manager, and Sync hides the window once
    // Complete.Visible is false.
    connect(btActivate, &QPushButton::clicked, this, [this] { manager_.CompleteActivate(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { manager_.CompleteCancel(); });
}

// Brings the window into line with manager_.Complete and has to be called after that changes.
// Calling it again without a change is harmless: show and hide run only when the visibility
// differs.
void TfrmComplete::Sync() {
    if (!manager_.Complete.Visible) {
        if (isVisible()) hide();
        return;
    }
    Label1->setText(manager_.Complete.Question);
    if (!isVisible()) show();
    raise();
}

// ---------------------------------------------------------------- park identity

TfrmByteStr::TfrmByteStr(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Benutzereingabe"));
    auto* group = new QGroupBox(QStringLiteral("Kennung"));
    List = new QListWidget;
    // Row r holds the number r + 1, from "1" in row 0 to "255" in row 254.
    for (int i = 1; i <= 255; ++i) List->addItem(QString::number(i));
    List->setCurrentRow(0);
    auto* gl = new QVBoxLayout(group);
    gl->addWidget(List);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    auto* cancel = new QPushButton(QStringLiteral("Abbruch"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* main = new QVBoxLayout(this);
    main->addWidget(new QLabel(QStringLiteral("Bitte wählen Sie eine Verbindungskennung aus!")));
    main->addWidget(group);
    main->addLayout(buttons);
    // The first row was selected before the connection below existed, so its text has to be set by
    // hand.
    Selection = QStringLiteral("1");
    connect(List, &QListWidget::currentTextChanged, this,
            [this](const QString& t) { Selection = t; });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Empties the selection first, so AskCallIdentity returns an empty string for this button.
    connect(cancel, &QPushButton::clicked, this, [this] {
        Selection.clear();
        reject();
    });
}

// Takes the selection from the list again, because cancelling emptied it while the list kept its
// row. If 7 was chosen and cancelled, the next call starts with "7", and OK returns it without a
// new click.
QString AskCallIdentity(TfrmByteStr& form) {
    form.Selection = form.List->currentItem() ? form.List->currentItem()->text() : QString();
    form.exec();
    return form.Selection;
}

// ---------------------------------------------------------------- debug

// The lines the debug window shows, the oldest first.
class TDebugLines : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: only the invisible root has rows, a line has no children.
        return parent.isValid() ? 0 : int(lines_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(lines_.size()))
            return {};
        return lines_[size_t(index.row())];
    }
    const std::deque<QString>& Lines() const { return lines_; }
    // The oldest `count` lines go, and `more` come after the others: one change each.
    void Replace(int count, std::deque<QString>& more) {
        if (count > 0) {
            // The last index is inclusive: a count of 3 removes rows 0 to 2. The change itself
            // must lie between the begin and end calls, or the view's rows would no longer match
            // the lines.
            beginRemoveRows({}, 0, count - 1);
            lines_.erase(lines_.begin(), lines_.begin() + count);
            endRemoveRows();
        }
        if (!more.empty()) {
            const int at = int(lines_.size());
            // With 5 lines present and 2 to come, the new rows are 5 to 6.
            beginInsertRows({}, at, at + int(more.size()) - 1);
            std::move(more.begin(), more.end(), std::back_inserter(lines_));
            endInsertRows();
        }
        // Moving leaves emptied strings behind in the caller's queue, so they are removed here.
        more.clear();
    }
    void Clear() {
        beginResetModel();
        lines_.clear();
        endResetModel();
    }

private:
    std::deque<QString> lines_;
};

TfrmDebug::TfrmDebug(QWidget* parent, std::filesystem::path settings)
    : QDialog(parent), settings_(std::move(settings)) {
    setObjectName(QStringLiteral("frmDebug"));
    setWindowTitle(QStringLiteral("Debug-Ausgabe"));
    lines_ = new TDebugLines(this);
    List = new QListView;
    List->setModel(lines_);
    List->setUniformItemSizes(true);  // one line each: no layout pass over all lines per line
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    btClear = NewToolButton("btClear", QStringLiteral("Löschen der bisherigen Ausgaben"),
                            Glyph(QStringLiteral("DELETE"), 24).toImage());
    btSave = NewToolButton("btSave", QStringLiteral("in Datei sichern"));
    btClear->OnClick = [this] { Clear(); };
    btSave->OnClick = [this] {
        const QString file = QFileDialog::getSaveFileName(
            this, QString(), QString(), QStringLiteral("Textdatei (*.TXT) (*.txt)"));
        if (file.isEmpty()) return;
        // "log" becomes "log.txt", while "LOG.TXT" stays as it is.
        const QString name = file.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)
                                 ? file
                                 : file + QStringLiteral(".txt");
        // A full disk or a place that cannot be written: the user learns that nothing was saved.
        if (!SaveToFile(name))
            QMessageBox::warning(this, windowTitle(),
                                 QStringLiteral("Die Datei kann nicht geschrieben werden:\n") + name);
    };
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    buttons->addWidget(btClear);
    buttons->addWidget(btSave);
    buttons->addStretch(1);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(3, 3, 3, 3);
    main->setSpacing(3);
    main->addLayout(buttons);
    main->addWidget(List);
    setMinimumSize(256, 96);
    resize(420, 300);
    // Comes after resize, so a stored place has the last word over the default size. The section
    // name must match the one in SaveSettings.
    ReadWindowPlace(*this, settings_, "DebugWindow");
}

TfrmDebug::~TfrmDebug() { SaveSettings(); }

void TfrmDebug::SaveSettings() const {
    WriteWindowPlace(*this, settings_, "DebugWindow");
}

// The lines marked to go no longer count and the waiting ones already do: 10 shown, 2 going and 3
// waiting make 11.
int TfrmDebug::Count() const {
    return int(lines_->Lines().size()) - going_ + int(waiting_.size());
}

QString TfrmDebug::Line(int Index) const {
    const int shown = int(lines_->Lines().size()) - going_;
    if (Index < 0 || Index >= Count()) return {};
    return Index < shown ? lines_->Lines()[size_t(going_ + Index)]
                         : waiting_[size_t(Index - shown)];
}

// Only queues the line and leaves the model alone, so a burst of output does not update the view
// line by line.
void TfrmDebug::Add(const QString& line) {
    if (line.isEmpty()) return;
    QString text = line.size() <= kMaxLineChars
                       ? line
                       : line.left(kMaxLineChars) +
                             QStringLiteral(" … [gekürzt: %1 Zeichen]").arg(line.size());
    // Counts the text as stored, with the note of a shortened line, since the same size is taken
    // off when the line goes.
    chars_ += text.size();
    waiting_.push_back(std::move(text));
    // A long session keeps the most recent lines: the oldest shown ones go first.
    while (Count() > kMaxLines || (chars_ > kMaxChars && Count() > 1)) {
        // Shown lines are only marked through going_, as the model may change only in Show. Once
        // all of them are marked, waiting lines can be dropped directly, because the view has not
        // seen them. The character limit leaves the last line standing, even if it is too long on
        // its own.
        if (going_ < int(lines_->Lines().size())) {
            chars_ -= lines_->Lines()[size_t(going_++)].size();
        } else {
            chars_ -= waiting_.front().size();
            waiting_.pop_front();
        }
    }
    // One timer serves all lines added before the event loop runs again: 100 calls in a row lead
    // to a single Show.
    if (!showing_) {
        showing_ = true;
        QTimer::singleShot(0, this, [this] { Show(); });
    }
}

void TfrmDebug::Show() {
    showing_ = false;
    // going_ goes back to 0 and the queue is emptied along with the model's change, so Count()
    // gives the same number before and after.
    lines_->Replace(std::exchange(going_, 0), waiting_);
    if (List->isVisible()) List->scrollToBottom();
}

// Resets the queue, the mark, the model and the character count together, as the limits in Add
// rely on them agreeing. A Show still pending finds nothing to do.
void TfrmDebug::Clear() {
    waiting_.clear();
    going_ = 0;
    lines_->Clear();
    chars_ = 0;
}

bool TfrmDebug::SaveToFile(const QString& file) const {
    std::vector<QStringList> lines;
    lines.reserve(size_t(Count()));
    // Goes through Line(), so lines still waiting for the view are saved and those marked to go
    // are not. Each line becomes a row with one column.
    for (int i = 0; i < Count(); ++i) lines.push_back({Line(i)});
    return WriteGridLines(file.toStdString(), lines);
}

}  // namespace kalvex
