/*
 * Shows the phone book as a tree and as lists, edits its entries and places calls from them. The
 * tree's nodes carry the keys that tie them to the store's rows, and the list model and the folder
 * combo box are filled from those nodes, so the tree has to be right before BuildListView runs.
 * The tree is made when it is first needed: EnsureTree stands at the start of the methods that may
 * be entered before that. A change by the user goes into both the store and the nodes, mostly with
 * the tree's signals blocked so that its handlers do not run on half a change. The entry editor
 * takes a number apart into area code, main number and extension and joins them again when it
 * stores. Drags carry a node key for moves inside the book and a text form of the entry for other
 * windows.
 */
#include "telephony/app/book_window.h"

#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/ini/ini_file.h"
#include "telephony/app/book_store.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/glyphs.h"
#include "telephony/app/main_window.h"
#include "telephony/app/number_parts.h"
#include "telephony/app/office_button.h"
#include "telephony/app/picture_store.h"
#include "telephony/app/window_place.h"

namespace kalvex {
namespace {

// The same roles serve the tree's nodes and the list's items. A TBookNode answers key, picture and
// kind from its fields and keeps just the number as item data; a TListItem stores all four.
enum { KeyRole = Qt::UserRole + 1, NumberRole, PictureRole, FolderRole };

// Number, name and picture number in UTF-8, a tab after each: "(030) 12", "Amt" and 3 give "(030)
// 12", tab, "Amt", tab, "3", tab. TreeDrop and ListDrop split at the tabs and read the fields 0, 1
// and 2, so the order here must match theirs.
QByteArray EntryData(const QString& number, const QString& name, int picture) {
    return (number + u'\t' + name + u'\t' + QString::number(picture) + u'\t').toUtf8();
}

// The tree: its nodes are dragged as node keys (and as entries for other windows).
class TBookTree : public QTreeWidget {
public:
    QStringList mimeTypes() const override {
        return {QString::fromLatin1(kNodeMimeType), QString::fromLatin1(kEntryMimeType)};
    }
    // One drag carries one node, the first of the items, in both formats: a drop in the book finds
    // the key and moves the row, while a window that knows no keys can read the entry's text. With
    // no items the null result keeps the view from starting a drag. The caller owns the returned
    // object.
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
        if (items.isEmpty()) return nullptr;
        auto* m = new QMimeData;
        const QTreeWidgetItem* i = items.first();
        m->setData(QString::fromLatin1(kNodeMimeType), QByteArray::number(i->data(0, KeyRole).toInt()));
        m->setData(QString::fromLatin1(kEntryMimeType),
                   EntryData(i->data(0, NumberRole).toString(), i->text(0),
                             i->data(0, PictureRole).toInt()));
        return m;
    }
};

class TBookListModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;
    QStringList mimeTypes() const override {
        return {QString::fromLatin1(kNodeMimeType), QString::fromLatin1(kEntryMimeType)};
    }
    // The drag may start in either column, but the roles are set on the name item alone, so the
    // index is first brought to column 0 of its row.
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        if (indexes.isEmpty()) return nullptr;
        const QModelIndex i = index(indexes.first().row(), 0);
        auto* m = new QMimeData;
        m->setData(QString::fromLatin1(kNodeMimeType), QByteArray::number(i.data(KeyRole).toInt()));
        m->setData(QString::fromLatin1(kEntryMimeType),
                   EntryData(i.data(NumberRole).toString(), i.data(Qt::DisplayRole).toString(),
                             i.data(PictureRole).toInt()));
        return m;
    }
};

QImage GlyphImage(const char* name) {
    return Glyph(QString::fromLatin1(name), 24).toImage();
}

// A node of the tree: its key, picture and kind are its own, and its picture and hint are
// made when they are asked for, so that a change of the picture numbers of many nodes costs
// a number each and one repaint.
class TBookNode : public QTreeWidgetItem {
public:
    // The picture store is held by reference and asked at each painting, so it must outlive the
    // nodes.
    TBookNode(const TPictureStore& pictures, int key, bool folder)
        : Key(key), Folder(folder), pictures_(pictures) {}
    // The roles answered here shadow the item data: a setData with KeyRole, PictureRole or
    // FolderRole would be stored but never read back for column 0. The text and NumberRole still
    // come from the base class.
    QVariant data(int column, int role) const override {
        if (column == 0) {
            switch (role) {
                case Qt::DecorationRole:
                    return pictures_.Icon(Picture);
                case Qt::ToolTipRole:
                    return Folder ? QStringLiteral("Verzeichnis")
                                  : NumberHint(QTreeWidgetItem::data(0, NumberRole).toString());
                case KeyRole:
                    return Key;
                case PictureRole:
                    return Picture;
                case FolderRole:
                    return Folder;
                default:
                    break;
            }
        }
        return QTreeWidgetItem::data(column, role);
    }

    // Fixed for the life of the node: the store's rows and the window's nodes_ both find the node
    // by it.
    const int Key;
    const bool Folder;
    // Assigned directly, which sends no change signal to the tree. Code that changes it for many
    // nodes asks for the repaint itself, as ShowStoredPictures does.
    int Picture = 0;

private:
    const TPictureStore& pictures_;
};

// The cast is unchecked. It holds for the nodes that AddNode makes; the tree's invisible root is
// no TBookNode and must not be passed.
TBookNode* AsNode(QTreeWidgetItem* item) {
    return static_cast<TBookNode*>(item);
}

// An item of the list: its hint is made when it is asked for.
class TListItem : public QStandardItem {
public:
    using QStandardItem::QStandardItem;
    // Used for the items of the Name column; those of the number column are plain items and show
    // no hint. The role must be asked of the base class here, with the data set by BuildListView.
    QVariant data(int role) const override {
        if (role == Qt::ToolTipRole)
            return QStandardItem::data(FolderRole).toBool()
                       ? QStringLiteral("Verzeichnis")
                       : NumberHint(QStandardItem::data(NumberRole).toString());
        return QStandardItem::data(role);
    }
};

}  // namespace

// "030", "1234" and "56" give "(030) 1234-56"; without an area code the result is "1234-56", and
// without an extension too just "1234". TfrmNummer::Load takes a number apart again with AreaPart,
// MainPart and ExtensionPart, so the brackets and the hyphen are more than decoration.
QString ComposeNumber(const QString& Vorwahl, const QString& Rufnummer, const QString& Durchwahl) {
    QString n = Vorwahl.isEmpty() ? Rufnummer : u'(' + Vorwahl + QStringLiteral(") ") + Rufnummer;
    if (!Durchwahl.isEmpty()) n += u'-' + Durchwahl;
    return n;
}

// ---- entry editor

TfrmNummer::TfrmNummer(TPictureStore& pictures, TBookStore& store, QWidget* parent)
    : QDialog(parent), pictures_(pictures), store_(store) {
    setObjectName(QStringLiteral("frmNummer"));
    auto* tabs = new QTabWidget;
    auto* number = new QWidget;
    auto* form = new QGridLayout(number);
    // Takes the member pointer by reference and sets it, so that one call makes the caption, the
    // edit field and the link to the member. The row numbers also fix the place of the picture
    // line, which follows in row 5.
    auto field = [&](QLineEdit*& e, const char* name, const QString& caption, int row) {
        e = new QLineEdit;
        e->setObjectName(QString::fromLatin1(name));
        form->addWidget(new QLabel(caption), row, 0);
        form->addWidget(e, row, 1);
    };
    field(edtName, "edtName", QStringLiteral("Name"), 0);
    field(edtVorwahl, "edtVorwahl", QStringLiteral("Vorwahl"), 1);
    field(edtRufnummer, "edtRufnummer", QStringLiteral("Rufnummer"), 2);
    field(edtDurchwahl, "edtDurchwahl", QStringLiteral("Durchwahl"), 3);
    field(edtCbC, "edtCbC", QStringLiteral("Call by Call"), 4);
    edtCbC->setToolTip(QStringLiteral("Länderkennung oder Providervorwahl"));
    edtVorwahl->setToolTip(QStringLiteral("Vorwahl des Teilnehmers"));
    Picture = new QLabel;
    Picture->setObjectName(QStringLiteral("Picture"));
    Picture->setFixedSize(TPictureStore::kSize + 4, TPictureStore::kSize + 4);
    ScrollBar = new QScrollBar(Qt::Horizontal);
    ScrollBar->setObjectName(QStringLiteral("ScrollBar"));
    btNewIco = new QPushButton(QStringLiteral("Neues Bild laden"));
    btDelete = new QPushButton(QStringLiteral("Bild aus Liste löschen"));
    auto* pic = new QHBoxLayout;
    pic->addWidget(Picture);
    pic->addWidget(ScrollBar, 1);
    pic->addWidget(btNewIco);
    pic->addWidget(btDelete);
    form->addLayout(pic, 5, 0, 1, 2);
    tabs->addTab(number, QStringLiteral("Rufnummer"));

    auto* sound = new QWidget;
    auto* sf = new QGridLayout(sound);
    auto fileField = [&](QLineEdit*& e, const char* name, const QString& caption, int row) {
        e = new QLineEdit;
        e->setObjectName(QString::fromLatin1(name));
        auto* dots = new QPushButton(QStringLiteral("..."));
        dots->setFixedWidth(24);
        sf->addWidget(new QLabel(caption), row, 0);
        sf->addWidget(e, row, 1);
        sf->addWidget(dots, row, 2);
        // The click comes long after this call has ended, so the handler keeps its own copy of the
        // pointer instead of the reference parameter.
        QLineEdit* target = e;
        connect(dots, &QPushButton::clicked, this, [this, target] {
            const QString f = QFileDialog::getOpenFileName(this, QString(), target->text(),
                                                           QStringLiteral("Wave-Datei (*.wav *.WAV)"));
            // A cancelled file dialog returns an empty string, and the path entered before stays.
            if (!f.isEmpty()) target->setText(f);
        });
        // Lets eventFilter see the double click that plays the file.
        e->installEventFilter(this);
    };
    fileField(edtKlingel, "edtKlingel", QStringLiteral("Klingel"), 0);
    fileField(edtAnsage, "edtAnsage", QStringLiteral("Anrufbeantworter"), 1);
    sf->setRowStretch(2, 1);
    tabs->addTab(sound, QStringLiteral("Sound"));

    btOK = new QPushButton(QStringLiteral("OK"));
    btOK->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Abbruch"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* main = new QVBoxLayout(this);
    main->addWidget(tabs);
    main->addLayout(buttons);

    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ScrollBar, &QScrollBar::valueChanged, this, [this](int v) { ShowPicture(v); });
    connect(btNewIco, &QPushButton::clicked, this, [this] { btNewIcoClick(); });
    connect(btDelete, &QPushButton::clicked, this, [this] { btDeleteClick(); });
    connect(edtVorwahl, &QLineEdit::textChanged, this, [this] { VorwahlChanged(); });
    // textEdited reports typing and not setText, so neither Load nor the file dialog starts a
    // sound. While the user types, PlaySound gets the text as it stands after each edit.
    connect(edtKlingel, &QLineEdit::textEdited, this, [this] {
        if (PlaySound) PlaySound(edtKlingel->text());
    });
    // btNewIcoClick calls this and takes an empty path as a cancelled choice.
    ChoosePicture = [this] {
        return QFileDialog::getOpenFileName(
            this, QString(), QString(),
            QStringLiteral("Symbol-Datei (*.ICO *.ico);;Bitmap-Datei (*.BMP *.bmp)"));
    };
}

// Fills the fields from a row and must run before each use of the dialog, which is made once and
// kept. Setting a different area code also runs VorwahlChanged, so the hint matches the number
// shown.
void TfrmNummer::Load(const TBookEntry& Entry) {
    edtName->setText(Entry.Name);
    edtVorwahl->setText(AreaPart(Entry.Rufnummer));
    edtRufnummer->setText(MainPart(Entry.Rufnummer));
    edtDurchwahl->setText(ExtensionPart(Entry.Rufnummer));
    edtCbC->setText(Entry.CallByCall);
    edtAnsage->setText(Entry.Ansage);
    edtKlingel->setText(Entry.Klingel);
    bild_ = Entry.Bild.isEmpty() ? QStringLiteral("0") : Entry.Bild;
    int index = bild_.toInt();
    // A picture number outside the list shows the last picture: with five pictures both "7" and
    // "-1" give index 4. Text that is no number gives 0.
    if (index >= pictures_.Count() || index < 0) index = pictures_.Count() - 1;
    {
        // Without the blocker a new range and a new value could each draw a picture through
        // valueChanged. ShowPicture below then draws once, also when the value stays the same.
        const QSignalBlocker b(ScrollBar);
        ScrollBar->setRange(0, pictures_.Count() - 1);
        ScrollBar->setValue(index);
    }
    ShowPicture(index);
    // Picture 1 is the folder's picture, as NewBookEntry uses it. Hiding the bar keeps it from
    // being changed for a folder, and Store reads the hidden bar as "leave Bild alone".
    ScrollBar->setVisible(Entry.Bild != u"1");
}

// Sets the fields the dialog edits and leaves the rest, such as ID, Parent and Typ, as they are.
// The caller therefore passes the row as the store holds it and not an empty one.
void TfrmNummer::Store(TBookEntry& Entry) const {
    Entry.Rufnummer = ComposeNumber(edtVorwahl->text(), edtRufnummer->text(), edtDurchwahl->text());
    Entry.Name = edtName->text();
    Entry.Ansage = edtAnsage->text();
    Entry.Klingel = edtKlingel->text();
    Entry.CallByCall = edtCbC->text();
    // isHidden tells whether the bar itself was hidden by Load. isVisible would not do, because
    // Store runs after the dialog has closed, when none of its widgets is visible. A bar left at 1
    // is not stored either, since that picture stands for a folder; the entry then keeps the Bild
    // it had.
    if (!ScrollBar->isHidden() && ScrollBar->value() != 1)
        Entry.Bild = QString::number(ScrollBar->value());
}

// A double click on one of the two sound fields plays the file it names. The event ends here, so
// the field does not also select a word.
bool TfrmNummer::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonDblClick && (watched == edtKlingel || watched == edtAnsage)) {
        if (PlaySound) PlaySound(static_cast<QLineEdit*>(watched)->text());
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

void TfrmNummer::ShowPicture(int Index) {
    Picture->setPixmap(QPixmap::fromImage(pictures_.Picture(Index)));
}

void TfrmNummer::btNewIcoClick() {
    const QString f = ChoosePicture ? ChoosePicture() : QString();
    if (!f.isEmpty()) AddPicture(f);
}

// A negative index from AppendFile means failure, with the reason in error; the bar and the
// picture shown then stay as they were.
bool TfrmNummer::AddPicture(const QString& File) {
    QString error;
    const int index = pictures_.AppendFile(File, &error);
    if (index < 0) {
        QMessageBox::warning(this, windowTitle(), error);
        return false;
    }
    // The range must grow before the value is set: with five pictures the bar ends at 4, and a new
    // index 5 would be cut back to 4.
    ScrollBar->setRange(0, pictures_.Count() - 1);
    ScrollBar->setValue(index);
    ShowPicture(index);
    return true;
}

// The list of pictures and the picture numbers in the rows change together: once Remove has
// succeeded, the store is told the same index, so that with picture 3 gone a row with 5 gets 4.
// When Remove refuses, nothing else is touched.
void TfrmNummer::btDeleteClick() {
    const int index = ScrollBar->value();
    if (!pictures_.Remove(index)) return;
    store_.PictureRemoved(index);
    ScrollBar->setRange(0, pictures_.Count() - 1);
    // Drawn directly because the bar often has nothing to signal: after picture 3 of 0 to 5 is
    // removed its value is still 3, yet that number now means the picture that was 4.
    ShowPicture(ScrollBar->value());
}

// Shows the place of the area code as the field's hint. Below three characters the general hint
// stands. From three on, six stars are added so that the code is looked up as the start of a
// longer number: "030" is passed as "030******". Only the place is used, not the formatted number.
void TfrmNummer::VorwahlChanged() {
    const QString code = edtVorwahl->text();
    if (code.size() < 3) {
        edtVorwahl->setToolTip(QStringLiteral("Vorwahl des Teilnehmers"));
        return;
    }
    QString formatted, place;
    FormatAreaNumber(code + QStringLiteral("******"), formatted, place);
    edtVorwahl->setToolTip(place);
}

// ---- phone book window

TfrmBuch::TfrmBuch(TBookStore& store, TPictureStore& pictures, TCallManager& manager,
                   std::filesystem::path settings, QWidget* parent)
    : QDialog(parent), store_(store), pictures_(pictures), manager_(manager),
      settings_(std::move(settings)) {
    setObjectName(QStringLiteral("frmBuch"));
    setWindowTitle(QStringLiteral("Telefonbuch"));
    btNew =
        NewToolButton("btNew", QStringLiteral("einen Neuen Eintrag hinzufügen"), GlyphImage("NEW"));
    btNewSub = NewToolButton("btNewSub", QStringLiteral("ein neues Verzeichnis anlegen"),
                             pictures_.SmallPicture(1));
    btKill =
        NewToolButton("btKill", QStringLiteral("Eintrag/Ordner löschen"), GlyphImage("DELETE"));
    btEdit = NewToolButton("btEdit", QStringLiteral("Eintrag bearbeiten"), GlyphImage("LOG"));
    btDirUp = NewToolButton("btDirUp", QStringLiteral("übergeordnetes Verzeichnis"),
                            GlyphImage("UNHOLD"));
    btMapi = NewToolButton("btMapi", QStringLiteral("Import from MAPI"), GlyphImage("OUTLOOK"));
    btView = NewToolButton("btView", QStringLiteral("Ansicht"));
    btView->setFixedWidth(70);
    auto* menu = new QMenu(QStringLiteral("Ansicht"), btView);
    // The position in this array is the number handed to SetView, so a caption moved to another
    // position would choose another view.
    const QString views[4] = {QStringLiteral("Baumansicht"), QStringLiteral("Große Symbole"),
                              QStringLiteral("Liste"), QStringLiteral("Details")};
    for (int v = 0; v < 4; ++v)
        connect(menu->addAction(views[v]), &QAction::triggered, this, [this, v] { SetView(v); });
    btView->SetDropDownMenu(menu);
    ComboBox = new QComboBox;
    ComboBox->setObjectName(QStringLiteral("ComboBox"));
    auto* tools = new QHBoxLayout;
    tools->setSpacing(1);
    for (TOfficeButton* b : {btNew, btNewSub, btKill, btEdit, btDirUp, btMapi, btView})
        tools->addWidget(b);
    tools->addStretch(1);

    TreeView = new TBookTree;
    TreeView->setObjectName(QStringLiteral("TreeView"));
    TreeView->setHeaderHidden(true);
    TreeView->setIconSize(QSize(TPictureStore::kSmallSize, TPictureStore::kSmallSize));
    // A double click is left out because it already opens the folder or calls the entry; names are
    // edited with the edit key or by a click on the selected node.
    TreeView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // Both list views share this model, so one filling serves them both and a row number means the
    // same entry in either.
    ListModel = new TBookListModel(this);
    ListModel->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Nummer")});
    IconView = new QListView;
    IconView->setObjectName(QStringLiteral("IconView"));
    IconView->setModel(ListModel);
    ReportView = new QTreeView;
    ReportView->setObjectName(QStringLiteral("ReportView"));
    ReportView->setModel(ListModel);
    ReportView->setRootIsDecorated(false);
    ReportView->header()->setSectionsClickable(true);
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(TreeView),
                                 static_cast<QAbstractItemView*>(IconView),
                                 static_cast<QAbstractItemView*>(ReportView)}) {
        v->setDragEnabled(true);
        v->setAcceptDrops(true);
        v->viewport()->setAcceptDrops(true);
        v->setDragDropMode(QAbstractItemView::DragDrop);
        // Drag and drop events arrive at the viewport, key presses at the view itself. The filter
        // has to sit on both, and eventFilter tells them apart by the object watched.
        v->viewport()->installEventFilter(this);
        v->installEventFilter(this);
    }
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(3, 3, 3, 3);
    main->addLayout(tools);
    main->addWidget(ComboBox);
    main->addSpacing(2);
    main->addWidget(TreeView, 1);
    main->addWidget(IconView, 1);
    main->addWidget(ReportView, 1);
    setMinimumSize(196, 196);
    resize(420, 360);

    Editor = new TfrmNummer(pictures_, store_, this);
    Ask = [this](const QString& q) {
        return QMessageBox::question(this, windowTitle(), q, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };

    btNew->OnClick = [this] { btNewClick(); };
    btNewSub->OnClick = [this] { btNewSubClick(); };
    btKill->OnClick = [this] { btKillClick(); };
    btEdit->OnClick = [this] { btEditClick(); };
    btDirUp->OnClick = [this] { btDirUpClick(); };
    btMapi->OnClick = [this] {
        if (OnMapi) OnMapi();
    };
    // Another current node may mean another folder. SetView with the view unchanged ends by
    // filling the list from it.
    connect(TreeView, &QTreeWidget::currentItemChanged, this, [this] { SetView(view_); });
    connect(TreeView, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* i) { Activate(i->data(0, KeyRole).toInt()); });
    // The tree sends this for any change of a node's data, not just for an edited name, so the
    // text is first compared with the stored name. RenameNode blocks the tree's signals and so
    // does not come back here.
    connect(TreeView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* i) {
        const int key = i->data(0, KeyRole).toInt();
        TBookEntry e;
        if (store_.GetEntryByNode(key, e) && e.Name != i->text(0)) RenameNode(key, i->text(0));
    });
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(IconView),
                                 static_cast<QAbstractItemView*>(ReportView)})
        connect(v, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
            Activate(ListModel->index(i.row(), 0).data(KeyRole).toInt());
        });
    // Here the edited list item is compared with its tree node, which still has the old name. The
    // number column is not a name and is passed over.
    connect(ListModel, &QStandardItemModel::itemChanged, this, [this](QStandardItem* i) {
        if (i->column() != 0) return;
        const int key = i->data(KeyRole).toInt();
        if (NodeText(key) != i->text()) RenameNode(key, i->text());
    });
    // The direction flips with each click, whichever column is clicked. It lasts until
    // BuildListView fills the list again, sorted by name in ascending order.
    connect(ReportView->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        ListModel->sort(column, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
        ascending_ = !ascending_;
    });
    // activated reports a choice by the user and not the setCurrentIndex in BuildListView, so the
    // two do not call each other in turn. The index is good for folders_ because both are filled
    // in the same walk.
    connect(ComboBox, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < int(folders_.size())) TreeView->setCurrentItem(folders_[size_t(index)]);
    });

    // Comes last because it sets column widths and calls SetView, which need the views and the
    // model. The tree is not built by this: BuildListView returns at once while treeBuilt_ is
    // false.
    ReadSettings();
}

// Const methods such as NodeText may be the first to need the tree, hence the cast. Building it
// late spares the work until the window is shown or one of its nodes is asked for.
void TfrmBuch::EnsureTree() const {
    if (!treeBuilt_) const_cast<TfrmBuch*>(this)->BuildTree();
}

void TfrmBuch::showEvent(QShowEvent* e) {
    EnsureTree();
    QDialog::showEvent(e);
}

QTreeWidgetItem* TfrmBuch::Node(int Key) const {
    EnsureTree();
    return nodes_.value(Key);
}

// Settings are saved here because the child widgets still exist at this point; the base class
// deletes them afterwards, and the column widths would be gone.
TfrmBuch::~TfrmBuch() { SaveSettings(); }

void TfrmBuch::SaveSettings() const {
    if (settings_.empty()) return;
    platform::ini::IniFile ini(settings_);
    const platform::ini::IniFile::Update update(ini);
    WriteWindowPlace(*this, ini, "BookWindow");
    WriteChanged(ini, "BookWindow", "View", view_);
    // One key per column, "Spalte0" and "Spalte1" for the two there are. ReadSettings builds the
    // same names.
    for (int c = 0; c < ListModel->columnCount(); ++c)
        WriteChanged(ini, "BookWindow", "Spalte" + std::to_string(c), ReportView->columnWidth(c));
}

void TfrmBuch::ReadSettings() {
    int view = vReport;
    if (!settings_.empty()) {
        ReadWindowPlace(*this, settings_, "BookWindow");
        platform::ini::IniFile ini(settings_);
        // A stored number outside the four views is cut to the nearest one: 7 becomes 3.
        view = std::clamp(ini.readInteger("BookWindow", "View", vReport), 0, 3);
        for (int c = 0; c < ListModel->columnCount(); ++c)
            ReportView->setColumnWidth(
                c, ini.readInteger("BookWindow", "Spalte" + std::to_string(c), 200));
    }
    // A first column of 10 pixels or less is taken as unusable, and the columns share the window's
    // width: at 420 pixels and two columns each gets 420 / 2 - 1 = 209.
    if (ReportView->columnWidth(0) < 11)
        for (int c = 0; c < ListModel->columnCount(); ++c)
            ReportView->setColumnWidth(c, width() / ListModel->columnCount() - 1);
    SetView(view);
}

// Makes a node and enters it in nodes_; the store is the caller's business. With a parent the node
// goes below it. Without one it becomes top level when attach is true; when attach is false it
// belongs to no tree yet, and the caller must add it, as BuildTree does with its list.
QTreeWidgetItem* TfrmBuch::AddNode(QTreeWidgetItem* parent, const QString& text,
                                   const QString& number, int picture, bool folder, bool attach) {
    // Filled before it joins the tree, which then has one change to show.
    const int key = nextKey_++;
    auto* item = new TBookNode(pictures_, key, folder);
    item->Picture = picture;
    item->setText(0, text);
    item->setData(0, NumberRole, number);
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                   Qt::ItemIsDropEnabled);
    // The key counts on through a rebuild, since BuildTree empties nodes_ but does not reset
    // nextKey_. A key kept from a node that is gone thus finds nothing instead of a newer node.
    nodes_.insert(key, item);
    if (parent) {
        parent->addChild(item);
    } else if (attach) {
        const QSignalBlocker b(TreeView);
        TreeView->addTopLevelItem(item);
    }
    return item;
}

void TfrmBuch::BuildTree() {
    // Set before the work starts: BuildListView at the end does nothing while this is false, and
    // CurrentFolder would enter EnsureTree and begin the build again.
    treeBuilt_ = true;
    {
        const QSignalBlocker b(TreeView);
        TreeView->clear();
        nodes_.clear();
        folders_.clear();
        misplaced_.clear();
        // The nodes are made apart from the tree (parents before their children) and join it
        // together.
        QList<QTreeWidgetItem*> top;
        // The returned key links the row to its node, and the store passes it back as parentKey
        // for the rows below. nodes_ therefore already holds the parent when a child is made; for
        // kNoNode it yields null.
        store_.BuildTree([this, &top](int parentKey, const TBookEntry& row) {
            QTreeWidgetItem* n = AddNode(nodes_.value(parentKey), row.Name, row.Rufnummer,
                                         pictures_.IndexOfBild(row.Bild), row.Typ == u"dir",
                                         false);
            if (parentKey == TBookStore::kNoNode) top << n;
            return AsNode(n)->Key;
        });
        TreeView->addTopLevelItems(top);
        Sort();
        // With no current node CurrentFolder gives -1, and the list starts at top level.
        TreeView->setCurrentItem(nullptr);
    }
    BuildListView(true);
}

void TfrmBuch::Sort() {
    TreeView->sortItems(0, Qt::AscendingOrder);
}

// parent() is null for a top-level node; its siblings are the children of the invisible root.
void TfrmBuch::SortSiblings(QTreeWidgetItem* Node) {
    // The others stand sorted already: the sort of one level places the node among them.
    (Node->parent() ? Node->parent() : TreeView->invisibleRootItem())
        ->sortChildren(0, Qt::AscendingOrder);
}

// An entry counts as lying in the node above it, so choosing an entry in the tree keeps the list
// on its siblings. The result is -1 at top level, a key for which nodes_ yields null; callers take
// that null as "no parent".
int TfrmBuch::CurrentFolder() const {
    EnsureTree();
    QTreeWidgetItem* i = TreeView->currentItem();
    if (!i) return -1;
    if (!i->data(0, FolderRole).toBool()) i = i->parent();
    return i ? i->data(0, KeyRole).toInt() : -1;
}

bool TfrmBuch::IsFolder(int Key) const {
    EnsureTree();
    QTreeWidgetItem* i = nodes_.value(Key);
    return i && i->data(0, FolderRole).toBool();
}

QString TfrmBuch::NodeText(int Key) const {
    EnsureTree();
    QTreeWidgetItem* i = nodes_.value(Key);
    return i ? i->text(0) : QString();
}

// A key without a node, -1 included, clears the current node, and the list then shows the top
// level.
void TfrmBuch::SelectNode(int Key) {
    EnsureTree();
    TreeView->setCurrentItem(nodes_.value(Key));
}

// In the list views the chosen row counts and not the tree's current node, which is usually the
// folder being shown. Returns -1 when nothing is chosen.
int TfrmBuch::SelectedNode() const {
    EnsureTree();
    if (view_ != vTree) {
        const QAbstractItemView* v = view_ == vReport ? static_cast<QAbstractItemView*>(ReportView)
                                                      : static_cast<QAbstractItemView*>(IconView);
        const QModelIndex i = v->currentIndex();
        return i.isValid() ? ListModel->index(i.row(), 0).data(KeyRole).toInt() : -1;
    }
    QTreeWidgetItem* i = TreeView->currentItem();
    return i ? i->data(0, KeyRole).toInt() : -1;
}

// Fills the list with the children of the current folder, or with the top-level nodes when there
// is none. FillCombo also makes the combo box and folders_ anew; it is needed when a folder came,
// went, moved or changed its name, and left out otherwise because it walks the whole tree.
void TfrmBuch::BuildListView(bool FillCombo) {
    if (!treeBuilt_) return;  // made with the tree
    const int folder = CurrentFolder();
    current_ = folder;
    QTreeWidgetItem* f = nodes_.value(folder);
    if (FillCombo) {
        ComboBox->clear();
        folders_.clear();
        // The folders in tree order, each below the node that holds it: a walk that goes
        // down into every node with children and looks at no more of a node than its kind.
        QStringList items;
        // Each element is a node and the index of its next child to look at. The stack takes the
        // place of recursion, and its height is the depth of the walk.
        std::vector<std::pair<QTreeWidgetItem*, int>> open{{TreeView->invisibleRootItem(), 0}};
        while (!open.empty()) {
            // A copy, not a reference: the emplace_back below may move the vector's storage.
            const auto [node, child] = open.back();
            if (child >= node->childCount()) {
                open.pop_back();
                continue;
            }
            // Counted on before going down, so that the walk continues with the next child when it
            // comes back to this node.
            ++open.back().second;
            QTreeWidgetItem* c = node->child(child);
            if (AsNode(c)->Folder) {
                // Four spaces per level: a top-level folder is met with one element on the stack
                // and gets none, a folder inside it with two and gets four.
                items << QString(4 * int(open.size() - 1), u' ') + c->text(0);
                folders_.push_back(c);
            }
            if (c->childCount() > 0) open.emplace_back(c, 0);
        }
        ComboBox->addItems(items);
    }
    // At top level f is null and the combo box shows no choice. The same happens when the current
    // node's parent is not a folder and so is not in folders_.
    const auto at = std::find(folders_.begin(), folders_.end(), f);
    ComboBox->setCurrentIndex(f && at != folders_.end() ? int(at - folders_.begin()) : -1);

    // The entry chosen in each list view stays chosen (when it is still listed).
    auto chosen = [this](const QAbstractItemView* v) {
        const QModelIndex i = v->currentIndex();
        return i.isValid() ? ListModel->index(i.row(), 0).data(KeyRole).toInt() : -1;
    };
    // Read before the rows are removed; the old indexes mean nothing afterwards, so the choice is
    // kept as a key.
    const int chosenIcon = chosen(IconView), chosenReport = chosen(ReportView);
    // Lasts to the end of the method. The views hear nothing of the rows removed, added and
    // sorted, and the rename handler does not take the filling for edits. For that reason both
    // views are reset afterwards, which also drops their current entry, and the last loop sets it
    // again by key.
    const QSignalBlocker b(ListModel);
    ListModel->removeRows(0, ListModel->rowCount());
    const int count = f ? f->childCount() : TreeView->topLevelItemCount();
    for (int c = 0; c < count; ++c) {
        TBookNode* n = AsNode(f ? f->child(c) : TreeView->topLevelItem(c));
        auto* name = new TListItem(pictures_.Icon(n->Picture), n->text(0));
        name->setData(n->Key, KeyRole);
        name->setData(n->data(0, NumberRole), NumberRole);
        name->setData(n->Picture, PictureRole);
        name->setData(n->Folder, FolderRole);
        name->setDropEnabled(true);
        auto* number = new QStandardItem(n->Folder ? QStringLiteral("Verzeichnis")
                                                   : n->data(0, NumberRole).toString());
        // Only names can be edited in the list; the itemChanged handler passes over this column.
        number->setEditable(false);
        number->setDropEnabled(true);
        ListModel->appendRow({name, number});
    }
    ListModel->sort(0);
    IconView->reset();
    ReportView->reset();
    for (int r = 0; r < ListModel->rowCount(); ++r) {
        const QModelIndex i = ListModel->index(r, 0);
        const int key = i.data(KeyRole).toInt();
        if (key == chosenIcon) IconView->setCurrentIndex(i);
        if (key == chosenReport) ReportView->setCurrentIndex(i);
    }
}

// Shows one of the three widgets for the four views: large icons and the plain list are two modes
// of IconView. It also serves as the refresh after a change of the current node. A number outside
// 0 to 3 is cut to the nearest view.
void TfrmBuch::SetView(int View) {
    view_ = std::clamp(View, 0, 3);
    TreeView->setVisible(view_ == vTree);
    IconView->setVisible(view_ == vIcons || view_ == vList);
    ReportView->setVisible(view_ == vReport);
    if (view_ == vIcons) {
        IconView->setViewMode(QListView::IconMode);
        IconView->setIconSize(QSize(TPictureStore::kSize, TPictureStore::kSize));
        IconView->setGridSize(QSize(96, 64));
    } else if (view_ == vList) {
        IconView->setViewMode(QListView::ListMode);
        IconView->setIconSize(QSize(TPictureStore::kSmallSize, TPictureStore::kSmallSize));
        // An empty size switches off the fixed grid that the icon mode has set.
        IconView->setGridSize(QSize());
    }
    IconView->setDragDropMode(QAbstractItemView::DragDrop);
    IconView->setMovement(QListView::Static);
    BuildListView(false);
}

// Opens a folder or calls an entry. A key without a node does nothing, so SelectedNode's -1 can be
// passed as it is.
void TfrmBuch::Activate(int Key) {
    EnsureTree();
    QTreeWidgetItem* n = nodes_.value(Key);
    if (!n) return;
    if (n->data(0, FolderRole).toBool()) {
        TreeView->setCurrentItem(n);  // the list shows the folder's contents
        return;
    }
    TBookEntry e;
    // The call takes its data from the store because the node has no CallByCall.
    if (!store_.GetEntryByNode(Key, e)) return;
    // MakeCall below is given no number, so the entry has to be handed over here first.
    manager_.AddCall(e.Rufnummer, e.Name, 0, csIdle, pictures_.IndexOfBild(e.Bild), e.CallByCall,
                     QString());
    manager_.MakeCall(TDialOrigin::None);
}

// Adds a node and its row below the current folder, or at top level when there is none. Picture 1
// makes a folder ("dir"), any other number an entry. The node comes first because the store needs
// its key to link the row.
void TfrmBuch::NewBookEntry(const QString& Number, const QString& Name, const QString& Ansage,
                            const QString& Klingel, const QString& CallByCall, int Picture) {
    EnsureTree();
    QTreeWidgetItem* parent = nodes_.value(CurrentFolder());
    QTreeWidgetItem* n = AddNode(parent, Name, Number, Picture, Picture == 1);
    const int key = n->data(0, KeyRole).toInt();
    store_.AddEntry(key, Picture == 1 ? QStringLiteral("dir") : QStringLiteral("entry"), Name,
                    Number, QString::number(Picture), Ansage, Klingel, CallByCall,
                    parent ? parent->data(0, KeyRole).toInt() : TBookStore::kNoNode);
    TreeView->setCurrentItem(n);
    BuildListView(Picture == 1);
    SortSiblings(n);
}

void TfrmBuch::btNewClick() {
    NewBookEntry(QString(), QStringLiteral("Neuer Eintrag") + QString::number(++counter_), QString(),
                 QString(), QString(), 0);
}

// Shares its counter with btNewClick: a new entry that gets 1 is followed by "Neues Verzeichnis2".
// The last argument, picture 1, is what makes it a folder.
void TfrmBuch::btNewSubClick() {
    NewBookEntry(QString(), QStringLiteral("Neues Verzeichnis") + QString::number(++counter_),
                 QString(), QString(), QString(), 1);
}

// Deletes the chosen node with everything below it, after a question. The store removes the rows
// below by itself; the nodes must be dropped from nodes_ here.
void TfrmBuch::btKillClick() {
    EnsureTree();
    const int key = SelectedNode();
    QTreeWidgetItem* n = nodes_.value(key);
    if (!n) return;
    if (!Ask(QStringLiteral("Eintrag: ") + n->text(0) + u' ' + n->data(0, NumberRole).toString() +
             QStringLiteral(" wirklich löschen?")))
        return;
    store_.DeleteEntry(key);
    // Read now, because n is deleted before the parent is made current.
    QTreeWidgetItem* parent = n->parent();
    std::vector<QTreeWidgetItem*> gone{n};
    // The vector grows while it is gone through: each node adds its children at the end, until the
    // whole subtree is in it. Indexes are used because push_back may move the storage.
    for (size_t i = 0; i < gone.size(); ++i)
        for (int c = 0; c < gone[i]->childCount(); ++c) gone.push_back(gone[i]->child(c));
    bool folders = false;
    for (QTreeWidgetItem* g : gone) {
        // Must happen before n is deleted, which also deletes the nodes below it: nodes_ would
        // otherwise keep pointers to them, and their keys could no longer be read.
        nodes_.remove(AsNode(g)->Key);
        folders = folders || AsNode(g)->Folder;
    }
    {
        // Removing the current node would run the handler for a new current node in the middle of
        // this. The list is filled once below instead.
        const QSignalBlocker b(TreeView);
        delete n;
        TreeView->setCurrentItem(parent);
    }
    // The combo box lists the folders: it changes when one went.
    if (folders) folders_.clear();
    BuildListView(folders);
}

void TfrmBuch::btEditClick() {
    EnsureTree();
    const int key = SelectedNode();
    TBookEntry e;
    // Also ends here when nothing is chosen, since -1 belongs to no row.
    if (!store_.GetEntryByNode(key, e)) return;
    Editor->setWindowTitle(QStringLiteral("Rufnummer von: ") + e.Name);
    Editor->Load(e);
    const int before = pictures_.Count();
    if (Editor->exec() == QDialog::Accepted) {
        store_.GetEntryByNode(key, e);  // the picture numbers may have moved meanwhile
        Editor->Store(e);
        store_.UpdateEntry(key, e);
        if (QTreeWidgetItem* n = nodes_.value(key)) {
            // The store has the new values already, so the tree's rename handler has nothing to do
            // here.
            const QSignalBlocker b(TreeView);
            AsNode(n)->Picture = pictures_.IndexOfBild(e.Bild);
            n->setText(0, e.Name);
            n->setData(0, NumberRole, e.Rufnummer);
        }
    }
    if (pictures_.Count() < before) {
        // Pictures were removed, and the rows' picture numbers moved down: the tree shows
        // the store as it stands, as it would built anew, with nothing selected.
        ShowStoredPictures();
        const bool folders = PlaceMisplaced();
        SelectNode(-1);
        BuildListView(folders || IsFolder(key));
        return;
    }
    // A changed name may belong at another place among its siblings.
    if (QTreeWidgetItem* n = nodes_.value(key)) SortSiblings(n);
    BuildListView(IsFolder(key));
}

// Goes through the rows and finds each node by its key, sets the picture number alone, and asks
// for one repaint at the end. A row without a node is passed over.
void TfrmBuch::ShowStoredPictures() {
    const std::vector<TBookEntry>& rows = store_.Rows();
    for (size_t r = 0; r < rows.size(); ++r)
        if (QTreeWidgetItem* n = nodes_.value(store_.NodeOfRow(int(r))))
            AsNode(n)->Picture = pictures_.IndexOfBild(rows[r].Bild);
    TreeView->viewport()->update();
}

// Puts a node where its row belongs and returns whether the combo box must be filled again: true
// when the node moved and is a folder or has nodes below it. The row must be up to date before the
// call, since the place is worked out from its Parent and nothing else.
bool TfrmBuch::PlaceAsStored(QTreeWidgetItem* Node) {
    TBookEntry e;
    if (!store_.GetEntryByNode(AsNode(Node)->Key, e)) return false;
    // Below the node of the row its Parent names; at the top when it names itself, when
    // there is no such row, and when that lies below this node (a loop).
    QTreeWidgetItem* parent = nullptr;
    if (e.Parent != e.ID) {
        const int row = store_.IndexOfId(e.Parent);
        parent = row < 0 ? nullptr : nodes_.value(store_.NodeOfRow(row));
        // Walks from the new parent to the top. Meeting Node on the way means that hanging it
        // there would cut both off from the tree.
        for (QTreeWidgetItem* p = parent; p; p = p->parent())
            if (p == Node) {
                parent = nullptr;
                break;
            }
    }
    if (Node->parent() == parent) return false;
    // A node loses its open or closed state when it is taken out of the tree, and setExpanded
    // works only once it is back in.
    const bool expanded = Node->isExpanded();
    {
        // Taking out the current node changes the current one, and the handler would fill the list
        // while Node hangs nowhere.
        const QSignalBlocker b(TreeView);
        QTreeWidgetItem* from = Node->parent() ? Node->parent() : TreeView->invisibleRootItem();
        from->takeChild(from->indexOfChild(Node));
        (parent ? parent : TreeView->invisibleRootItem())->addChild(Node);
    }
    Node->setExpanded(expanded);
    SortSiblings(Node);
    return AsNode(Node)->Folder || Node->childCount() > 0;
}

// Moves the entries noted by TreeDrop below the node their row names. The list is emptied as it is
// taken, so each key is dealt with once; the key of a node deleted meanwhile finds nothing.
bool TfrmBuch::PlaceMisplaced() {
    bool folders = false;
    for (const int key : std::exchange(misplaced_, {}))
        if (QTreeWidgetItem* n = nodes_.value(key)) folders = PlaceAsStored(n) || folders;
    return folders;
}

// Goes to the node that holds the current folder: with an entry of folder B chosen, B inside A,
// this leads to A. On the way to the top level, or when already there, the list is filled here,
// since the tree signals only a real change of its current node.
void TfrmBuch::btDirUpClick() {
    EnsureTree();
    QTreeWidgetItem* f = nodes_.value(CurrentFolder());
    TreeView->setCurrentItem(f ? f->parent() : nullptr);
    if (!f || !f->parent()) BuildListView(false);
}

// Serves names edited in the tree and in the list, so node, store and list are all set, whichever
// had the new name first. The blocker keeps the tree's rename handler from calling this again.
void TfrmBuch::RenameNode(int Key, const QString& Name) {
    EnsureTree();
    QTreeWidgetItem* n = nodes_.value(Key);
    if (!n) return;
    {
        const QSignalBlocker b(TreeView);
        n->setText(0, Name);
    }
    store_.RenameEntry(Key, Name);
    SortSiblings(n);
    BuildListView(AsNode(n)->Folder);
}

// Moves a node into the target folder; a target that is an entry stands for the node above it, and
// no target for the top level. The callers must have made the tree already. Nothing happens for an
// unknown key or a node dropped on itself.
void TfrmBuch::MoveInto(int Key, int Target) {
    QTreeWidgetItem* n = nodes_.value(Key);
    if (Key == Target || !n) return;
    QTreeWidgetItem* t = nodes_.value(Target);
    if (t && !AsNode(t)->Folder) t = t->parent();
    // a folder never moves into its own subtree
    for (QTreeWidgetItem* p = t; p; p = p->parent())
        if (p == n) return;
    // The store goes first, because PlaceAsStored reads the new place from the row.
    store_.MoveEntry(Key, t ? AsNode(t)->Key : TBookStore::kNoNode);
    // The tree shows the store as it would built anew, without building it: the node goes
    // where its row is now (with what is below it), sorted among its new siblings, and the
    // entries dropped beside a node go into it.  The other nodes stay as they are, folders
    // open or closed.
    bool folders = PlaceAsStored(n);
    folders = PlaceMisplaced() || folders;
    BuildListView(folders);  // the combo box lists the folders in tree order
    if (TreeView->topLevelItemCount() > 0) TreeView->setCurrentItem(TreeView->topLevelItem(0));
}

// A drop on empty space has the target -1 and leads to the top level, for a moved node as well as
// for an entry from elsewhere.
void TfrmBuch::TreeDrop(int Target, const QMimeData& Data) {
    EnsureTree();
    // Asked first because a drag from the book carries both formats: read as an entry, it would
    // add a second row instead of moving the first.
    if (Data.hasFormat(QString::fromLatin1(kNodeMimeType))) {
        MoveInto(Data.data(QString::fromLatin1(kNodeMimeType)).toInt(), Target);
        return;
    }
    const QStringList f =
        QString::fromUtf8(Data.data(QString::fromLatin1(kEntryMimeType))).split(u'\t');
    // value() gives an empty string for a field that is not there, so data with too few tabs is
    // read like empty fields. Without number and name there is nothing to add.
    if (f.value(0).isEmpty() && f.value(1).isEmpty()) return;
    // beside the node under the mouse; its row names that node as parent
    QTreeWidgetItem* under = nodes_.value(Target);
    // A picture number from elsewhere is cut to the pictures there are: with five of them 99
    // becomes 4, and text that is no number becomes 0.
    const int picture = std::clamp(f.value(2).toInt(), 0, pictures_.Count() - 1);
    QTreeWidgetItem* n = AddNode(under ? under->parent() : nullptr, f.value(1), f.value(0),
                                 picture, false);
    store_.AddEntry(AsNode(n)->Key, QStringLiteral("entry"), f.value(1), f.value(0),
                    QString::number(picture), QString(), QString(), QString(),
                    under ? Target : TBookStore::kNoNode);
    // The node's key waits here for PlaceMisplaced, or until BuildTree makes the whole tree from
    // the rows. Without a node under the mouse both node and row are top level, and nothing is
    // left to put right.
    if (under) misplaced_.push_back(AsNode(n)->Key);
    TreeView->setCurrentItem(n);
    SortSiblings(n);
}

// Unlike the tree, the list leaves a node where it is when it is dropped on empty space.
void TfrmBuch::ListDrop(int Target, const QMimeData& Data) {
    EnsureTree();
    if (Data.hasFormat(QString::fromLatin1(kNodeMimeType))) {
        if (Target >= 0) MoveInto(Data.data(QString::fromLatin1(kNodeMimeType)).toInt(), Target);
        return;
    }
    const QStringList f =
        QString::fromUtf8(Data.data(QString::fromLatin1(kEntryMimeType))).split(u'\t');
    if (f.value(0).isEmpty() && f.value(1).isEmpty()) return;
    // NewBookEntry adds to the current folder, so a folder dropped on is made current first. A
    // drop on an entry or on empty space adds to the folder being shown.
    if (IsFolder(Target)) SelectNode(Target);
    NewBookEntry(f.value(0), f.value(1), QString(), QString(), QString(),
                 std::clamp(f.value(2).toInt(), 0, pictures_.Count() - 1));
}

// The key of the node or row at a point in the viewport's own coordinates, -1 over empty space. In
// the details any column will do, since the key is taken from column 0.
int TfrmBuch::KeyAt(QObject* viewport, const QPoint& pos) const {
    if (viewport == TreeView->viewport()) {
        QTreeWidgetItem* i = TreeView->itemAt(pos);
        return i ? i->data(0, KeyRole).toInt() : -1;
    }
    const QAbstractItemView* v = viewport == ReportView->viewport()
                                     ? static_cast<QAbstractItemView*>(ReportView)
                                     : static_cast<QAbstractItemView*>(IconView);
    const QModelIndex i = v->indexAt(pos);
    return i.isValid() ? ListModel->index(i.row(), 0).data(KeyRole).toInt() : -1;
}

// Takes over drag and drop for the three views, and their keys. Events dealt with return true and
// do not reach the view, whose own drop handling would change the tree or the model without the
// store.
bool TfrmBuch::eventFilter(QObject* watched, QEvent* e) {
    const bool tree = watched == TreeView->viewport();
    const bool list = watched == IconView->viewport() || watched == ReportView->viewport();
    if (tree || list) {
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
            auto* d = static_cast<QDropEvent*>(e);
            const bool ours = d->mimeData()->hasFormat(QString::fromLatin1(kNodeMimeType));
            const bool entry = d->mimeData()->hasFormat(QString::fromLatin1(kEntryMimeType));
            // the list takes list items only: nodes of the tree stay in the tree
            if ((ours && (tree || d->source() != TreeView)) || (!ours && entry)) {
                // Accepted as a copy even for a move: after a move action the view where the drag
                // began would remove the dragged rows itself, while here MoveInto does the moving.
                d->setDropAction(Qt::CopyAction);
                d->accept();
            } else {
                d->ignore();
            }
            return true;
        }
        if (e->type() == QEvent::Drop) {
            auto* d = static_cast<QDropEvent*>(e);
            const int target = KeyAt(watched, d->position().toPoint());
            d->setDropAction(Qt::CopyAction);
            d->accept();
            tree ? TreeDrop(target, *d->mimeData()) : ListDrop(target, *d->mimeData());
            return true;
        }
    }
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            if (watched == TreeView || watched == IconView || watched == ReportView) {
                // The Enter that ends the editing of a name comes here after the editor,
                // which has ended the edit: that is all it does.
                const auto* view = static_cast<QAbstractItemView*>(watched);
                if (view->indexWidget(view->currentIndex())) return true;
                Activate(SelectedNode());
                return true;
            }
        }
        // Just for the list views; in the tree these keys keep their usual effect.
        if (watched == IconView || watched == ReportView) {
            if (k->key() == Qt::Key_Backspace) {
                btDirUpClick();
                return true;
            }
            if (k->key() == Qt::Key_Delete) {
                btKillClick();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, e);
}

}  // namespace kalvex
