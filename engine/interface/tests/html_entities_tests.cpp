// HTML entities both ways, decoding a memo, and pages written from a memo with their tags
// rewritten.

#include <fstream>
#include <sstream>

#include "engine/interface/html_entities.h"
#include "engine/interface/tests/interface_test_support.h"
#include "engine/storage/engine_hooks.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"

namespace vortelle::testing {
namespace {

// Expected values are bytes of the OEM character set, so a number is translated and not taken
// over: "#167" gives 245. Case counts where both letters exist ("oslash" 155, "Oslash" 157), yet
// "OUML" is taken like "Ouml". Whatever has no counterpart, no digits or stray characters answers
// '?', and "#99999999999" must not wrap round into a valid code.
TEST(HtmlEntities, NamesToCharacters) {
    struct Case {
        const char* name;
        uint8_t expected;
    } cases[] = {
        {"auml", 132},  {"Ouml", 153},  {"OUML", 153}, {"euml", 'e'},  {"Aring", 143},
        {"oslash", 155}, {"Oslash", 157}, {"cslash", 189}, {"ntilde", 164}, {"AElig", 146}, {"aelig", 145}, {"szlig", 225},
        {"Eacute", 144}, {"ugrave", 151}, {"icirc", 140}, {"copy", 184},  {"AMP", '&'},
        {"quot", '"'},   {"lt", '<'},     {"gt", '>'},    {"reg", 'R'},   {"trade", 'T'},
        {"nbsp", ' '},   {"#65", 'A'},    {"#176", 248},  {"#177", 241},  {"#178", 253},
        // Numbers are Unicode characters, 128 to 159 those of Windows-1252.
        {"#167", 245},  {"#186", 167},  {"#200", 212},  {"#9562", 200}, {"#9617", 176},
        {"#131", 159},  {"#8364", '?'}, {"#128", '?'},
        {"#0", '?'},     {"#256", '?'},   {"#99999999999", '?'}, {"#", '?'}, {"#1x", '?'},
        {"unbekannt", '?'}, {"", '?'},
    };
    for (const Case& c : cases) {
        // The cast keeps codes from 128 up positive where char is signed; 132 would otherwise
        // compare as -124.
        EXPECT_EQ(static_cast<uint8_t>(HtmlEntityToOem(c.name)), c.expected) << c.name;
    }
}

// The '?' that HtmlEntityToOem gives for an unknown name never reaches the text here: the entity
// stays with its ampersand and semicolon. A known name at the very end is decoded even without its
// semicolon.
TEST(HtmlEntities, DecodingTexts) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"M&uuml;ller &amp; S&ouml;hne", "M\x81ller & S\x94hne"},
        {"&unbekannt; bleibt", "&unbekannt; bleibt"},
        {"am Ende &szlig", "am Ende \xe1"},
        {"& allein und &", "& allein und &"},
        // A zero byte would end a stored memo: such entities stay as written.
        {"a&#0;b&#300;c", "a&#0;b&#300;c"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        DecodeHtmlEntities(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

// The second argument lists characters that stay as they are: with "<>" the tag survives while the
// umlaut is still encoded. The result is 0 when the whole text fitted and 1 when it was cut.
TEST(HtmlEntities, EncodingRoundTrips) {
    std::string text = "<\"\x84\x94\x81\xe1\" & \xc8>";
    EXPECT_EQ(OemToHtmlEntities(text, ""), 0);
    EXPECT_EQ(text, "&lt;&quot;&auml;&ouml;&uuml;&szlig;&quot; &amp; &#9562;&gt;");
    DecodeHtmlEntities(text);
    EXPECT_EQ(text, "<\"\x84\x94\x81\xe1\" & \xc8>");
    text = "<b>\x84";
    OemToHtmlEntities(text, "<>");
    EXPECT_EQ(text, "<b>&auml;");
    // Characters are written as the browser shows them: by name or by their Unicode number.
    text = "\x9b\x9d\xbd\xa7\xe8\xed\xf5";
    OemToHtmlEntities(text, "");
    EXPECT_EQ(text, "&oslash;&Oslash;&#162;&#186;&#222;&#221;&#167;");
    // Every character from 128 up comes back.
    std::string all;
    for (int c = 128; c < 256; ++c) all += static_cast<char>(c);
    // Pieces of 20 keep the encoded text below the cut at 255 characters: with entities of 8
    // characters, such as "&oslash;", a piece grows to 160. The 128 characters make seven pieces,
    // the last of 8.
    for (std::size_t at = 0; at < all.size(); at += 20) {
        std::string part = all.substr(at, 20), back = part;
        OemToHtmlEntities(back, "");
        DecodeHtmlEntities(back);
        EXPECT_EQ(back, part);
    }
    // A result over 255 characters is cut before a broken entity.
    text = std::string(60, '\x84');
    // 60 times "&auml;" would be 360 characters; 42 whole entities (252 characters) are the most
    // that fit into 255.
    EXPECT_EQ(OemToHtmlEntities(text, ""), 1);
    EXPECT_LE(text.size(), 255u);
    EXPECT_EQ(text.substr(text.size() - 6), "&auml;");
}

// The tag comes without its angle brackets. Attribute names match in either case and keep their
// spelling, while a replaced value always comes out in double quotes. An img without src gets none
// added, but an empty src is filled.
TEST(HtmlPage, TagsRewritten) {
    struct Case {
        const char* tag;
        const char* expected;
    } cases[] = {
        {"body bgcolor=\"#FFFFFF\" Text=\"#FF0000\" link=\"#0000FF\"",
         "body bgcolor=\"#FFFFFF\" Text=\"#000000\" link=\"#0000FF\""},
        {"BODY BGCOLOR=\"#000000\" TEXT=\"#FFFFFF\"", "BODY BGCOLOR=\"#000000\" TEXT=\"#FFFFFF\""},
        {"BODY background = 'alt.gif' text=red", "BODY background =\"hg.gif\" text=\"#000000\""},
        {"img src=bild.gif alt=\"Bild\"", "img src=\"neu.gif\" alt=\"Bild\""},
        {"IMG ALT=x", "IMG ALT=x"},
        {"a href=\"x.html\"", "a href=\"x.html\""},
        {"img src=", "img src=\"neu.gif\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RewriteHtmlTag(c.tag, "neu.gif", "hg.gif"), c.expected) << c.tag;
    }
}

class HtmlPageFile : public InterfaceTest {
protected:
    // Stores the memo in a new one-record relation, has the hook write the page and returns the
    // file's bytes. With an output path of its own, only the hook's result is checked and the
    // return is empty.
    std::string page(const std::string& memo, const std::string& base, const std::string& output = "",
                     uint16_t result = 0) {
        const uint8_t r = create("SEITEN.DAT", {{"NAME", 1, 10}, {"SEITE", 7, 0}});
        TableHdl t = RynTableCreate(r);
        EXPECT_EQ(RynTableAppend(t), 0);
        RynTableSetStr(t, "NAME", "x");
        EXPECT_EQ(RynTableAppendConfirm(t), 0);
        // An empty memo skips the edit, so the field never gets a memo at all.
        if (!memo.empty()) {
            EXPECT_EQ(RynTableEdit(t), 0);
            RynTableInitPutMemo(t, "SEITE");
            RynTablePutMemoBlock(memo.c_str(), static_cast<uint16_t>(memo.size()));
            RynTableDonePutMemo(t, "SEITE");
            EXPECT_EQ(RynTableEditConfirm(t), 0);
        }
        RynTableFirst(t);
        const std::string out = output.empty() ? name("seite.html") : output;
        // The 2 is the field number of SEITE, the second field created above.
        EXPECT_EQ(FormulaHooks.MemoToHtmlHook(r, 2, out, base, "", "bild.gif", "hg.gif", ""), result);
        if (!output.empty()) {
            RynTableDelete(t);
            return {};
        }
        // Binary mode keeps the \r\n pairs, which the expected pages spell out.
        std::ifstream in(out, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        RynTableDelete(t);
        return s.str();
    }
};

// The base is cut after the server name, the blank in "< BODY" goes, and bytes outside tags pass
// unchanged. The unclosed "</html" gets no bracket; the page just ends with a blank, as in the
// next test.
TEST_F(HtmlPageFile, GoldenPages) {
    EXPECT_EQ(page("<html>\r\n< BODY text=red>Gr\xfc\xdf" "e <img src=a.gif>\r\n</html", "http://server/pfad/seite"),
              "<BASE HREF=\"http://server/\"><html>\r\n<BODY text=\"#000000\">Gr\xfc\xdf"
              "e <img src=\"bild.gif\">\r\n</html ");
}

// With no slash after the server name there is nothing to cut, so one is added.
TEST_F(HtmlPageFile, BaseWithTwoSlashes) {
    EXPECT_EQ(page("<p>", "http://server"), "<BASE HREF=\"http://server/\"><p> ");
}

// A page that cannot be written whole (a full disk, a failing sync or rename) is a failure
// and leaves the page that was there whole; a device under the name takes no page.
TEST_F(HtmlPageFile, APageThatCannotBeWrittenKeepsTheOldPage) {
    using platform::fs::FsOp;
    std::string memo;
    for (int i = 0; i < 100; ++i) memo += "<p>" + std::string(60, 'x') + "\r\n";
    const std::string old = page(memo, "http://alt");
    // An empty old page would make the comparisons below say little.
    ASSERT_FALSE(old.empty());
    platform::fs::FaultScope faults;
    const struct {
        FsOp op;
        uint32_t error;
    } cases[] = {{FsOp::Open, platform::fs::kErrorAccessDenied},
                 {FsOp::Write, platform::fs::kErrorDiskFull},
                 {FsOp::Flush, platform::fs::kErrorWriteFault},
                 {FsOp::Rename, platform::fs::kErrorAccessDenied}};
    const auto rewrite = [&](const std::string& output) {
        return FormulaHooks.MemoToHtmlHook(1, 2, output, "http://neu", "", "bild.gif", "hg.gif", "");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        platform::fs::injectFault(c.op, c.error, 1, "seite.html");
        EXPECT_EQ(rewrite(name("seite.html")), 1);
        platform::fs::clearFaults();
        std::ifstream in(name("seite.html"), std::ios::binary);
        std::stringstream now;
        now << in.rdbuf();
        EXPECT_EQ(now.str(), old);
    }
    EXPECT_EQ(rewrite("/dev/full"), 1);
    // With the faults cleared the same call succeeds, so the failed attempts left nothing that
    // blocks a later one.
    EXPECT_EQ(rewrite(name("seite.html")), 0);
}

TEST_F(HtmlPageFile, EmptyMemoGivesEmptyFile) {
    // Not even the BASE tag is written, although the hook answers 0.
    EXPECT_EQ(page("", "http://server"), "");
    EXPECT_EQ(FormulaHooks.MemoToHtmlHook(1, 2, name("nicht/da/seite.html"), "", "", "", "", ""),
              1);
}

}  // namespace
}  // namespace vortelle::testing
