#include "platform/gdi/printer.h"

#include <cups/cups.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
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

namespace {

bool isPrinterUri(const std::string& queue) {
    return queue.rfind("ipp://", 0) == 0 || queue.rfind("ipps://", 0) == 0;
}

// A connection to the printer of an "ipp://" URI, and the resource to send requests to; null
// (why in `why`) for a bad address or a printer that does not answer.
http_t* connectToPrinter(const std::string& uri, std::string& resource, const char*& why) {
    char scheme[32], user[256], host[256], path[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user,
                        host, sizeof host, &port, path, sizeof path) < HTTP_URI_STATUS_OK) {
        why = "bad printer address";
        return nullptr;
    }
    http_t* http = httpConnect2(host, port, nullptr, AF_UNSPEC,
                                std::strcmp(scheme, "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS
                                                                 : HTTP_ENCRYPTION_IF_REQUESTED,
                                1, 30000, nullptr);
    if (!http) why = "the printer does not answer";
    resource = path;
    return http;
}

// Paper of a media name (PWG "iso_a4_210x297mm", or "A4", "Letter"), in tenths of a
// millimetre, the short side first; false for a name of no known size.
bool paperOfMedia(const std::string& media, int& width, int& length) {
    if (media.empty()) return false;
    pwg_media_t* m = pwgMediaForPWG(media.c_str());
    if (!m) m = pwgMediaForLegacy(media.c_str());
    if (!m) m = pwgMediaForPPD(media.c_str());
    if (!m || m->width <= 0 || m->length <= 0) return false;
    width = (std::min(m->width, m->length) + 5) / 10;
    length = (std::max(m->width, m->length) + 5) / 10;
    return true;
}

// IPP orientation-requested: 3 portrait, 4 landscape, 5 reverse landscape, 6 reverse portrait.
int orientationOf(int ipp) {
    if (ipp == 4 || ipp == 5) return 2;
    if (ipp == 3 || ipp == 6) return 1;
    return 0;
}

}  // namespace

bool printPdfFile(const std::string& queue, const std::string& path, const std::string& title,
                  std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why ? why : "printing failed";
        return false;
    };
    if (!isPrinterUri(queue)) {
        if (cupsPrintFile(queue.c_str(), path.c_str(), title.c_str(), 0, nullptr) > 0) return true;
        return fail(cupsLastErrorString());
    }
    std::string resource;
    const char* why = nullptr;
    http_t* http = connectToPrinter(queue, resource, why);
    if (!http) return fail(why);
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queue.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "application/pdf");
    ipp_t* response = cupsDoFileRequest(http, request, resource.c_str(), path.c_str());
    const ipp_status_t status = cupsLastError();
    const std::string text = cupsLastErrorString() ? cupsLastErrorString() : "";
    ippDelete(response);
    httpClose(http);
    if (status >= IPP_STATUS_REDIRECTION_OTHER_SITE) return fail(text.c_str());
    return true;
}

bool queuePrintSetup(const std::string& queue, PrintSetup& setup, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why && *why ? why : "the printer does not answer";
        return false;
    };
    setup = {};
    std::string media, orientation, printerUri, resource = "/";
    http_t* http = CUPS_HTTP_DEFAULT;
    if (isPrinterUri(queue)) {
        const char* why = nullptr;
        http = connectToPrinter(queue, resource, why);
        if (!http) return fail(why);
        setup.queue = printerUri = queue;
    } else {
        cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT,
                                             queue.empty() ? nullptr : queue.c_str(), nullptr);
        if (!dest) return fail(queue.empty() ? "no default printer" : "no such printer");
        setup.queue = dest->name;
        // The user's own defaults for the destination.
        if (const char* v = cupsGetOption("media", dest->num_options, dest->options)) media = v;
        if (const char* v = cupsGetOption("orientation-requested", dest->num_options, dest->options))
            orientation = v;
        cupsFreeDests(1, dest);
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                         ippPort(), "/printers/%s", setup.queue.c_str());
        printerUri = uri;
    }
    if (media.empty() || orientation.empty()) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     printerUri.c_str());
        static const char* const kWanted[] = {"media-default", "orientation-requested-default"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2,
                      nullptr, kWanted);
        ipp_t* response = cupsDoRequest(http, request, resource.c_str());
        const bool answered = response && cupsLastError() < IPP_STATUS_REDIRECTION_OTHER_SITE;
        const std::string why = cupsLastErrorString() ? cupsLastErrorString() : "";
        if (answered) {
            ipp_attribute_t* a = ippFindAttribute(response, "media-default", IPP_TAG_ZERO);
            const char* value = a ? ippGetString(a, 0, nullptr) : nullptr;
            if (media.empty() && value) media = value;
            a = ippFindAttribute(response, "orientation-requested-default", IPP_TAG_ENUM);
            if (orientation.empty() && a) orientation = std::to_string(ippGetInteger(a, 0));
        }
        ippDelete(response);
        if (http != CUPS_HTTP_DEFAULT) httpClose(http);
        if (!answered) return fail(why.c_str());
    } else if (http != CUPS_HTTP_DEFAULT) {
        httpClose(http);
    }
    paperOfMedia(media, setup.paperWidth, setup.paperLength);
    setup.orientation = orientationOf(std::atoi(orientation.c_str()));
    return true;
}

void setCancelHook(CancelHook hook) { cancelHook = hook; }

bool printingCancelled() {
    const CancelHook hook = cancelHook.load();
    return hook && hook();
}

}  // namespace platform::gdi
