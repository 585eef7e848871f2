/*
 * Shows the rows of a contacts import in a list and lends them to the phone book for lookups while
 * the window is visible. The link is the book's ContactsLookup callback, set on showing and
 * cleared on hiding and destruction. The list does not follow Import.Rows by itself, so Fill has
 * to run after they change.
 */
#include "telephony/app/contacts_window.h"

#include <QEvent>
#include <QHeaderView>
#include <QVBoxLayout>

#include "telephony/app/book_store.h"
#include "telephony/app/list_grid.h"

namespace kalvex {

TfrmMapi::TfrmMapi(TBookStore* book, QWidget* parent) : QDialog(parent), book_(book) {
    setObjectName(QStringLiteral("frmMapi"));
    setWindowTitle(QStringLiteral("MAPI-Kontakte"));
    ListMAPI = new TListGrid(
        {QStringLiteral("Name"), QStringLiteral("Nummer"), QStringLiteral("Kommentar")});
    ListMAPI->setObjectName(QStringLiteral("ListMAPI"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(ListMAPI);
    setMinimumSize(350, 200);
    resize(420, 260);
    ListMAPI->header()->setStretchLastSection(false);
    ListMAPI->viewport()->installEventFilter(this);
}

TfrmMapi::~TfrmMapi() {
    // The callback captures this window, so it must not outlive it.
    if (book_) book_->ContactsLookup = nullptr;
}

bool TfrmMapi::ImportOutlookContacts() {
    ListMAPI->clear();
    const bool ok = Import.ImportOutlookContacts();
    // Runs after a failed import too, so the list matches the rows in either case.
    Fill();
    return ok;
}

void TfrmMapi::Fill() {
    ListMAPI->clear();
    for (const TContactRow& r : Import.Rows) ListMAPI->AddRow({r.Name, r.Number, r.Kind}, r.Number, 0);
}

void TfrmMapi::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (book_)
        book_->ContactsLookup = [this](const QString& n, TBookEntry& entry) {
            return Import.Lookup(n, entry);
        };
}

void TfrmMapi::hideEvent(QHideEvent* e) {
    if (book_) book_->ContactsLookup = nullptr;
    QDialog::hideEvent(e);
}

bool TfrmMapi::eventFilter(QObject* watched, QEvent* e) {
    // The list's own width, once its layout has set it (the window's resize comes first).
    if (watched == ListMAPI->viewport() && e->type() == QEvent::Resize) {
        const int n = ListMAPI->columnCount();
        // A viewport 400 wide with 3 columns gives 400 / 3 - 1 = 132 for each. With no columns the
        // loop body, and so the division, is not reached.
        for (int c = 0; c < n; ++c)
            ListMAPI->setColumnWidth(c, ListMAPI->viewport()->width() / n - 1);
    }
    return QDialog::eventFilter(watched, e);
}

}  // namespace kalvex
