#pragma once
// A small blocking HTTP/1.1 client for loopback tests and benchmarks.  Every socket call has
// a time-out; a failed exchange gives status 0 and an error text.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace isapi_test {

struct HttpResponse {
    int status = 0;  // 0: no response (see error)
    std::string error;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;

    // The first header of that name (any case), or "".
    std::string header(const std::string& name) const;
};

class HttpClient {
public:
    HttpClient(uint16_t port, int timeoutMs = 15000) : port_(port), timeoutMs_(timeoutMs) {}
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request; keeps the connection for the next request when the server does.
    HttpResponse Request(const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         const std::string& body = "");
    void Close();

private:
    bool Connect(std::string& error);
    uint16_t port_;
    int timeoutMs_;
    int fd_ = -1;
};

// One request on a connection of its own.
HttpResponse Fetch(uint16_t port, const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers = {},
                   const std::string& body = "", int timeoutMs = 15000);

}  // namespace isapi_test
