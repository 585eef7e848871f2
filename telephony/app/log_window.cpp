/*
 * Shows the call log as a sortable table, plays the recordings in it, and lets the user call back,
 * save a number to the phone book or delete rows. The table model reads the log's rows directly
 * and a sort proxy lies between it and the grid, so log rows and grid rows are different numbers
 * and are mapped at each crossing. Changes of the log come in through Fill, RowInserted and
 * RowChanged, which notify the model, measure and fit the columns and renew the totals. A change
 * of selection runs LogGridChange, which decides what can be played. The flags filling_, busy_ and
 * fitting_ keep the window's own changes from being taken for the user's.
 */
#include "telephony/app/log_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "platform/audio/sound_player.h"
#include "platform/ini/ini_file.h"
#include "telephony/app/book_store.h"
#include "telephony/app/book_window.h"
#include "telephony/app/call_log.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/glyphs.h"
#include "telephony/app/grid_lines.h"
#include "telephony/app/kalvex_settings.h"
#include "telephony/app/main_window.h"
#include "telephony/app/picture_store.h"
#include "telephony/app/window_place.h"

namespace kalvex {
namespace {

QToolButton* Button(const char* name, const QString& hint, const QIcon& icon) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(hint);
    b->setIcon(icon);
    b->setIconSize(QSize(24, 24));
    return b;
}

// The order here is the column order for the whole window: data, the width steps and the "Spalte"
// keys of the settings go by the same indexes.
const char* const kCaptions[TLogModel::kColumns] = {"Name",   "Nummer", "Anruf",     "verbunden",
                                                    "Anfang", "Ende",   "Einheiten", "Aufnahme"};

// A panel of the status bar: as wide as its own width or its text needs.  When the bar has
// not that room a caption gives way, cut with "…" (its hint then shows it whole); a value
// always shows whole.
class TStatusPanel : public QLabel {
public:
    TStatusPanel(const QString& text, int width, bool caption)
        : QLabel(text), width_(width), caption_(caption) {}
    QSize sizeHint() const override {
        // The 8 pixels cover the 2 that paintEvent takes off each side and leave some slack, so a
        // value at its least width is not cut.
        return {std::max(width_, TextWidth() + 8), QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override {
        // A caption can shrink to the width of the "…" alone, while a value's least width is its
        // whole text. This is what makes the captions give way first.
        const int least = caption_ ? fontMetrics().horizontalAdvance(QChar(0x2026)) : TextWidth();
        return {least + 8, QLabel::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect room = contentsRect().adjusted(2, 0, -2, 0);
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        // The hint is set while painting because only here is it known whether the text was cut.
        // It is cleared again once the panel has room.
        setToolTip(shown == text() ? QString() : text());
        style()->drawItemText(&painter, room, (alignment() | Qt::AlignVCenter).toInt(), palette(),
                              isEnabled(), shown, foregroundRole());
    }

private:
    int TextWidth() const { return fontMetrics().horizontalAdvance(text()); }
    int width_;
    bool caption_;
};

// The sort value of a date or units column: what is no date or number comes first.
QVariant SortNumber(qint64 v, bool valid) {
    return valid ? v : std::numeric_limits<qint64>::min();
}

}  // namespace

// ---- the rows as a table

TLogModel::TLogModel(const TCallLog& log, const TPictureStore& pictures, QObject* parent)
    : QAbstractTableModel(parent), log_(log), pictures_(pictures) {}

// A new row with a recording shows picture 2 in place of its own, and the drag carries the same
// picture.
int TLogModel::Picture(const TLogRow& Row) {
    return Row.IsNew() && Row.HasRecording() ? 2 : Row.ImageIndex;
}

int TLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(log_.Rows().size());
}

int TLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant TLogModel::data(const QModelIndex& index, int role) const {
    // The rows are not copied into the model, so an index made before the log shrank can point
    // past its end. Such an index yields an empty value.
    if (!index.isValid() || index.row() >= int(log_.Rows().size())) return {};
    const TLogRow& r = log_.Rows()[size_t(index.row())];
    const int c = index.column();
    // These pointers follow the order of kCaptions, and the sort cases 4, 5 and 6 below rely on it
    // for start, end and units.
    const QString* texts[kColumns] = {&r.Name, &r.Number, &r.Call,  &r.Connected,
                                      &r.Start, &r.End,   &r.Units, &r.Recording};
    switch (role) {
        case Qt::DisplayRole:
            return *texts[c];
        case Qt::DecorationRole:
            return c == 0 ? QVariant(pictures_.Icon(Picture(r))) : QVariant();
        case Qt::ToolTipRole:
            return NumberHint(r.Number);
        case NumberRole:
            return r.Number;
        case PictureRole:
            return Picture(r);
        case SortRole:
            // A key of 0 stands for a row without a date.
            if (c == 4) return SortNumber(r.StartKey, r.StartKey != 0);
            if (c == 5) return SortNumber(r.EndKey, r.EndKey != 0);
            if (c == 6) {
                bool ok = false;
                // Units sort as numbers: as text "10" would come before "9". An empty or
                // unreadable field fails the conversion and gets the smallest value.
                const qint64 units = r.Units.trimmed().toLongLong(&ok);
                return SortNumber(units, ok);
            }
            return *texts[c];
    }
    return {};
}

QVariant TLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumns)
        return {};
    return QString::fromLatin1(kCaptions[section]);
}

Qt::ItemFlags TLogModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TLogModel::mimeTypes() const {
    return {QString::fromLatin1(kEntryMimeType)};
}

// The same layout as TListGrid::mimeData: number, name, picture, each followed by a tab. Only the
// first index counts, as the grid's CanDrag refuses a drag of several rows. Without data Qt starts
// no drag.
QMimeData* TLogModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty() || indexes.first().row() >= int(log_.Rows().size())) return nullptr;
    const TLogRow& r = log_.Rows()[size_t(indexes.first().row())];
    auto* m = new QMimeData;
    m->setData(QString::fromLatin1(kEntryMimeType),
               (r.Number + u'\t' + r.Name + u'\t' + QString::number(Picture(r)) + u'\t').toUtf8());
    return m;
}

// Drops what the views remember about the rows, including their selection, so Fill notes the
// selected row before it calls this.
void TLogModel::Reset() {
    beginResetModel();
    endResetModel();
}

// The row itself lives in the log. This only tells the proxy and the grid of it, and Row is its
// place in the log, not in the sorted grid.
void TLogModel::RowInserted(int Row) {
    beginInsertRows({}, Row, Row);
    endInsertRows();
}

void TLogModel::RowChanged(int Row) {
    emit dataChanged(index(Row, 0), index(Row, kColumns - 1));
}

// Without a CanDrag function every drag may start.
void TLogGrid::startDrag(Qt::DropActions actions) {
    if (CanDrag && !CanDrag()) return;
    QTreeView::startDrag(actions);
}

// ---- the window

TfrmLog::TfrmLog(TCallLog& log, TBookStore& book, TPictureStore& pictures, TCallManager& manager,
                 const TKalvexSettings& settings, std::filesystem::path settingsFile,
                 QWidget* parent)
    : QDialog(parent), log_(log), book_(book), pictures_(pictures), manager_(manager),
      settings_(settings), settingsFile_(std::move(settingsFile)) {
    setObjectName(QStringLiteral("frmLog"));
    setWindowTitle(QStringLiteral("Logbuch"));
    btCall = Button("btCall", QStringLiteral("Zurückrufen"), QIcon(Glyph(QStringLiteral("OFFHOOK"), 24)));
    btSave = Button("btSave", QStringLiteral("ins Telefonbuch aufnehmen"),
                    QIcon(Glyph(QStringLiteral("BOOK"), 24)));
    btClear = Button("btClear", QStringLiteral("aus dem Logbuch entfernen"),
                     QIcon(Glyph(QStringLiteral("DELETE"), 24)));
    btPlay = Button("btPlay", QStringLiteral("Play"), QIcon(Glyph(QStringLiteral("UNHOLD"), 24)));
    btPause = Button("btPause", QStringLiteral("Pause"), QIcon(Glyph(QStringLiteral("HOLD"), 24)));
    btStop = Button("btStop", QStringLiteral("Stop"), QIcon(Glyph(QStringLiteral("STOP"), 24)));
    btPause->setCheckable(true);
    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(4, 0, 4, 0);
    tools->setSpacing(4);
    for (QToolButton* b : {btCall, btSave, btClear}) tools->addWidget(b);
    tools->addSpacing(8);
    for (QToolButton* b : {btPlay, btPause, btStop}) tools->addWidget(b);
    tools->addStretch(1);

    // The model keeps references to the log and the pictures, so both must outlive this window.
    Model = new TLogModel(log_, pictures_, this);
    View = new QSortFilterProxyModel(this);
    View->setSourceModel(Model);
    View->setSortRole(TLogModel::SortRole);
    // The proxy sorts only when asked. A changed row therefore keeps its place until the next
    // click on a header, instead of jumping away under the user.
    View->setDynamicSortFilter(false);
    LogGrid = new TLogGrid;
    LogGrid->setObjectName(QStringLiteral("LogGrid"));
    LogGrid->setModel(View);
    LogGrid->setRootIsDecorated(false);
    LogGrid->setUniformRowHeights(true);
    LogGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LogGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    LogGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LogGrid->setDragEnabled(true);
    LogGrid->setDragDropMode(QAbstractItemView::DragOnly);
    LogGrid->setIconSize(QSize(TPictureStore::kSmallSize, TPictureStore::kSmallSize));
    LogGrid->header()->setSectionsClickable(true);
    LogGrid->header()->setStretchLastSection(true);
    // Counts whole rows, not cells. Only one entry fits into the dragged data, so a larger
    // selection is refused with a message.
    LogGrid->CanDrag = [this] {
        if (LogGrid->selectionModel()->selectedRows().size() < 2) return true;
        Message(QStringLiteral("Nur ein Element kann kopiert werden"));
        return false;
    };

    auto* status = new QStatusBar;
    status->setSizeGripEnabled(false);
    const int widths[6] = {85, 50, 110, 64, 100, 50};
    const QString captions[6] = {QStringLiteral("Anzahl Einträge:"), QString(),
                                 QStringLiteral("Summe d. Gebühren:"), QString(),
                                 QStringLiteral("Sprachnachrichten:"), QString()};
    for (int i = 0; i < 6; ++i) {
        // Panels with even numbers are captions and those with odd numbers hold the values that
        // Statistics fills in.
        Panels[i] = new TStatusPanel(captions[i], widths[i], i % 2 == 0);
        Panels[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
        status->addWidget(Panels[i]);
    }
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 4, 0, 0);
    main->setSpacing(4);
    main->addLayout(tools);
    main->addWidget(LogGrid, 1);
    main->addWidget(status);
    setMinimumSize(350, 200);
    resize(600, 270);

    // The questions, messages and sound calls go through replaceable functions. They are called
    // without a test for being set, so none of them may be emptied. They must also be in place
    // before the first Fill, which can reach StopSound through ClosePlayer.
    Ask = [this](const QString& q) {
        return QMessageBox::question(this, windowTitle(), q, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    Message = [this](const QString& m) { QMessageBox::information(this, windowTitle(), m); };
    PlayFile = [](const QString& f) { return platform::audio::playSoundAsync(f.toStdString()); };
    PauseSound = [](bool p) { platform::audio::pauseSound(p); };
    StopSound = [] { platform::audio::stopSound(); };

    connect(btCall, &QToolButton::clicked, this, [this] { btCallClick(); });
    connect(btSave, &QToolButton::clicked, this, [this] { btSaveClick(); });
    connect(btClear, &QToolButton::clicked, this, [this] { btClearClick(); });
    connect(btPlay, &QToolButton::clicked, this, [this] { Play(); });
    connect(btPause, &QToolButton::clicked, this, [this] { Pause(); });
    connect(btStop, &QToolButton::clicked, this, [this] { Stop(); });
    // This needs the selection model that setModel(View) created, so it comes after that call.
    // Setting another model on the grid would leave this connection behind.
    connect(LogGrid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!filling_) LogGridChange();
    });
    connect(LogGrid->header(), &QHeaderView::sectionClicked, this,
            [this](int c) { ColumnClick(c); });

    // Both lists get their size before the resize signal and the event filter are connected, since
    // those index them.
    need_.assign(TLogModel::kColumns, 0);
    kept_.assign(TLogModel::kColumns, 0);
    SetGridFont();
    connect(LogGrid->header(), &QHeaderView::sectionResized, this, [this](int c, int, int width) {
        if (!fitting_) kept_[size_t(c)] = width;  // the user's width, or the settings'
    });
    // The viewport is watched, not the window, because its width is the room the columns share. It
    // also changes when a scroll bar comes or goes.
    LogGrid->viewport()->installEventFilter(this);

    log_.FollowBook(book_);
    Fill();
    SelectRow(0);
    if (!settingsFile_.empty()) {
        // Widths set here run through sectionResized while fitting_ is false, so they enter kept_
        // as if the user had dragged them. A missing key leaves the column as it is.
        ReadWindowPlace(*this, settingsFile_, "LogWindow");
        platform::ini::IniFile ini(settingsFile_);
        for (int c = 0; c < TLogModel::kColumns; ++c)
            LogGrid->setColumnWidth(c, ini.readInteger("LogWindow", "Spalte" + std::to_string(c),
                                                       LogGrid->columnWidth(c)));
    }
    // A number column this narrow is taken as unusable widths, and the columns share the window
    // evenly instead: at a width of 600 each gets 600 / 8 - 1 = 74.
    if (LogGrid->columnWidth(1) < 11)
        for (int c = 0; c < TLogModel::kColumns; ++c)
            LogGrid->setColumnWidth(c, width() / TLogModel::kColumns - 1);
    // Runs once more because the widths just read are wishes that may not fit into the viewport
    // together.
    FitColumns();
}

TfrmLog::~TfrmLog() {
    // StopSound names no file, so it is called only while this window holds a recording.
    if (!playerFile_.isEmpty()) StopSound();
    SaveSettings();
}

void TfrmLog::SaveSettings() const {
    if (settingsFile_.empty()) return;
    platform::ini::IniFile ini(settingsFile_);
    const platform::ini::IniFile::Update update(ini);
    WriteWindowPlace(*this, ini, "LogWindow");
    // The widths stored are those on the screen after fitting, not the user's wishes in kept_.
    for (int c = 0; c < TLogModel::kColumns; ++c)
        WriteChanged(ini, "LogWindow", "Spalte" + std::to_string(c), LogGrid->columnWidth(c));
}

// Each column starts at its least width, then the steps are served in order until the room is used
// up, so an early step wins over a later one. With least widths 32, 16, 16, a room of 200 and
// steps to 100 for column 0 and 120 for column 1, the first takes 68 of the free 136 and the
// second gets the other 68 of its 104. The result is 100, 84, 16. If the least widths alone exceed
// the room, they are returned unchanged.
std::vector<int> ShareColumnWidths(std::vector<int> Least, const std::vector<TColumnStep>& Steps,
                                   int Room) {
    std::vector<int> width = std::move(Least);
    if (width.empty()) return width;
    int left = Room;
    for (int w : width) left -= w;
    for (const TColumnStep& s : Steps) {
        if (left <= 0) break;
        int& w = width[size_t(s.Column)];
        // A step never narrows a column, so several steps may name the same one with growing
        // widths. The check above keeps left positive, as clamp needs its upper bound not below
        // the lower.
        const int grow = std::clamp(s.Width - w, 0, left);
        w += grow;
        left -= grow;
    }
    // What no step asked for goes to the last column, so the widths fill the room exactly.
    width.back() += std::max(left, 0);
    return width;
}

void TfrmLog::SetGridFont() {
    // The grid's text is a point smaller than the window's, as in dense lists.
    QFont small = LogGrid->font();
    // A font of 7 points or less stays as it is. So does one set in pixels, whose point size reads
    // as -1.
    if (small.pointSizeF() > 7) small.setPointSizeF(small.pointSizeF() - 1);
    LogGrid->setFont(small);
    LogGrid->header()->setFont(small);
    // A sliver of a column: enough to show that it is there.
    LogGrid->header()->setMinimumSectionSize(16);
}

namespace {

// How many of a column's longest texts are measured for its width.
constexpr int kMeasured = 3;
// The most a column's texts claim: a name of a hundred characters is cut rather than
// pushing the others out.
constexpr int kMostNeeded = 320;

// Compares the eight texts shown, so two calls with the same texts count as the same row.
bool SameRow(const TLogRow& a, const TLogRow& b) {
    return a.Name == b.Name && a.Number == b.Number && a.Call == b.Call &&
           a.Connected == b.Connected && a.Start == b.Start && a.End == b.End &&
           a.Units == b.Units && a.Recording == b.Recording;
}

// Where the rows chosen stand now in the log (a row that came meanwhile moves those after
// it); a chosen row that is no longer there is left out.
std::vector<int> RowsNow(const std::deque<TLogRow>& rows, const std::vector<int>& chosen,
                         const std::vector<TLogRow>& was) {
    // The old place is tried first, then the whole log from its start. If rows 2 and 3 were chosen
    // and a call was added at the top, they are found at 3 and 4.
    std::vector<int> now;
    // A row already matched is not matched again, so two chosen rows with equal texts lead to two
    // different places.
    std::vector<bool> taken(rows.size(), false);
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        int found = -1;
        const int at = chosen[k];
        if (at >= 0 && at < int(rows.size()) && !taken[size_t(at)] && SameRow(rows[size_t(at)], was[k]))
            found = at;
        for (int i = 0; found < 0 && i < int(rows.size()); ++i)
            if (!taken[size_t(i)] && SameRow(rows[size_t(i)], was[k])) found = i;
        if (found < 0) continue;
        taken[size_t(found)] = true;
        now.push_back(found);
    }
    return now;
}

}  // namespace

void TfrmLog::MeasureColumns() {
    // Starting from zero lets the widths needed shrink after rows were removed. MeasureRow can
    // only raise them.
    std::fill(need_.begin(), need_.end(), 0);
    const auto& rows = log_.Rows();
    // The last column is left out, as it takes whatever room remains.
    for (int c = 0; c < TLogModel::kColumns - 1; ++c) {
        // The widest text is one of the longest: those few are measured.
        std::vector<std::pair<qsizetype, int>> longest;  // length, row
        for (int r = 0; r < int(rows.size()); ++r) {
            const TLogRow& row = rows[size_t(r)];
            const QString* texts[] = {&row.Name, &row.Number, &row.Call,  &row.Connected,
                                      &row.Start, &row.End,   &row.Units};
            const qsizetype length = texts[c]->size();
            // Once three are kept, a text must be longer than the shortest of them to enter.
            // Lengths 5, 12, 7, 9 leave 12, 9, 7.
            if (int(longest.size()) == kMeasured && length <= longest.back().first) continue;
            longest.emplace_back(length, r);
            std::sort(longest.begin(), longest.end(), std::greater<>());
            if (int(longest.size()) > kMeasured) longest.pop_back();
        }
        for (const auto& [length, r] : longest) {
            // The size is asked of the grid, which knows the proxy's rows, so the log row is
            // mapped first. The model must already have been told of the row.
            const QModelIndex i = View->mapFromSource(Model->index(r, c));
            need_[size_t(c)] = std::max(need_[size_t(c)], LogGrid->sizeHintForIndex(i).width());
        }
    }
}

// Saves going through the whole log when one row comes or changes. A column keeps the width of a
// text that has since become shorter until the next Fill.
void TfrmLog::MeasureRow(int LogRow) {
    for (int c = 0; c < TLogModel::kColumns - 1; ++c) {
        const QModelIndex i = View->mapFromSource(Model->index(LogRow, c));
        need_[size_t(c)] = std::max(need_[size_t(c)], LogGrid->sizeHintForIndex(i).width());
    }
}

// Turns the widths needed into ordered steps and lets ShareColumnWidths divide the viewport among
// them. It runs on every resize and after each change of the rows.
void TfrmLog::FitColumns() {
    const int n = TLogModel::kColumns;
    const QHeaderView* header = LogGrid->header();
    auto caption = [&](int c) {
        return header->fontMetrics().horizontalAdvance(QString::fromLatin1(kCaptions[c])) +
               2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin) + 6;
    };
    std::vector<int> least(size_t(n), header->minimumSectionSize());
    // The name column also holds the picture, so its least width has room for it.
    least[0] += TPictureStore::kSmallSize;
    // A column's texts, or what such texts usually take when the rows have none as wide: a
    // German name, a number, an own number, two digits of units.
    const int margin = LogGrid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    auto text = [&](const char* t) {
        return LogGrid->fontMetrics().horizontalAdvance(QString::fromUtf8(t)) + 2 * margin + 1;
    };
    const int usual[] = {text("Sabine Hoffmann") + TPictureStore::kSmallSize + 2 * margin,
                         text("(030) 1234567"), text("In: 5551"), text("nein"),
                         text("00.00.0000 00:00:00"), text("00.00.0000 00:00:00"), text("99"), 0};
    // The sample text is a lower bound and kMostNeeded an upper one: a name measured at 500 pixels
    // claims 320.
    auto need = [&](int c) { return std::min(std::max(need_[size_t(c)], usual[c]), kMostNeeded); };
    const int nein = text("nein");
    // What a row says first shows whole: the name with its picture, the number and the two
    // dates; then the call's direction, "ja"/"nein" and the units; then the causes after
    // "nein"; then the captions; then what the user made wider.
    std::vector<TColumnStep> steps;
    for (int c : {0, 1, 4, 5, 2}) steps.push_back({c, need(c)});
    // The connected column comes up twice. Here it gets no more than "nein" needs, and the longer
    // causes are served two steps later if room is left.
    steps.push_back({3, std::min(need(3), nein)});
    steps.push_back({6, need(6)});
    steps.push_back({3, need(3)});
    for (int c = 0; c < n - 1; ++c) steps.push_back({c, std::max(need(c), caption(c))});
    // The user's widths come last, so they can widen a column with spare room but cannot push out
    // another column's text. A width smaller than the column needs has no effect.
    for (int c = 0; c < n - 1; ++c) steps.push_back({c, kept_[size_t(c)]});
    const std::vector<int> width = ShareColumnWidths(least, steps, LogGrid->viewport()->width());
    // While this is set, sectionResized does not record widths. Otherwise the fitted widths would
    // replace the user's in kept_.
    fitting_ = true;
    for (int c = 0; c < n; ++c)
        if (LogGrid->columnWidth(c) != width[size_t(c)]) LogGrid->setColumnWidth(c, width[size_t(c)]);
    fitting_ = false;
}

bool TfrmLog::eventFilter(QObject* watched, QEvent* e) {
    // The event is only observed and still goes on to its normal handling.
    if (watched == LogGrid->viewport() && e->type() == QEvent::Resize) FitColumns();
    return QDialog::eventFilter(watched, e);
}

void TfrmLog::Fill() {
    // Must be read before the reset, which clears the selection.
    const int selected = SelectedRow();
    filling_ = true;
    Model->Reset();
    filling_ = false;
    MeasureColumns();
    FitColumns();
    const int count = int(log_.Rows().size());
    if (selected >= 0 && count > 0)
        SelectRow(std::min(selected, count - 1));
    else
        LogGridChange();
    Statistics();
}

// Tells the grid of a row the log already holds, at LogRow. The selection handler is held off
// until the grid is in order again and then run once at the end.
void TfrmLog::RowInserted(int LogRow) {
    filling_ = true;
    Model->RowInserted(LogRow);
    // The rows are in the order of their end again, newest first.
    if (LogGrid->header()->isSortIndicatorShown()) {
        // Column -1 puts the proxy back into the order of the log. The sort indicator doubles as
        // the sign that the grid is sorted.
        View->sort(-1);
        LogGrid->header()->setSortIndicatorShown(false);
        // The next click on a header then sorts descending, which puts the latest date or the most
        // units first.
        ascending_ = false;
    }
    filling_ = false;
    MeasureRow(LogRow);
    FitColumns();
    Statistics();
    LogGridChange();
}

void TfrmLog::RowChanged(int LogRow) {
    Model->RowChanged(LogRow);
    MeasureRow(LogRow);
    FitColumns();
    Statistics();
}

// The grid's built-in sorting is not used, so the indicator has to be set by hand here.
// RowInserted depends on it being shown. The direction is shared by the columns.
void TfrmLog::ColumnClick(int Column) {
    filling_ = true;
    View->sort(Column, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    filling_ = false;
    LogGrid->header()->setSortIndicatorShown(true);
    LogGrid->header()->setSortIndicator(Column, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    ascending_ = !ascending_;
}

void TfrmLog::Statistics() {
    int recordings = 0;
    // Counts the recordings already heard as well as the new ones.
    for (const TLogRow& r : log_.Rows())
        if (!r.Recording.isEmpty() && r.HasRecording()) ++recordings;
    Panels[1]->setText(QString::number(log_.Rows().size()));
    // The charge is read from the settings each time, so a new one shows the next time the totals
    // are renewed. 25 units at 0.12 show as 3.00.
    Panels[3]->setText(QString::number(log_.TotalUnits() * settings_.ChargePerUnit(), 'f', 2));
    Panels[5]->setText(QString::number(recordings));
}

// Gives -1 for a row outside the model, which SelectRow takes as no row.
int TfrmLog::GridRowOf(int LogRow) const {
    if (LogRow < 0 || LogRow >= Model->rowCount()) return -1;
    return View->mapFromSource(Model->index(LogRow, 0)).row();
}

int TfrmLog::LogRowAt(int GridRow) const {
    if (GridRow < 0 || GridRow >= View->rowCount()) return -1;
    return View->mapToSource(View->index(GridRow, 0)).row();
}

int TfrmLog::SelectedRow() const {
    const QItemSelectionModel* s = LogGrid->selectionModel();
    QModelIndex i = LogGrid->currentIndex();
    // The current row can be unselected, for instance after a Ctrl click on it. Then the first
    // selected row is used.
    if (!i.isValid() || !s->isRowSelected(i.row(), {})) {
        const QModelIndexList rows = s->selectedRows();
        if (rows.isEmpty()) return -1;
        i = rows.first();
    }
    return View->mapToSource(i).row();
}

// These are log rows in no promised order, so btClearClick looks for the largest itself.
std::vector<int> TfrmLog::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : LogGrid->selectionModel()->selectedRows())
        rows.push_back(View->mapToSource(i).row());
    return rows;
}

void TfrmLog::SelectRow(int LogRow) {
    const int row = GridRowOf(LogRow);
    // With no such row the buttons are still brought up to date. LogGridChange then picks the
    // first row if the log has one.
    if (row < 0) {
        LogGridChange();
        return;
    }
    LogGrid->selectionModel()->setCurrentIndex(
        View->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Forgets the recording and disables its buttons. The file name is cleared after the sound is
// stopped, as it tells whether there is something to stop.
void TfrmLog::ClosePlayer() {
    if (!playerFile_.isEmpty()) StopSound();
    playerFile_.clear();
    btPause->setChecked(false);
    for (QToolButton* b : {btPlay, btPause, btStop}) b->setEnabled(false);
}

void TfrmLog::LogGridChange() {
    const bool any = !log_.Rows().empty();
    for (QToolButton* b : {btCall, btSave, btClear}) b->setEnabled(any);
    if (!any) {
        ClosePlayer();
        return;
    }
    const int row = SelectedRow();
    if (row < 0) {
        SelectRow(LogRowAt(0));  // the first row, whose selection runs this again
        return;
    }
    // During a deletion the player stays closed. Otherwise the refilled grid could take up a
    // recording again halfway through.
    if (busy_) return;
    const TLogRow& r = log_.Rows()[size_t(row)];
    const auto file = TCallLog::RecordingPath(r.Recording);
    const QString path = QString::fromStdString(file.string());
    // Playing needs exactly one selected row, and the file must still exist, as it may have been
    // removed since the log was written.
    if (r.HasRecording() && LogGrid->selectionModel()->selectedRows().size() < 2 &&
        QFileInfo::exists(path)) {
        // Choosing the same recording again leaves it playing, and only a different file closes
        // the player.
        if (path != playerFile_) {
            ClosePlayer();
            playerFile_ = path;
        }
        for (QToolButton* b : {btPlay, btPause, btStop}) b->setEnabled(true);
    } else {
        ClosePlayer();
    }
}
void TfrmLog::Play() {
    const int row = SelectedRow();
    if (playerFile_.isEmpty() || row < 0) return;
    // After a pause this resumes the sound instead of starting the file from its beginning.
    if (btPause->isChecked()) {
        btPause->setChecked(false);
        PauseSound(false);
        return;
    }
    // A file cut or replaced since it was listed may be no sound any more: the message stays
    // new, and the user learns why nothing plays.
    if (!PlayFile(playerFile_)) {
        Message(QStringLiteral("Sound-Datei kann nicht gelesen werden: ") + playerFile_);
        return;
    }
    // A message counts as heard only once its sound has started. When it was the last new one, the
    // Scroll Lock function of the call manager is called, if set.
    if (log_.Rows()[size_t(row)].IsNew()) {
        log_.MarkHeard(row);  // writes the log: the blank goes from the file too
        if (log_.NewMessageCount() < 1 && manager_.RestoreScrollLock) manager_.RestoreScrollLock();
    }
}

void TfrmLog::Pause() {
    if (playerFile_.isEmpty()) return;
    // The button is checkable and has already toggled when the click arrives, so its state says
    // whether to pause or go on.
    PauseSound(btPause->isChecked());
}

// The recording stays loaded, so Play can start it again. ClosePlayer is the one that lets go of
// it.
void TfrmLog::Stop() {
    btPause->setChecked(false);
    if (!playerFile_.isEmpty()) StopSound();
}

void TfrmLog::btCallClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    const TLogRow& r = log_.Rows()[size_t(row)];
    // The entry starts with what the row holds, then the phone book is asked for the number. The
    // call is added first and MakeCall then dials.
    TBookEntry e;
    e.Name = r.Name;
    e.Rufnummer = r.Number;
    e.Bild = QString::number(r.ImageIndex);
    book_.LookupNameByNumber(r.Number, e);
    manager_.AddCall(e.Rufnummer, e.Name, 0, csIdle, pictures_.IndexOfBild(e.Bild), QString(),
                     QString());
    manager_.MakeCall(TDialOrigin::CallList);
}

void TfrmLog::btSaveClick() {
    const int row = SelectedRow();
    if (row < 0 || !BookWindow) return;
    // A copy, because the questions below let other events run, and a call that ends meanwhile
    // changes the log's rows.
    const TLogRow r = log_.Rows()[size_t(row)];
    TBookEntry e;
    e.Rufnummer = r.Number;
    e.Bild = QStringLiteral("0");
    book_.LookupNameByNumber(r.Number, e);
    // The entry went into the lookup with an empty name, the row's number and picture "0". Any
    // difference afterwards means the book already has this number.
    if (!e.Name.isEmpty() || e.Rufnummer != r.Number || e.Bild != u"0") {
        if (!Ask(QStringLiteral("Es existiert bereits ein Eintrag: ") + e.Name + u' ' + e.Rufnummer +
                 QStringLiteral("!\nSoll trotzdem ein neuer Eintrag erstellt werden?")))
            return;
    }
    // A negative folder means none is open, and the entry is then added without asking.
    const int folder = BookWindow->CurrentFolder();
    if (folder >= 0 &&
        !Ask(QStringLiteral("Neuen Eintrag in das Verzeichnis: ") + BookWindow->NodeText(folder) +
             QStringLiteral(" einfügen?")))
        return;
    // A new message shows a substitute picture in the grid, so the book gets picture 0 for it and
    // not the message's.
    BookWindow->NewBookEntry(r.Number, r.Name, QString(), QString(), QString(),
                             r.IsNew() && r.HasRecording() ? 0 : r.ImageIndex);
}

void TfrmLog::btClearClick() {
    std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    // Set before the player is closed, so that selection changes up to the end of the deletion
    // cannot load a recording again.
    busy_ = true;
    ClosePlayer();
    // A call that ends while the question is open adds its row: the rows removed are found
    // again by what they hold.
    std::vector<TLogRow> chosen;
    // Whole rows are copied here, since the row numbers may no longer fit once the question is
    // answered.
    for (int row : rows) chosen.push_back(log_.Rows()[size_t(row)]);
    if (Ask(QStringLiteral("Eintrag wirklich löschen?")) &&
        !(rows = RowsNow(log_.Rows(), rows, chosen)).empty()) {
        const int last = *std::max_element(rows.begin(), rows.end());
        filling_ = true;
        // With nothing selected, the refill does not try to keep the old row number. The row to
        // select is worked out below.
        LogGrid->clearSelection();
        filling_ = false;
        log_.RemoveRows(rows, settings_.RecordingFolder());  // the log refills the grid
        const int count = int(log_.Rows().size());
        // This is the row that followed the last one removed. Removing rows 0 and 4 of six gives 4
        // - 2 + 1 = 3, where the former row 5 now stands. If the last row itself was removed, the
        // new last one is taken, and an empty log gives -1.
        const int next = std::min(last - int(rows.size()) + 1, count - 1);
        // Cleared before the selection, so that LogGridChange loads the recording of the row
        // selected next.
        busy_ = false;
        if (next >= 0) SelectRow(next);
        if (SelectedRow() < 0) LogGridChange();
    }
    busy_ = false;
    Statistics();
    // Deleting can remove the last new message just as hearing it can, so the same function is
    // called as in Play.
    if (log_.NewMessageCount() == 0 && manager_.RestoreScrollLock) manager_.RestoreScrollLock();
}

// Closing stops the sound and hides the window. The object stays and can still take rows, and its
// settings are written by the destructor.
void TfrmLog::closeEvent(QCloseEvent* e) {
    Stop();
    e->accept();
    hide();
}

}  // namespace kalvex
