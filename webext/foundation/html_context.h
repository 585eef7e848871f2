#pragma once
// One HTML page written into a stream on the character grid of the textual context, with
// markup around the text and pictures written as files beside the output path.

#include <ctime>
#include <string>

#include "webext/foundation/textual_context.h"

class THTMLContext : public TTextualContext {
public:
    // The page's local time for its timestamp; tests put a clock of their own here.
    using ClockProc = std::tm (*)();
    static ClockProc Clock;

    THTMLContext(const char* title, const char* footer, THugeStream* stream,
                 const char* outputName, int pageNumber);
    ~THTMLContext() override;

    void SetPageColor(TColor color) override { pageColor = color; }
    void BeginPage() override;
    void EndPage() override;
    void DrawPictureStream(TRect rect, int mode, int type, THugeStream& source,
                           const char* alt) override;
    void DrawDib(TRect rect, int mode, TwkDib& dib, const char* alt) override;
    void DrawPictureFile(TRect rect, int mode, const char* path, const char* alt) override;
    void BoldOn() override { Write("<B>"); }
    void BoldOff() override { Write("</B>"); }
    void ItalicOn() override { Write("<I>"); }
    void ItalicOff() override { Write("</I>"); }
    void EndLink() override;
    void EndAnchor() override;
    void NewListItem(int level) override;
    void NewParagraph() override;
    void BeginTable(TColor color) override;
    void EndTable() override { Write("</TABLE>\r\n"); }
    void BeginRow() override { Write("<TR>\r\n"); }
    void EndRow() override { Write("</TR>\r\n"); }
    void BeginCell(int widthPercent) override;
    void EndCell() override { Write("</TD>\r\n"); }
    void WriteTag(const char* tag) override;
    bool TextOut(const char* text, int count) override;
    void SelectFormat(int number) override;
    void BeginHeading(int level) override;
    void EndHeading() override;
    void BeginList() override;
    void EndList() override;
    void BeginPreformatted() override { Write("\r\n<PRE>\r\n"); }
    void EndPreformatted() override { Write("\r\n</PRE>\r\n"); }
    void BeginLink() override;
    void BeginAnchor() override;
    void WriteRaw(const char* text, int count) override;
    virtual void WriteLine(const char* text);

    void BeginForm(const char* action);
    void EndForm();
    void BeginSelect(const char* name, int size, bool multiple);
    void AddOption(const char* text);
    void EndSelect();
    void CheckBox(const char* name, const char* value);
    void TextInput(const char* name, int width, int maxLength);
    void SubmitButton(const char* label);
    void ResetButton(const char* label);

    char* footer = nullptr;
    char* outputName = nullptr;
    uint8_t formOpen = 0;
    char* formAction = nullptr;
    int32_t pageNumber = 0;
    int32_t pictureCount = 0;
    TColor pageColor = 0xFFFFFF;

private:
    // Writes prefix, the escaped text and suffix, the text cut so that the whole stays
    // within 255 characters.
    void WriteJoined(const std::string& prefix, const char* text, const std::string& suffix);
    void Advance(int n);
    void ImageTag(const TRect& rect, const char* name, const char* alt, bool withSource);
    // The next picture file's path beside the output with `ext`, or "" from the 100th on.
    std::string NextPictureName(const char* ext);
};

// Text with the HTML entities of the table (quote, ampersand, angle brackets, umlauts, ß).
std::string HtmlEscape(const char* text, std::size_t count);
