#pragma once
// A request as the extension sees it: server variables, parameters, cookies and the stream
// the response is written to.  TIsapiCgi is a request of the web server (kep-httpd);
// TStdCgi a request of a classic CGI program (environment, standard input and output).

#include <cstdint>
#include <cstdio>

#include "platform/isapi/extension_control_block.h"

namespace kep {

class THugeStream;

class TCgi {
public:
    virtual ~TCgi() = default;

    // Buffer sizes are in bytes, terminating zero included.
    virtual bool GetServerVariable(const char* name, char* buffer, int size) = 0;
    virtual bool GetParameter(const char* name, char* buffer, int size) = 0;
    // The base has no cookies: false, with the buffer untouched.
    virtual bool GetCookie(const char* name, char* buffer, int size);
    virtual bool IsAvailable() = 0;
    // A new stream for the response, owned by the caller.
    virtual THugeStream* CreateStream() = 0;

    // The value of `name` in "name=value" pairs joined by "&" (a pair without "=" has an
    // empty value).  Names match whole, without regard to case; values are not decoded.
    // Copies at most size - 1 characters; buffer untouched when the name is absent.
    static bool ParseParameter(const char* pairs, const char* name, char* buffer, int size);
    // The same for a Cookie header: pairs joined by ";", blanks around them ignored.
    static bool ParseCookie(const char* cookies, const char* name, char* buffer, int size);
};

class TIsapiCgi : public TCgi {
public:
    explicit TIsapiCgi(ExtensionControlBlock* ecb) : ecb(ecb) {}

    // False when the server has no such variable or the buffer is too small; the buffer
    // then holds an empty text.
    bool GetServerVariable(const char* name, char* buffer, int size) override;
    // Parameters come from the query string only.
    bool GetParameter(const char* name, char* buffer, int size) override;
    // From the HTTP_COOKIE variable, however long the header is.
    bool GetCookie(const char* name, char* buffer, int size) override;
    bool IsAvailable() override { return true; }  // a request of the web server always is
    THugeStream* CreateStream() override;

private:
    ExtensionControlBlock* ecb;
};

class TStdCgi : public TCgi {
public:
    // Reads CONTENT_LENGTH bytes of body from `input`.
    explicit TStdCgi(std::FILE* input = stdin);
    ~TStdCgi() override;
    TStdCgi(const TStdCgi&) = delete;
    TStdCgi& operator=(const TStdCgi&) = delete;

    bool GetServerVariable(const char* name, char* buffer, int size) override;
    // Parameters come from the posted body.
    bool GetParameter(const char* name, char* buffer, int size) override;
    bool IsAvailable() override;
    THugeStream* CreateStream() override;

private:
    char* body = nullptr;
};

}  // namespace kep
