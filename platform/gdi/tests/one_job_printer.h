#pragma once
// A one-job IPP printer for tests: takes one request (or as many as the test says, one
// connection each) on a loopback port of its own and keeps what came (the operation, the job
// name, the document format and the document).  A test that asks for the printer's
// attributes gives the ones to answer with.  Every wait is bounded: a printer that nobody
// asks (a client that fails before it connects) lets the test go on and fail.

#include <cups/cups.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/gdi/tests/loopback.h"

class OneJobPrinter {
public:
    using Attributes = std::function<void(ipp_t* response)>;

    explicit OneJobPrinter(Attributes attributes = {}, int requests = 1)
        : attributes_(std::move(attributes)), requests_(requests) {
        fd_ = ListenOnLoopback(port);
        finished_ = served_.get_future();
        thread_ = std::thread([this] {
            int n = 0;
            while (n < requests_ && Serve()) ++n;
            served_.set_value(n == requests_);
        });
    }
    OneJobPrinter(const OneJobPrinter&) = delete;
    OneJobPrinter& operator=(const OneJobPrinter&) = delete;
    ~OneJobPrinter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }

    // Waits until every request came and was answered, at most `limit`; false when they did
    // not all come.  The printer then takes no more.
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        if (!thread_.joinable()) return result_;
        result_ = finished_.wait_for(limit) == std::future_status::ready && finished_.get();
        stop_ = true;
        thread_.join();
        return result_;
    }

    int port = 0;
    int operation = 0;
    std::string jobName, format, document;

    // An answer's entry of A4 in "media-col-database", with its margins (hundredths of a
    // millimetre).
    static void AddA4Margins(ipp_t* response, int left, int top, int right, int bottom) {
        ipp_t* size = ippNew();
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 21000);
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 29700);
        ipp_t* entry = ippNew();
        ippAddCollection(entry, IPP_TAG_ZERO, "media-size", size);
        ippAddInteger(entry, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-margin", left);
        ippAddInteger(entry, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-margin", top);
        ippAddInteger(entry, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-right-margin", right);
        ippAddInteger(entry, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-bottom-margin", bottom);
        ippAddCollection(response, IPP_TAG_PRINTER, "media-col-database", entry);
        ippDelete(entry);
        ippDelete(size);
    }

private:
    // One connection: false when none came before the printer was stopped.
    bool Serve() {
        pollfd p{fd_, POLLIN, 0};
        while (!stop_) {
            if (poll(&p, 1, 50) > 0) break;
        }
        if (stop_) return false;
        http_t* http = httpAcceptConnection(fd_, 1);
        if (!http) return false;
        // A client that stops half-way fails the request instead of holding the printer.
        httpSetTimeout(http, 20.0, nullptr, nullptr);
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
        return true;
    }

    Attributes attributes_;
    int requests_ = 1;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::promise<bool> served_;
    std::future<bool> finished_;
    bool result_ = false;
    std::thread thread_;
};
