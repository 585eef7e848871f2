/*
 * Checks how the response head is built from text an extension supplies: a status line, explicit
 * header text, or headers at the start of CGI-style output. The parsers fill a ResponseHead, and
 * CompleteHead then runs on it to supply what the text left out, so the tests call it last.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "platform/isapi/response_head.h"

using namespace platform::isapi;

// A code counts only as three digits ending at a space or the end of the text, after optional
// leading blanks. Null, malformed and out-of-range texts, 1xx codes included, give 200: "2000 x"
// does not become 200 by truncation but by falling back.
TEST(ResponseHead, StatusTexts) {
    struct {
        const char* text;
        unsigned status;
    } cases[] = {{nullptr, 200},        {"302 Found", 302}, {"404", 404},
                 {" 201 Created", 201}, {"99 Low", 200},    {"700 High", 200},
                 {"2000 x", 200},       {"abc", 200},       {"30x", 200},
                 {"100 Continue", 200}, {"101 Switching Protocols", 200}, {"199 x", 200}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseStatusText(c.text), c.status) << (c.text ? c.text : "null");
}

// Parsing stops at the blank line, so X-After is dropped; the line without a colon is skipped, and
// Status sets the code without being stored, which leaves two headers.
TEST(ResponseHead, ExplicitHeaderText) {
    ResponseHead head;
    ParseHeaderText(
        "Content-type: text/html\r\nSet-Cookie: SessionId=7\r\nno header\r\nStatus: 404 "
        "Gone\r\n\r\nX-After: 1",
        head);
    // Stops the test here on a wrong count, since the lines below index the vector.
    ASSERT_EQ(head.headers.size(), 2u);
    EXPECT_EQ(head.headers[0], (std::pair<std::string, std::string>{"Content-type", "text/html"}));
    EXPECT_EQ(head.headers[1].second, "SessionId=7");
    EXPECT_EQ(head.status, 404);
    EXPECT_TRUE(head.has("content-type"));
    CompleteHead(head);
    EXPECT_EQ(head.headers.size(), 2u);  // its own Content-Type stays
}

TEST(ResponseHead, CgiStyleOutput) {
    struct {
        // A view carries its length, so the rows with a zero byte are not cut short there.
        std::string_view output;
        // True when no more output will come: an unfinished head is then NotHeaders instead of
        // NeedMore.
        bool final;
        CgiScan scan;
        // Offset just past the blank line: 24 characters of header plus two CRLFs give 28, plus
        // two bare LFs 26.
        size_t bodyStart;
    } cases[] = {
        {"Content-Type: text/plain\r\n\r\nbody", false, CgiScan::Headers, 28},
        {"Content-Type: text/plain\n\nbody", false, CgiScan::Headers, 26},
        {"Content-Type: text/pl", false, CgiScan::NeedMore, 0},
        {"Content-Type: text/pl", true, CgiScan::NotHeaders, 0},
        {"Content-Type: text/plain\r\n", false, CgiScan::NeedMore, 0},
        {"Content-Type: text/plain\r\n", true, CgiScan::NotHeaders, 0},
        {"<html>", false, CgiScan::NotHeaders, 0},
        {"Hello world: no header\r\n\r\n", false, CgiScan::NotHeaders, 0},
        {"\r\nbody", false, CgiScan::NotHeaders, 0},
        {"X-A: 1\r\nnot a header\r\n\r\n", false, CgiScan::NotHeaders, 0},
        {"", false, CgiScan::NeedMore, 0},
        // A zero byte is no part of a header name.
        {std::string_view("Lb\0: x\r\n\r\nbody", 14), false, CgiScan::NotHeaders, 0},
        {std::string_view("Lb\0", 3), false, CgiScan::NotHeaders, 0},
    };
    for (const auto& c : cases) {
        ResponseHead head;
        size_t bodyStart = 0;
        EXPECT_EQ(ScanCgiHeaders(c.output, c.final, head, bodyStart), c.scan) << c.output;
        // The offset is compared only when headers were found; the zeros in other rows are not
        // checked.
        if (c.scan == CgiScan::Headers) {
            EXPECT_EQ(bodyStart, c.bodyStart) << c.output;
        }
    }
    // Location without a Status becomes a 302, and the default Content-Type is appended last.
    ResponseHead head;
    size_t bodyStart = 0;
    ASSERT_EQ(ScanCgiHeaders("Location: /x\r\n\r\n", false, head, bodyStart), CgiScan::Headers);
    CompleteHead(head);
    EXPECT_EQ(head.status, 302);
    EXPECT_EQ(head.headers.back().second, "text/html; charset=windows-1252");

    // An explicit 200 must survive Location, so a given status has to be told apart from the
    // default.
    ResponseHead withStatus;
    ASSERT_EQ(
        ScanCgiHeaders("Status: 200 OK\r\nLocation: /x\r\n\r\n", false, withStatus, bodyStart),
        CgiScan::Headers);
    CompleteHead(withStatus);
    EXPECT_EQ(withStatus.status, 200);
}
