/*
 * Turns a document into text, HTML, a PDF file or a print job, one page at a time. The caller runs
 * StartDoc, then StartPage and EndPage for each page, then EndDoc; between StartPage and EndPage
 * the drawing goes to `context`, which NewPageContext makes anew for every page. The base spooler
 * keeps the state, the page count and the page geometry, which SetupPage works out on an
 * information DC. The stream spooler writes its pages to a stream, while the printer spooler draws
 * into a PDF and hands it to a queue when the target is a real printer.
 */
#include "webext/foundation/spooler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

#include "platform/gdi/printer.h"
#include "platform/paths/locations.h"
#include "webext/foundation/ansi_compare.h"
#include "webext/foundation/graphical_context.h"
#include "webext/foundation/html_context.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_dc.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

// Width and length in tenths of a millimetre, upright, at index code - 1: code 9 is 2100 x 2970,
// A4. Some sizes occur under several codes.
constexpr int16_t kPapers[41][2] = {
    {2159, 2794}, {2159, 2794}, {2794, 4318}, {4318, 2794}, {2159, 3556}, {1357, 2159},
    {1842, 2667}, {2970, 4200}, {2100, 2970}, {2100, 2970}, {1280, 2100}, {2500, 3540},
    {1820, 2570}, {2159, 3302}, {2150, 2750}, {2540, 3556}, {2794, 4318}, {2159, 2794},
    {984, 2254},  {1048, 2413}, {1143, 2635}, {1016, 2794}, {1270, 2921}, {1000, 1000},
    {1000, 1000}, {1000, 1000}, {1100, 2200}, {1620, 2290}, {3240, 4580}, {2290, 3240},
    {1140, 1620}, {1140, 2290}, {2500, 3530}, {1760, 2500}, {1760, 1250}, {1100, 2300},
    {984, 1905},  {921, 1651},  {3778, 2794}, {2159, 3048}, {2159, 3302}};

}  // namespace

// Leaves width and length untouched when it returns false, so a caller must then set them itself.
bool PaperSizeOf(int code, int16_t& width, int16_t& length) {
    if (code < 1 || code > 41) return false;
    width = kPapers[code - 1][0];
    length = kPapers[code - 1][1];
    return true;
}

// ---- printer ----

TwkPrinter::TwkPrinter() { std::strcpy(devMode->dmDeviceName, "PDF"); }

bool TwkPrinter::IsPdf() const { return AnsiCompareCaseless(device.c_str(), "PDF") == 0; }

// Gives the size as the sheet is used: code 9 with orientation 2 gives 2970 x 2100. paperCode
// returns the stored code even when it is unknown and the A4 size stands in for it.
void TwkPrinter::GetPaperSize(int16_t& paperCode, int16_t& width, int16_t& length) const {
    paperCode = devMode ? devMode->dmPaperSize : 8;
    if (devMode && paperCode == 256) {
        width = devMode->dmPaperWidth;
        length = devMode->dmPaperLength;
    } else if (!PaperSizeOf(paperCode, width, length)) {
        PaperSizeOf(9, width, length);  // an unknown code: A4
    }
    if (devMode && devMode->dmOrientation == 2) std::swap(width, length);
}

void TwkPrinter::GetMargins(TRect& margins) const {
    // The printable area is the paper.
    margins = {};
}

// Looks for a table size either way round and otherwise stores a custom size. 2970 x 2100 becomes
// code 9 with orientation 2, which GetPaperSize swaps back to 2970 x 2100. The lowest matching
// code wins: 4318 x 2794 is found as code 3 turned, before code 4 is reached.
void TwkPrinter::SetPaperSize(int16_t width, int16_t length) {
    if (!devMode) return;
    for (int code = 1; code <= 41; ++code) {
        const bool straight = kPapers[code - 1][0] == width && kPapers[code - 1][1] == length;
        const bool turned = kPapers[code - 1][0] == length && kPapers[code - 1][1] == width;
        if (straight || turned) {
            devMode->dmPaperSize = int16_t(code);
            devMode->dmOrientation = straight ? 1 : 2;
            devMode->dmFields &= ~(DEVMODE::kPaperLength | DEVMODE::kPaperWidth);
            return;
        }
    }
    devMode->dmPaperSize = 256;
    devMode->dmPaperWidth = width;
    devMode->dmPaperLength = length;
    devMode->dmFields |= DEVMODE::kPaperLength | DEVMODE::kPaperWidth;
    // A custom size is stored as it is used, so it must count as upright; GetPaperSize would
    // otherwise swap its sides.
    devMode->dmOrientation = 1;
}

// Zero or a negative value means no choice and changes nothing; 1 is upright and any other
// positive value is landscape.
void TwkPrinter::SetOrientation(int16_t orientation) {
    if (devMode && orientation > 0) devMode->dmOrientation = orientation == 1 ? 1 : 2;
}

// Takes over the name as the list spells it, not as the caller wrote it. With no match, or a null
// name, it returns -1 and the current printer stays selected.
int TwkPrinter::SelectPrinter(const char* deviceName) {
    if (!deviceName) return -1;
    for (const std::string& name : platform::gdi::printerNames()) {
        if (AnsiCompareCaseless(name.c_str(), deviceName) != 0) continue;
        device = name;
        driver = AnsiCompareCaseless(name.c_str(), "PDF") == 0 ? "PDF" : "CUPS";
        port = driver == "PDF" ? "" : name;
        if (devMode) StrLCopy(devMode->dmDeviceName, name.c_str(), 31);
        return 0;
    }
    return -1;
}

void TwkPrinter::GetPrintableMargins(TRect& margins) const {
    int16_t code = 0, width = 2100, length = 2970;
    GetPaperSize(code, width, length);
    platform::gdi::PageMargins m;
    platform::gdi::printableMargins(IsPdf() ? "" : port, m, nullptr,
                                    platform::gdi::mediumOfPaper(width, length),
                                    devMode && devMode->dmOrientation == 2 ? 2 : 1);
    // Hundredths of a millimetre to tenths, rounded outwards into the unprintable strip.
    auto tenths = [](int hundredths) { return (hundredths + 9) / 10; };
    // 423 hundredths become 43 tenths, while 420 stay 42.
    margins = {tenths(m.left), tenths(m.top), tenths(m.right), tenths(m.bottom)};
}

// On failure it returns false, with any message in setupError and the settings unchanged. If the
// current device is the PDF one, a successful call switches to the queue that the setup names.
bool TwkPrinter::Setup(void*) {
    platform::gdi::PrintSetup setup;
    setupError.clear();
    if (!platform::gdi::queuePrintSetup(IsPdf() ? "" : port, setup, &setupError)) return false;
    if (IsPdf()) {
        device = port = setup.queue;
        driver = "CUPS";
        if (devMode) StrLCopy(devMode->dmDeviceName, device.c_str(), 31);
    }
    if (setup.paperWidth > 0 && setup.paperLength > 0)
        SetPaperSize(int16_t(setup.paperWidth), int16_t(setup.paperLength));
    // Must follow SetPaperSize, which sets the orientation itself; this way an orientation given
    // explicitly wins.
    if (setup.orientation > 0) SetOrientation(int16_t(setup.orientation));
    return true;
}

// Splits at the first "=" and drops the spaces around it, those at the end, and further "=" signs
// before the value: "Tray == 2 " gives "Tray" and "2". Without an "=", or with a null text, it
// returns false and writes neither buffer.
bool TwkPrinter::SplitKeyValue(const char* text, char* key, int keyLength, char* value,
                               int valueLength) {
    const char* eq = text ? std::strchr(text, '=') : nullptr;
    if (!eq) return false;
    std::string k(text, eq);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    const char* v = eq + 1;
    while (*v == ' ' || *v == '=') ++v;
    std::string val(v);
    while (!val.empty() && val.back() == ' ') val.pop_back();
    StrLCopy(key, k.c_str(), keyLength);
    StrLCopy(value, val.c_str(), valueLength);
    return true;
}

std::unique_ptr<TDC> TwkPrinter::CreateInfoDC() const {
    int16_t code = 0, w = 0, l = 0;
    GetPaperSize(code, w, l);
    // Only a custom size can be zero or negative here, since every table entry is positive; A4
    // measures replace it.
    return TDC::createInfo(w > 0 ? w : 2100, l > 0 ? l : 2970, 600);
}

// ---- spooler ----

TSpooler::TSpooler(TwkPrinter* p) : printer(p) {
    infoDC = printer ? printer->CreateInfoDC() : TDC::createInfo(2100, 2970, 600);
    // Within this constructor the base version runs even for a derived spooler, which is why
    // TPrtSpooler calls SetupPage again once its own DC exists.
    SetupPage();
}

TSpooler::~TSpooler() { DeleteContext(); }

void TSpooler::DeleteContext() {
    delete context;
    context = nullptr;
}

int TSpooler::StartDoc() {
    // The states are 2 for a document between pages, 3 within a page and 1 once the document has
    // ended.
    state = 2;
    pageNumber = 0;
    return 0;
}

bool TSpooler::StartPage() {
    state = 3;
    // Runs before pageNumber is raised, so the new context sees the number of pages before it: 0
    // for the first page.
    NewPageContext();
    SetupPage();
    ++pageNumber;
    return false;
}

int TSpooler::EndPage(bool) {
    DeleteContext();
    state = 2;
    return 0;
}

int TSpooler::EndDoc() {
    state = 1;
    return 1;
}

void TSpooler::SetMappingMode(int newMode) {
    mappingMode = newMode;
    SetupPage();
}

// Works in two passes. The first maps the whole sheet, in tenths of a millimetre, to device pixels
// and converts the corners of the printable area; the second puts the origin at the top-left of
// that area. It starts from a full mapping each time, so it can be repeated after a change of mode
// or margins.
void TSpooler::SetupPage() {
    if (!infoDC) return;
    TDC& dc = *infoDC;
    TRect margins;
    if (printer) printer->GetMargins(margins);
    dc.setMapMode(8);
    dc.setViewportOrg(0, 0);
    dc.setViewportExt(dc.deviceCaps(platform::gdi::dcHorzRes),
                      dc.deviceCaps(platform::gdi::dcVertRes));
    dc.setWindowOrg(margins.left, margins.top);
    // The device gives its size in millimetres; times 10 it matches the tenths used for paper and
    // margins.
    dc.setWindowExt(dc.deviceCaps(platform::gdi::dcHorzSize) * 10,
                    dc.deviceCaps(platform::gdi::dcVertSize) * 10);
    int16_t code = 0, width = 2100, length = 2970;
    if (printer) printer->GetPaperSize(code, width, length);
    // The page is the printable area of the sheet, from its top-left corner.
    const TRect& m = printableMargins;
    // At least 1, so that margins wider than the sheet cannot give an empty or negative page. A
    // width of 2100 with 42 on each side leaves 2016.
    width = int16_t(std::max(1, width - m.left - m.right));
    length = int16_t(std::max(1, length - m.top - m.bottom));
    platform::gdi::Point p[2] = {{m.left, m.top}, {m.left + width, m.top + length}};
    dc.lpToDp(p, 2);
    // In mode 0 the page is measured in tenths of a millimetre and scaled to the device. In other
    // modes one unit is one pixel and the page size is the converted rectangle.
    if (mappingMode == 0) {
        pageWidth = width;
        pageHeight = length;
        dc.setMapMode(8);
        dc.setViewportOrg(p[0].x, p[0].y);
        dc.setViewportExt(p[1].x - p[0].x, p[1].y - p[0].y);
        dc.setWindowOrg(0, 0);
        dc.setWindowExt(pageWidth, pageHeight);
    } else {
        pageWidth = p[1].x - p[0].x;
        pageHeight = p[1].y - p[0].y;
        dc.setMapMode(1);
        dc.setViewportOrg(p[0].x, p[0].y);
        dc.setWindowOrg(0, 0);
    }
}

// ---- stream spooler ----

TStreamSpooler::TStreamSpooler(const char* doc, THugeStream* out, int m, TwkPrinter* p)
    : TSpooler(p), stream(out) {
    docName = StrDup(doc);
    outputName = StrDup("unknown");
    mode = m;
}

TStreamSpooler::TStreamSpooler(const char* doc, const char* output, int m, TwkPrinter* p)
    : TSpooler(p) {
    docName = StrDup(doc);
    outputName = StrDup(output);
    mode = m;
    ownsStream = 1;
    // Only HTML sent to a named output is split into one file per page; its files are opened by
    // StartPage, not StartDoc.
    onePerPage = m == 2;
}

TStreamSpooler::~TStreamSpooler() {
    // The page context works on the stream, so it has to go before the stream is deleted.
    DeleteContext();
    if (ownsStream) delete stream;
    StrFree(docName);
    StrFree(outputName);
}

void TStreamSpooler::SetOutputName(const char* path) { StrAssign(outputName, path); }

// Opens the owned stream by name: an empty name is standard output, "NULL" discards everything,
// anything else is a file to create. It returns -1 when that stream is unusable; with one file per
// page there is nothing to test yet.
int TStreamSpooler::StartDoc() {
    if (ownsStream && !onePerPage) {
        delete stream;
        stream = nullptr;
        const char* name = outputName ? outputName : "";
        if (!*name)
            stream = new TStreamStream(stdout);
        else if (std::strcmp(name, "NULL") == 0)
            stream = new TNullStream();
        else
            stream = new TFileStream(name, TFileStream::omCreate);
    }
    if (!onePerPage && (!stream || stream->GetStatus() != 0)) return -1;
    return TSpooler::StartDoc();
}

bool TStreamSpooler::StartPage() {
    // Output that can no longer be written (a client that has gone, a full disk) ends the
    // document: the pages still to come would be made for nobody.
    if (!onePerPage && stream && stream->GetStatus() == stWriteError) return false;
    if (onePerPage) {
        // Puts the page number before the extension: "out/report.htm" becomes "out/report2.htm"
        // for the second page. The dot is looked for only after the last slash, so a dot in a
        // folder name does not count.
        const std::string out = outputName ? outputName : "";
        const std::size_t slash = out.find_last_of("/\\");
        const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
        std::string base = out.substr(nameAt), ext;
        const std::size_t dot = base.find_last_of('.');
        if (dot != std::string::npos) {
            ext = base.substr(dot);
            base.resize(dot);
        }
        // The base raises pageNumber later, in TSpooler::StartPage, so 1 is added here.
        const std::string number = std::to_string(pageNumber + 1);
        if (base.size() + number.size() > 255) base.resize(255 - number.size());
        const std::string path = out.substr(0, nameAt) + base + number + ext;
        delete stream;
        stream = new TFileStream(path.c_str(), TFileStream::omCreate);
        if (stream->GetStatus() != 0) {
            delete stream;
            stream = nullptr;
            return false;
        }
    }
    // The result is ignored because the base returns false every time; success was settled above.
    TSpooler::StartPage();
    return true;
}

int TStreamSpooler::EndPage(bool last) {
    TSpooler::EndPage(last);
    if (onePerPage) {
        delete stream;
        stream = nullptr;
    }
    return 0;
}

int TStreamSpooler::EndDoc() {
    // Closes the HTML that the pages left open, if there was a page at all. The state test keeps a
    // second EndDoc from writing the end again, so this must come before the base sets the state
    // to 1.
    if (mode == 2 && !onePerPage && stream && state != 1 && pageNumber > 0)
        stream->WriteHuge(THTMLContext::kDocumentEnd,
                          static_cast<int32_t>(std::strlen(THTMLContext::kDocumentEnd)));
    const int r = TSpooler::EndDoc();
    if (ownsStream) {
        delete stream;
        stream = nullptr;
    }
    return r;
}

// Picks the context by mode: 0 and 1 are the two textual forms, 2 is HTML. Any other mode leaves
// the context null.
void TStreamSpooler::NewPageContext() {
    if (!stream) return;
    DeleteContext();
    switch (mode) {
        case 0: context = new TTextualContext(docName, stream, false); break;
        case 1: context = new TTextualContext(docName, stream, true); break;
        case 2: {
            auto* html = new THTMLContext(docName, "", stream, outputName, pageNumber);
            html->pictureFolder = pictureFolder;
            // Pages into one stream make one document, which EndDoc ends.
            html->continuesDocument = !onePerPage && pageNumber > 0;
            // With three pages in one stream, all three leave the document open, and the second
            // and third continue it.
            html->leavesDocumentOpen = !onePerPage;
            context = html;
            break;
        }
        default: break;
    }
}

// ---- printer spooler ----

bool TPrtSpooler::aborted = false;

TPrtSpooler::TPrtSpooler(const char* doc, const char* output, int m, TwkPrinter* p) : TSpooler(p) {
    docName = StrDup(doc);
    outputName = StrDup(output);
    mode = m;
    if (printer && !printer->IsPdf()) {
        // The document is drafted in the temporary folder and goes when the spooler does.
        std::string name = (platform::paths::temporaryDir() / "prtspool-XXXXXX").string();
        // Creates the file to reserve a unique name; the descriptor is closed at once because the
        // PDF is opened by its path. If this fails, pdfPath stays empty, no PDF DC is made and
        // StartDoc returns -1.
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            pdfPath = name;
            temporary = true;
        }
    } else {
        pdfPath = output ? output : "";
    }
    int16_t code = 0, w = 2100, l = 2970;
    if (printer) printer->GetPaperSize(code, w, l);
    if (!pdfPath.empty()) printDC = TDC::createPdf(pdfPath, w, l, 600);
    // Read before SetupPage, which takes these margins off the sheet.
    if (printer) printer->GetPrintableMargins(printableMargins);
    SetupPage();
}

TPrtSpooler::~TPrtSpooler() {
    DeleteContext();
    if (temporary) {
        // A document never ended would otherwise be finished under its name as the page
        // context goes, after the name was removed.
        if (printDC) printDC->abortDoc();
        printDC.reset();
        std::remove(pdfPath.c_str());
    }
    StrFree(docName);
    StrFree(outputName);
}

int TPrtSpooler::StartDoc() {
    if (!printDC) return -1;
    // The flag is static, so one cancellation applies to every printer spooler until a document is
    // started again.
    aborted = false;
    SetupPage();
    TSpooler::StartDoc();
    return 0;
}

bool TPrtSpooler::StartPage() {
    if (platform::gdi::printingCancelled()) aborted = true;
    // After a cancellation no further PDF page is started, yet the call returns true with a page
    // context, so the caller's page loop runs on; EndDoc then drops the document.
    if (!aborted && (!printDC || !printDC->startPage())) return false;
    TSpooler::StartPage();
    return true;
}

int TPrtSpooler::EndPage(bool last) {
    // Comes first, while the page's DC is still in use as the page left it.
    RestorePageFont();
    TSpooler::EndPage(last);
    if (printDC) {
        // GDI's stock black pen and white brush replace whatever pen and brush the page left
        // selected.
        printDC->selectStockObject(7);
        printDC->selectStockObject(0);
        printDC->endPage();
    }
    return 0;
}

// Returns 1 for a finished document, but also for a cancelled one or when there is no DC; -1 means
// that the PDF could not be completed or the queue did not take it.
int TPrtSpooler::EndDoc() {
    TSpooler::EndDoc();
    if (!printDC) return 1;
    if (aborted) {
        printDC->abortDoc();
        return 1;
    }
    // The PDF must be complete before it is passed to the queue below.
    if (!printDC->endDoc()) return -1;
    if (temporary && printer) {
        if (!platform::gdi::printPdfFile(printer->port, pdfPath, docName ? docName : "",
                                         &queueError))
            return -1;
    }
    return 1;
}

// The base computes the mapping on the information DC and this copies it to the PDF DC, so both
// use the same coordinates. The mode is copied before the origins and extents.
void TPrtSpooler::SetupPage() {
    TSpooler::SetupPage();
    if (!printDC || !infoDC) return;
    printDC->setMapMode(infoDC->mapMode());
    printDC->setViewportOrg(infoDC->viewportOrg().x, infoDC->viewportOrg().y);
    printDC->setViewportExt(infoDC->viewportExt().cx, infoDC->viewportExt().cy);
    printDC->setWindowOrg(infoDC->windowOrg().x, infoDC->windowOrg().y);
    printDC->setWindowExt(infoDC->windowExt().cx, infoDC->windowExt().cy);
}

void TPrtSpooler::SelectPageFont() {
    if (!printDC || !pageFont) return;
    // Keeps the previous font for RestorePageFont, so each selection should be undone before the
    // next one.
    savedFont = printDC->selectFont(pageFont->spec);
    fontSelected = true;
}

// The flag makes this harmless when no page font was selected, so EndPage can call it for every
// page.
void TPrtSpooler::RestorePageFont() {
    if (printDC && fontSelected) printDC->selectFont(savedFont);
    fontSelected = false;
}

void TPrtSpooler::NewPageContext() {
    DeleteContext();
    // The TwkDC gets plain pointers to both DCs, which the spooler keeps; the context must
    // therefore be deleted before printDC is reset, as the destructor does.
    context = new TGraphicalContext("Internal", new TwkDC(printDC.get(), infoDC.get()));
}

}  // namespace kep
