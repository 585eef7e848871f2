/*
 * Shows the phone book store's rows in a grid and lets the user change a row's ID. The model keeps
 * no copy: each read goes to the store, and an edit goes through SetId, which also adjusts the
 * rows below. The store reports changes through OnChanged, which the window points at the model's
 * Reset. Store and pictures are held by reference and must outlive the window.
 */
#include "telephony/app/book_entries_window.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QTreeView>
#include <QVBoxLayout>

#include "telephony/app/book_store.h"
#include "telephony/app/picture_store.h"

namespace kalvex {
namespace {

// In the order of TBookEntry::Fields(), since data() uses the column number as the index into that
// list. The last column, NodeLink, has an empty caption.
const char* const kBookCaptions[TBookRowsModel::kColumns] = {
    "ID", "Typ", "Name", "Rufnummer", "Parent", "Bild", "Ansage", "Klingel", "CallByCall", ""};

}  // namespace

TBookRowsModel::TBookRowsModel(TBookStore& store, const TPictureStore& pictures, QObject* parent)
    : QAbstractTableModel(parent), store_(store), pictures_(pictures) {}

int TBookRowsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell, and cells have no children: returning 0 keeps the tree view's
    // table flat.
    return parent.isValid() ? 0 : int(store_.Rows().size());
}

int TBookRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant TBookRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(store_.Rows().size())) return {};
    const TBookEntry& e = store_.Rows()[size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::EditRole) return e.Fields().value(index.column());
    if (role == Qt::DecorationRole && index.column() == 0)
        return pictures_.Icon(pictures_.IndexOfBild(e.Bild));
    return {};
}

QVariant TBookRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumns)
        return {};
    return QString::fromLatin1(kBookCaptions[section]);
}

Qt::ItemFlags TBookRowsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsEditable;
    return f;
}

// Returns true only when the store took the new ID. An unchanged ID is turned down without a
// message, as there is nothing to store.
bool TBookRowsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != 0) return false;
    const QString id = value.toString().trimmed();
    const int row = index.row();
    if (row >= int(store_.Rows().size()) || id == store_.Rows()[size_t(row)].ID) return false;
    // SetId calls OnChanged before it returns, which leads to Reset. A model reset in the middle
    // of the edit would drop the view's selection and current cell, so it is held off here and
    // dataChanged is sent instead.
    editing_ = true;  // the store's change report is this row's
    const bool set = store_.SetId(row, id);
    editing_ = false;
    if (!set) {
        bool number = false;
        const bool positive = id.toLongLong(&number) > 0;
        // "0" and "-3" get the first text; "abc", a number too large for long long and an ID
        // already in use get the second.
        if (OnRefused)
            OnRefused((number && !positive
                           ? QStringLiteral("Die ID \"%1\" muss größer als 0 sein.")
                           : QStringLiteral("Die ID \"%1\" ist keine Zahl oder schon vergeben."))
                          .arg(id));
        return false;
    }
    // The rows below the folder name the new ID as their Parent now.
    emit dataChanged(this->index(0, 0), this->index(rowCount() - 1, kColumns - 1));
    return true;
}

// A full reset, because the store's report does not say which rows were added, removed or changed.
void TBookRowsModel::Reset() {
    if (editing_) return;
    beginResetModel();
    endResetModel();
}

TfrmDB::TfrmDB(TBookStore& store, const TPictureStore& pictures, QWidget* parent)
    : QDialog(parent), store_(store) {
    setObjectName(QStringLiteral("frmDB"));
    setWindowTitle(QStringLiteral("Telefonbucheinträge"));
    Model = new TBookRowsModel(store, pictures, this);
    DBGrid = new QTreeView;
    DBGrid->setObjectName(QStringLiteral("DBGrid"));
    DBGrid->setModel(Model);
    DBGrid->setRootIsDecorated(false);
    DBGrid->setUniformRowHeights(true);
    DBGrid->setIconSize(QSize(TPictureStore::kSmallSize, TPictureStore::kSmallSize));
    DBGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::SelectedClicked);
    DBGrid->header()->setStretchLastSection(false);
    DBGrid->setColumnWidth(2, 100);
    DBGrid->setColumnWidth(3, 100);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(DBGrid);
    setMinimumSize(320, 200);
    resize(440, 300);
    Message = [this](const QString& m) { QMessageBox::warning(this, windowTitle(), m); };
    // Message is looked up at each call, so a replacement set later is used as well.
    Model->OnRefused = [this](const QString& m) { Message(m); };
    // Every change of the rows, from any window, shows here.
    store_.OnChanged = [this] { Model->Reset(); };
}

// The handler captures this window; left in place, the store's next change would call into a
// destroyed object.
TfrmDB::~TfrmDB() { store_.OnChanged = nullptr; }

}  // namespace kalvex
