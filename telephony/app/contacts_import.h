#pragma once
// The contacts list: the telephone numbers of the user's contacts, imported from a vCard
// file, one row per number with the kind "Privat", "Mobil" or "Geschäft".  While the list is
// shown, callers are also looked up in it.

#include <QString>
#include <functional>
#include <vector>

namespace platform::contacts {
struct ContactsFolder;
}

namespace kalvex {

struct TBookEntry;

// "+49 (30) 123" becomes "(30) 123": an international number with an area part in
// parentheses loses what stands before them.
QString NormalizeIntlNumber(const QString& Number);

struct TContactRow {
    QString Name, Number, Kind;
};

class TContactsImport {
public:
    // Asks the question, then for the file; false when the user declined or the file gave
    // nothing ("Kein Outlook gefunden!").  The rows are emptied first.
    bool ImportOutlookContacts();
    void AddFolder(const platform::contacts::ContactsFolder& Folder);
    // The first row whose number answers the caller's digits, as a phone book entry.
    bool Lookup(const QString& Number, TBookEntry& Entry) const;

    std::vector<TContactRow> Rows;
    // Defaults: a question box, a file dialog for vCard files, a message box.
    std::function<bool(const QString& question)> Ask;
    std::function<QString()> ChooseFile;
    std::function<void(const QString& text)> Message;
};

}  // namespace kalvex
