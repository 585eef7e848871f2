#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "webext/server/tests/mask_fixtures.h"
#include "vortelle.h"
#include "webext/foundation/clipboard.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/browser_format.h"
#include "webext/server/project.h"
#include "webext/server/report.h"
#include "webext/server/ryn_mask.h"
#include "webext/server/mask_element.h"
#include "webext/server/static_elements.h"

namespace kep {

namespace fs = std::filesystem;

namespace {


// The head of a project file of `version` without access password, up to the relation links.
Bytes head(unsigned version, const std::string& adminScrambled = "") {
    Bytes f;
    f.raw("WRYNPJ").u16(version).str("Kundenprojekt").str("");
    if (version > 10) f.str(adminScrambled);
    if (version > 11) {
        f.str("eins").str("").str("drei").u16(100).u16(1).str("vier").u16(7).u16(9);
        f.raw(std::string("Puffer") + std::string(75, '\0')).u16(6);
    }
    return f.str("KUNDEN.NR=ORTE.NR\r");
}

// Family "Kunden" with a form, a report and a module; `location` only from version 13.
Bytes& family(Bytes& f, unsigned version, const std::string& name = "Kunden") {
    f.str(name).str("DATEN\\KUNDEN.REL").u16(0xFFFF);
    if (version > 12) f.u16(2);
    f.u16(3);
    f.u16(1).str("Eingabe").str("KUNDEN.FRM").u16(4);
    f.u16(2).str("Liste").str("C:\\PROJ\\KUNDEN.BER");
    f.u16(5).str("Web").str("WEB.MOD");
    return f;
}

std::string bytesOf(TMemStream& s) {
    std::string out(static_cast<size_t>(s.GetSize()), '\0');
    s.Seek(0);
    s.ReadHuge(out.data(), s.GetSize());
    return out;
}

std::unique_ptr<TMemStream> streamOf(const std::string& bytes) {
    auto s = std::make_unique<TMemStream>(static_cast<int32_t>(bytes.size()), 64);
    if (!bytes.empty()) s->WriteHuge(bytes.data(), static_cast<int32_t>(bytes.size()));
    s->Seek(0);
    return s;
}

int16_t load(TRynProject& p, const std::string& bytes, const char* password = "", int32_t key = 0) {
    auto s = streamOf(bytes);
    return p.Load(*s, password, key);
}

// A relation of NAME (text 60) and PREIS (number, 2 decimals).
int16_t createKunden(const std::string& rel) {
    static const auto fields = [](uint16_t n, FieldSpec* def, void*) {
        std::strcpy(def->Name, n == 1 ? "NAME" : "PREIS");
        def->Type = n == 1 ? 1 : 3;
        def->Size.Length = n == 1 ? 60 : 2;
    };
    return RynRltnCreate(rel.c_str(), "", 0, 2, fields, nullptr, 0);
}

std::string save(TRynProject& p) {
    TMemStream s(0, 256);
    p.Save(s);
    return bytesOf(s);
}


}  // namespace

TEST(ProjectFile, ReadsEveryVersionAndWritesVersion13ByteForByte) {
    const std::string admin = Scrambled("Geheim");
    Bytes v13 = head(13, admin);
    family(v13.u16(2), 13);
    family(v13, 13, "Orte");

    const struct {
        unsigned version;
        bool hasAdmin, hasSettings;
        int32_t location;
    } versions[] = {
        {10, false, false, 1}, {11, true, false, 1}, {12, true, true, 1}, {13, true, true, 2}};
    for (const auto& v : versions) {
        SCOPED_TRACE(v.version);
        Bytes f = head(v.version, admin);
        family(f.u16(2), v.version);
        family(f, v.version, "Orte");
        TRynProject p;
        ASSERT_EQ(load(p, f.b), plOk);
        EXPECT_EQ(p.title, "Kundenprojekt");
        EXPECT_EQ(p.GetAdministrationPassword(), v.hasAdmin ? "Geheim" : "");
        EXPECT_EQ(p.settingsText[3], v.hasSettings ? "vier" : "");
        EXPECT_EQ(p.settingNumber[4], v.hasSettings ? 9 : 0);
        EXPECT_EQ(p.relationLinks, "KUNDEN.NR=ORTE.NR\r");
        ASSERT_EQ(p.GetCount(), 2);
        TRynFamily* k = p.FamilyAt(0);
        EXPECT_EQ(k->location, v.location);
        EXPECT_EQ(k->openMode, -1);
        EXPECT_EQ(k->relationPath, "DATEN\\KUNDEN.REL");
        ASSERT_EQ(k->GetCount(), 3);
        EXPECT_EQ(static_cast<TFormObject*>(k->ObjectAt(0))->GetFormSetting(), 4);
        EXPECT_STREQ(k->ObjectAt(1)->GetTypeName(), "Bericht");
        EXPECT_EQ(k->ObjectAt(2)->GetFile(), "WEB.MOD");
        if (v.version == 13) {
            EXPECT_EQ(save(p), v13.b);
        }
    }
}

TEST(ProjectFile, DamagedFilesAnswerErrorsAndKeepWhatWasRead) {
    Bytes good = head(13);
    family(good.u16(2), 13);
    family(good, 13, "Orte");

    // Cut at every byte: never a crash, always a read error.
    for (size_t cut = 0; cut < good.b.size(); ++cut) {
        TRynProject p;
        const int16_t r = load(p, good.b.substr(0, cut));
        ASSERT_EQ(r, plReadError) << "cut at " << cut;
    }

    Bytes unknownKind = head(13);
    family(unknownKind.u16(2), 13);
    unknownKind.str("Orte").str("ORTE.REL").u16(0).u16(1).u16(1).u16(6).str("X").str("X.XYZ");

    Bytes tooManyFamilies = head(13);
    family(tooManyFamilies.u16(60000), 13);

    const struct {
        const char* what;
        std::string bytes;
        int16_t answer;
        int familiesKept;
    } cases[] = {
        {"wrong tag", "WRYNPX" + good.b.substr(6), plBadTag, 0},
        {"version 14", Bytes().raw("WRYNPJ").u16(14).b + good.b.substr(8), plBadVersion, 0},
        {"unknown kind", unknownKind.b, plReadError, 1},
        {"count past the data", tooManyFamilies.b, plReadError, 1},
    };
    for (const auto& c : cases) {
        TRynProject p;
        EXPECT_EQ(load(p, c.bytes), c.answer) << c.what;
        EXPECT_EQ(p.GetCount(), c.familiesKept) << c.what;
    }
}

TEST(ProjectFile, AccessPasswordGuardsLoadAndKeysTheOptions) {
    TRynProject original;
    auto* f = new TRynFamily;
    f->name = "Kunden";
    f->relationPath = "KUNDEN.REL";
    f->relationKey = Scrambled("Schluessel");
    f->option = 1234;
    original.Insert(f);
    original.SetAccessPassword("Zugang", 77);
    const std::string bytes = save(original);
    // The option is stored combined with the key.
    EXPECT_EQ(bytes.substr(bytes.size() - 4), Bytes().i32(1234 ^ 77).b);

    TRynProject refused;
    EXPECT_EQ(load(refused, bytes, ""), plBadPassword);
    TRynProject wrong;
    EXPECT_EQ(load(wrong, bytes, "Falsch", 77), plBadPassword);
    TRynProject p;
    ASSERT_EQ(load(p, bytes, "ZUGANG", 77), plOk);  // any case
    ASSERT_EQ(p.GetCount(), 1);
    EXPECT_EQ(p.FamilyAt(0)->option, 1234);
    EXPECT_EQ(p.FamilyAt(0)->relationKey, Scrambled("Schluessel"));
    EXPECT_EQ(save(p), bytes);
}

TEST(ProjectModel, FindsFamiliesAndObjectsByName) {
    TRynProject p;
    for (const char* name : {"Kunden", "Kunden.Rechnung"}) {
        auto* f = new TRynFamily;
        f->name = name;
        f->relationPath = std::string("/daten/") + name + ".rel";
        for (const char* object : {"Jahr", "Rechnung.Jahr"}) {
            auto* o = NewObjectOfKind(okReport);
            o->SetName(object);
            o->SetFile(std::string("/daten/") + object + ".BER");
            f->Insert(o);
        }
        p.Insert(f);
    }
    TRynFamily* family = nullptr;
    TRynObject* object = nullptr;
    p.FindObject("kunden.rechnung.JAHR", family, object);
    EXPECT_EQ(family, p.FamilyAt(1));
    EXPECT_EQ(object, p.FamilyAt(1)->ObjectAt(0));
    p.FindObject("Kunden", family, object);
    EXPECT_EQ(family, p.FamilyAt(0));
    EXPECT_EQ(object, nullptr);
    p.FindObject("Fehlt.Jahr", family, object);
    EXPECT_EQ(family, nullptr);

    int fi = 0, oi = 0;
    EXPECT_TRUE(p.FindIndexes("Kunden.Rechnung.Jahr", fi, oi));
    EXPECT_EQ(fi, 0);
    EXPECT_EQ(oi, 1);
    EXPECT_FALSE(p.FindIndexes("Orte.Jahr", fi, oi));
    EXPECT_EQ(fi, -1);
    EXPECT_EQ(oi, -1);

    EXPECT_EQ(p.FindFamilyByRelationFile("KUNDEN"), p.FamilyAt(0));
    EXPECT_EQ(p.FindFamilyByRelationFile("kunden.rechnung.REL"), p.FamilyAt(1));
    EXPECT_EQ(p.FindFamilyByRelationFile(nullptr), nullptr);
    EXPECT_EQ(p.FamilyAt(0)->FindObjectByKind(okReport, "rechnung.jahr"),
              p.FamilyAt(0)->ObjectAt(1));
    EXPECT_EQ(p.FamilyAt(0)->ObjectOrdinal(p.FamilyAt(0)->ObjectAt(1)), 1);
    EXPECT_EQ(p.FamilyAt(0)->FullObjectName(p.FamilyAt(0)->ObjectAt(0), 12), "Kunden.Jahr");
    EXPECT_EQ(p.FamilyAt(0)->FullObjectName(p.FamilyAt(0)->ObjectAt(0), 11), "");
    EXPECT_EQ(FamilyPartOfName("Kunden.Rechnung.Jahr"), "Kunden");
}

TEST(ProjectModel, ProgramPathReplacesOnlyTheFileNamesExtension) {
    const struct {
        const char* file;
        const char* program;
    } cases[] = {{"/p/WEB.MOD", "/p/WEB.PRG"},
                 {"/p/v1.2/WEB", "/p/v1.2/WEB.PRG"},
                 {"C:\\P.X\\WEB", "C:\\P.X\\WEB.PRG"},
                 {"", ".PRG"}};
    for (const auto& c : cases) {
        TModuleObject m;
        m.SetFile(c.file);
        EXPECT_EQ(m.GetProgramPath(), c.program) << c.file;
    }
}

TEST(ProjectModel, StoredWindowsPathsResolveBesideTheProjectFile) {
    TempDir dir;
    fs::create_directories(dir.path / "Daten");
    std::ofstream(dir.path / "Daten" / "Kunden.rel") << "x";
    Bytes f = head(13);
    family(f.u16(1), 13);
    TRynProject p;
    ASSERT_EQ(load(p, f.b), plOk);
    p.MakePathsAbsolute((dir.path / "KEP.PRJ").string());
    TRynFamily* k = p.FamilyAt(0);
    EXPECT_EQ(k->relationPath, (dir.path / "Daten" / "Kunden.rel").string());
    EXPECT_EQ(k->ObjectAt(0)->GetFile(), (dir.path / "KUNDEN.FRM").string());
    EXPECT_EQ(k->ObjectAt(1)->GetFile(), (dir.path / "PROJ" / "KUNDEN.BER").string());
    p.MakePathsRelative((dir.path / "KEP.PRJ").string());
    EXPECT_EQ(k->relationPath, "Daten/Kunden.rel");
    EXPECT_EQ(k->ObjectAt(0)->GetFile(), "KUNDEN.FRM");
}

TEST(ProjectModel, FamiliesOpenTheirRelationsAndTakeOverOneAlreadyOpen) {
    TempDir dir;
    const std::string rel = (dir.path / "KUNDEN.REL").string();
    ASSERT_EQ(createKunden(rel), 0);

    TRynProject p;
    for (const char* name : {"Kunden", "Zweite", "Fehlt"}) {
        auto* f = new TRynFamily;
        f->name = name;
        f->relationPath = std::strcmp(name, "Fehlt") == 0 ? (dir.path / "FEHLT.REL").string() : rel;
        p.Insert(f);
    }
    EXPECT_EQ(p.FamilyAt(0)->Open("", 0), 0);
    EXPECT_GT(p.FamilyAt(0)->relation, 0);
    EXPECT_EQ(p.FamilyAt(1)->Open("", 0), 0);
    EXPECT_EQ(p.FamilyAt(1)->relation, p.FamilyAt(0)->relation);
    EXPECT_NE(p.FamilyAt(2)->Open("", 0), 0);
    EXPECT_EQ(p.FamilyAt(2)->relation, 0);
    EXPECT_EQ(p.BuildRelations(), 0);

    // The column layout built from the relation's fields.
    const TableHdl table = RynTableCreate(p.FamilyAt(0)->relation);
    ASSERT_NE(table, 0);
    TBrowserFormat format(table);
    ASSERT_EQ(format.GetCount(), 2);
    EXPECT_EQ(format.ColumnAt(0)->Describe(), "NAME:40");
    EXPECT_EQ(format.ColumnAt(1)->Describe(), "PREIS:10:2");
    EXPECT_EQ(format.ColumnAt(0)->GetTitle(), "NAME");
    RynTableDelete(table);

    p.CloseAll();
    EXPECT_EQ(p.GetCount(), 0);
    EXPECT_EQ(RynGetNumRelations(), 0);
}

TEST(BrowserFormat, StoredFormsRoundTripAndDamageIsReported) {
    TBrowserFormat format;
    EXPECT_NE(format.InsertColumn(-1, "NAME", 30, -1, "Name"), nullptr);
    EXPECT_NE(format.InsertColumn(0, "PREIS*2", 10, 2, "Doppelt"), nullptr);
    EXPECT_NE(format.InsertColumn(9, "ORT", 20, -1, nullptr), nullptr);
    EXPECT_EQ(format.InsertColumn(0, nullptr, 5, 0, "x"), nullptr);
    LOGFONT lf;
    lf.lfHeight = -40;
    lf.lfWeight = 700;
    std::strcpy(lf.lfFaceName, "Arial");
    format.SetFont(lf);

    const Bytes columns = Bytes()
                              .str("Doppelt")
                              .str("PREIS*2")
                              .u16(10)
                              .u16(2)
                              .str("Name")
                              .str("NAME")
                              .u16(30)
                              .u16(0xFFFF)
                              .str("")
                              .str("ORT")
                              .u16(20)
                              .u16(0xFFFF);
    TMemStream items(0, 64);
    format.WriteItems(items);
    EXPECT_EQ(bytesOf(items), Bytes().i32(3).b + columns.b);

    TMemStream withFont(0, 64);
    format.Write(withFont);
    const std::string stored = bytesOf(withFont);
    ASSERT_EQ(stored.size(), 50 + 2 + columns.b.size());
    EXPECT_EQ(stored.substr(50), Bytes().u16(3).b + columns.b);

    auto in = streamOf(stored);
    TBrowserFormat read(*in, 13, true);
    EXPECT_EQ(in->GetStatus(), stOk);
    ASSERT_EQ(read.GetCount(), 3);
    LOGFONT back;
    read.GetFont(back);
    EXPECT_EQ(back.lfHeight, -40);
    EXPECT_EQ(back.lfWeight, 700);
    EXPECT_STREQ(back.lfFaceName, "Arial");
    std::string expression = "unchanged", title;
    int16_t width = 0, decimals = 0;
    EXPECT_TRUE(read.GetColumn(0, expression, width, decimals, title));
    EXPECT_EQ(expression, "PREIS*2");
    EXPECT_EQ(decimals, 2);
    EXPECT_FALSE(read.GetColumn(3, expression, width, decimals, title));
    EXPECT_EQ(expression, "PREIS*2");

    // Without font; then cut at every byte and with a negative count.
    const std::string plain = Bytes().u16(3).b + columns.b;
    auto noFont = streamOf(plain);
    EXPECT_EQ(TBrowserFormat(*noFont, 12, false).GetCount(), 3);
    for (size_t cut = 0; cut < plain.size(); ++cut) {
        auto s = streamOf(plain.substr(0, cut));
        TBrowserFormat damaged(*s, 12, false);
        EXPECT_NE(s->GetStatus(), stOk) << cut;
        EXPECT_LT(damaged.GetCount(), 3);
    }
    auto negative = streamOf(Bytes().u16(0x8000).b);
    TBrowserFormat none(*negative, 12, false);
    EXPECT_NE(negative->GetStatus(), stOk);
    EXPECT_EQ(none.GetCount(), 0);
}

namespace {

// Family "Kunden" with a form "Eingabe" and a report "Liste", and a family whose full
// object name passes 80 characters.
void buildConfiguredProject(TRynProject& p) {
    auto* kunden = new TRynFamily;
    kunden->name = "Kunden";
    kunden->Insert(NewObjectOfKind(okForm));
    kunden->ObjectAt(0)->SetName("Eingabe");
    kunden->Insert(NewObjectOfKind(okReport));
    kunden->ObjectAt(1)->SetName("Liste");
    p.Insert(kunden);
    auto* lang = new TRynFamily;
    lang->name = std::string(50, 'L');
    lang->Insert(NewObjectOfKind(okForm));
    lang->ObjectAt(0)->SetName(std::string(39, 'F'));
    p.Insert(lang);
}


Bytes& display(Bytes& f, uint8_t flag, int32_t value, int n) {
    f.raw(std::string(1, static_cast<char>(flag))).i32(value);
    for (int i = 0; i < 4; ++i) f.u16(static_cast<unsigned>(n + i));
    return f;
}

Bytes& emptyLayout(Bytes& f) {
    return f.raw(std::string(50, '\0')).u16(0);
}

}  // namespace

TEST(ProjectConfiguration, WritesAndReadsBackEveryValueWithLongNamesWhole) {
    TempDir dir;
    TRynProject p;
    buildConfiguredProject(p);
    p.config.value = 5;
    p.config.numbers[3] = -1;
    p.FamilyAt(0)->ObjectAt(1)->display = {1, 70000, {1, 2, 3, 4}};
    auto* longForm = static_cast<TFormObject*>(p.FamilyAt(1)->ObjectAt(0));
    longForm->display.flag = 9;
    auto* form = static_cast<TFormObject*>(p.FamilyAt(0)->ObjectAt(0));
    auto* layout = new TBrowserFormat;
    layout->InsertColumn(-1, "NAME", 30, -1, "Name");
    form->SetBrowserFormat(layout);
    form->configNumber = 3;
    form->SetTitle("Kundeneingabe");
    ASSERT_EQ(p.WriteConfiguration((dir.path / "KEP.CFG").c_str()), 0);

    const std::string longName = std::string(50, 'L') + "." + std::string(39, 'F');
    Bytes expected;
    expected.raw(std::string("WRYNCF\0", 7)).u16(13).i32(5).u16(0).u16(0).u16(0).u16(0xFFFF);
    display(expected.str("Kunden.Eingabe"), 0, 0, 0).b.replace(expected.b.size() - 8, 8, 8, '\0');
    display(expected.str("Kunden.Liste"), 1, 70000, 1);
    display(expected.str(longName), 9, 0, 0).b.replace(expected.b.size() - 8, 8, 8, '\0');
    expected.str("").str("Kunden").u16(0).str(std::string(50, 'L')).u16(0).str("");
    expected.str("Kunden.Eingabe").raw(std::string(50, '\0')).u16(1);
    expected.str("Name").str("NAME").u16(30).u16(0xFFFF).u16(3).str("Kundeneingabe");
    emptyLayout(expected.str(longName)).u16(0).str("").str("");
    EXPECT_EQ(ReadFileBytes(dir.path / "KEP.CFG"), expected.b);

    TRynProject back;
    buildConfiguredProject(back);
    ASSERT_EQ(back.ReadConfiguration((dir.path / "KEP.CFG").c_str()), 0);
    EXPECT_EQ(back.config.value, 5);
    EXPECT_EQ(back.config.numbers[3], -1);
    EXPECT_EQ(back.FamilyAt(0)->ObjectAt(1)->display.value, 70000);
    EXPECT_EQ(back.FamilyAt(0)->ObjectAt(1)->display.numbers[3], 4);
    EXPECT_EQ(back.FamilyAt(1)->ObjectAt(0)->display.flag, 9);
    auto* backForm = static_cast<TFormObject*>(back.FamilyAt(0)->ObjectAt(0));
    EXPECT_EQ(backForm->GetTitle(), "Kundeneingabe");
    EXPECT_EQ(backForm->configNumber, 3);
    ASSERT_NE(backForm->GetBrowserFormat(), nullptr);
    EXPECT_EQ(backForm->GetBrowserFormat()->ColumnAt(0)->Describe(), "NAME:30");
}

namespace {

// The body of a family's table view at version 29: a header page with the column title and a
// row page, both in column layout, and the form data.
Bytes tableViewBody(const char* title) {
    Bytes b;
    b.i16(1).add(Format(0, "Standard", -35, "Arial"));
    b.i16(0).i16(20).i16(0).i16(20).i16(0).i16(1);
    b.i16(2);
    b.i16(0).str("").i16(1900).i16(80).i32(0xFFFFFF).i16(1).i16(40).str("").i16(1);
    b.i16(ekLabel).add(Common("", "", 0, -1, 20, 20, 340, 50, 0, 0xFF000000, 0)).u8(0).u8(1);
    b.str(title);
    b.i16(0).str("").i16(1900).i16(50).i32(0xFFFFFF).i16(1).i16(40).str("").i16(1);
    b.i16(ekLabel).add(Common("", "", 0, -1, 20, 0, 340, 50, 0, 0xFF000000, 0)).u8(0).u8(1);
    b.str("Zeile");
    b.add(FormData());
    return b;
}

}  // namespace

TEST(ProjectConfiguration, FamilyTableViewsAreReadAndWrittenByteForByte) {
    TempDir dir;
    Bytes file;
    file.raw(std::string("WRYNCF\0", 7)).u16(13).i32(0).u16(0).u16(0).u16(0).u16(0);
    display(file.str("Kunden.Eingabe"), 0, 0, 0).b.replace(file.b.size() - 8, 8, 8, '\0');
    display(file.str("Kunden.Liste"), 0, 0, 0).b.replace(file.b.size() - 8, 8, 8, '\0');
    const std::string longName = std::string(50, 'L') + "." + std::string(39, 'F');
    display(file.str(longName), 0, 0, 0).b.replace(file.b.size() - 8, 8, 8, '\0');
    file.str("");
    file.str("Kunden").u16(29).add(tableViewBody("Name"));
    file.str(std::string(50, 'L')).u16(0);
    file.str("");
    emptyLayout(file.str("Kunden.Eingabe")).u16(0).str("");
    emptyLayout(file.str(longName)).u16(0).str("");
    file.str("");
    WriteFileBytes(dir.path / "KEP.CFG", file.b);

    TRynProject p;
    buildConfiguredProject(p);
    ASSERT_EQ(p.ReadConfiguration((dir.path / "KEP.CFG").c_str()), 0);
    TMultiMask* view = p.FamilyAt(0)->multiMask;
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetCount(), 2);
    EXPECT_EQ(view->PageAt(0)->layout, 1);
    auto* title = dynamic_cast<TLabelElement*>(view->PageAt(0)->ElementAt(0));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->caption, "Name");
    EXPECT_EQ(p.FamilyAt(1)->multiMask, nullptr);
    ASSERT_EQ(p.WriteConfiguration((dir.path / "BACK.CFG").c_str()), 0);
    EXPECT_EQ(ReadFileBytes(dir.path / "BACK.CFG"), file.b);

    // A view of a family the project does not have is read and dropped; the forms follow.
    Bytes other;
    other.raw(file.b.substr(0, file.b.find(std::string("\x06\0Kunden\x1d\0", 10))));
    other.str("Fehlt").u16(29).add(tableViewBody("Weg")).str("");
    emptyLayout(other.str("Kunden.Eingabe")).u16(5).str("Eingabe").str("");
    WriteFileBytes(dir.path / "OTHER.CFG", other.b);
    TRynProject q;
    buildConfiguredProject(q);
    ASSERT_EQ(q.ReadConfiguration((dir.path / "OTHER.CFG").c_str()), 0);
    EXPECT_EQ(q.FamilyAt(0)->multiMask, nullptr);
    EXPECT_EQ(static_cast<TFormObject*>(q.FamilyAt(0)->ObjectAt(0))->configNumber, 5);

    // A view of a later format, and one cut short, end the reading.
    for (const std::string& bad :
         {other.b.substr(0, other.b.find("Fehlt") + 5) + Bytes().u16(30).b +
              tableViewBody("Weg").b,
          other.b.substr(0, other.b.find("Weg") + 2)}) {
        WriteFileBytes(dir.path / "BAD.CFG", bad);
        TRynProject r;
        buildConfiguredProject(r);
        EXPECT_EQ(r.ReadConfiguration((dir.path / "BAD.CFG").c_str()), -2);
    }
}

TEST(ProjectConfiguration, ReadsVersion12AndDropsRecordsOfUnknownOrWrongObjects) {
    TempDir dir;
    Bytes v12;
    v12.raw(std::string("WRYNCF\0", 7)).u16(12).i32(1).u16(2).u16(3).u16(4).u16(5);
    display(v12.str("Kunden.Liste"), 1, 2, 3);
    display(v12.str("Fehlt.Liste"), 7, 7, 7);
    v12.str("");
    // No family section in version 12: the forms follow at once.
    v12.str("Kunden.Liste").raw(std::string(50, '\0')).u16(1);
    v12.str("T").str("X").u16(1).u16(0).u16(8).str("kein Formular");
    v12.str("Kunden.Eingabe").raw(std::string(50, '\0')).u16(0).u16(8).str("Eingabe");
    v12.str("");
    WriteFileBytes(dir.path / "V12.CFG", v12.b);

    TRynProject p;
    buildConfiguredProject(p);
    ASSERT_EQ(p.ReadConfiguration((dir.path / "V12.CFG").c_str()), 0);
    EXPECT_EQ(p.config.numbers[3], 5);
    EXPECT_EQ(p.FamilyAt(0)->ObjectAt(1)->display.numbers[0], 3);
    auto* form = static_cast<TFormObject*>(p.FamilyAt(0)->ObjectAt(0));
    EXPECT_EQ(form->GetTitle(), "Eingabe");
    EXPECT_EQ(form->configNumber, 8);
    EXPECT_EQ(p.FamilyAt(0)->ObjectAt(0)->display.flag, 0);
}

TEST(ProjectConfiguration, RefusesDamagedFilesAndKeepsWhatWasReadBefore) {
    TempDir dir;
    TRynProject source;
    buildConfiguredProject(source);
    source.config.value = 42;
    source.FamilyAt(0)->ObjectAt(1)->display.value = 11;
    ASSERT_EQ(source.WriteConfiguration((dir.path / "GOOD.CFG").c_str()), 0);
    const std::string good = ReadFileBytes(dir.path / "GOOD.CFG");

    Bytes withMask;
    withMask.raw(good.substr(0, 9)).i32(0).u16(0).u16(0).u16(0).u16(0).str("");
    withMask.str("Kunden").u16(3).raw("MASKE");

    const struct {
        const char* what;
        std::string bytes;
        int16_t answer;
    } cases[] = {
        {"version 11", good.substr(0, 7) + Bytes().u16(11).b + good.substr(9), -4},
        {"version 14", good.substr(0, 7) + Bytes().u16(14).b + good.substr(9), -4},
        {"wrong tag", "WRYNCX" + good.substr(6), -4},
        {"a damaged table view", withMask.b, -2},
    };
    for (const auto& c : cases) {
        WriteFileBytes(dir.path / "BAD.CFG", c.bytes);
        TRynProject p;
        buildConfiguredProject(p);
        EXPECT_EQ(p.ReadConfiguration((dir.path / "BAD.CFG").c_str()), c.answer) << c.what;
        if (c.answer == -4) {
            EXPECT_EQ(p.config.value, 0) << c.what;
        }
    }
    TRynProject missing;
    EXPECT_EQ(missing.ReadConfiguration((dir.path / "FEHLT.CFG").c_str()), -1);
    EXPECT_EQ(missing.WriteConfiguration((dir.path / "no" / "X.CFG").c_str()), -1);

    const size_t listRecordEnd = good.find("Kunden.Liste") + 12 + 13;
    for (size_t cut = 0; cut < good.size(); ++cut) {
        WriteFileBytes(dir.path / "CUT.CFG", good.substr(0, cut));
        TRynProject p;
        buildConfiguredProject(p);
        ASSERT_EQ(p.ReadConfiguration((dir.path / "CUT.CFG").c_str()), -2) << "cut at " << cut;
        // The object records before the cut stay applied.
        if (cut >= listRecordEnd) {
            EXPECT_EQ(p.FamilyAt(0)->ObjectAt(1)->display.value, 11) << cut;
        }
    }
}

// A save that cannot be written whole (the disk fills at any point, here through the file
// size limit of a child process) answers an error and keeps the file it was to replace as it
// was, and so does a save killed at any write; only a failed save leaves no new file beside
// it.  A folder in the file's place is refused.
TEST(ProjectFiles, ASaveThatCannotBeWrittenKeepsTheOldFile) {
    TempDir dir;
    TRynProject project;
    buildConfiguredProject(project);
    TRynMask mask(1, nullptr);
    TRynReport report;
    const struct {
        const char* file;
        std::function<int16_t(const char*)> save;
        std::function<void()> change;
        std::vector<int> answers;  // of a save that fails to write
    } savers[] = {
        {"KEP.CFG", [&](const char* p) { return project.WriteConfiguration(p); },
         [&] { ++project.config.value; }, {-1}},
        {"KUNDEN.FRM", [&](const char* p) { return mask.Save(p); },
         [&] { mask.PageAt(0)->height += 10; }, {-2, -3}},
        {"LISTE.BER", [&](const char* p) { return report.SaveFile(p); },
         [&] { report.SetTitle("Eine neue Liste"); }, {-2, -3}},
    };
    for (const auto& s : savers) {
        SCOPED_TRACE(s.file);
        const fs::path file = dir.path / s.file;
        ASSERT_EQ(s.save(file.c_str()), 0);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const std::string old = ReadFileBytes(file);
        s.change();
        for (const bool killed : {false, true})
        for (const rlim_t room : {rlim_t(0), rlim_t(7), rlim_t(old.size() / 2), rlim_t(old.size() - 1)}) {
            // Killed: the write that passes the limit ends the process (SIGXFSZ).
            SCOPED_TRACE(std::to_string(room) + (killed ? " killed" : ""));
            const pid_t child = ::fork();
            if (child == 0) {
                if (!killed) ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{room, room};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ::_exit(static_cast<uint8_t>(-s.save(file.c_str())));
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (killed) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
            } else {
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_NE(std::find(s.answers.begin(), s.answers.end(), -WEXITSTATUS(status)),
                          s.answers.end())
                    << "answered " << -WEXITSTATUS(status);
            }
            EXPECT_EQ(ReadFileBytes(file), old);
        }
        EXPECT_EQ(s.save(file.c_str()), 0);
        EXPECT_NE(ReadFileBytes(file), old);
        // The new file keeps the old one's permissions.
        EXPECT_EQ(fs::status(file).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        fs::create_directory(dir.path / ("ORDNER" + file.extension().string()));
        EXPECT_EQ(s.save((dir.path / ("ORDNER" + file.extension().string())).c_str()), -1);
    }
    // What the killed saves left beside their files went at the next save into the folder.
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();

    // Saved under a symbolic link, the file it leads to takes the new bytes; the link stays.
    fs::create_directory(dir.path / "echt");
    fs::rename(dir.path / "LISTE.BER", dir.path / "echt" / "LISTE.BER");
    fs::create_symlink(dir.path / "echt" / "LISTE.BER", dir.path / "LISTE.BER");
    report.SetTitle("Noch eine Liste");
    ASSERT_EQ(report.SaveFile((dir.path / "LISTE.BER").c_str()), 0);
    EXPECT_TRUE(fs::is_symlink(dir.path / "LISTE.BER"));
    TRynReport back(true);
    ASSERT_EQ(back.LoadFile((dir.path / "echt" / "LISTE.BER").c_str()), 0);
    EXPECT_EQ(back.GetTitle(), "Noch eine Liste");
}

TEST(ProjectModel, NewObjectNamesAreValidAndUniqueInTheFamily) {
    TRynFamily f;
    const struct {
        int kind;
        const char* name;
        const char* file;
    } objects[] = {{okForm, "Kunde", "/p/KUNDE.FRM"},
                   {okForm, "Kunde_1", "/p/K1.FRM"},
                   {okReport, "X", "/p/X.BER"},
                   {okReport, "Jahr", "/p/Liste_Jahr.LST"},
                   {okModule, "Abcdefgh", "/p/WEB.MOD"}};
    for (const auto& o : objects) {
        TRynObject* object = NewObjectOfKind(o.kind);
        object->SetName(o.name);
        object->SetFile(o.file);
        f.Insert(object);
    }
    const struct {
        int kind;
        const char* name;
        int n;
        const char* expected;  // "" for no name
    } cases[] = {
        {okForm, "Kunde", 40, "Formular_Kunde"},   // the kind's text fits before the name
        {okForm, "Kunde", 20, "Kunde_2"},          // Kunde and Kunde_1 are taken
        {okForm, "kunde_1", 20, "kunde_2"},        // its own number is replaced
        {okReport, "1. Quartal", 12, "A__Quartal"},  // a letter first, no delimiters
        {okReport, "X", 10, ""},                   // a one-character stem cannot be numbered
        {okList, "Jahr", 40, "Liste_Jahr_1"},      // a file of that name counts too
        {okModule, "Abcdefgh", 9, "Abcdef_1"},     // the stem is cut to make room
        {okJob, "Neu", 4, "Neu"},
        {okJob, "", 40, ""},
        {okJob, "Neu", 1, ""},
    };
    for (const auto& c : cases) {
        std::string dst = "alt";
        EXPECT_EQ(f.MakeObjectFileName(c.kind, c.name, dst, c.n), *c.expected != '\0')
            << c.name << " " << c.n;
        EXPECT_EQ(dst, c.expected) << c.name << " " << c.n;
        EXPECT_LT(static_cast<int>(dst.size()), std::max(c.n, 1));
    }
    EXPECT_EQ(KindNameOfKind(okData), "Daten");
    EXPECT_EQ(KindNameOfKind(okForm), "Formular");
    EXPECT_EQ(KindNameOfKind(okList), "");
    EXPECT_EQ(KindNameOfKind(okModule), "Modul");
    EXPECT_EQ(KindNameOfKind(9), "");
}

TEST(ProjectModel, ClipboardFormatsAreRegisteredAtStart) {
    EXPECT_GE(ObjectClipboardFormat(), 0xC000);
    EXPECT_GE(TableClipboardFormat(), 0xC000);
    EXPECT_NE(ObjectClipboardFormat(), TableClipboardFormat());
    EXPECT_EQ(RegisterClipboardFormat("wrynobject"), ObjectClipboardFormat());
    EXPECT_GE(TMask::GetClipboardFormat(), 0xC000);
    EXPECT_NE(TMask::GetClipboardFormat(), ObjectClipboardFormat());
}

TEST(ProjectModel, FormsLoadTheirMask) {
    TempDir dir;
    const std::string path = (dir.path / "KUNDEN.FRM").string();
    {
        TRynMask mask(1, nullptr);
        ASSERT_EQ(mask.Save(path.c_str()), 0);
    }
    TFormObject form;
    form.SetFile(path);
    TRynMask loaded(nullptr);
    EXPECT_EQ(form.LoadMask(&loaded), 0);
    EXPECT_EQ(form.status, 0);
    EXPECT_EQ(loaded.GetCount(), 1);
    EXPECT_EQ(form.LoadMask(nullptr), -10);
    EXPECT_EQ(form.status, -10);
    form.SetFile((dir.path / "FEHLT.FRM").string());
    TRynMask missing(nullptr);
    EXPECT_EQ(form.LoadMask(&missing), -1);
    EXPECT_EQ(form.status, -1);
}

TEST(ProjectModel, RestructuringTheFamilysRelationKeepsKeyAndOption) {
    TempDir dir;
    const std::string rel = (dir.path / "KUNDEN.REL").string();
    ASSERT_EQ(createKunden(rel), 0);
    TRynFamily f;
    f.name = "Kunden";
    f.relationPath = rel;
    ASSERT_EQ(f.Open("", 0), 0);
    TableHdl t = RynTableCreate(f.relation);
    ASSERT_GT(t, 0);
    ASSERT_EQ(RynTableAppend(t), 0);
    ASSERT_EQ(RynTableSetStr(t, "NAME", "Huber"), 0);
    ASSERT_GE(RynTableAppendConfirm(t), 0);
    RynTableDelete(t);

    // NAME and PREIS stay, ORT is new.
    static const auto wider = [](uint16_t n, FieldSpec* def, void*) {
        static const char* const kNames[] = {"NAME", "PREIS", "ORT"};
        std::strcpy(def->Name, kNames[n - 1]);
        def->Type = n == 2 ? 3 : 1;
        def->Size.Length = n == 2 ? 2 : 40;
        def->Index = n < 3 ? n : 0;
    };
    EXPECT_EQ(f.Restructure("Geheim", 7, 3, wider, nullptr, nullptr), 0);
    EXPECT_EQ(f.relationKey, Scrambled("Geheim"));
    EXPECT_EQ(f.option, 7);
    EXPECT_EQ(f.storedOption, 7);
    t = RynTableCreate(f.relation);
    ASSERT_GT(t, 0);
    EXPECT_EQ(RynTableGetNumFields(t), 3);
    ASSERT_EQ(RynTableFirst(t), 1);
    char name[61] = {};
    RynTableGetStr(t, "NAME", name, 60);
    EXPECT_STREQ(name, "Huber");
    RynTableDelete(t);

    // A refused restructure changes neither key nor option.
    TRynFamily closed;
    EXPECT_NE(closed.Restructure("Anders", 9, 3, wider, nullptr, nullptr), 0);
    EXPECT_EQ(closed.relationKey, "");
    EXPECT_EQ(closed.option, 0);
    RynRltnCloseAll();
}

TEST(ProjectModel, TextObjectsAndBaseDirectories) {
    TJobObject job;
    job.SetFile("/p/Abschluss.TxT");
    EXPECT_TRUE(job.GetIsText());
    job.SetFile("/p/ABSCHLUSS.JOB");
    EXPECT_FALSE(job.GetIsText());
    job.SetIsText(true);
    EXPECT_TRUE(job.GetIsText());
    Bytes f = head(13);
    f.u16(1).str("Kunden").str("KUNDEN.REL").u16(0xFFFF).u16(1).u16(1);
    f.u16(3).str("Text").str("JOBS\\ABSCHLUSS.TXT");
    TRynProject p;
    ASSERT_EQ(load(p, f.b), plOk);
    EXPECT_TRUE(static_cast<TRynTextObject*>(p.FamilyAt(0)->ObjectAt(0))->GetIsText());

    // A family at location 0 or 2 takes its relation from the base directory, if one is set.
    TempDir dir;
    const std::string rel = (dir.path / "ORTE.REL").string();
    static const auto fields = [](uint16_t, FieldSpec* def, void*) {
        std::strcpy(def->Name, "ORT");
        def->Type = 1;
        def->Size.Length = 30;
    };
    ASSERT_EQ(RynRltnCreate(rel.c_str(), "", 0, 1, fields, nullptr, 0), 0);
    TRynFamily orte;
    orte.relationPath = "/anderswo/ORTE.REL";
    orte.location = 2;
    EXPECT_NE(orte.Open("", 0), 0);
    SetFamilyBaseDirectory(1, dir.path.string().c_str());
    EXPECT_EQ(orte.Open("", 0), 0);
    RynRltnCloseAll();
    orte.location = 0;  // the first base directory is not set
    EXPECT_NE(orte.Open("", 0), 0);
    SetFamilyBaseDirectory(1, nullptr);
    RynRltnCloseAll();
}

}  // namespace kep
