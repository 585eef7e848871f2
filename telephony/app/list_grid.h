#pragma once
// The list grid of the contacts and call log windows: a report list whose column headers
// sort it (text, integer or date, alternating the direction), whose rows carry a hint and
// a picture, and whose rows are dragged as phone book entries to the call list and the
// phone book (kEntryMimeType).

#include <QTreeWidget>
#include <functional>
#include <vector>

namespace kalvex {

class TListGrid : public QTreeWidget {
public:
    enum { NumberRole = Qt::UserRole + 1, PictureRole };

    TListGrid(const QStringList& Columns, QWidget* parent = nullptr);

    // Appends a row; its hint is the number's hint (area code and place).
    QTreeWidgetItem* AddRow(const QStringList& Fields, const QString& Number, int Picture);
    // A row's fields as they stand.
    QStringList Fields(const QTreeWidgetItem* Row) const;
    // Sorts by a column with its kind (TGridSortKind).
    void SortBy(int Column, bool Ascending);
    // What a column click does: sorts by that column, alternating the direction.
    void ColumnClick(int Column);

    // Sort kind of each column (gsText when not given).
    std::vector<int> SortKinds;
    // The direction of the next column click.
    bool Ascending = true;
    // The name column (dragged with the row's number and picture).
    int NameColumn = 0;
    // Asked when a drag starts; false cancels it.
    std::function<bool()> CanDrag;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;

protected:
    void startDrag(Qt::DropActions actions) override;
};

}  // namespace kalvex
