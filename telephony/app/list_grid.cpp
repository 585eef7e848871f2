/*
 * Shows rows in a tree widget that sorts by column and lets a row be dragged out as text. AddRow
 * puts the number and picture into column 0 under private roles, and mimeData reads them back when
 * a drag begins. Sorting goes through the row class's comparison, which takes each column's kind
 * from SortKinds.
 */
#include "telephony/app/list_grid.h"

#include <QHeaderView>
#include <QMimeData>

#include "telephony/app/grid_lines.h"
#include "telephony/app/main_window.h"
#include "telephony/app/window_place.h"

namespace kalvex {
namespace {

class TGridRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // A row that is in no grid compares its first column, and a column without an entry in
    // SortKinds compares as gsText, so SortKinds may be shorter than the column list.
    bool operator<(const QTreeWidgetItem& other) const override {
        const auto* grid = static_cast<const TListGrid*>(treeWidget());
        const int c = grid ? grid->sortColumn() : 0;
        const int kind = grid && c >= 0 && size_t(c) < grid->SortKinds.size()
                             ? grid->SortKinds[size_t(c)]
                             : gsText;
        return CompareGridTexts(text(c), other.text(c), kind) < 0;
    }
};

}  // namespace

TListGrid::TListGrid(const QStringList& Columns, QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(int(Columns.size()));
    setHeaderLabels(Columns);
    setRootIsDecorated(false);
    setEditTriggers(NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(DragOnly);
    setIconSize(QSize(16, 16));
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int c) { ColumnClick(c); });
}

QTreeWidgetItem* TListGrid::AddRow(const QStringList& Fields, const QString& Number, int Picture) {
    // The row must be a TGridRow: a plain QTreeWidgetItem would sort without regard to SortKinds.
    auto* row = new TGridRow(this, Fields);
    row->setData(0, NumberRole, Number);
    row->setData(0, PictureRole, Picture);
    const QString hint = NumberHint(Number);
    for (int c = 0; c < columnCount(); ++c) row->setToolTip(c, hint);
    return row;
}

QStringList TListGrid::Fields(const QTreeWidgetItem* Row) const {
    QStringList f;
    for (int c = 0; c < columnCount(); ++c) f << Row->text(c);
    return f;
}

void TListGrid::SortBy(int Column, bool Asc) {
    sortItems(Column, Asc ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// The direction is shared by the columns, so clicking a second column also reverses it.
void TListGrid::ColumnClick(int Column) {
    SortBy(Column, Ascending);
    Ascending = !Ascending;
}

QStringList TListGrid::mimeTypes() const {
    return {QString::fromLatin1(kEntryMimeType)};
}

// Only the first item is packed, as number, name and picture, each followed by a tab. The
// receivers split on that order.
QMimeData* TListGrid::mimeData(const QList<QTreeWidgetItem*>& items) const {
    if (items.isEmpty()) return nullptr;
    const QTreeWidgetItem* i = items.first();
    auto* m = new QMimeData;
    m->setData(QString::fromLatin1(kEntryMimeType),
               (i->data(0, NumberRole).toString() + u'\t' + i->text(NameColumn) + u'\t' +
                QString::number(i->data(0, PictureRole).toInt()) + u'\t')
                   .toUtf8());
    return m;
}

void TListGrid::startDrag(Qt::DropActions actions) {
    if (CanDrag && !CanDrag()) return;
    QTreeWidget::startDrag(actions);
}

}  // namespace kalvex
