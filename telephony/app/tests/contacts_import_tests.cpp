// The contacts list imported from a vCard file.

#include <fstream>

#include "app_test_support.h"
#include "platform/contacts/vcard_reader.h"
#include "telephony/app/book_store.h"
#include "telephony/app/contacts_import.h"

namespace kalvex::test {
namespace {

// Checks number normalizing by itself, then runs one import object through a declined import, a
// good file and four problem cases. The question, the file choice and the messages are replaced by
// lambdas, so no dialog opens and the test decides each answer. Rows carry over from one import to
// the next, so the order of the steps matters.
TEST(ContactsImport, NormalizesInternationalNumbers) {
    // The text before a parenthesis goes only when the number starts with a plus: "+49 (30)
    // 1234567" loses "+49 ", while "+49 30 1234567" has no parenthesis and stays whole.
    const std::pair<const char*, const char*> cases[] = {
        {"+49 (30) 1234567", "(30) 1234567"}, {"+49 30 1234567", "+49 30 1234567"},
        {"(030) 1", "(030) 1"},               {"+(", "("},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeIntlNumber(in), out) << in;
}

TEST(ContactsImport, AsksThenReadsTheFileIntoRows) {
    audio_testing::TempDir dir;
    const auto file = dir.path() / "kontakte.vcf";
    // The second card has a name but no number and must add no row, hence two rows from two cards.
    std::ofstream(file) << "BEGIN:VCARD\nVERSION:3.0\nFN:Erna Beispiel\n"
                           "TEL;TYPE=CELL:0171 555\nTEL;TYPE=HOME:+49 (30) 1234567\nEND:VCARD\n"
                           "BEGIN:VCARD\nFN:Ohne\nEND:VCARD\n";
    TContactsImport import;
    QStringList asked, messages;
    // The lambdas capture answer and chosen by reference, so assigning to them later steers the
    // next import.
    bool answer = false;
    QString chosen = QString::fromStdString(file.string());
    import.Ask = [&](const QString& q) {
        asked << q;
        return answer;
    };
    import.ChooseFile = [&] { return chosen; };
    import.Message = [&](const QString& m) { messages << m; };

    import.Rows.push_back({"alt", "1", "Privat"});
    EXPECT_FALSE(import.ImportOutlookContacts());  // declined: the list is emptied only
    EXPECT_EQ(asked, QStringList{"Wollen Sie wirklich den Outlook-Ordner Kontakte importieren?"});
    EXPECT_TRUE(import.Rows.empty());

    answer = true;
    ASSERT_TRUE(import.ImportOutlookContacts());
    ASSERT_EQ(import.Rows.size(), 2u);
    EXPECT_EQ(import.Rows[0].Number, "(30) 1234567");  // "Privat" first
    EXPECT_EQ(import.Rows[0].Kind, "Privat");
    EXPECT_EQ(import.Rows[1].Kind, "Mobil");
    TBookEntry e;
    EXPECT_FALSE(import.Lookup("0301234567", e));  // more digits than the row has
    ASSERT_TRUE(import.Lookup("1234567", e));
    EXPECT_EQ(e.Name, "Erna Beispiel");
    EXPECT_EQ(e.Parent, "0");
    // 0171 555 ends in 5, yet one matching final digit is not enough for a hit.
    EXPECT_FALSE(import.Lookup("5", e));

    // No file chosen; a file that cannot be read, one without contacts, one cut off.
    std::ofstream(dir.path() / "leer.vcf") << "nichts\n";
    // Anton's card is complete; the next one breaks off inside its name, without END:VCARD.
    std::ofstream(dir.path() / "kurz.vcf") << "BEGIN:VCARD\nFN:Anton\nTEL;CELL:0171 1\n"
                                              "END:VCARD\nBEGIN:VCARD\nFN:Ber";
    const auto path = [&](const char* name) { return QString::fromStdString((dir.path() / name).string()); };
    struct Case {
        QString file;
        bool imported;
        QString message;
    } cases[] = {
        {QString(), false, "Kein Outlook gefunden!"},
        {path("fehlt.vcf"), false, "Die Kontaktdatei kann nicht gelesen werden:\n" + path("fehlt.vcf")},
        {path("leer.vcf"), false, "Die Datei enthält keine Kontakte (vCard):\n" + path("leer.vcf")},
        {path("kurz.vcf"), true,
         "Die Kontaktdatei ist beschädigt (der letzte Kontakt ist unvollständig):\n" + path("kurz.vcf")},
    };
    for (const Case& c : cases) {
        chosen = c.file;
        messages.clear();
        EXPECT_EQ(import.ImportOutlookContacts(), c.imported) << c.file.toStdString();
        // Comparing the whole list also proves that each import reports exactly once, even the one
        // that succeeds.
        EXPECT_EQ(messages, QStringList{c.message});
    }
    ASSERT_EQ(import.Rows.size(), 1u);  // what the damaged file holds
    EXPECT_EQ(import.Rows[0].Name, "Anton");
}

}  // namespace
}  // namespace kalvex::test
