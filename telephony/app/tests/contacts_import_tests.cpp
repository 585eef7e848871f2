// The contacts list imported from a vCard file.

#include <fstream>

#include "app_test_support.h"
#include "platform/contacts/vcard_reader.h"
#include "telephony/app/book_store.h"
#include "telephony/app/contacts_import.h"

namespace kalvex::test {
namespace {

TEST(ContactsImport, NormalizesInternationalNumbers) {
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
    std::ofstream(file) << "BEGIN:VCARD\nVERSION:3.0\nFN:Erna Beispiel\n"
                           "TEL;TYPE=CELL:0171 555\nTEL;TYPE=HOME:+49 (30) 1234567\nEND:VCARD\n"
                           "BEGIN:VCARD\nFN:Ohne\nEND:VCARD\n";
    TContactsImport import;
    QStringList asked, messages;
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
    EXPECT_FALSE(import.Lookup("5", e));

    for (const QString& bad : {QString(), QString::fromStdString((dir.path() / "fehlt.vcf").string())}) {
        chosen = bad;
        messages.clear();
        EXPECT_FALSE(import.ImportOutlookContacts());
        EXPECT_EQ(messages, QStringList{"Kein Outlook gefunden!"});
    }
}

}  // namespace
}  // namespace kalvex::test
