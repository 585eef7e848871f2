// The sample's module runs in the engine against a copy of the generated project: the pages
// it writes and what a posted form changes.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/formula/evaluator.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/relation_layer.h"
#include "engine/interface/tests/interface_test_support.h"
#include "engine/programs/host_procedures.h"
#include "engine/programs/program_state.h"
#include "platform/text/cp1252.h"

namespace fs = std::filesystem;

namespace vortelle::testing {
namespace {

// The request the module sees, and what it wrote.
struct Request {
    std::string method = "GET", query, body, output;
    size_t read = 0;
};
Request* current = nullptr;

int16_t getVar(const char* name, char* buffer, uint16_t size) {
    std::string value;
    if (std::strcmp(name, "REQUEST_METHOD") == 0)
        value = current->method;
    else if (std::strcmp(name, "QUERY_STRING") == 0)
        value = current->query;
    else if (std::strcmp(name, "CONTENT_LENGTH") == 0)
        value = std::to_string(current->body.size());
    else
        return 0;
    std::strncpy(buffer, value.c_str(), size);
    buffer[size] = 0;
    return 1;
}
void writeText(const char* text) {
    current->output += text;
}
void readBody(void* buffer, int16_t count) {
    auto* out = static_cast<char*>(buffer);
    for (int16_t i = 0; i < count; ++i)
        out[i] = current->read < current->body.size() ? current->body[current->read++] : 0;
}

class SampleModuleTest : public InterfaceTest {
protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        for (const auto& entry : fs::directory_iterator(SAMPLE_DIR)) {
            if (entry.is_regular_file())
                fs::copy_file(entry.path(), fs::path(name("")) / entry.path().filename());
        }
        towns = RynRltnOpen(name("ORTE.REL").c_str(), "", 0, 0xFFFF);
        customers = RynRltnOpen(name("KUNDEN.REL").c_str(), "", 0, 0xFFFF);
        ASSERT_GT(towns, 0);
        ASSERT_GT(customers, 0);
        ASSERT_EQ(RynBuildRelations("\0"), 0);
        InitPrograms();
        RynSetCGIProcs(getVar, writeText, readBody);
    }
    void TearDown() override {
        ResetProgramState();
        ResetHostProcedures();
        InterfaceTest::TearDown();
    }

    // One request through the module's OnWWWQuery, as the web extension runs it.
    std::string run(Request request) {
        current = &request;
        EXPECT_EQ(RynLoadProgram(name("WEB.PRG").c_str()), 0);
        SelectRelation(static_cast<uint8_t>(customers));
        const uint8_t saved = WriteEnabled;
        WriteEnabled = 1;
        std::string tokens = "OnWWWQuery";
        uint32_t mask = 0;
        EXPECT_EQ(Tokenize(tokens, mask), 0);
        uint16_t type = 0;
        const int16_t status = EvaluateToResult(tokens, type);
        WriteEnabled = saved;
        RynUnloadProgram();
        current = nullptr;
        EXPECT_LE(status, 0) << request.output;
        return platform::text::cp1252ToUtf8(request.output);
    }
    // The value of a call of one of the module's procedures, run as the web extension runs
    // a macro, as text.
    std::string call(const std::string& expression) {
        EXPECT_EQ(RynLoadProgram(name("WEB.PRG").c_str()), 0);
        const TableHdl table = RynTableCreate(static_cast<uint8_t>(customers));
        char tokens[256] = {};
        char result[256] = {};
        EXPECT_EQ(RynTokenize(table, tokens, expression.c_str()), 0) << expression;
        EXPECT_GE(RynExecMacro(table, result, tokens, 255, 0), 0) << expression;
        RynTableDelete(table);
        RynUnloadProgram();
        return result;
    }
    static Request get(const std::string& query) {
        Request r;
        r.query = query;
        return r;
    }
    static Request post(const std::string& body) {
        Request r;
        r.method = "POST";
        r.body = body;
        return r;
    }

    int16_t towns = 0, customers = 0;
};

TEST_F(SampleModuleTest, TheStartPageListsTheCustomersHtmlEncoded) {
    const std::string page = run(get(""));
    EXPECT_EQ(page.rfind("Content-type: text/html\r\n\r\n<HTML>", 0), 0u) << page;
    for (const char* row : {"<A HREF='?Kunde=1'>Anna Bauer</A></TD><TD>Berlin</TD>",
                            "Bernd Kr&uuml;ger &amp; S&ouml;hne</A></TD><TD>Hamburg</TD>",
                            "Clara Wei&szlig;</A></TD><TD>M&uuml;nchen</TD>",
                            "Dieter &quot;Didi&quot; Schmitz</A></TD><TD>K&ouml;ln</TD>"}) {
        EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
    }
    EXPECT_NE(page.find("</TABLE>\r\n<P><A HREF='?Liste'>Liste nach Orten</A></P>\r\n</BODY></HTML>\r\n"), std::string::npos);
    // numbers with a decimal comma, as the reports print them
    EXPECT_NE(page.find("<TD>1250,50</TD><TD>03.04.1998</TD>"), std::string::npos) << page;
    EXPECT_NE(page.find("<TD>98000,00</TD>"), std::string::npos) << page;
}

// What the module takes for a number and a date before it stores a form: what the table
// would store, and nothing it would refuse or cut unseen.
TEST_F(SampleModuleTest, TheFormsNumbersAndDatesAreCheckedAsTheTableReadsThem) {
    const struct {
        const char* text;
        bool number, date;
    } cases[] = {
        {"1250,50", true, false},     {"1250.50", true, false},   {"-3", true, false},
        {"+0,5", true, false},        {",5", true, false},        {"12", true, false},
        {"", false, true},            {"abc", false, false},      {"12abc", false, false},
        {"1.250,50", false, false},   {"1,2,3", false, false},    {"-", false, false},
        {"1 2", false, false},        {"1234567890123456", true, false},
        {"15.01.1995", false, true},  {"1.1.1", false, true},     {"1.2", true, true},
        {"1.2.", false, true},        {"29.02.2000", false, true}, {"29.02.1996", false, true},
        {"29.02.1900", false, false}, {"29.02.2001", false, false}, {"31.04.2000", false, false},
        {"31.02.2020", false, false}, {"1.13.2000", false, false}, {"0.1.2000", false, false},
        {"1.0.2000", false, false},   {"01.01.2000x", false, false}, {"1.1.10000", false, false},
        {"15", true, false},         {"1..2000", false, false},  {"1.2.3.4", false, false},
        {"a.b.c", false, false},
    };
    for (const auto& c : cases) {
        const std::string quoted = "\"" + std::string(c.text) + "\"";
        EXPECT_EQ(call("IstZahl(" + quoted + ")"), c.number ? "1" : "0") << c.text;
        EXPECT_EQ(call("IstDatum(" + quoted + ")"), c.date ? "1" : "0") << c.text;
    }
    EXPECT_EQ(call("Zeichen(\"abc\", 2)"), "b");
    EXPECT_EQ(call("Nachkommastellen(\"12,555\")"), "3");
    EXPECT_EQ(call("Nachkommastellen(\"12\")"), "0");
    // the digits before the separator that count: not the zeros in front
    for (const auto& [text, digits] : {std::pair{"98765432109876", "14"}, {"-000123,5", "3"},
                                       {"0,5", "0"}, {"100", "3"}, {"+1.000", "1"}}) {
        EXPECT_EQ(call("Vorkommastellen(\"" + std::string(text) + "\")"), digits) << text;
    }
}

// Characters the project cannot store come as references (&#8364; for the euro sign, which
// code page 850 lacks; a browser sends one outside the page's character set the same way);
// references to characters it can store are text as typed.
TEST_F(SampleModuleTest, ReferencesToCharactersTheProjectCannotStoreAreFound) {
    const struct {
        const char* text;
        int at;
        const char* length;
    } cases[] = {
        {"&#8364;", 1, "7"},    {"a&#321;b", 2, "6"}, {"&#128;", 1, "6"},   {"&#159;", 1, "6"},
        {"&#160;", 1, "0"},     {"&#65;", 1, "0"},    {"&#255;", 1, "0"},   {"&#256;", 1, "6"},
        {"&#;", 1, "0"},        {"&#8364", 1, "0"},   {"&#x20AC;", 1, "0"}, {"&8364;", 1, "0"},
        {"&#", 1, "0"},         {"&", 1, "0"},        {"x&#8364;", 1, "0"},
        {"&#123456789012;", 1, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("Fremdzeichen(\"" + std::string(c.text) + "\", " + std::to_string(c.at) + ")"),
                  c.length)
            << c.text;
    }
    // The value of an input: encoded, a kept reference as it is, control characters as
    // references (a zero byte would end the tag's text), at most 200 characters.
    EXPECT_EQ(call("Attribut('a\"<b>&#8364;&#65;')"), "a&quot;&lt;b&gt;&#8364;&amp;#65;");
    EXPECT_EQ(call("Attribut(CHR(9) + 'a' + CHR(0) + CHR(13) + CHR(10) + CHR(127))"),
              "&#9;a&#0;&#13;&#10;&#127;");

    EXPECT_EQ(call("LENGTH(Attribut(FILLSTR('', '&', 60)))"), "200");
}

// A field of the form is one line of visible text: a tab, a line end, a zero byte or another
// control character is found; letters and signs of the page are not.
TEST_F(SampleModuleTest, ControlCharactersAreFound) {
    for (const auto& [text, found] :
         {std::pair{"'Didi' + CHR(9)", "1"}, {"CHR(0)", "1"}, {"'a' + CHR(13) + CHR(10)", "1"},
          {"CHR(31) + 'x'", "1"}, {"CHR(127)", "1"}, {"'Gr\xFC\xDF" "e & \xA7 ~ 1'", "0"},
          {"''", "0"}}) {
        EXPECT_EQ(call(std::string("HatSteuerzeichen(") + text + ")"), found) << text;
    }
}

// A date the table reads otherwise than written: what it stored is said.
TEST_F(SampleModuleTest, AStoredFormSaysWhatTheTableReadOtherwise) {
    const std::string page = run(post("Kunde=3&TEXTNAME=" + std::string(40, 'N') +
                                      "&TEXTUMSATZ=12,55&TEXTSEIT=1.1.1"));
    EXPECT_NE(page.find("<P>Gespeichert.</P>"), std::string::npos) << page;
    EXPECT_NE(page.find("Kunde seit: gelesen als 01.01.1901.<BR>"), std::string::npos) << page;
    EXPECT_NE(page.find(std::string(40, 'N') + "</A></TD><TD>M&uuml;nchen</TD><TD>12,55</TD>"),
              std::string::npos)
        << page;
    // as entered: nothing to say
    const std::string plain = run(post("Kunde=3&TEXTNAME=Clara&TEXTUMSATZ=7&TEXTSEIT=02.03.2004"));
    EXPECT_NE(plain.find("<P>Gespeichert.</P>\r\n<H1>"), std::string::npos) << plain;
}

TEST_F(SampleModuleTest, APostedFormIsStoredAndShowsOnTheNextPage) {
    const int32_t townsBefore = RynRltnRecordCount(static_cast<uint8_t>(towns));
    const std::string saved =
        run(post("Kunde=3&TEXTNAME=Clara+Wei%DF-Neu&TEXTUMSATZ=12.5&TEXTSEIT=01.02.2003&ORT=Paris"));
    EXPECT_NE(saved.find("<P>Gespeichert.</P>"), std::string::npos) << saved;
    const std::string page = run(get(""));
    EXPECT_NE(page.find("Clara Wei&szlig;-Neu</A></TD><TD>M&uuml;nchen</TD>"), std::string::npos)
        << page;
    EXPECT_EQ(RynRltnRecordCount(static_cast<uint8_t>(towns)), townsBefore);
    EXPECT_EQ(RynRltnRecordCount(static_cast<uint8_t>(customers)), 4);
}

TEST_F(SampleModuleTest, StrangeNumbersFindNoCustomer) {
    for (const char* query :
         {"Kunde=", "Kunde=abc", "Kunde=1%2B1", "Kunde=DELREC(KUNDEN,1)", "Kunde=99"}) {
        const std::string page = run(get(query));
        EXPECT_NE(page.find("<H1>Kunden</H1>"), std::string::npos) << query << page;
    }
    const std::string page = run(post("Kunde=DELREC(KUNDEN%2C1)&TEXTNAME=x"));
    EXPECT_NE(page.find("Kunde nicht gefunden."), std::string::npos) << page;
    EXPECT_EQ(RynRltnRecordCount(static_cast<uint8_t>(customers)), 4);
}

}  // namespace
}  // namespace vortelle::testing
