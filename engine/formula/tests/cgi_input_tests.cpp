// CGI input and HTML output through a recording host: form bodies decoded into fields,
// "TEXT*" captures, server variables and the engine's own variables, HTML entities; and a
// classic CGI process on the default procedures.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/formula/cgi_input.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/ram_text.h"

namespace vortelle::testing {
namespace {

// The host: variables from a map, the body one byte per call, the response recorded.
struct RecordingHost {
    static inline std::map<std::string, std::string> variables;
    static inline std::string body;
    static inline std::size_t offset = 0;
    static inline std::vector<std::string> writes;

    static int32_t getVar(const char* name, char* buffer, int16_t size) {
        const auto it = variables.find(name);
        if (it == variables.end()) return 0;
        const std::size_t n = std::min<std::size_t>(it->second.size(), size);
        std::memcpy(buffer, it->second.data(), n);
        buffer[n] = '\0';
        return static_cast<int32_t>(n);
    }
    static void write(const char* text) { writes.emplace_back(text); }
    // Stale bytes stay in the buffer when the body is used up.
    static void read(void* buffer, int16_t count) {
        for (int16_t i = 0; i < count && offset < body.size(); ++i) {
            static_cast<char*>(buffer)[i] = body[offset++];
        }
    }
};

class CgiInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitEngineHooks();
        InitRamText();
        InitCgi();
        RecordingHost::variables.clear();
        RecordingHost::body.clear();
        RecordingHost::offset = 0;
        RecordingHost::writes.clear();
        CgiHookSet cgi = CgiHooks;
        cgi.HostCgiGetVarProc = RecordingHost::getVar;
        cgi.HostCgiWriteProc = RecordingHost::write;
        cgi.HostCgiReadProc = RecordingHost::read;
        InstallCgiHooks(cgi);
    }
    void TearDown() override {
        InitCgi();
        InitRamText();
        InitEngineHooks();
    }
    static void post(const std::string& body, std::string length = {}) {
        RecordingHost::body = body;
        RecordingHost::offset = 0;
        RecordingHost::variables["CONTENT_LENGTH"] =
            length.empty() ? std::to_string(body.size()) : length;
        CgiInit();
    }
};

TEST_F(CgiInputTest, FormBodiesDecodeIntoFields) {
    const struct {
        const char* body;
        std::map<std::string, std::string> fields;
    } cases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"name=first&NAME=second", {{"name", "first"}}},  // the first value is kept
        {"v=a+b%2Bc", {{"v", "a b+c"}}},
        {"v=%e4%E4", {{"v", "\x84\x84"}}},  // ANSI ä to OEM
        // characters code page 850 lacks come as their references: €, “, ™, an unassigned byte
        {"v=%80+%93a%94%99%81", {{"v", "&#8364; &#8220;a&#8221;&#8482;&#129;"}}},
        {"v=%26%3D%25", {{"v", "&=%"}}},
        {"x=1&=2&y=3", {{"x", "1"}, {"", "2"}, {"y", "3"}}},
        {"x=1&=last", {{"x", "1"}}},  // a last field without a name is dropped
        {"novalue", {{"novalue", ""}}},
        {"v=%zz&w=%", {{"v", std::string(1, '\0')}, {"w", ""}}},
        {"v=%4", {{"v", ""}}},
        {"a=1&&b", {{"a", "1"}, {"", ""}, {"b", ""}}},
        {"k=a=b", {{"k", "ab"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        post(c.body);
        EXPECT_EQ(CgiFieldCount(), c.fields.size()) << c.body;
        for (const auto& [name, value] : c.fields) {
            EXPECT_EQ(CgiGetField(name), value) << c.body << " " << name;
        }
    }
    post("long=" + std::string(300, 'x') + "&" + std::string(300, 'n') + "=v");
    EXPECT_EQ(CgiGetField("long"), std::string(255, 'x'));
    EXPECT_EQ(CgiGetField(std::string(255, 'n')), "v");
    EXPECT_EQ(CgiGetField("missing"), "");
    // A reference that would pass the limit ends the value.
    post("v=" + std::string(250, 'x') + "%80yy");
    EXPECT_EQ(CgiGetField("v"), std::string(250, 'x'));
    post("TextArea1=a%80b");
    RamTextRewrite();
    EXPECT_EQ(CgiGetField("textarea1"), "a&#8364;b");
    EXPECT_EQ(RamTextBytes(), "a&#8364;b");
}

TEST_F(CgiInputTest, ContentLengthIsTheWholeNumberAndAShortBodyEndsTheInput) {
    // More than 16 bits of length.
    const std::string big = "pad=" + std::string(70000, 'p') + "&last=end";
    post(big);
    EXPECT_EQ(CgiGetField("last"), "end");
    // The host delivers fewer bytes than announced: no stale byte is decoded, and the field
    // cut short says so with the zero byte where the body ended; a zero byte in the body
    // ends it the same way.  A cut between two fields leaves them whole.
    const struct {
        const char *body, *length;
        std::map<std::string, std::string> fields;
    } cuts[] = {
        {"a=1&b=2", "100", {{"a", "1"}, {"b", std::string("2\0", 2)}}},
        {"a=1&b", "100", {{"a", "1"}, {std::string("b\0", 2), ""}}},
        {"a=1&", "100", {{"a", "1"}}},
        {"", "100", {}},
    };
    for (const auto& c : cuts) {
        post(c.body, c.length);
        EXPECT_EQ(CgiFieldCount(), c.fields.size()) << c.body;
        for (const auto& [name, value] : c.fields) EXPECT_EQ(CgiGetField(name), value) << c.body;
    }
    post(std::string("a=x%4\0y&b=2", 11));
    EXPECT_EQ(CgiFieldCount(), 1u);
    EXPECT_EQ(CgiGetField("a"), std::string("x\0", 2));
    post(std::string("TEXTA=ab\0cd", 11));
    EXPECT_EQ(CgiGetField("TEXTA"), std::string("ab\0", 3));
    EXPECT_EQ(RamTextBytes(), std::string("ab\0", 3));
    for (const char* length : {"", "abc", "-5", "12x", "99999999999"}) {
        post("a=1", length[0] != '\0' ? length : " ");
        EXPECT_EQ(CgiFieldCount(), 0u) << length;
    }
    RecordingHost::variables.clear();
    CgiInit();
    EXPECT_EQ(CgiFieldCount(), 0u);
}

TEST_F(CgiInputTest, TextAreasAreCapturedWholeForOneRequest) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text.push_back(static_cast<char>('a' + i % 26));
    post("TextArea1=" + text + "&other=1");
    RamTextRewrite();
    EXPECT_EQ(CgiGetField("textarea1"), text.substr(0, 255));
    EXPECT_EQ(RamTextBytes(), text);
    // The next request drops the capture: asking for it again gives RAMTEXT the field's
    // value, here none, never the text of another field.
    post("TEXTB=other");
    EXPECT_EQ(CgiGetField("TEXTAREA1"), "");
    EXPECT_EQ(RamTextBytes(), "");
    // A later field of the same name is ignored, its text too.
    post("TEXTA=first&TEXTA=" + text);
    EXPECT_EQ(CgiGetField("texta"), "first");
    EXPECT_EQ(RamTextBytes(), "first");
    // Past the twenty copies RAMTEXT keeps, a field's RAMTEXT is its value.
    std::string many;
    for (int i = 1; i <= 21; ++i) many += "TEXT" + std::to_string(i) + "=v" + std::to_string(i) + "&";
    post(many + "TEXTLAST=" + text);
    EXPECT_EQ(CgiGetField("TEXT20"), "v20");
    EXPECT_EQ(RamTextBytes(), "v20");
    EXPECT_EQ(CgiGetField("TEXTLAST"), text.substr(0, 255));
    EXPECT_EQ(RamTextBytes(), text.substr(0, 255));
    // Twenty-five requests with captures of new names never run out of copies.
    for (int i = 0; i < 25; ++i) post("text" + std::to_string(i) + "=v" + std::to_string(i));
    RamTextRewrite();
    EXPECT_EQ(CgiGetField("text24"), "v24");
    EXPECT_EQ(RamTextBytes(), "v24");
}

TEST_F(CgiInputTest, ServerVariablesAndTheEnginesOwnVariables) {
    RecordingHost::variables["REMOTE_ADDR"] = "10.0.0.1";
    EXPECT_EQ(CgiGetServerVar("REMOTE_ADDR"), "10.0.0.1");
    EXPECT_EQ(EnvironmentValue("REMOTE_ADDR"), "10.0.0.1");
    EXPECT_EQ(EnvironmentValue("NOPE"), "");

    // On the default procedure: "set:" goes to the engine's table, read before the
    // environment, and the process environment stays as it was.
    CgiHookSet cgi = CgiHooks;
    cgi.HostCgiGetVarProc = DefaultCgiGetVar;
    InstallCgiHooks(cgi);
    ::setenv("CGI_TEST_VAR", "environment", 1);
    EXPECT_EQ(EnvironmentValue("CGI_TEST_VAR"), "environment");
    EXPECT_EQ(EnvironmentValue("set:CGI_TEST_VAR=engine=x"), "set");
    EXPECT_EQ(EnvironmentValue("CGI_TEST_VAR"), "engine=x");
    EXPECT_STREQ(std::getenv("CGI_TEST_VAR"), "environment");
    EXPECT_EQ(EnvironmentValue("set:EMPTY"), "set");
    EXPECT_EQ(EnvironmentValue("EMPTY"), "");
    EXPECT_EQ(EnvironmentValue("SET:X=1"), "");  // only the lower-case prefix sets
    ::unsetenv("CGI_TEST_VAR");
    // A host's own procedure answers for itself.
    cgi = CgiHooks;
    cgi.HostCgiGetVarProc = RecordingHost::getVar;
    InstallCgiHooks(cgi);
    RecordingHost::variables["CGI_TEST_VAR"] = "host";
    EXPECT_EQ(EnvironmentValue("CGI_TEST_VAR"), "host");
}

TEST_F(CgiInputTest, HtmlEntitiesFollowCodePage850) {
    const struct {
        uint8_t code;
        const char* html;
    } cases[] = {
        {'A', "A"},      {'<', "&lt;"},    {'>', "&gt;"},     {'&', "&amp;"},    {'"', "&quot;"},
        {132, "&auml;"}, {225, "&szlig;"}, {241, "&#177;"},   {248, "&#176;"},   {253, "&#178;"},
        {184, "&copy;"}, {137, "&#235;"},  {155, "&oslash;"}, {157, "&Oslash;"}, {167, "&#186;"},
        {232, "&#222;"}, {237, "&#221;"},  {219, "&#9608;"},  {213, "&#305;"},
    };
    for (const auto& c : cases) EXPECT_EQ(CharToHtml(c.code), c.html) << int(c.code);

    CgiWriteHtml("a<\x84");
    EXPECT_EQ(RecordingHost::writes, (std::vector<std::string>{"a", "&lt;", "&auml;"}));
    RecordingHost::writes.clear();
    CgiWriteLine("\x84");  // no code-page conversion
    EXPECT_EQ(RecordingHost::writes, (std::vector<std::string>{"\x84", "\r\n"}));
    EXPECT_EQ(HexPairToByte('e', '4'), 0xE4);
    EXPECT_EQ(HexPairToByte('E', 'z'), 0xE0);
}

// A CGI process on the default procedures: CONTENT_LENGTH in its environment, the body on
// its standard input, the response on its standard output.
TEST(CgiProcess, PostAnswersWithTheGoldenResponse) {
    std::string textarea;
    for (int i = 0; i < 100 * 1024; ++i) {
        textarea += (i % 64 == 63) ? "%0D%0A" : (i % 7 == 0 ? "+" : "x");
    }
    const std::string body =
        "tag=eins&textarea1=" + textarea + "&name=Gr%FC%DFe+%26+M%FCller%3C%3E&tag=zwei";
    const std::string dir = ::testing::TempDir() + "cgi-process-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string in = dir + "/body", out = dir + "/response";
    std::ofstream(in, std::ios::binary) << body;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
        ::setenv("REQUEST_METHOD", "POST", 1);
        if (std::freopen(in.c_str(), "rb", stdin) == nullptr ||
            std::freopen(out.c_str(), "wb", stdout) == nullptr) {
            _exit(2);
        }
        execl(CGI_ECHO_PROGRAM, CGI_ECHO_PROGRAM, static_cast<char*>(nullptr));
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream response(out, std::ios::binary), golden(std::string(SUITE_SOURCE) +
                                                              "/engine/formula/tests/data/"
                                                              "cgi_response.txt",
                                                          std::ios::binary);
    std::stringstream got, want;
    got << response.rdbuf();
    want << golden.rdbuf();
    EXPECT_EQ(got.str(), want.str());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vortelle::testing
