#pragma once
// A one-job IPP printer for tests: takes one request (or as many as the test says, one
// connection each) on a loopback port of its own and keeps what came (the operation, the job
// name, the document format and the document).  A test that asks for the printer's
// attributes gives the ones to answer with.

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

class OneJobPrinter {
public:
    using Attributes = std::function<void(ipp_t* response)>;

    explicit OneJobPrinter(Attributes attributes = {}, int requests = 1)
        : attributes_(std::move(attributes)), requests_(requests) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 1);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (int i = 0; i < requests_; ++i) Serve();
        });
    }
    ~OneJobPrinter() {
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    void Wait() {
        if (thread_.joinable()) thread_.join();
    }

    int port = 0;
    int operation = 0;
    std::string jobName, format, document;

private:
    void Serve() {
        http_t* http = httpAcceptConnection(fd_, 1);
        if (!http) return;
        char resource[1024];
        if (httpReadRequest(http, resource, sizeof resource) == HTTP_STATE_POST) {
            http_status_t status;
            while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
            }
            if (httpGetExpect(http) == HTTP_STATUS_CONTINUE)
                httpWriteResponse(http, HTTP_STATUS_CONTINUE);
            ipp_t* request = ippNew();
            ipp_state_t state;
            while ((state = ippRead(http, request)) != IPP_STATE_DATA && state != IPP_STATE_ERROR) {
            }
            operation = ippGetOperation(request);
            if (auto* a = ippFindAttribute(request, "job-name", IPP_TAG_NAME))
                jobName = ippGetString(a, 0, nullptr);
            if (auto* a = ippFindAttribute(request, "document-format", IPP_TAG_MIMETYPE))
                format = ippGetString(a, 0, nullptr);
            char buf[8192];
            ssize_t n;
            while ((n = httpRead2(http, buf, sizeof buf)) > 0) document.append(buf, std::size_t(n));
            ipp_t* response = ippNewResponse(request);
            if (attributes_)
                attributes_(response);
            else
                ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 1);
            httpClearFields(http);
            httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
            httpSetLength(http, ippLength(response));
            httpWriteResponse(http, HTTP_STATUS_OK);
            while ((state = ippWrite(http, response)) != IPP_STATE_DATA && state != IPP_STATE_ERROR) {
            }
            ippDelete(response);
            ippDelete(request);
        }
        httpFlushWrite(http);
        httpShutdown(http);
        httpClose(http);
    }

    Attributes attributes_;
    int requests_ = 1;
    int fd_ = -1;
    std::thread thread_;
};


