#pragma once
// The call log window ("Logbuch"): every finished call with its times, units and recording;
// plays recordings (marking them heard), calls back, copies callers into the phone book and
// removes rows together with their recordings.
//
// The grid is a view of the log's rows (a model over the store, however many rows it has):
// a new row takes its place without the others being touched, and texts, pictures and
// hints are made only for the rows on the screen.  A column click sorts the view; the
// store keeps its order (newest end first), and a new row brings the view back to it.

#include <QAbstractTableModel>
#include <QDialog>
#include <QIcon>
#include <QTreeView>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

class QLabel;
class QSortFilterProxyModel;
class QToolButton;

namespace kalvex {

class TCallLog;
class TBookStore;
class TCallManager;
class TPictureStore;
class TfrmBuch;
struct TKalvexSettings;
struct TLogRow;

// The rows of the call log as a table of eight columns.
class TLogModel : public QAbstractTableModel {
public:
    enum { NumberRole = Qt::UserRole + 1, PictureRole, SortRole };
    static constexpr int kColumns = 8;

    TLogModel(const TCallLog& log, const TPictureStore& pictures, QObject* parent = nullptr);
    // The picture a row shows: the new-message picture while its message is new.
    static int Picture(const TLogRow& Row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // A row dragged to the call list or the phone book: its number, name and picture.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // What the log did.
    void Reset();
    void RowInserted(int Row);
    void RowChanged(int Row);

private:
    const TCallLog& log_;
    const TPictureStore& pictures_;
};

// The widths of columns that share a room: each starts at its least width, then the steps
// widen one column each towards a width, in their order, as far as the room lasts; the
// last column takes what is left.
struct TColumnStep {
    int Column;
    int Width;
};
std::vector<int> ShareColumnWidths(std::vector<int> Least, const std::vector<TColumnStep>& Steps,
                                   int Room);

// The grid: rows selected together, dragged one at a time.
class TLogGrid : public QTreeView {
public:
    using QTreeView::QTreeView;
    // Asked when a drag starts; false cancels it.
    std::function<bool()> CanDrag;

protected:
    void startDrag(Qt::DropActions actions) override;
};

class TfrmLog : public QDialog {
public:
    TfrmLog(TCallLog& log, TBookStore& book, TPictureStore& pictures, TCallManager& manager,
            const TKalvexSettings& settings, std::filesystem::path settingsFile = {},
            QWidget* parent = nullptr);
    ~TfrmLog() override;
    // Writes the window's section of the settings file (also when it is destroyed).
    void SaveSettings() const;

    // The log changed as a whole: the grid shows it anew (keeping the selected row where it
    // can); one row came; one row changed.
    void Fill();
    void RowInserted(int LogRow);
    void RowChanged(int LogRow);
    // The statistics panels; the charge panel's text.
    void Statistics();
    // The log row (index into the store's rows) of the selected grid row; -1 for none.
    int SelectedRow() const;
    std::vector<int> SelectedRows() const;
    void SelectRow(int LogRow);
    // The grid row (top to bottom as shown) of a log row, and back.
    int GridRowOf(int LogRow) const;
    int LogRowAt(int GridRow) const;
    // Sorts the view by a column as a click on its header does (alternating the direction).
    void ColumnClick(int Column);
    // Selection handling: the player takes the selected row's recording, or closes.
    void LogGridChange();
    // The player's buttons.
    void Play();
    void Pause();
    void Stop();
    void btCallClick();
    void btSaveClick();
    void btClearClick();
    // The file the player holds; '' when closed.
    QString PlayerFile() const { return playerFile_; }

    TLogGrid* LogGrid;
    TLogModel* Model;
    QSortFilterProxyModel* View;
    QToolButton *btCall, *btSave, *btClear, *btPlay, *btPause, *btStop;
    QLabel* Panels[6];
    TfrmBuch* BookWindow = nullptr;
    // Yes/No questions and messages; defaults are message boxes.
    std::function<bool(const QString&)> Ask;
    std::function<void(const QString&)> Message;
    // The sound player (default: the program's asynchronous player).
    std::function<bool(const QString&)> PlayFile;
    std::function<void(bool)> PauseSound;
    std::function<void()> StopSound;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The grid's font, a point smaller than the window's.
    void SetGridFont();
    // What each column's texts need (the widest of the texts the rows hold, measured among the
    // longest); for all rows or one more.
    void MeasureColumns();
    void MeasureRow(int LogRow);
    // The columns share the grid's width: the name, the number, the dates, the direction,
    // "ja"/"nein" and the units get what their texts need first, then the captions and the
    // widths the user gave them; the recording has the rest.
    void FitColumns();
    void ClosePlayer();
    TCallLog& log_;
    TBookStore& book_;
    TPictureStore& pictures_;
    TCallManager& manager_;
    const TKalvexSettings& settings_;
    std::filesystem::path settingsFile_;
    QString playerFile_;
    std::vector<int> need_;  // per column
    std::vector<int> kept_;  // per column: the width read from the settings or given by the user
    bool fitting_ = false;
    bool busy_ = false;
    bool filling_ = false;
    bool ascending_ = false;  // the direction of the next column click: descending first
};

}  // namespace kalvex
