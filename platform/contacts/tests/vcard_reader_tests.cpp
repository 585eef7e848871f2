#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/contacts/vcard_reader.h"
#include "platform/text/cp1252.h"

namespace {

using platform::contacts::ContactItem;
using platform::contacts::parseVCards;

struct Want {
    std::string name, home, mobile, business;
};

void Expect(const std::string& text, const std::vector<Want>& want) {
    const auto folder = parseVCards(text);
    ASSERT_EQ(folder.Items.size(), want.size()) << text;
    for (size_t i = 0; i < want.size(); ++i) {
        const ContactItem& c = folder.Items[i];
        EXPECT_EQ(c.FullName, want[i].name) << text;
        EXPECT_EQ(c.HomeTelephoneNumber, want[i].home) << text;
        EXPECT_EQ(c.MobileTelephoneNumber, want[i].mobile) << text;
        EXPECT_EQ(c.BusinessTelephoneNumber, want[i].business) << text;
    }
}

TEST(VCardReader, ReadsTheThreeVersions) {
    // 2.1: bare types, quoted-printable with a soft line break, Latin-1 charset.
    Expect("BEGIN:VCARD\r\nVERSION:2.1\r\nN:M\xfcller;Hans\r\n"
           "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Hans M=FCl=\r\nler\r\n"
           "TEL;HOME;VOICE:030 1234567\r\nTEL;CELL:0171 555\r\nTEL;WORK;FAX:040 9\r\n"
           "END:VCARD\r\n",
           {{"Hans Müller", "030 1234567", "0171 555", "040 9"}});
    // 3.0: folded lines, TYPE lists, escapes, groups, UTF-8.
    Expect("BEGIN:VCARD\nVERSION:3.0\nFN:Gr\xc3\xb6\xc3\x9f" "e\\, Erna\nitem1.TEL;TYPE=WORK,VOICE:+49 (30)\n"
           " 1234567\nTEL;TYPE=home:0891\nTEL:0999\nEND:VCARD\n",
           {{"Größe, Erna", "0891", "", "+49 (30)1234567"}});
    // 4.0: quoted type lists and tel: URIs; the first number of a kind wins.
    Expect("BEGIN:VCARD\nVERSION:4.0\nFN:Anna\nTEL;VALUE=uri;TYPE=\"cell,voice\":tel:+49-171-1\n"
           "TEL;TYPE=cell:0172\nEND:VCARD\nBEGIN:VCARD\nVERSION:4.0\nFN:Ohne Nummer\nEND:VCARD\n",
           {{"Anna", "", "+49-171-1", ""}, {"Ohne Nummer", "", "", ""}});
}

TEST(VCardReader, DamagedInputGivesWhatCanBeRead) {
    struct Case {
        std::string text;
        std::vector<Want> want;
    } cases[] = {
        {"", {}},
        {"kein vCard\nTEL;HOME:1\n", {}},
        {"BEGIN:VCARD\nFN:Abgeschnitten\nTEL;HOME:030", {{"Abgeschnitten", "030", "", ""}}},
        {"BEGIN:VCARD\nN:Schmidt;Karl;;Dr.;\nTEL;WORK:1\nEND:VCARD\n", {{"Dr. Karl Schmidt", "", "", "1"}}},
        {"BEGIN:VCARD\nFN;ENCODING=QUOTED-PRINTABLE:A=\nEND:VCARD\n", {{"A", "", "", ""}}},
        {"BEGIN:VCARD\nFN;ENCODING=QUOTED-PRINTABLE:=ZZ=4\nEND:VCARD\n", {{"=ZZ=4", "", "", ""}}},
        {"BEGIN:VCARD\nFN:\xff\xfe\nNOCOLON\nEND:VCARD\n", {{"ÿþ", "", "", ""}}},
        {"END:VCARD\nBEGIN:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD\n", {{"", "", "", ""}, {"B", "", "", ""}}},
        {"BEGIN:VCARD\nFN;ENCODING=QUOTED-\n PRINTABLE:A=\nB\nEND:VCARD\n", {{"AB", "", "", ""}}},
        // A byte-order mark before the first card.
        {"\xEF\xBB\xBF" "BEGIN:VCARD\r\nFN:Erste\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Zweite\r\nEND:VCARD\r\n",
         {{"Erste", "", "", ""}, {"Zweite", "", "", ""}}},
    };
    for (const auto& c : cases) Expect(c.text, c.want);

    std::string photo = "BEGIN:VCARD\nFN:Foto\nPHOTO;ENCODING=b;TYPE=JPEG:";
    photo.append(10u << 20, 'A');
    photo += "\nTEL;CELL:0170\nEND:VCARD\n";
    Expect(photo, {{"Foto", "", "0170", ""}});

    // A head folded over a great many lines before its colon, or never reaching one.
    std::string folded = "BEGIN:VCARD\nFN:Lang\nX-NOTE";
    for (int i = 0; i < 200000; ++i) folded += "\n abcdefghij";
    Expect(folded + "\nTEL;CELL:0170\nEND:VCARD\n", {{"Lang", "", "0170", ""}});
    Expect(folded + ":x\nTEL;CELL:0170\nEND:VCARD\n", {{"Lang", "", "0170", ""}});
}

// "Unicode" files of Windows: UTF-16 after its byte-order mark, in either byte order.
TEST(VCardReader, ReadsUtf16Files) {
    const std::string card =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:J\xC3\xBCrgen \xE4\xB8\xAD\r\nTEL;TYPE=CELL:0171\r\nEND:VCARD\r\n";
    for (bool big : {false, true}) {
        const std::string file =
            (big ? "\xFE\xFF" : "\xFF\xFE") + platform::text::utf8ToUtf16(card, big);
        Expect(file, {{"J\u00FCrgen \u4E2D", "", "0171", ""}});
        Expect(file + "x", {});  // an odd number of bytes is no UTF-16
        // but for the Ctrl-Z that "copy" of DOS appends
        Expect(file + "\x1A", {{"J\u00FCrgen \u4E2D", "", "0171", ""}});
    }
}

// A Ctrl-Z that ends a file from DOS, also right after the last card's end, is no part of
// the text: the last card is whole.
TEST(VCardReader, ACtrlZAtTheEndIsNoPartOfTheLastCard) {
    for (const char* file : {"BEGIN:VCARD\r\nFN:Erna\r\nTEL;CELL:0171\r\nEND:VCARD\x1A",
                             "BEGIN:VCARD\r\nFN:Erna\r\nTEL;CELL:0171\r\nEND:VCARD\r\n\x1A\x1A"}) {
        const auto folder = parseVCards(file);
        EXPECT_FALSE(folder.Truncated) << file;
        ASSERT_EQ(folder.Items.size(), 1u) << file;
        EXPECT_EQ(folder.Items[0].MobileTelephoneNumber, "0171");
    }
}

TEST(VCardReader, FileErrors) {
    const auto dir = std::filesystem::temp_directory_path() / ("vcard-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string error;
    EXPECT_FALSE(platform::contacts::readVCardFile(dir / "fehlt.vcf", &error));
    EXPECT_EQ(error, "cannot be read");
    std::ofstream(dir / "leer.vcf") << "nichts\n";
    EXPECT_FALSE(platform::contacts::readVCardFile(dir / "leer.vcf", &error));
    EXPECT_EQ(error, "no vCard in the file");
    std::ofstream(dir / "ok.vcf") << "BEGIN:VCARD\nFN:X\nEND:VCARD\n";
    auto folder = platform::contacts::readVCardFile(dir / "ok.vcf", &error);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->Items.size(), 1u);
    EXPECT_FALSE(folder->Truncated);
    // Each failure names its kind; a file cut off inside a card is read as far as it goes.
    using platform::contacts::VCardFileError;
    VCardFileError kind = VCardFileError::None;
    EXPECT_FALSE(platform::contacts::readVCardFile(dir / "fehlt.vcf", nullptr, &kind));
    EXPECT_EQ(kind, VCardFileError::Unreadable);
    EXPECT_FALSE(platform::contacts::readVCardFile(dir, nullptr, &kind));  // a folder
    EXPECT_EQ(kind, VCardFileError::Unreadable);
    ASSERT_EQ(::mkfifo((dir / "pipe.vcf").c_str(), 0600), 0);  // refused, not waited on
    EXPECT_FALSE(platform::contacts::readVCardFile(dir / "pipe.vcf", nullptr, &kind));
    EXPECT_EQ(kind, VCardFileError::Unreadable);
    EXPECT_FALSE(platform::contacts::readVCardFile(dir / "leer.vcf", nullptr, &kind));
    EXPECT_EQ(kind, VCardFileError::NoCard);
    std::ofstream(dir / "kurz.vcf") << "BEGIN:VCARD\nFN:X\nEND:VCARD\nBEGIN:VCARD\nFN:Y\nTEL;HO";
    folder = platform::contacts::readVCardFile(dir / "kurz.vcf", nullptr, &kind);
    ASSERT_TRUE(folder);
    EXPECT_EQ(kind, VCardFileError::None);
    EXPECT_TRUE(folder->Truncated);
    EXPECT_EQ(folder->Items.size(), 2u);
    std::filesystem::remove_all(dir);
}

}  // namespace
