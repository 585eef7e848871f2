// Builds the sample project from the readable sources beside this file:
//   generate_sample SOURCE_DIR OUTPUT_DIR
// The tables (*.def, records in *.txt), the module web.mod compiled into WEB.PRG, the
// project file KEP.PRJ with its administration password (project.txt), the configuration
// file KEP.CFG with the column layout of the form and the customers' table view, the form's
// mask and the reports Liste and Karte.  The output folder is made afresh (a folder marked
// by its file .sample, or an empty one); its subfolder "pictures" is the one the web server
// serves as files.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/cp1252.h"
#include "vortelle.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/browser_format.h"
#include "webext/server/data_source.h"
#include "webext/server/kep_service.h"
#include "webext/server/project.h"
#include "webext/server/report.h"
#include "webext/server/ryn_mask.h"
#include "webext/server/ryn_stream.h"
#include "webext/server/static_elements.h"
#include "webext/server/typed_fields.h"

namespace fs = std::filesystem;
using namespace kep;

namespace {

struct Failure {
    std::string text;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot read " + path.string()};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a source text in Windows-1252, without comments ("#") and empty lines.
std::vector<std::string> lines(const fs::path& path) {
    std::vector<std::string> out;
    std::istringstream in(platform::text::utf8ToCp1252Lossy(readFile(path)));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(sep, start);
        out.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

struct FieldLine {
    std::string name, typeText;
    uint16_t type = 0, length = 0;
};

std::vector<FieldLine> definition(const fs::path& path) {
    static const std::string letters = "CSIFBJDMANLPRZ";
    std::vector<FieldLine> fields;
    for (const std::string& line : lines(path)) {
        std::istringstream in(line);
        FieldLine f;
        std::string letter;
        in >> f.name >> letter >> f.length >> f.typeText;
        const size_t type = letters.find(letter);
        if (f.name.empty() || letter.size() != 1 || type == std::string::npos)
            throw Failure{path.string() + ": bad field line: " + line};
        f.type = static_cast<uint16_t>(type);
        fields.push_back(f);
    }
    return fields;
}

uint8_t createRelation(const fs::path& file, const std::vector<FieldLine>& fields) {
    const auto proc = [](uint16_t n, FieldSpec* def, void* user) {
        const auto& list = *static_cast<const std::vector<FieldLine>*>(user);
        const FieldLine& f = list[n - 1];
        std::strncpy(def->Name, f.name.c_str(), sizeof def->Name - 1);
        std::strncpy(def->TypeText, f.typeText.c_str(), sizeof def->TypeText - 1);
        def->Type = f.type;
        if (f.type == 9)
            def->Size.AutoStart = 1;
        else
            def->Size.Length = f.length;
    };
    auto list = fields;
    if (RynRltnCreate(file.c_str(), "", 0, static_cast<uint16_t>(list.size()), proc, &list, 0) != 0)
        throw Failure{"cannot create " + file.string()};
    const int16_t r = RynRltnOpen(file.c_str(), "", 0, 0xFFFF);
    if (r <= 0) throw Failure{"cannot open " + file.string()};
    return static_cast<uint8_t>(r);
}

// A small picture: a 16 x 16 GIF in one colour with a white frame, stored as a blob of
// picture type 5.  The image data are LZW codes of three bits with a clear code after every
// two pixels, so the code size never grows.
std::string gifPicture(const std::string& colour) {
    static const std::map<std::string, uint32_t> colours = {
        {"rot", 0xC03020}, {"grün", 0x30A040}, {"blau", 0x3050C0}, {"gelb", 0xE0C020}};
    const auto it = colours.find(platform::text::cp1252ToUtf8(colour));
    const uint32_t rgb = it == colours.end() ? 0x808080 : it->second;
    const int w = 16, h = 16;
    std::string b;
    const auto u16 = [&](uint32_t v) {
        b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8 & 0xFF);
    };
    u16(5 * 2);  // the blob header: embedded picture of type 5
    b += "GIF89a";
    u16(w), u16(h);
    b += '\x81', b += '\0', b += '\0';  // a global table of four colours
    for (uint32_t c : {0xFFFFFFu, rgb, 0u, 0u})
        b += static_cast<char>(c >> 16 & 0xFF), b += static_cast<char>(c >> 8 & 0xFF),
            b += static_cast<char>(c & 0xFF);
    b += ',';
    u16(0), u16(0), u16(w), u16(h);
    b += '\0';
    b += '\2';  // minimum code size: clear code 4, end code 5
    std::string data;
    uint32_t bits = 0;
    int count = 0;
    const auto code = [&](uint32_t c) {
        bits |= c << count;
        count += 3;
        while (count >= 8) {
            data += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    for (int i = 0; i < w * h; ++i) {
        if (i % 2 == 0) code(4);
        const int x = i % w, y = i / w;
        code(x == 0 || y == 0 || x == w - 1 || y == h - 1 ? 0 : 1);
    }
    code(5);
    if (count > 0) data += static_cast<char>(bits & 0xFF);
    for (size_t at = 0; at < data.size(); at += 255) {
        const std::string block = data.substr(at, 255);
        b += static_cast<char>(block.size());
        b += block;
    }
    b += '\0';
    b += ';';
    return b;
}

void setField(TableHdl t, const std::string& field, const std::string& value) {
    if (RynTableSetStr(t, field.c_str(), value.c_str()) != 0)
        throw Failure{"cannot store \"" + value + "\" in " + field};
}

// Records from a text file: a header line of field names, then values joined by "|".
// ORT takes a town by name, BILD a colour, NOTIZ a text with "\n" for line breaks.
void fillTable(uint8_t relation, const fs::path& path, const std::map<std::string, int>& towns,
               std::map<std::string, int>* numbers) {
    const std::vector<std::string> rows = lines(path);
    if (rows.empty()) return;
    const std::vector<std::string> names = split(rows[0], '|');
    const TableHdl t = RynTableCreate(relation);
    for (size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> values = split(rows[r], '|');
        if (values.size() != names.size())
            throw Failure{path.string() + ": wrong number of values: " + rows[r]};
        if (RynTableAppend(t) != 0) throw Failure{"cannot append to " + path.string()};
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            const std::string& value = values[i];
            if (name == "ORT") {
                const auto town = towns.find(value);
                if (town == towns.end()) throw Failure{"unknown town " + value};
                setField(t, name, std::to_string(town->second));
            } else if (name == "BILD") {
                const std::string data = gifPicture(value);
                TRynBlobStream blob(t, name.c_str(), TFileStream::omWrite,
                                    static_cast<uint32_t>(data.size()));
                blob.WriteHuge(data.data(), static_cast<int32_t>(data.size()));
                if (blob.GetStatus() != stOk) throw Failure{"cannot store the picture"};
            } else if (name == "NOTIZ") {
                std::string text;
                for (size_t k = 0; k < value.size(); ++k) {
                    if (value.compare(k, 2, "\\n") == 0) {
                        text += "\r\n";
                        ++k;
                    } else {
                        text += value[k];
                    }
                }
                TRynMemoStream memo(t, name.c_str(), TFileStream::omCreate);
                memo.WriteHuge(text.data(), static_cast<int32_t>(text.size()));
                if (memo.GetStatus() != stOk) throw Failure{"cannot store the memo"};
            } else {
                setField(t, name, value);
            }
        }
        if (RynTableAppendConfirm(t) != 0)
            throw Failure{"cannot confirm a record of " + path.string()};
        if (numbers) (*numbers)[values[0]] = static_cast<int>(r);
    }
    RynTableDelete(t);
}

// The module in Windows-1252 with CR LF line ends, compiled on the customers' relation.
void compileModule(uint8_t relation, const fs::path& source, const fs::path& target) {
    // The module calls the web extension's script commands: the compiler must know them.
    InitCommands();
    RegisteredCommand commands[10];
    BuildScriptCommands(commands);
    RynRegisterCommands(10, commands);
    std::string text;
    for (char ch : platform::text::utf8ToCp1252Lossy(readFile(source))) {
        if (ch == '\n') text += '\r';
        if (ch != '\r') text += ch;
    }
    std::ofstream(target, std::ios::binary) << text;
    if (RynRltnCompileProgram(relation, target.c_str()) != 0) {
        uint16_t line = 0, column = 0;
        char file[260] = {};
        const int16_t code = RynGetCompilerError(&line, &column, file, sizeof file - 1);
        char message[256] = {};
        RynGetLastError(message, 255);
        throw Failure{source.string() + ":" + std::to_string(line) + ":" + std::to_string(column) +
                      ": error " + std::to_string(code) + " " + message};
    }
}

// The form's mask: the default layout of the customers' table.
void saveFormMask(uint8_t customers, const fs::path& file) {
    TRynDataSource source(customers);
    TRynMask mask(&source, false);
    if (mask.Save(file.c_str()) != 0) throw Failure{"cannot write " + file.string()};
}

TExpressionElement* expression(TMaskPage* page, const TRect& r, const char* formula, int decimals) {
    auto* e = new TExpressionElement(page, r, formula);
    e->SetLinesRaw(decimals);
    return e;
}

// The list of customers: grouped by town, a column-layout body with the memo and the
// picture, the page number in the page footer and the sum of the turnover at the end.
// Small pages, so that the list takes more than one.
void saveListReport(const fs::path& file) {
    TRynReport report(true);
    report.SetTitle("Kundenliste");
    report.pageSize = {2100, 1000};
    report.margins = {50, 50, 50, 50};
    auto* mask = new TRynMask(nullptr);
    delete report.mask;
    report.mask = mask;
    const struct {
        int kind, height, layout;
    } bands[7] = {{0, 90, 0}, {0, 60, 0}, {1, 70, 0}, {0, 220, 1},
                  {1, 30, 0}, {0, 60, 0}, {0, 80, 0}};
    for (const auto& b : bands) {
        TMaskPage* page = mask->CreatePage(b.kind, false);
        page->SetSize(1900, b.height);
        page->SetColor(0xFFFFFF);
        page->layout = int16_t(b.layout);
        if (auto* group = dynamic_cast<TGroupPage*>(page)) group->SetGroupExpression("ORT.NAME");
        mask->Insert(page);
    }
    mask->formats.Insert(new TFormat);
    mask->InsertElement(0, -1, new TLabelElement(mask->PageAt(0), {0, 0, 1200, 60}, "Kundenliste"));
    mask->InsertElement(
        1, -1, new TLabelElement(mask->PageAt(1), {0, 0, 1200, 50}, "Kundenliste, Fortsetzung"));
    mask->InsertElement(2, -1, new THTMLCommand(mask->PageAt(2), {0, 0, 10, 10}, "\"H2\""));
    mask->InsertElement(2, -1, expression(mask->PageAt(2), {0, 10, 1200, 60}, "ORT.NAME", 0));
    mask->InsertElement(2, -1, new THTMLCommand(mask->PageAt(2), {1300, 0, 1310, 10}, "\"/H2\""));
    TMaskPage* body = mask->PageAt(3);
    mask->InsertElement(3, -1, expression(body, {40, 0, 540, 50}, "NAME", 0));
    mask->InsertElement(3, -1, expression(body, {580, 0, 830, 50}, "UMSATZ", 2));
    mask->InsertElement(3, -1, new TMemoField(body, {870, 0, 1470, 200}, "NOTIZ"));
    mask->InsertElement(3, -1, new TPictureField(body, 6, {1510, 0, 1710, 200}, "BILD"));
    mask->InsertElement(4, -1, new TLabelElement(mask->PageAt(4), {0, 0, 400, 30}, "-"));
    mask->InsertElement(5, -1, new TLabelElement(mask->PageAt(5), {0, 0, 200, 50}, "Seite"));
    mask->InsertElement(5, -1, expression(mask->PageAt(5), {220, 0, 500, 50}, "Seite", 0));
    mask->InsertElement(6, -1, new TLabelElement(mask->PageAt(6), {0, 0, 300, 60}, "Summe"));
    mask->InsertElement(6, -1, expression(mask->PageAt(6), {320, 0, 900, 60}, "SUM(UMSATZ)", 2));
    if (report.SaveFile(file.c_str()) != 0) throw Failure{"cannot write " + file.string()};
}

// The record card: the customer whose number the module's procedure put into its variable
// "Karte", as a form posted back to the start page.  The form's values come from the
// module's variables HtmlName, HtmlUmsatz and HtmlSeit (the record's values, or what was
// entered when it could not be stored, as the module encodes them for an attribute: at most
// 200 characters, quotes encoded, so that a tag stays within its 255), with the module's
// remarks beside the fields (HinweisName, ...) and its message above the form (Meldung).
// The inputs' names begin with TEXT, so that the engine keeps their texts whole for the
// module, however long.  The HTML commands write the form's tags; the hidden number goes through TOHTML, the
// formula language's HTML encoding.  Only the body of that customer prints.
void saveCardReport(const fs::path& file) {
    TRynReport report;
    report.SetTitle("Kundenkarte");
    report.margins = {50, 50, 50, 50};
    report.variables->Insert(new TReportVariable("Karte", 'R'));
    for (const char* text : {"HtmlName", "HtmlUmsatz", "HtmlSeit", "Meldung", "HinweisName",
                             "HinweisUmsatz", "HinweisSeit"})
        report.variables->Insert(new TReportVariable(text, 'S'));
    TMask* mask = report.mask;
    const int heights[5] = {0, 0, 960, 0, 60};
    for (int i = 0; i < 5; ++i) {
        mask->PageAt(i)->SetSize(1900, heights[i]);
        mask->PageAt(i)->SetLayout(0);
    }
    TMaskPage* body = mask->PageAt(2);
    body->SetCondition("NR = Karte");
    const auto tag = [&](int x, int y, const char* formula) {
        mask->InsertElement(2, -1, new THTMLCommand(body, {x, y, x + 10, y + 10}, formula));
    };
    const auto label = [&](int y, const char* caption) {
        mask->InsertElement(2, -1, new TLabelElement(body, {0, y, 350, y + 50}, caption));
    };
    const auto text = [&](int x, int y, int width, const char* formula) {
        mask->InsertElement(2, -1, expression(body, {x, y, x + width, y + 50}, formula, 0));
    };
    const auto input = [&](int y, const char* caption, const char* field, const char* value,
                           const char* remark) {
        label(y, caption);
        tag(400, y,
            (std::string("'INPUT NAME=\"") + field + "\" VALUE=\"' + " + value + " + '\"'").c_str());
        text(500, y, 1350, remark);
    };
    tag(0, 0, "\"H1\"");
    text(30, 0, 1170, "NAME");
    tag(1300, 0, "\"/H1\"");
    tag(0, 60, "\"P\"");
    text(30, 60, 1700, "Meldung");
    tag(1800, 60, "\"/P\"");
    tag(0, 120, "'FORM METHOD=\"POST\" ACTION=\"?\"'");
    tag(30, 120, "'INPUT TYPE=\"hidden\" NAME=\"Kunde\" VALUE=\"' + TOHTML(GETFIELD(KUNDEN, 1)) + '\"'");
    input(180, "Name", "TEXTNAME", "HtmlName", "HinweisName");
    input(240, "Umsatz", "TEXTUMSATZ", "HtmlUmsatz", "HinweisUmsatz");
    input(300, "Kunde seit", "TEXTSEIT", "HtmlSeit", "HinweisSeit");
    label(360, "Ort");
    text(400, 360, 800, "ORT.NAME");
    label(420, "Notiz");
    mask->InsertElement(2, -1, new TMemoField(body, {400, 420, 1400, 620}, "NOTIZ"));
    label(640, "Bild");
    mask->InsertElement(2, -1, new TPictureField(body, 6, {400, 640, 600, 840}, "BILD"));
    tag(0, 860, "'INPUT TYPE=\"submit\" VALUE=\"Speichern\"'");
    tag(30, 860, "\"/FORM\"");
    TMaskPage* footer = mask->PageAt(4);
    const auto footerTag = [&](int x, const char* formula) {
        mask->InsertElement(4, -1, new THTMLCommand(footer, {x, 0, x + 10, 10}, formula));
    };
    footerTag(0, "'A HREF=\"?\"'");
    mask->InsertElement(4, -1, new TLabelElement(footer, {30, 0, 400, 50}, "Alle Kunden"));
    footerTag(420, "\"/A\"");
    footerTag(500, "'A HREF=\"?Liste\"'");
    mask->InsertElement(4, -1, new TLabelElement(footer, {530, 0, 1000, 50}, "Liste nach Orten"));
    footerTag(1020, "\"/A\"");
    if (report.SaveFile(file.c_str()) != 0) throw Failure{"cannot write " + file.string()};
}

void generate(const fs::path& source, const fs::path& out) {
    // Only a folder this program made before (or an empty one) is replaced.
    std::error_code ec;
    if (fs::exists(out) && !fs::is_empty(out) && !fs::exists(out / ".sample"))
        throw Failure{out.string() + " is not a sample project folder"};
    fs::remove_all(out, ec);
    fs::create_directories(out / "pictures");
    std::ofstream(out / ".sample") << "Generated by generate_sample; replaced by every build.\n";

    const uint8_t towns = createRelation(out / "ORTE.REL", definition(source / "orte.def"));
    const uint8_t customers = createRelation(out / "KUNDEN.REL", definition(source / "kunden.def"));
    RynBuildRelations("\0");
    std::map<std::string, int> townNumbers;
    fillTable(towns, source / "orte.txt", {}, &townNumbers);
    fillTable(customers, source / "kunden.txt", townNumbers, nullptr);
    compileModule(customers, source / "web.mod", out / "WEB.MOD");
    saveFormMask(customers, out / "KUNDEN.FRM");
    saveListReport(out / "LISTE.RPT");
    saveCardReport(out / "KARTE.RPT");

    std::map<std::string, std::string> settings;
    for (const std::string& line : lines(source / "project.txt")) {
        const std::vector<std::string> kv = split(line, '|');
        if (kv.size() == 2) settings[kv[0]] = kv[1];
    }
    TRynProject project;
    project.title = settings["TITEL"];
    project.SetAdministrationPassword(settings["VERWALTUNG"]);

    // The families in the order the relations were opened here: the compiled module names
    // relations by their number, which the web extension gives in family order.
    auto* orte = new TRynFamily;
    orte->name = "Orte";
    orte->relationPath = "ORTE.REL";
    project.AddFamily(orte);

    auto* kunden = new TRynFamily;
    kunden->name = "Kunden";
    kunden->relationPath = "KUNDEN.REL";
    auto* form = new TFormObject;
    form->SetName("Eingabe");
    form->SetFile("KUNDEN.FRM");
    form->SetTitle("Kunden");
    const TableHdl t = RynTableCreate(customers);
    form->SetBrowserFormat(new TBrowserFormat(t));
    RynTableDelete(t);
    kunden->Insert(form);
    auto* web = new TModuleObject;
    web->SetName("Web");
    web->SetFile("WEB.MOD");
    kunden->Insert(web);
    {
        // The family's table view, kept in the configuration file.
        TRynDataSource view(customers);
        auto* mask = new TMultiMask(&view, false);
        mask->SetDataSource(nullptr);
        kunden->SetMultiMask(mask);
    }
    auto* list = new TReportObject;
    list->SetName("Liste");
    list->SetFile("LISTE.RPT");
    kunden->Insert(list);
    auto* card = new TReportObject;
    card->SetName("Karte");
    card->SetFile("KARTE.RPT");
    kunden->Insert(card);
    project.AddFamily(kunden);

    {
        TFileStream file((out / "KEP.PRJ").c_str(), TFileStream::omCreate);
        project.Save(file);
        if (file.GetStatus() != stOk) throw Failure{"cannot write KEP.PRJ"};
    }
    if (project.WriteConfiguration((out / "KEP.CFG").c_str()) != 0)
        throw Failure{"cannot write KEP.CFG"};
    RynUnBuildRelations();
    RynRltnCloseAll();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE_DIR OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    try {
        generate(argv[1], argv[2]);
    } catch (const Failure& f) {
        std::fprintf(stderr, "generate_sample: %s\n", f.text.c_str());
        return 1;
    }
    return 0;
}
