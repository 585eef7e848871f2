#pragma once
// The phone book window ("Telefonbuch"): the book as a tree of folders and entries and,
// beside it, the contents of the current folder as a list in one of three views; and the
// entry editor ("Rufnummer von: ...") with the entry's picture.

#include <QDialog>
#include <QHash>
#include <filesystem>
#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;
class QLabel;
class QListView;
class QMimeData;
class QPushButton;
class QScrollBar;
class QStandardItemModel;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace kalvex {

class TBookStore;
class TCallManager;
class TPictureStore;
class TOfficeButton;
struct TBookEntry;

// The MIME type of a phone book node dragged inside the window: its node key as text.
inline constexpr const char* kNodeMimeType = "application/x-kalvex-node";

// "(" Vorwahl ") " Rufnummer, then "-" Durchwahl; the parts left out when empty.
QString ComposeNumber(const QString& Vorwahl, const QString& Rufnummer, const QString& Durchwahl);

class TfrmNummer : public QDialog {
public:
    TfrmNummer(TPictureStore& pictures, TBookStore& store, QWidget* parent = nullptr);
    // Fills the fields from the entry (activation).
    void Load(const TBookEntry& Entry);
    // "OK": the fields into the entry.
    void Store(TBookEntry& Entry) const;
    void ShowPicture(int Index);
    void btNewIcoClick();
    // Loads a picture file and shows it; false when it cannot be read.
    bool AddPicture(const QString& File);
    void btDeleteClick();
    void VorwahlChanged();

    QLineEdit *edtName, *edtVorwahl, *edtRufnummer, *edtDurchwahl, *edtCbC, *edtKlingel,
        *edtAnsage;
    QLabel* Picture;
    QScrollBar* ScrollBar;
    QPushButton *btNewIco, *btDelete, *btOK, *btCancel;
    std::function<QString()> ChoosePicture;  // default: a file dialog
    std::function<void(const QString&)> PlaySound;

protected:
    // Double clicking a sound field plays its file.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TPictureStore& pictures_;
    TBookStore& store_;
    QString bild_;
};

class TfrmBuch : public QDialog {
public:
    enum { vTree = 0, vIcons = 1, vList = 2, vReport = 3 };

    TfrmBuch(TBookStore& store, TPictureStore& pictures, TCallManager& manager,
             std::filesystem::path settings = {}, QWidget* parent = nullptr);
    ~TfrmBuch() override;
    // Writes the window's section of the settings file (also when it is destroyed).
    void SaveSettings() const;

    void NewBookEntry(const QString& Number, const QString& Name, const QString& Ansage,
                      const QString& Klingel, const QString& CallByCall, int Picture);
    void BuildTree();
    void BuildListView(bool FillCombo);
    void SetView(int View);
    int View() const { return view_; }
    // The current folder's node key, or -1 for the top level.
    int CurrentFolder() const;
    // The node of the selected list item when the list is shown, else the selected node.
    int SelectedNode() const;
    void SelectNode(int Key);
    bool IsFolder(int Key) const;
    QString NodeText(int Key) const;
    QTreeWidgetItem* Node(int Key) const;

    // Double click or Enter: an entry is dialled, a folder opened.
    void Activate(int Key);
    void btNewClick();
    void btNewSubClick();
    void btKillClick();
    void btEditClick();
    void btDirUpClick();
    void RenameNode(int Key, const QString& Name);
    // Drops: what the tree and the list do with a dragged node or an entry of another list;
    // Target is the node under the mouse (-1: none).
    void TreeDrop(int Target, const QMimeData& Data);
    void ListDrop(int Target, const QMimeData& Data);

    QComboBox* ComboBox;
    QTreeWidget* TreeView;
    QStandardItemModel* ListModel;
    QListView* IconView;   // views 1 and 2
    QTreeView* ReportView;  // view 3
    TOfficeButton *btNew, *btNewSub, *btKill, *btEdit, *btDirUp, *btMapi, *btView;
    TfrmNummer* Editor;
    // Yes/No questions; default a message box.
    std::function<bool(const QString&)> Ask;
    std::function<void()> OnMapi;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // The tree is built when it is first needed (the window shown, or an operation on its
    // nodes), not at the program's start: a large phone book then delays no call.
    void EnsureTree() const;
    // A node with its text, number, picture and kind; below `parent` (at the top when none),
    // or on its own for a tree being built (`attach` false).
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text, const QString& number,
                             int picture, bool folder, bool attach = true);
    void MoveInto(int Key, int Target);
    // Puts a node where a tree built from the store would have it: below the node of its
    // row's parent, or at the top.  True when it moved and is or holds a folder (the combo
    // box's list changes).
    bool PlaceAsStored(QTreeWidgetItem* Node);
    // The entries dropped beside the node their rows name as parent go into it; the same.
    bool PlaceMisplaced();
    // Every node shows its row's picture.
    void ShowStoredPictures();
    // Sorts the whole tree; or, when one node came or changed in a sorted tree, its siblings.
    void Sort();
    void SortSiblings(QTreeWidgetItem* Node);
    int KeyAt(QObject* viewport, const QPoint& pos) const;
    void ReadSettings();

    TBookStore& store_;
    TPictureStore& pictures_;
    TCallManager& manager_;
    std::filesystem::path settings_;
    QHash<int, QTreeWidgetItem*> nodes_;
    // The folders as the combo box lists them, in tree order when it was last filled.
    std::vector<QTreeWidgetItem*> folders_;
    // Entries dropped beside the node their rows name as parent, which a tree built anew
    // shows inside it.
    std::vector<int> misplaced_;
    int nextKey_ = 1;
    int counter_ = 0;
    int view_ = vReport;
    bool ascending_ = true;
    int current_ = -1;  // the folder the list shows
    bool treeBuilt_ = false;
};

}  // namespace kalvex
