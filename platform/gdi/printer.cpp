/*
 * Talks to CUPS and to IPP printers: it lists queues, submits PDF files, and asks for margins,
 * default paper and orientation. Job submission and the margin query go through connectPrinter,
 * which opens a connection and settles the address that requests carry; the setup query uses it
 * for printer URIs alone and otherwise takes the library's default connection. Small helpers turn
 * the IPP answers into margins, paper sizes and orientations. The cancel hook is separate from all
 * this and is the only state kept between calls.
 */
#include "platform/gdi/printer.h"

#include <cups/cups.h>
#include <cups/pwg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

namespace platform::gdi {

namespace {
// Atomic, so that the hook can be set on one thread while another is printing and asks it.
std::atomic<CancelHook> cancelHook{nullptr};
}

std::vector<std::string> printerNames() {
    std::vector<std::string> names{kPdfPrinterName};
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // A destination with an instance is the same queue under another set of saved options, so
    // listing it would repeat the queue's name.
    for (int i = 0; i < n; ++i)
        if (dests[i].name && !dests[i].instance) names.emplace_back(dests[i].name);
    cupsFreeDests(n, dests);
    return names;
}

namespace {

bool isPrinterUri(const std::string& queue) {
    return queue.rfind("ipp://", 0) == 0 || queue.rfind("ipps://", 0) == 0;
}

// A connection to the printer that a queue names: the printer of an "ipp://" URI itself,
// or the print server that holds a named queue; and how requests address it.
struct PrinterLink {
    http_t* http = nullptr;
    std::string resource;  // the HTTP resource that requests go to
    std::string uri;       // the value of "printer-uri"
    PrinterLink() = default;
    // Copying is ruled out because the destructor closes the connection, and two copies would
    // close it twice.
    PrinterLink(const PrinterLink&) = delete;
    PrinterLink& operator=(const PrinterLink&) = delete;
    ~PrinterLink() {
        if (http) httpClose(http);
    }
};

// Fills `link`, or says in `why` what failed. A false result may still leave an open connection in
// `link`, as when the server has no such queue; the link's destructor closes it.
bool connectPrinter(const std::string& queue, PrinterLink& link, std::string& why) {
    if (isPrinterUri(queue)) {
        char scheme[32], user[256], host[256], resource[1024];
        int port = 0;
        // Results below HTTP_URI_STATUS_OK are errors, those above it mere warnings that still
        // give usable parts. A URI without a port gets the default one of its scheme.
        if (httpSeparateURI(HTTP_URI_CODING_ALL, queue.c_str(), scheme, sizeof scheme, user,
                            sizeof user, host, sizeof host, &port, resource,
                            sizeof resource) < HTTP_URI_STATUS_OK) {
            why = "bad printer address " + queue;
            return false;
        }
        // "ipps" insists on encryption from the start, while "ipp" encrypts only when the other
        // side requires it. The attempt is given up after 30000 milliseconds.
        link.http = httpConnect2(host, port, nullptr, AF_UNSPEC,
                                 std::strcmp(scheme, "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS
                                                                  : HTTP_ENCRYPTION_IF_REQUESTED,
                                 1, 30000, nullptr);
        if (!link.http) {
            why = "the printer at " + queue + " does not answer";
            return false;
        }
        link.resource = resource;
        link.uri = queue;
        return true;
    }
    const std::string server = cupsServer();
    link.http = httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             30000, nullptr);
    if (!link.http) {
        why = "no print server answers (" + server + "), so there is no queue \"" + queue + "\"";
        return false;
    }
    // Looked up only to prove that the queue exists, so that a wrong name is reported here and not
    // as a failed request later.
    cups_dest_t* dest = cupsGetNamedDest(link.http, queue.c_str(), nullptr);
    if (!dest) {
        why = "the print server has no queue named \"" + queue + "\"";
        return false;
    }
    cupsFreeDests(1, dest);
    link.resource = "/printers/" + queue;
    // "localhost" is only part of the name the request carries; which server gets it is decided by
    // the connection opened above.
    link.uri = "ipp://localhost/printers/" + queue;
    return true;
}

// Gives -1 for a missing attribute and also for one of another type, such as a range. Sizes and
// margins are not negative, so callers can tell that from a real 0.
int integerIn(ipp_t* collection, const char* name) {
    ipp_attribute_t* a = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
    return a ? ippGetInteger(a, 0) : -1;
}

// The margins of the medium's entry in "media-col-database"; of several entries (with and
// without borders) the one with the widest margins.
bool marginsOfMedium(ipp_t* response, const std::string& medium, PageMargins& margins) {
    ipp_attribute_t* database = ippFindAttribute(response, "media-col-database", IPP_TAG_BEGIN_COLLECTION);
    if (!database) return false;
    // Null for a name the library does not know; entries can then match by their name alone.
    const pwg_media_t* size = pwgMediaForPWG(medium.c_str());
    bool found = false;
    int widest = -1;
    for (int i = 0; i < ippGetCount(database); ++i) {
        ipp_t* entry = ippGetCollection(database, i);
        bool same = false;
        if (ipp_attribute_t* name = ippFindAttribute(entry, "media-size-name", IPP_TAG_ZERO)) {
            const char* text = ippGetString(name, 0, nullptr);
            same = text && medium == text;
        }
        if (!same && size) {
            if (ipp_attribute_t* dims = ippFindAttribute(entry, "media-size", IPP_TAG_BEGIN_COLLECTION)) {
                ipp_t* d = ippGetCollection(dims, 0);
                // Both sides are in hundredths of a millimetre, so A4 is 21000 by 29700. A custom
                // entry that gives ranges yields -1 here and does not match.
                same = integerIn(d, "x-dimension") == size->width && integerIn(d, "y-dimension") == size->length;
            }
        }
        const PageMargins m{integerIn(entry, "media-left-margin"), integerIn(entry, "media-top-margin"),
                            integerIn(entry, "media-right-margin"), integerIn(entry, "media-bottom-margin")};
        // An entry lacking even one margin is passed over, as its -1 would falsify the sum below.
        if (!same || m.left < 0 || m.top < 0 || m.right < 0 || m.bottom < 0) continue;
        // Entries are compared by the sum of their sides: four margins of 423 make 1692 and beat a
        // borderless entry's 0. Starting from -1 lets a borderless entry win when it is the only
        // one, and on equal sums the first stays.
        if (m.left + m.top + m.right + m.bottom > widest) {
            widest = m.left + m.top + m.right + m.bottom;
            margins = m;
            found = true;
        }
    }
    return found;
}

// The widest margin of each side that the printer supports at all.
bool supportedMargins(ipp_t* response, PageMargins& margins) {
    bool found = false;
    const std::pair<const char*, int*> sides[] = {{"media-left-margin-supported", &margins.left},
                                                  {"media-top-margin-supported", &margins.top},
                                                  {"media-right-margin-supported", &margins.right},
                                                  {"media-bottom-margin-supported", &margins.bottom}};
    for (const auto& [name, side] : sides) {
        ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_INTEGER);
        // A side the printer does not list keeps the value the caller put in, so one answer can
        // mix reported and default margins.
        if (!a) continue;
        int widest = 0;
        for (int i = 0; i < ippGetCount(a); ++i) widest = std::max(widest, ippGetInteger(a, i));
        *side = widest;
        found = true;
    }
    return found;
}

// Paper of a media name (PWG "iso_a4_210x297mm", or "A4", "Letter"), in tenths of a
// millimetre, the short side first; false for a name of no known size.
bool paperOfMedia(const std::string& media, int& width, int& length) {
    if (media.empty()) return false;
    // The three naming schemes are tried in turn, the standard PWG names first. When none knows
    // the name, the outputs are left as they were.
    pwg_media_t* m = pwgMediaForPWG(media.c_str());
    if (!m) m = pwgMediaForLegacy(media.c_str());
    if (!m) m = pwgMediaForPPD(media.c_str());
    if (!m || m->width <= 0 || m->length <= 0) return false;
    // Converts hundredths to tenths of a millimetre with rounding: the 21590 of Letter's short
    // side becomes 2159.
    width = (std::min(m->width, m->length) + 5) / 10;
    length = (std::max(m->width, m->length) + 5) / 10;
    return true;
}

// IPP orientation-requested: 3 portrait, 4 landscape, 5 reverse landscape, 6 reverse portrait.
int orientationOf(int ipp) {
    // The reverse forms differ from the plain ones by half a turn, which leaves the page's width
    // and height alike, so they are folded together.
    if (ipp == 4 || ipp == 5) return 2;
    if (ipp == 3 || ipp == 6) return 1;
    return 0;
}

}  // namespace

bool printPdfFile(const std::string& queue, const std::string& path, const std::string& title,
                  std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // Tested before connecting, so that an unreadable file is reported as such and not as a
    // printer's failure.
    if (access(path.c_str(), R_OK) != 0) return fail("cannot read " + path + ": " + std::strerror(errno));
    PrinterLink link;
    std::string why;
    if (!connectPrinter(queue, link, why)) return fail(why);
    // A named queue takes the job as the printer of a URI does, so that its answer is read
    // from the response itself: the library's last error may be left over from other calls.
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    // The printer's address comes first, straight after the character set and language that
    // ippNewRequest has put in; IPP prescribes this order.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, link.uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "application/pdf");
    // The call frees the request whatever the outcome, so only the response has to be deleted
    // here.
    ipp_t* response = cupsDoFileRequest(link.http, request, link.resource.c_str(), path.c_str());
    const std::string printer = isPrinterUri(queue) ? "the printer at " + queue : "the queue \"" + queue + "\"";
    if (response == nullptr) {
        // No answer of the printer's: the server refused the request itself, or the
        // connection broke.
        const http_status_t status = httpGetStatus(link.http);
        const int lost = httpError(link.http);
        // An HTTP status of 400 or more is a refusal by the server; otherwise the connection
        // failed, and its error number, if there is one, gives the reason.
        if (status >= HTTP_STATUS_BAD_REQUEST)
            return fail(printer + " refused the job: " + httpStatus(status));
        return fail(printer + " did not answer the job" +
                    (lost != 0 ? std::string(": ") + std::strerror(lost) : std::string()));
    }
    const ipp_status_t status = ippGetStatusCode(response);
    std::string message;
    if (ipp_attribute_t* a = ippFindAttribute(response, "status-message", IPP_TAG_ZERO)) {
        // Copied, because the text belongs to the response, which is deleted before the message is
        // used.
        if (const char* text = ippGetString(a, 0, nullptr)) message = text;
    }
    ippDelete(response);
    // Statuses below the redirections are the successful ones, including those that report ignored
    // or substituted attributes.
    if (status < IPP_STATUS_REDIRECTION_OTHER_SITE) return true;
    // The printer's own words, else the name of its status.
    return fail(printer + " refused the job: " + (message.empty() ? ippErrorString(status) : message));
}

std::string mediumOfPaper(int width, int length) {
    if (width > length) std::swap(width, length);  // media are named standing
    // Tenths become the library's hundredths of a millimetre: 2100 by 2970 is looked up as 21000
    // by 29700. A side of 0 or less is not looked up and gives A4.
    pwg_media_t* m = width > 0 && length > 0 ? pwgMediaForSize(width * 10, length * 10) : nullptr;
    return m && m->pwg ? m->pwg : kA4Medium;
}

bool printableMargins(const std::string& queue, PageMargins& margins, std::string* error,
                      const std::string& medium, int orientation) {
    // The sheet's margins as the page lies on it: a landscape page's top edge runs along the
    // sheet's left edge, its left edge along the sheet's bottom.
    const auto turned = [orientation](const PageMargins& m) {
        // The fields run left, top, right, bottom. A sheet with 300, 400, 500, 1200 gives a
        // landscape page 1200, 300, 400, 500: the sheet's bottom becomes the page's left, and its
        // left the page's top.
        return orientation == 2 ? PageMargins{m.bottom, m.left, m.top, m.right} : m;
    };
    // Set before anything can fail, so the caller has usable margins on each path, also when the
    // printer answers without naming its margins.
    margins = turned(kDefaultPrintableMargins);
    if (queue.empty()) return true;
    auto fail = [&](const std::string& why) {
        margins = turned(kDefaultPrintableMargins);
        if (error) *error = why.empty() ? "the printer does not tell its margins" : why;
        return false;
    };
    PrinterLink link;
    std::string why;
    if (!connectPrinter(queue, link, why)) return fail(why);
    static const char* const wanted[] = {"media-col-database", "media-left-margin-supported",
                                         "media-top-margin-supported", "media-right-margin-supported",
                                         "media-bottom-margin-supported"};
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, link.uri.c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    ipp_t* response = cupsDoRequest(link.http, request, link.resource.c_str());
    // The library keeps its last error per thread and later calls overwrite it, so it is read
    // directly after the request.
    if (!response || cupsLastError() >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
        ippDelete(response);
        return fail(cupsLastErrorString() ? cupsLastErrorString() : "");
    }
    PageMargins found = kDefaultPrintableMargins;
    // The second source is asked only when the first finds nothing, and marginsOfMedium writes to
    // `found` only on a match, so supportedMargins then starts from the defaults. If both find
    // nothing the defaults stay and the result is still true.
    if (marginsOfMedium(response, medium, found) || supportedMargins(response, found)) margins = turned(found);
    ippDelete(response);
    return true;
}

bool queuePrintSetup(const std::string& queue, PrintSetup& setup, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why && *why ? why : "the printer does not answer";
        return false;
    };
    setup = {};
    std::string media, orientation, printerUri, resource = "/";
    PrinterLink link;  // the printer of an "ipp://" URI; a named queue goes to the print server
    // The library's shared connection; it is not put into `link`, whose destructor would close it.
    http_t* http = CUPS_HTTP_DEFAULT;
    if (isPrinterUri(queue)) {
        std::string why;
        if (!connectPrinter(queue, link, why)) return fail(why.c_str());
        http = link.http;
        resource = link.resource;
        setup.queue = printerUri = queue;
    } else {
        // A null name asks CUPS for the default destination.
        cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT,
                                             queue.empty() ? nullptr : queue.c_str(), nullptr);
        if (!dest) return fail(queue.empty() ? "no default printer" : "no such printer");
        // Taken from the destination and not from the argument, so that the caller learns which
        // queue an empty name stood for.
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
    // The printer is asked only for what the user's own defaults leave open; with both values set
    // there, no request is sent.
    if (media.empty() || orientation.empty()) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     printerUri.c_str());
        static const char* const kWanted[] = {"media-default", "orientation-requested-default"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2,
                      nullptr, kWanted);
        ipp_t* response = cupsDoRequest(http, request, resource.c_str());
        const bool answered = response && cupsLastError() < IPP_STATUS_REDIRECTION_OTHER_SITE;
        // Copied before the response is deleted and further library calls can change the text.
        const std::string why = cupsLastErrorString() ? cupsLastErrorString() : "";
        if (answered) {
            ipp_attribute_t* a = ippFindAttribute(response, "media-default", IPP_TAG_ZERO);
            const char* value = a ? ippGetString(a, 0, nullptr) : nullptr;
            if (media.empty() && value) media = value;
            a = ippFindAttribute(response, "orientation-requested-default", IPP_TAG_ENUM);
            // Turned into text so that it takes the same way through atoi below as the user's
            // option, which is text already.
            if (orientation.empty() && a) orientation = std::to_string(ippGetInteger(a, 0));
        }
        ippDelete(response);
        if (!answered) return fail(why.c_str());
    }
    // The result can be ignored: for an empty or unknown name the paper sizes keep the 0 set at
    // the start, which means "not known".
    paperOfMedia(media, setup.paperWidth, setup.paperLength);
    // An empty text becomes 0 in atoi and so "not stated".
    setup.orientation = orientationOf(std::atoi(orientation.c_str()));
    return true;
}

// Null removes the hook.
void setCancelHook(CancelHook hook) { cancelHook = hook; }

bool printingCancelled() {
    // Loaded once into a local, so that a hook removed between the test and the call cannot turn
    // the call into one through a null pointer.
    const CancelHook hook = cancelHook.load();
    return hook && hook();
}

}  // namespace platform::gdi
