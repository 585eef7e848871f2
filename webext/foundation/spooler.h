#pragma once
// Spoolers turn a document of pages into output: the stream spooler writes text or HTML into
// a stream (or one file per page), the printer spooler draws PDF pages and hands them to a
// print queue when one is named.  Both take their page geometry from a printer.

#include <cstdint>
#include <memory>
#include <string>

#include "webext/foundation/gdi_objects.h"
#include "webext/foundation/geometry.h"

namespace kep {

class TSgmlContext;
class THugeStream;
class TPictureFolder;

// The part of a printer's device mode that page layout uses.
struct DEVMODE {
    static constexpr uint32_t kPaperLength = 4;
    static constexpr uint32_t kPaperWidth = 8;
    char dmDeviceName[32] = {};
    uint32_t dmFields = 0;
    int16_t dmOrientation = 1;
    int16_t dmPaperSize = 9;
    int16_t dmPaperLength = 0;
    int16_t dmPaperWidth = 0;
};

// A printer: "PDF" (the file is the spooler's output name) or a print queue of the system.
class TwkPrinter {
public:
    // The PDF printer with A4 paper.
    TwkPrinter();
    virtual ~TwkPrinter() = default;

    void GetPaperSize(int16_t& paperCode, int16_t& width, int16_t& length) const;
    void GetMargins(TRect& margins) const;
    int GetPaperCount() const { return 41; }  // the paper sizes it knows: codes 1 to 41
    void SetPaperSize(int16_t width, int16_t length);
    void SetOrientation(int16_t orientation);
    // 0 when `deviceName` is a known printer, else -1.
    int SelectPrinter(const char* deviceName);
    // The print setup: there is no dialog on a server, so the printing system's own setup is
    // taken.  The printer's queue (for the PDF printer: the system's default queue) gives the
    // paper and orientation; with the PDF printer the default queue becomes the printer.
    // False, with nothing changed and the reason in `setupError`, when there is no queue or
    // it does not answer.  `parent` has no meaning here.
    bool Setup(void* parent);
    // The strips of the sheet this printer cannot print on (tenths of a millimetre): the
    // printable margins that the queue states for its paper, or the printing layer's default
    // for the PDF printer and a queue that does not tell.  A printed page is laid out on the
    // printable area, from its top-left corner, as the engine's reports are.
    virtual void GetPrintableMargins(TRect& margins) const;
    static bool SplitKeyValue(const char* text, char* key, int keyLength, char* value,
                              int valueLength);

    // A measuring context of the current paper.
    std::unique_ptr<TDC> CreateInfoDC() const;
    bool IsPdf() const;

    std::string device = "PDF";
    std::string driver = "PDF";
    std::string port;
    std::unique_ptr<DEVMODE> devMode = std::make_unique<DEVMODE>();
    std::string setupError;
};

// Paper sizes of the device-mode paper codes 1 to 41 (tenths of a millimetre); false for
// other codes.
bool PaperSizeOf(int code, int16_t& width, int16_t& length);

class TSpooler {
public:
    explicit TSpooler(TwkPrinter* printer);
    virtual ~TSpooler();
    TSpooler(const TSpooler&) = delete;
    TSpooler& operator=(const TSpooler&) = delete;

    virtual int StartDoc();
    virtual bool StartPage();
    virtual int EndPage(bool last);
    virtual int EndDoc();
    virtual void SetMappingMode(int newMode);
    virtual void GetPageSize(TSize& size) { size = {pageWidth, pageHeight}; }
    virtual void SetupPage();
    virtual void SelectPageFont() {}
    virtual void RestorePageFont() {}
    virtual void NewPageContext() = 0;

    TSgmlContext* GetContext() const { return context; }

    int32_t state = 1;
    std::unique_ptr<TDC> infoDC;
    std::unique_ptr<TDC> printDC;
    int32_t pageWidth = 0;
    int32_t pageHeight = 0;
    const TFont* pageFont = nullptr;
    TSgmlContext* context = nullptr;
    int16_t pageNumber = 0;
    int32_t firstPage = 1;
    int32_t lastPage = 2147483647;
    char* docName = nullptr;
    char* outputName = nullptr;
    TwkPrinter* printer = nullptr;
    int32_t mappingMode = 1;
    int32_t mode = 0;

protected:
    void DeleteContext();
    // The unprintable strips of the sheet (tenths of a millimetre) that pages are laid out
    // inside; none for output that is not printed on paper.
    TRect printableMargins;
};

class TStreamSpooler : public TSpooler {
public:
    TStreamSpooler(const char* docName, THugeStream* out, int mode, TwkPrinter* printer);
    TStreamSpooler(const char* docName, const char* outputName, int mode, TwkPrinter* printer);
    ~TStreamSpooler() override;

    int StartDoc() override;
    bool StartPage() override;
    int EndPage(bool last) override;
    int EndDoc() override;
    void NewPageContext() override;
    void SetOutputName(const char* path);

    THugeStream* stream = nullptr;
    uint8_t onePerPage = 0;
    uint8_t ownsStream = 0;
    // The HTML pages' pictures go there when set (not owned), else beside the output name.
    TPictureFolder* pictureFolder = nullptr;
};

class TPrtSpooler : public TSpooler {
public:
    // The PDF printer writes `outputName`; a print queue gets the finished document.
    TPrtSpooler(const char* docName, const char* outputName, int mode, TwkPrinter* printer);
    ~TPrtSpooler() override;

    int StartDoc() override;
    bool StartPage() override;
    int EndPage(bool last) override;
    int EndDoc() override;
    void SetupPage() override;
    void SelectPageFont() override;
    void RestorePageFont() override;
    void NewPageContext() override;

    // Set when the user cancelled (the cancel hook of platform/gdi answered true).
    static bool aborted;
    // Why the hand-off to the print queue failed, if it did.
    std::string queueError;

private:
    std::string pdfPath;
    bool temporary = false;
    platform::gdi::FontSpec savedFont;
    bool fontSelected = false;
};

}  // namespace kep
