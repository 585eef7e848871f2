#pragma once
// The phone book's rows as they are stored ("Telefonbucheinträge"): one line per folder or
// entry with its ten fields and its picture, reached through the hidden menu item
// "Datenbank".  The first column, the row's ID, can be edited in place.

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>

class QTreeView;

namespace kalvex {

class TBookStore;
class TPictureStore;

// The rows of the phone book store as a table of ten columns.
class TBookRowsModel : public QAbstractTableModel {
public:
    static constexpr int kColumns = 10;
    TBookRowsModel(TBookStore& store, const TPictureStore& pictures, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A new ID for a row, carried to the rows below it: refused (with OnRefused) when it is
    // no whole number above 0 or another row has it.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // The rows changed (not while an edit of this model stores its ID).
    void Reset();

    std::function<void(const QString&)> OnRefused;

private:
    TBookStore& store_;
    const TPictureStore& pictures_;
    bool editing_ = false;
};

class TfrmDB : public QDialog {
public:
    TfrmDB(TBookStore& store, const TPictureStore& pictures, QWidget* parent = nullptr);
    ~TfrmDB() override;

    QTreeView* DBGrid;
    TBookRowsModel* Model;
    // Messages; default a message box.
    std::function<void(const QString&)> Message;

private:
    TBookStore& store_;
};

}  // namespace kalvex
