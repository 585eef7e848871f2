#pragma once
// The small windows around calls: forwarding ("Rufumleitung"), callback on busy
// ("Rückruf"), the park identity ("Benutzereingabe"), the debug list ("Debug") and the
// dial field the tool bar's dial button opens.

#include <QDialog>
#include <deque>
#include <filesystem>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace kalvex {

class TCallManager;
class TOfficeButton;

class TfrmForward : public QDialog {
public:
    TfrmForward(TCallManager& manager, QWidget* parent = nullptr);
    void RefreshSources();
    void UpdateButtons();
    int ForwardType() const;

    QComboBox* edtSource;
    QLineEdit* edtDest;
    QRadioButton* rgForwardType[3];
    QPushButton* btForward;
    QPushButton* btUnforward;
    QPushButton* btOK;

protected:
    void showEvent(QShowEvent* e) override;

private:
    TCallManager& manager_;
};

class TfrmComplete : public QDialog {
public:
    TfrmComplete(TCallManager& manager, QWidget* parent = nullptr);
    void Sync();
    QLabel* Label1;
    QPushButton* btActivate;
    QPushButton* btCancel;

private:
    TCallManager& manager_;
};

class TfrmByteStr : public QDialog {
public:
    explicit TfrmByteStr(QWidget* parent = nullptr);
    QListWidget* List;
    QString Selection;
};

// Shows the park-identity choice modally; '' after "Abbruch".
QString AskCallIdentity(TfrmByteStr& form);

// The debug window: the lines the line components and the program log.  It keeps the newest
// lines, at most kMaxLines of them and kMaxChars characters in all; a line longer than
// kMaxLineChars is cut there and says so, with its length.  Lines are taken at once and
// shown together, once per turn of the event loop: a flood of lines costs the list one
// change and one scroll per turn, not one per line.
class TDebugLines;

class TfrmDebug : public QDialog {
public:
    static constexpr int kMaxLines = 10000;
    static constexpr qsizetype kMaxChars = 2000000;
    static constexpr qsizetype kMaxLineChars = 1000;

    // `settings` keeps the window's place (section DebugWindow); none: not kept.
    explicit TfrmDebug(QWidget* parent = nullptr, std::filesystem::path settings = {});
    ~TfrmDebug() override;
    // Writes the window's section of the settings file (also when it is destroyed).
    void SaveSettings() const;
    // Appends a line; '' is passed over.
    void Add(const QString& line);
    // Empties the list ("Löschen der bisherigen Ausgaben").
    void Clear();
    // The lines kept, the oldest first (also those the list shows at its next turn).
    int Count() const;
    QString Line(int Index) const;
    // The characters of the lines kept.
    qsizetype Chars() const { return chars_; }
    // Writes the lines to a file, one per text line; false when it cannot be written.
    bool SaveToFile(const QString& file) const;
    QListView* List;
    TOfficeButton *btClear, *btSave;

private:
    // Shows the lines taken since the last turn, and lets the oldest go.
    void Show();

    std::filesystem::path settings_;
    TDebugLines* lines_;
    // Lines taken and not shown yet, and how many of the shown ones go when they are.
    std::deque<QString> waiting_;
    int going_ = 0;
    bool showing_ = false;  // a turn of the event loop will show them
    qsizetype chars_ = 0;
};

}  // namespace kalvex
