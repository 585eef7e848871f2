/*
 * Turns a vCard file chosen by the user into a flat table of telephone numbers and finds callers
 * in it. An import goes through the question, the file choice and the vCard reader in that order,
 * and AddFolder then splits each contact into rows. Lookup searches the same Rows, so an import
 * also replaces what callers are matched against. Where a callback is set it takes the place of
 * the matching Qt box.
 */
#include "telephony/app/contacts_import.h"

#include <QFileDialog>
#include <QMessageBox>

#include "platform/contacts/vcard_reader.h"
#include "telephony/app/book_store.h"
#include "telephony/app/number_parts.h"

namespace kalvex {

// A number without the leading plus or without a parenthesis comes back unchanged: "(030) 123" and
// "+4930123" both stay as they are.
QString NormalizeIntlNumber(const QString& Number) {
    const qsizetype p = Number.indexOf(u'(');
    if (Number.startsWith(u'+') && p >= 0) return Number.mid(p);
    return Number;
}

void TContactsImport::AddFolder(const platform::contacts::ContactsFolder& Folder) {
    for (const auto& item : Folder.Items) {
        const QString name = QString::fromStdString(item.FullName);
        const std::pair<const std::string*, const char*> numbers[] = {
            {&item.HomeTelephoneNumber, "Privat"},
            {&item.MobileTelephoneNumber, "Mobil"},
            {&item.BusinessTelephoneNumber, "Geschäft"}};
        for (const auto& [number, kind] : numbers) {
            const QString n = NormalizeIntlNumber(QString::fromStdString(*number));
            // An empty number gives no row, so a contact yields between none and three rows, all
            // with the same name.
            if (!n.isEmpty()) Rows.push_back({name, n, QString::fromUtf8(kind)});
        }
    }
}

bool TContactsImport::ImportOutlookContacts() {
    // Emptied before the question is asked, so declining also leaves no rows from an earlier
    // import.
    Rows.clear();
    const QString question =
        QStringLiteral("Wollen Sie wirklich den Outlook-Ordner Kontakte importieren?");
    const bool yes = Ask ? Ask(question)
                         : QMessageBox::question(nullptr, QString(), question,
                                                 QMessageBox::Yes | QMessageBox::No) ==
                               QMessageBox::Yes;
    if (!yes) return false;
    const QString file =
        ChooseFile ? ChooseFile()
                   : QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                                  QStringLiteral("vCard (*.vcf *.vcard);;* (*)"));
    auto tell = [this](const QString& text) {
        if (Message)
            Message(text);
        else
            QMessageBox::information(nullptr, QString(), text);
    };
    // No file chosen: there are no contacts to be had, as without the contacts program.
    if (file.isEmpty()) {
        tell(QStringLiteral("Kein Outlook gefunden!"));
        return false;
    }
    using platform::contacts::VCardFileError;
    VCardFileError error = VCardFileError::None;
    const auto folder = platform::contacts::readVCardFile(file.toStdString(), nullptr, &error);
    if (!folder) {
        // Any error other than the two tested here is reported as an unreadable file.
        const char* why = error == VCardFileError::TooLarge ? "Die Kontaktdatei ist zu groß:"
                          : error == VCardFileError::NoCard
                              ? "Die Datei enthält keine Kontakte (vCard):"
                              : "Die Kontaktdatei kann nicht gelesen werden:";
        tell(QString::fromUtf8(why) + u'\n' + file);
        return false;
    }
    // A file cut off inside a contact: what it holds is listed, and the user is told.
    AddFolder(*folder);
    if (folder->Truncated)
        tell(QStringLiteral("Die Kontaktdatei ist beschädigt (der letzte Kontakt ist "
                            "unvollständig):\n") +
             file);
    return true;
}

// Entry is written only on a match; on false it keeps what the caller had in it.
bool TContactsImport::Lookup(const QString& Number, TBookEntry& Entry) const {
    const QString d = DigitsOnly(Number);
    for (const TContactRow& r : Rows)
        if (NumberMatches(d, r.Number)) {
            const QString zero = QStringLiteral("0");
            // Filled by position, so the order must follow the members of TBookEntry.
            Entry = {zero, QStringLiteral("entry"), r.Name, r.Number, zero, zero, {}, {}, {}, zero};
            return true;
        }
    return false;
}

}  // namespace kalvex
