#include "platform/gdi/printer.h"

#include <cups/cups.h>

#include <atomic>
#include <cstring>

namespace platform::gdi {

namespace {
std::atomic<CancelHook> cancelHook{nullptr};
}

std::vector<std::string> printerNames() {
    std::vector<std::string> names{kPdfPrinterName};
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < n; ++i)
        if (dests[i].name && !dests[i].instance) names.emplace_back(dests[i].name);
    cupsFreeDests(n, dests);
    return names;
}

bool printPdfFile(const std::string& queue, const std::string& path, const std::string& title,
                  std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why ? why : "printing failed";
        return false;
    };
    if (queue.rfind("ipp://", 0) != 0 && queue.rfind("ipps://", 0) != 0) {
        if (cupsPrintFile(queue.c_str(), path.c_str(), title.c_str(), 0, nullptr) > 0) return true;
        return fail(cupsLastErrorString());
    }
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, queue.c_str(), scheme, sizeof scheme, user,
                        sizeof user, host, sizeof host, &port, resource,
                        sizeof resource) < HTTP_URI_STATUS_OK)
        return fail("bad printer address");
    http_t* http = httpConnect2(host, port, nullptr, AF_UNSPEC,
                                std::strcmp(scheme, "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS
                                                                 : HTTP_ENCRYPTION_IF_REQUESTED,
                                1, 30000, nullptr);
    if (!http) return fail("the printer does not answer");
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queue.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "application/pdf");
    ipp_t* response = cupsDoFileRequest(http, request, resource, path.c_str());
    const ipp_status_t status = cupsLastError();
    const std::string text = cupsLastErrorString() ? cupsLastErrorString() : "";
    ippDelete(response);
    httpClose(http);
    if (status >= IPP_STATUS_REDIRECTION_OTHER_SITE) return fail(text.c_str());
    return true;
}

void setCancelHook(CancelHook hook) { cancelHook = hook; }

bool printingCancelled() {
    const CancelHook hook = cancelHook.load();
    return hook && hook();
}

}  // namespace platform::gdi
