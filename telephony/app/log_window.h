#pragma once
// The call log window ("Logbuch"): every finished call with its times, units and recording;
// plays recordings (marking them heard), calls back, copies callers into the phone book and
// removes rows together with their recordings.

#include <QDialog>
#include <filesystem>
#include <functional>
#include <vector>

class QLabel;
class QToolButton;

namespace kalvex {

class TCallLog;
class TBookStore;
class TCallManager;
class TListGrid;
class TPictureStore;
class TfrmBuch;
struct TKalvexSettings;

class TfrmLog : public QDialog {
public:
    TfrmLog(TCallLog& log, TBookStore& book, TPictureStore& pictures, TCallManager& manager,
            const TKalvexSettings& settings, std::filesystem::path settingsFile = {},
            QWidget* parent = nullptr);
    ~TfrmLog() override;

    // Rebuilds the grid from the log (keeping the selected row where it can).
    void Fill();
    // The statistics panels; the charge panel's text.
    void Statistics();
    // The log row (index into the store's rows) of the selected grid row; -1 for none.
    int SelectedRow() const;
    std::vector<int> SelectedRows() const;
    void SelectRow(int LogRow);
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

    TListGrid* LogGrid;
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

private:
    void ClosePlayer();
    TCallLog& log_;
    TBookStore& book_;
    TPictureStore& pictures_;
    TCallManager& manager_;
    const TKalvexSettings& settings_;
    std::filesystem::path settingsFile_;
    QString playerFile_;
    bool busy_ = false;
    bool filling_ = false;
};

}  // namespace kalvex
