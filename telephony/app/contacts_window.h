#pragma once
// The contacts window ("MAPI-Kontakte"): the numbers of the imported contacts, one row per
// number, as a source for dragging into the phone book or the call list.  While it is shown
// callers are also looked up in it.

#include <QDialog>

#include "telephony/app/contacts_import.h"

namespace kalvex {

class TBookStore;
class TListGrid;

class TfrmMapi : public QDialog {
public:
    explicit TfrmMapi(TBookStore* book = nullptr, QWidget* parent = nullptr);
    ~TfrmMapi() override;
    // Imports (question, then the file) and shows the rows; false when nothing was imported.
    bool ImportOutlookContacts();
    // Rebuilds the list from the import's rows.
    void Fill();

    TContactsImport Import;
    TListGrid* ListMAPI;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    // The list's columns share its width equally, whenever its width changes.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TBookStore* book_;
};

}  // namespace kalvex
