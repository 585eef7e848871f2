#pragma once
// One HTML page written into a stream on the character grid of the textual context, with
// markup around the text and pictures written as files beside the output path (or, given a
// picture folder, stored there once under names made from their bytes).
//
// Preformatted text (format 0) is a PRE block that never spans a block element: a block tag
// (a heading, a paragraph, a form, a table and its rows and cells, a list, ...) closes it
// first, and the next text opens a new one, within the block where PRE may stand, so the
// page's elements nest as written.  Likewise a paragraph break opens no paragraph inside
// preformatted text, a paragraph or a heading: there it ends the line.  Inside a table cell
// the grid starts at the cell's first text.

#include <ctime>
#include <string>

#include "webext/foundation/textual_context.h"

namespace kep {

class TPictureFolder;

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
    void EndTable() override;
    void BeginRow() override;
    void EndRow() override;
    void BeginCell(int widthPercent) override;
    void EndCell() override;
    void WriteTag(const char* tag) override;
    void GotoXY(int x, int y) override;
    bool TextOut(const char* text, int count) override;
    void SelectFormat(int number) override;
    void BeginHeading(int level) override;
    void EndHeading() override;
    void BeginList() override;
    void EndList() override;
    void BeginPreformatted() override;
    void EndPreformatted() override;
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
    // Where pictures go when set (not owned); otherwise beside the output path.
    TPictureFolder* pictureFolder = nullptr;
    // Pages of one document in one stream: a page that continues the document writes no
    // head of its own but a rule between the pages, and a page that leaves the document
    // open ends without its end tags, which the writer of the last page adds
    // (kDocumentEnd).
    bool continuesDocument = false;
    bool leavesDocumentOpen = false;
    static constexpr const char* kDocumentEnd = "</BODY>\r\n</HTML>\r\n";

private:
    // Closes the preformatted block or heading in effect before a block element.
    void EndTextBlock();
    // Selects the format that inline markup (a tag, a picture) goes into.
    void SelectInlineFormat();
    // Writes a picture's bytes as a file and its image tag.
    void DrawPictureBytes(const TRect& rect, const std::string& bytes, const std::string& ext,
                          const char* alt);

    // Writes prefix, the escaped text and suffix, the text cut so that the whole stays
    // within 255 characters.
    void WriteJoined(const std::string& prefix, const char* text, const std::string& suffix);
    void Advance(int n);
    void ImageTag(const TRect& rect, const char* name, const char* alt, bool withSource);
    // The next picture file's path beside the output with `ext`, or "" from the 100th on.
    std::string NextPictureName(const char* ext);

    bool preOpen = false;       // a PRE start tag is written and not yet closed
    int32_t lastTextFormat = -1;  // the format of the last text written
    int32_t phrasingDepth = 0;  // open elements of written tags that take no PRE (H1, ...)
    bool paragraphOpen = false;  // a P of a written tag, which the next block ends
    bool cellStart = false;      // a table cell is begun and has no text yet
    int32_t originX = 0;         // x of the grid's left edge (a cell's first text)
};

// Text with the HTML entities of the table (quote, ampersand, angle brackets, umlauts, ß).
std::string HtmlEscape(const char* text, std::size_t count);

}  // namespace kep
