/*
 * Exercises the CGI layer in three ways: the parameter and cookie parsers on literal strings, the
 * ISAPI classes against a fake server, and the standard CGI class against environment variables
 * and an in-memory input. The fake fills a control block whose connection value is its own
 * address, so its static callbacks find the object again. A request body runs from the pre-read
 * part in the block on to the read callback, while answers collect in a string for comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "webext/server/cgi.h"
#include "webext/server/isapi_stream.h"

namespace kep {

namespace {

// A server for one request, answering through the control block's functions.
struct FakeServer {
    std::map<std::string, std::string> variables;
    std::string body;  // the whole body; the first `preRead` bytes go into the block
    size_t preRead = 0;
    size_t bodyRead = 0;  // bytes handed out by ReadClient
    std::string output;
    bool clientGone = false;
    ExtensionControlBlock ecb{};

    // The block points into this object's strings and carries its address, so a FakeServer must
    // stay where it was built. preRead is cut to the body's length, so availableBytes cannot
    // exceed totalBytes.
    FakeServer(std::string query, std::string bodyText, size_t preReadBytes)
        : body(std::move(bodyText)),
          preRead(std::min(preReadBytes, body.size())),
          query(std::move(query)) {
        ecb.size = sizeof ecb;
        ecb.connection = reinterpret_cast<ExtensionConnectionId>(this);
        ecb.method = "POST";
        ecb.queryString = this->query.c_str();
        ecb.totalBytes = static_cast<uint32_t>(body.size());
        ecb.availableBytes = static_cast<uint32_t>(preRead);
        ecb.data = reinterpret_cast<const uint8_t*>(body.data());
        ecb.GetServerVariable = &GetVar;
        ecb.WriteClient = &Write;
        ecb.ReadClient = &Read;
        // The block already offers the first preRead bytes, so ReadClient goes on behind them:
        // with the 20-byte body and 10 pre-read, it starts at "a".
        bodyRead = preRead;
    }

    static FakeServer& of(ExtensionConnectionId c) { return *reinterpret_cast<FakeServer*>(c); }

    // The two failures differ in the size handed back. An unknown name gives 0 and an emptied
    // buffer; a buffer too small gives the length needed with the terminator and stays as it was,
    // so "POST" with room for 3 bytes reports 5.
    static int GetVar(ExtensionConnectionId c, const char* name, void* buffer, uint32_t* size) {
        auto& self = of(c);
        const auto it = self.variables.find(name);
        if (it == self.variables.end()) {
            if (*size > 0) static_cast<char*>(buffer)[0] = '\0';
            *size = 0;
            return 0;
        }
        if (it->second.size() + 1 > *size) {
            *size = static_cast<uint32_t>(it->second.size() + 1);
            return 0;
        }
        std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
        *size = static_cast<uint32_t>(it->second.size() + 1);
        return 1;
    }
    static int Write(ExtensionConnectionId c, const void* buffer, uint32_t* bytes, uint32_t) {
        auto& self = of(c);
        if (self.clientGone) return 0;
        self.output.append(static_cast<const char*>(buffer), *bytes);
        return 1;
    }
    static int Read(ExtensionConnectionId c, void* buffer, uint32_t* bytes) {
        auto& self = of(c);
        // Hands out at most 3 bytes at a time, as a network would.
        const size_t n = std::min<size_t>({*bytes, 3, self.body.size() - self.bodyRead});
        std::memcpy(buffer, self.body.data() + self.bodyRead, n);
        self.bodyRead += n;
        *bytes = static_cast<uint32_t>(n);
        // The end of the body is no failure: the call succeeds with a count of 0, and the reader
        // has to stop on that.
        return 1;
    }

private:
    std::string query;
};

std::string parameter(const char* pairs, const char* name, bool* found = nullptr, int size = 64) {
    // The marker shows up in the result of a miss, so a case expecting "(absent:untouched)" also
    // checks that the parser wrote nothing. size must not exceed these 512 bytes.
    char buffer[512] = "untouched";
    const bool ok = TCgi::ParseParameter(pairs, name, buffer, size);
    if (found) *found = ok;
    return ok ? buffer : std::string("(absent:") + buffer + ")";
}

std::string cookie(const char* header, const char* name) {
    char buffer[64] = "untouched";
    return TCgi::ParseCookie(header, name, buffer, sizeof buffer) ? buffer : "(absent)";
}

}  // namespace

TEST(CgiParsing, ParametersMatchWholeNamesWithoutRegardToCase) {
    // A name without an equals sign is found with an empty value, only the first equals sign
    // splits ("x=1=2" gives "1=2"), values come back undecoded, and an empty name matches nothing.
    // The last pair differs in bytes C4 and E4, capital and small a-umlaut in Latin-1, so case
    // folding reaches beyond ASCII.
    struct {
        const char* pairs;
        const char* name;
        std::string value;
    } cases[] = {
        {"Action=Project&Cmd=Open", "cmd", "Open"},
        {"Action=Project&Cmd=Open", "Password", "(absent:untouched)"},
        {"Action&Cmd=Open", "Action", ""},
        {"Action&Cmd=Open", "cmd", "Open"},
        {"a=1&Action=Session", "Action", "Session"},
        {"Actionx=1&Action=Session", "Action", "Session"},
        {"ActionType=x", "Action", "(absent:untouched)"},
        {"Password=a+b%26c&x=1", "password", "a+b%26c"},
        {"x=1=2", "x", "1=2"},
        {"", "x", "(absent:untouched)"},
        {"x=1&&", "", "(absent:untouched)"},
        {"\xC4rger=ja", "\xE4rger", "ja"},
    };
    for (const auto& c : cases) EXPECT_EQ(parameter(c.pairs, c.name), c.value) << c.pairs;
    EXPECT_EQ(parameter(nullptr, "x"), "(absent:untouched)");

    const std::string longPair = "Text=" + std::string(300, 'v');
    // A value that is too long is cut and still counts as found: 256 bytes hold 255 characters and
    // the terminator.
    EXPECT_EQ(parameter(longPair.c_str(), "Text", nullptr, 256), std::string(255, 'v'));
}

TEST(CgiParsing, AnyValidCookieHeader) {
    EXPECT_EQ(cookie("x=5; SessionId=17; y=2", "SessionId"), "17");
    EXPECT_EQ(cookie("a=1;SessionId=42", "SessionId"), "42");
    EXPECT_EQ(cookie("SessionId=42;", "sessionid"), "42");
    EXPECT_EQ(cookie("a=1;", "SessionId"), "(absent)");
    EXPECT_EQ(cookie(";", "SessionId"), "(absent)");
    EXPECT_EQ(cookie("XSessionId=1; SessionId2=3", "SessionId"), "(absent)");
    EXPECT_EQ(cookie("\tSessionId=9 ;other=1", "SessionId"), "9");
    EXPECT_EQ(cookie("q=\"quoted\"", "q"), "\"quoted\"");
}

TEST(IsapiCgi, VariablesCookiesAndParametersThroughTheServer) {
    FakeServer server("Action=Session&Cmd=Create", "", 0);
    server.variables["REQUEST_METHOD"] = "POST";
    // The wanted cookie stands at the very end of a 618-character header, so a lookup in a
    // shortened copy would miss it.
    server.variables["HTTP_COOKIE"] = std::string(600, 'z') + "=1; SessionId=4711";
    TIsapiCgi cgi(&server.ecb);

    char buffer[16];
    EXPECT_TRUE(cgi.GetServerVariable("REQUEST_METHOD", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "POST");
    std::strcpy(buffer, "stale");
    EXPECT_FALSE(cgi.GetServerVariable("NO_SUCH_VARIABLE", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    char tiny[3];
    EXPECT_FALSE(cgi.GetServerVariable("REQUEST_METHOD", tiny, sizeof tiny));
    // The fake writes nothing into a buffer that is too small, so the empty string has to come
    // from GetServerVariable itself.
    EXPECT_STREQ(tiny, "");

    char id[40];
    EXPECT_TRUE(cgi.GetCookie("SessionId", id, sizeof id));  // a header far over 255 bytes
    EXPECT_STREQ(id, "4711");
    EXPECT_FALSE(cgi.GetCookie("Other", id, sizeof id));
    server.variables.erase("HTTP_COOKIE");
    // A header remembered from the earlier lookup would still give 4711 here.
    EXPECT_FALSE(cgi.GetCookie("SessionId", id, sizeof id));

    EXPECT_TRUE(cgi.GetParameter("Cmd", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "Create");
    EXPECT_TRUE(cgi.IsAvailable());
}

TEST(IsapiStream, ReadsTheWholeBodyInOrderAndWritesToTheClient) {
    FakeServer server("", "0123456789abcdefghij", 10);
    TIsapiCgi cgi(&server.ecb);
    std::unique_ptr<THugeStream> stream(cgi.CreateStream());
    // The fifth byte stays zero and ends the string for each append. The third read crosses the
    // seam: "89" comes from the block, "ab" from ReadClient.
    char part[5] = {};
    std::string seen;
    for (int i = 0; i < 5; ++i) {
        stream->Read(part, 4);
        seen += part;
    }
    EXPECT_EQ(seen, "0123456789abcdefghij");  // beyond the pre-read part from the server
    EXPECT_EQ(stream->GetStatus(), 0);
    EXPECT_EQ(static_cast<TIsapiStream*>(stream.get())->BytesTaken(), 20u);
    std::memset(part, 'x', 4);
    stream->Read(part, 4);
    EXPECT_EQ(std::string(part, 4), std::string(4, '\0'));
    EXPECT_EQ(stream->GetStatus(), stReadError);

    stream->Reset();
    stream->WriteString("ok");
    stream->Write("!", 1);
    // WriteString puts a two-byte length, low byte first, before the characters and no terminator
    // after them; Write adds nothing. The explicit 5 is needed because the expected text contains
    // a zero byte.
    EXPECT_EQ(server.output, std::string("\x02\x00ok!", 5));
    EXPECT_EQ(stream->GetStatus(), 0);
    EXPECT_EQ(stream->GetPos(), 0);
    EXPECT_EQ(stream->GetSize(), 0);
    server.clientGone = true;
    stream->Write("lost", 4);
    EXPECT_EQ(stream->GetStatus(), stWriteError);
}

TEST(IsapiStream, ShortBodyDeliveredWhole) {
    FakeServer server("", "0123456789", 10);
    TIsapiStream stream(server.ecb.connection, server.ecb.WriteClient, server.ecb.ReadClient,
                        server.ecb.data, server.ecb.availableBytes);
    char part[5] = {};
    stream.Read(part, 4);
    EXPECT_STREQ(part, "0123");
    stream.Read(part, 4);
    EXPECT_STREQ(part, "4567");
    stream.Read(part, 4);
    // Only 2 of the 4 bytes are left: they are delivered, zeros replace the old "67" behind them,
    // and the status still becomes an error.
    EXPECT_EQ(std::string(part, 4), std::string("89\0\0", 4));
    EXPECT_EQ(stream.GetStatus(), stReadError);
    EXPECT_EQ(stream.BytesTaken(), 10u);
    EXPECT_EQ(stream.Reserved(), 0);
}

TEST(StdCgi, EnvironmentBodyAndStandardOutput) {
    const std::string posted = "Cmd=Open&Password=geheim";
    setenv("CONTENT_LENGTH", std::to_string(posted.size()).c_str(), 1);
    setenv("GATEWAY_INTERFACE", "CGI/1.1", 1);
    setenv("SERVER_NAME", "example", 1);
    // If more than the announced 24 bytes were taken, the password would run on and the 8-byte
    // buffer would hold "geheimt".
    std::string input = posted + "trailing bytes are not read";
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    ASSERT_NE(in, nullptr);
    {
        TStdCgi cgi(in);
        EXPECT_TRUE(cgi.IsAvailable());
        char buffer[8];
        EXPECT_TRUE(cgi.GetParameter("password", buffer, sizeof buffer));
        EXPECT_STREQ(buffer, "geheim");
        // Unlike the ISAPI class, which fails when the buffer is too small, this one cuts the
        // value and reports success.
        EXPECT_TRUE(cgi.GetServerVariable("SERVER_NAME", buffer, 4));
        EXPECT_STREQ(buffer, "exa");  // at most size - 1 characters
        EXPECT_FALSE(cgi.GetServerVariable("NOT_SET_ANYWHERE", buffer, sizeof buffer));
        EXPECT_STREQ(buffer, "");
        EXPECT_FALSE(cgi.GetCookie("SessionId", buffer, sizeof buffer));
        std::unique_ptr<THugeStream> out(cgi.CreateStream());
        EXPECT_EQ(out->GetStatus(), 0);
    }
    std::fclose(in);

    // A body shorter than announced, and a length that is not a number.
    setenv("CONTENT_LENGTH", "1000000000", 1);
    std::string shortBody = "a=1";
    in = fmemopen(shortBody.data(), shortBody.size(), "r");
    {
        TStdCgi cgi(in);
        char buffer[8];
        // Only 3 of the announced bytes exist, and the parameter must still be found in what
        // arrived.
        EXPECT_TRUE(cgi.GetParameter("a", buffer, sizeof buffer));
        EXPECT_STREQ(buffer, "1");
    }
    std::fclose(in);
    setenv("CONTENT_LENGTH", "12x", 1);
    unsetenv("GATEWAY_INTERFACE");
    // There is no input behind a null FILE, so "12x" must not be taken as a length of 12 to read.
    TStdCgi none(nullptr);
    char buffer[8];
    EXPECT_FALSE(none.GetParameter("a", buffer, sizeof buffer));
    EXPECT_FALSE(none.IsAvailable());
    // The environment belongs to the whole process, so a length left behind would reach tests that
    // run later.
    unsetenv("CONTENT_LENGTH");
}

}  // namespace kep
