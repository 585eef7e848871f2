/*
 * Turns calls for text, formats, tables, forms and pictures into HTML on a stream, while keeping
 * count of the place on a character grid. Text enters through TextOut, which settles the format,
 * moves to the position, opens a waiting link or anchor and writes the escaped characters.
 * SelectFormat closes the old format's element before opening the new one, and block elements go
 * through EndTextBlock first. Pictures are stored as files or in the picture folder, and ImageTag
 * refers to them. Column, gridX, originX and the format state are shared, so code that writes
 * something visible must move the grid too, or later text is misplaced.
 */
#include "webext/foundation/html_context.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/fs/replace_file.h"
#include "webext/foundation/picture.h"
#include "webext/foundation/picture_folder.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_dib.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

// localtime_r fills the caller's own tm, so no static buffer is shared between calls.
std::tm LocalNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// The codes are those of ISO-8859-1, the charset BeginPage declares. Null means that the byte can
// be written as it stands.
const char* EntityOf(unsigned char c) {
    switch (c) {
        case 34: return "&quot;";
        case 38: return "&amp;";
        case 60: return "&lt;";
        case 62: return "&gt;";
        case 196: return "&Auml;";
        case 214: return "&Ouml;";
        case 220: return "&Uuml;";
        case 223: return "&szlig;";
        case 228: return "&auml;";
        case 246: return "&ouml;";
        case 252: return "&uuml;";
        default: return nullptr;
    }
}

constexpr std::size_t kMaxTag = 255;

// Directory part (with its separator) and base name of a path; '/' or '\' separate.
std::size_t NameStart(const std::string& path) {
    // A colon counts as a separator as well: "out/page.htm" gives 4 and "C:page.htm" gives 2. A
    // path that ends in a separator gives its length, and so an empty file name.
    const std::size_t p = path.find_last_of("/\\:");
    return p == std::string::npos ? 0 : p + 1;
}

std::string FileNameOf(const char* path) {
    const std::string p = path ? path : "";
    return p.substr(NameStart(p));
}

// The element a tag's text names, in upper case ("/h1 class=x" names H1, closing it).
std::string ElementOf(const char* tag, bool& closing) {
    const char* p = tag ? tag : "";
    while (*p == ' ' || *p == '\t') ++p;
    closing = *p == '/';
    if (closing) ++p;
    std::string name;
    while (std::isalnum(static_cast<unsigned char>(*p)))
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
    return name;
}

// Elements that make blocks of their own: no preformatted block spans them.
bool IsBlockElement(const std::string& name) {
    static const char* const kBlocks[] = {
        "ADDRESS", "ARTICLE", "ASIDE",  "BLOCKQUOTE", "BODY",    "CAPTION", "CENTER", "DD",
        "DETAILS", "DIR",     "DIV",    "DL",         "DT",      "FIELDSET", "FIGCAPTION",
        "FIGURE",  "FOOTER",  "FORM",   "H1",         "H2",      "H3",      "H4",     "H5",
        "H6",      "HEADER",  "HR",     "LEGEND",     "LI",      "MAIN",    "MENU",   "NAV",
        "OL",      "P",       "PRE",    "SECTION",    "SUMMARY", "TABLE",   "TBODY",  "TD",
        "TFOOT",   "TH",      "THEAD",  "TR",         "UL"};
    return std::any_of(std::begin(kBlocks), std::end(kBlocks),
                       [&](const char* b) { return name == b; });
}

// Blocks that hold text only: a preformatted block does not open inside them.
bool HoldsTextOnly(const std::string& name) {
    // The digit test keeps HR out, which is also two characters long and starts with H.
    return (name.size() == 2 && name[0] == 'H' && name[1] >= '1' && name[1] <= '6') ||
           name == "PRE" || name == "DT" || name == "LEGEND" || name == "SUMMARY";
}

}  // namespace

// Null text gives an empty string. Otherwise count bytes are read without looking for a
// terminator, so count must not exceed the text's length.
std::string HtmlEscape(const char* text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; text && i < count; ++i) {
        // Without the cast a signed char would turn 228 into -28, and no umlaut would match its
        // case.
        const char* e = EntityOf(static_cast<unsigned char>(text[i]));
        if (e)
            out += e;
        else
            out += text[i];
    }
    return out;
}

THTMLContext::ClockProc THTMLContext::Clock = LocalNow;

THTMLContext::THTMLContext(const char* title, const char* footerText, THugeStream* stream,
                           const char* output, int page)
    : TTextualContext(title, stream, false),
      footer(StrDup(footerText)),
      outputName(StrDup(output)),
      pageNumber(page) {}

THTMLContext::~THTMLContext() {
    StrFree(formAction);
    StrFree(outputName);
    StrFree(footer);
}

void THTMLContext::WriteJoined(const std::string& prefix, const char* text,
                               const std::string& suffix) {
    std::size_t n = text ? std::strlen(text) : 0;
    std::string escaped = HtmlEscape(text, n);
    // The source text is shortened, not the escaped one, so an entity is never cut in half. For a
    // link the prefix and suffix take 11 characters, leaving 244: of 100 quotes, at 6 characters
    // each, 40 remain. Prefix and suffix are never cut themselves.
    while (n > 0 && prefix.size() + escaped.size() + suffix.size() > kMaxTag)
        escaped = HtmlEscape(text, --n);
    Write((prefix + escaped + suffix).c_str());
}

void THTMLContext::Advance(int n) {
    column += n;
    // gridX is derived from column again, which keeps the two in step after each piece of output.
    gridX = column * cellWidth;
}

void THTMLContext::BeginPage() {
    TTextualContext::BeginPage();
    // The previous page must have left the document open, since only a rule is written here and no
    // new head or BODY.
    if (continuesDocument) {
        Write("<HR>\r\n");
        return;
    }
    Write("<HTML>\r\n<HEAD>\r\n  <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
          "charset=iso-8859-1\">\r\n  <META NAME=\"GENERATOR\" CONTENT=\"Dunmere/2.0 [de] "
          "(Win32) [torvane]\">\r\n");
    WriteJoined("  <TITLE>", name, "</TITLE>\r\n");
    const std::tm now = Clock();
    char buf[128];
    // tm_mon counts from 0 and tm_year from 1900, so a month of 0 and a year of 124 are written as
    // 1 and 2024.
    std::snprintf(buf, sizeof buf, "  <!Timestamp: %d/%d/%d %d:%d>\r\n", now.tm_mon + 1,
                  now.tm_mday, now.tm_year + 1900, now.tm_hour, now.tm_min);
    Write(buf);
    // Each colour part takes two hex digits: red 255, green 128 and blue 0 give #FF8000.
    std::snprintf(buf, sizeof buf, "</HEAD>\r\n<BODY BGCOLOR=\"#%02X%02X%02X\">\r\n",
                  GetRValue(pageColor), GetGValue(pageColor), GetBValue(pageColor));
    Write(buf);
}

void THTMLContext::EndPage() {
    TTextualContext::EndPage();
    Write("\r\n<ADDRESS>\r\n");
    if (footer) Write(footer);
    Write("</ADDRESS>\r\n");
    if (!leavesDocumentOpen) Write(kDocumentEnd);
}

std::string THTMLContext::NextPictureName(const char* ext) {
    if (++pictureCount > 99) return {};
    const std::string out = outputName ? outputName : "";
    const std::size_t at = NameStart(out);
    std::string base = out.substr(at);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.resize(dot);
    char numbers[32];
    // Both numbers are padded to two digits. For "out/report.htm", page 3, picture 7 and ".GIF"
    // the path becomes "out/rep0307.GIF", as only the first three characters of the base name are
    // kept.
    std::snprintf(numbers, sizeof numbers, "%2.2d%2.2d", pageNumber, pictureCount);
    std::string path = out.substr(0, at) + base.substr(0, 3) + numbers + (ext ? ext : "");
    if (path.size() > 4095) return {};
    return path;
}

namespace {

// A picture file under the name the context made for it; false when it cannot be written.
bool writePictureFile(const std::string& name, THugeStream& source) {
    const int32_t size = source.GetSize();
    std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    source.Seek(0);
    if (size > 0) source.ReadHuge(bytes.data(), size);
    // The status is tested before anything is replaced, so a failed read leaves an existing file
    // alone.
    if (source.GetStatus() != 0) return false;
    // A picture of an earlier run under the name stays whole until the new one is.
    return platform::fs::replaceFile(NewFileSystemPath(name.c_str()), bytes) == 0;
}

}  // namespace

void THTMLContext::DrawPictureBytes(const TRect& rect, const std::string& bytes,
                                    const std::string& ext, const char* alt) {
    // An empty name means that nothing was stored. The tag then carries the alternative text
    // without a SRC.
    const std::string name = pictureFolder->Store(bytes, ext);
    ImageTag(rect, name.empty() ? nullptr : name.c_str(), alt, !name.empty());
}

void THTMLContext::DrawPictureStream(TRect rect, int, int type, THugeStream& source,
                                     const char* alt) {
    const char* ext = PictureExtension(static_cast<int16_t>(type));
    if (pictureFolder) {
        const int32_t size = source.GetSize();
        std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
        // The stream may stand at its end, as after DrawDib has written the bitmap into it, so
        // reading starts from the beginning.
        source.Seek(0);
        if (size > 0) source.ReadHuge(bytes.data(), size);
        if (source.GetStatus() != 0) {
            ImageTag(rect, nullptr, alt, false);
            return;
        }
        DrawPictureBytes(rect, bytes, ext ? ext : "", alt);
        return;
    }
    const std::string path = NextPictureName(ext);
    // Without a usable name no file is written, but the picture's place and alternative text still
    // appear on the page.
    if (path.empty()) {
        ImageTag(rect, nullptr, alt, false);
        return;
    }
    writePictureFile(path, source);
    ImageTag(rect, FileNameOf(path.c_str()).c_str(), alt, true);
}

void THTMLContext::DrawDib(TRect rect, int mode, TwkDib& dib, const char* alt) {
    // The bitmap goes beside the page as a BMP file, as pictures from streams do.
    TMemStream bmp(0, 4096);
    if (dib.status >= 1) dib.WriteBmp(bmp);
    // An unusable bitmap writes nothing, so the empty stream covers both that case and a bitmap
    // that produced no data.
    if (bmp.GetSize() == 0) {
        ImageTag(rect, nullptr, alt ? alt : "", false);
        return;
    }
    DrawPictureStream(rect, mode, 1, bmp, alt);
}

void THTMLContext::DrawPictureFile(TRect rect, int mode, const char* path, const char* alt) {
    // A file elsewhere on the server is copied beside the page; the page names the copy.
    TFileStream source(path ? path : "", TFileStream::omRead);
    if (source.GetStatus() != 0) {
        ImageTag(rect, nullptr, alt ? alt : FileNameOf(path).c_str(), false);
        return;
    }
    // The extension is reduced from the file name alone, so a dot in a directory name cannot be
    // taken for it. "pics.old/photo.gif" gives ".GIF", and "pics.old/photo" gives an empty
    // extension.
    std::string ext = FileNameOf(path);
    const std::size_t dot = ext.find_last_of('.');
    ext = dot == std::string::npos ? "" : ext.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string altText = alt ? alt : FileNameOf(path);
    (void)mode;
    if (pictureFolder) {
        const int32_t size = source.GetSize();
        std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
        if (size > 0) source.ReadHuge(bytes.data(), size);
        if (source.GetStatus() != 0)
            ImageTag(rect, nullptr, altText.c_str(), false);
        else
            DrawPictureBytes(rect, bytes, ext, altText.c_str());
        return;
    }
    const std::string target = NextPictureName(ext.c_str());
    if (target.empty()) {
        ImageTag(rect, nullptr, altText.c_str(), false);
        return;
    }
    writePictureFile(target, source);
    ImageTag(rect, FileNameOf(target.c_str()).c_str(), altText.c_str(), true);
}

void THTMLContext::SelectInlineFormat() {
    // Inline markup goes inside the text's format: the one asked for, else the one in
    // effect, else the one the page's text used last (a link opened before its text).
    const int wanted = requestedFormat != -1 ? requestedFormat
                       : activeFormat != -1  ? activeFormat
                                             : lastTextFormat;
    // The comparison is more than a shortcut: SelectFormat starts a new item when list formats 8
    // to 11 are selected again, so a bold tag or picture within an item would otherwise begin
    // another one.
    if (wanted != activeFormat) SelectFormat(wanted);
}

void THTMLContext::ImageTag(const TRect& rect, const char* file, const char* alt,
                            bool withSource) {
    // A picture stands in the text around it, at its place on the grid.
    SelectInlineFormat();
    // This must come before originX is used below: when the picture is the first thing in a cell,
    // GotoXY sets originX to its left edge.
    GotoXY(rect.left, rect.top);
    std::string prefix = "<IMG ALIGN=TOP ";
    if (withSource) {
        prefix += "SRC=\"" + HtmlEscape(file, std::strlen(file)) + "\" ";
    }
    prefix += "ALT=\"";
    // A null alt falls back to the file's name, or to empty text when there is no file either.
    const std::string altText = alt ? alt : FileNameOf(file);
    WriteJoined(prefix, altText.c_str(), "\">");
    if (cellWidth > 0) {
        // The column follows from the picture's right edge within the cell: right 340, originX 100
        // and cellWidth 8 give column 30.
        column = (rect.right - originX) / cellWidth;
        row = rect.bottom / cellWidth;
    }
    gridX = rect.right - originX;
    gridY = rect.bottom - cellHeight;
}

// TextOut clears linkPending when it writes the start tag, so a flag still set here means no start
// tag is on the page.
void THTMLContext::EndLink() {
    // A link that never got its text is dropped; only an opened link is closed.
    if (linkPending)
        linkPending = 0;
    else
        Write("</A>");
    TTextualContext::EndLink();
}

void THTMLContext::EndAnchor() {
    if (anchorPending)
        anchorPending = 0;
    else
        Write("</A>");
    TTextualContext::EndAnchor();
}

// Missing levels are opened one by one, so going from level 1 to level 3 begins two lists. Surplus
// levels are not closed here; SelectFormat does that before it calls this method.
void THTMLContext::NewListItem(int level) {
    EndTextBlock();
    while (listLevel < level) BeginList();
    Write("\r\n<LI>");
}

void THTMLContext::NewParagraph() {
    // Inside preformatted text, a paragraph or a heading a paragraph would take in what
    // follows (the browser ends it only with its block): the break ends the line there.
    if (preOpen) {
        Write("\r\n");
    } else if (paragraphOpen || phrasingDepth > 0 || (activeFormat >= 1 && activeFormat <= 6)) {
        Write("<BR>\r\n");
    } else {
        // paragraphOpen stays unset for this P, so preformatted text may still open after it. Only
        // a P written through WriteTag blocks it.
        Write("<P>");
        Write("\r\n");
    }
}

void THTMLContext::EndTextBlock() {
    // Plain text and list items, formats 7 to 11, stay in effect across a block. This also lets
    // BeginList and EndList call here during a list change without selecting a format anew.
    if (activeFormat == 0 || (activeFormat >= 1 && activeFormat <= 6)) {
        // The text that follows asks for its format again.
        const int requested = requestedFormat;
        SelectFormat(-1);
        requestedFormat = requested;
    }
}

void THTMLContext::BeginTable(TColor color) {
    EndTextBlock();
    char buf[128];
    std::snprintf(buf, sizeof buf, "<TABLE BORDER WIDTH=\"100%%\" BGCOLOR=\"#%02X%02X%02X\" >\r\n",
                  GetRValue(color), GetGValue(color), GetBValue(color));
    Write(buf);
}

void THTMLContext::EndTable() {
    EndTextBlock();
    Write("</TABLE>\r\n");
}

void THTMLContext::BeginRow() {
    EndTextBlock();
    Write("<TR>\r\n");
}

void THTMLContext::EndRow() {
    EndTextBlock();
    Write("</TR>\r\n");
}

void THTMLContext::BeginCell(int widthPercent) {
    EndTextBlock();
    char buf[64];
    std::snprintf(buf, sizeof buf, "<TD WIDTH=\"%d%%\">", widthPercent);
    Write(buf);
    // Set last, so that the next GotoXY, whether for text, a tag or a picture, fixes the cell's
    // origin.
    cellStart = true;
}

void THTMLContext::EndCell() {
    EndTextBlock();
    Write("</TD>\r\n");
    // An empty cell never reached GotoXY. Were the flag left set, text after the cell would be
    // taken for its first text and shift the grid.
    cellStart = false;
    originX = 0;
}

void THTMLContext::GotoXY(int toX, int toY) {
    if (cellStart) {
        // A cell's first text: the cell's grid begins at it.
        cellStart = false;
        // The first position becomes the zero point: if it is 300, a later x of 380 is passed on
        // as 80, and no blanks are needed for the 300 before it.
        originX = toX;
        column = 0;
        gridX = 0;
        gridY = toY;
    }
    TTextualContext::GotoXY(toX - originX, toY);
}

void THTMLContext::WriteTag(const char* tag) {
    bool closing = false;
    const std::string element = ElementOf(tag, closing);
    if (IsBlockElement(element)) {
        EndTextBlock();
        // A block ends a paragraph of a written P (as the browser reads it).
        paragraphOpen = element == "P" && !closing;
        // H1 raises the depth from 0 to 1 and /H1 lowers it again. The lower bound keeps a stray
        // end tag from making it negative, which would let PRE open inside the next heading.
        if (HoldsTextOnly(element))
            phrasingDepth = std::max(0, phrasingDepth + (closing ? -1 : 1));
    } else {
        // The format is settled before the tag is written. Otherwise the next text could open its
        // PRE or heading inside the inline element.
        SelectInlineFormat();
    }
    // An end tag ends its element where its content ends: blanks to reach the tag's own
    // place would fall inside (a link's text would run on in blanks).
    if (!closing) GotoXY(x, y);
    Write("<");
    if (tag) Write(tag);
    Write(">");
}

bool THTMLContext::TextOut(const char* text, int count) {
    count = TextCount(text, count, true);
    if (count <= 0) return false;
    AlignX(count);
    // The format comes before the position because opening a PRE sets column and gridX to 0; the
    // move in GotoXY has to start from there.
    SelectFormat(requestedFormat);
    // A request of -1 is not remembered, so SelectInlineFormat can still fall back on a real
    // format.
    if (requestedFormat != -1) lastTextFormat = requestedFormat;
    GotoXY(x, y);
    // The start tag waits until after GotoXY, so blanks written to reach the position stay outside
    // the link. Clearing the flag tells EndLink that there is something to close.
    if (linkPending) {
        BeginLink();
        linkPending = 0;
    }
    if (anchorPending) {
        BeginAnchor();
        anchorPending = 0;
    }
    WriteRaw(text, count);
    return false;
}

void THTMLContext::SelectFormat(int number) {
    // Selecting the same format again does nothing, except for the list formats, where each
    // selection stands for a new item.
    if (number == activeFormat && number != 8 && number != 9 && number != 10 && number != 11)
        return;
    const int old = activeFormat;
    if (old == 0) {
        EndPreformatted();
    } else if (old >= 1 && old <= 6) {
        EndHeading();
    } else if (old == 7) {
        StandardFormat();
    } else if (old >= 8 && old <= 11) {
        // Formats 8 to 11 mean list levels 1 to 4. Going from 10 to 8 keeps one level and ends two
        // lists; going from 10 to 7 ends all three.
        EndListItem();
        // Lists close down to the new level, never below none.
        const int keep = number >= 8 && number <= 11 ? number - 7 : 0;
        while (listLevel > keep) EndList();
    }
    // Cleared before the new format begins, because NewListItem and BeginList call EndTextBlock.
    // With a heading still marked active, that call would write its end tag a second time.
    activeFormat = -1;
    if (number == 0)
        BeginPreformatted();
    else if (number >= 1 && number <= 6)
        BeginHeading(number);
    else if (number == 7)
        BeginPlainText();
    else if (number >= 8 && number <= 11)
        NewListItem(number - 7);
    activeFormat = number;
    // Where no preformatted block may open, the next text asks again.
    if (number == 0 && !preOpen) activeFormat = -1;
}

void THTMLContext::BeginPreformatted() {
    // Returning with preOpen false is the signal on which SelectFormat drops format 0 again, so
    // that a later text retries.
    if (phrasingDepth > 0 || paragraphOpen) return;
    Write("\r\n<PRE>\r\n");
    preOpen = true;
    // The block begins a line of its own.
    column = 0;
    gridX = 0;
}

void THTMLContext::EndPreformatted() {
    if (!preOpen) return;
    Write("\r\n</PRE>\r\n");
    preOpen = false;
}

void THTMLContext::BeginHeading(int level) {
    // Remembered because EndHeading gets no level, and the end tag must match the start tag.
    headingLevel = level;
    if (column != 0) Write("\r\n");
    Write(("<H" + std::to_string(level) + ">").c_str());
}

void THTMLContext::EndHeading() {
    Write(("</H" + std::to_string(headingLevel) + ">").c_str());
    Write("\r\n");
}

void THTMLContext::BeginList() {
    EndTextBlock();
    ++listLevel;
    Write("\r\n");
    Write("<UL>");
}

void THTMLContext::EndList() {
    EndTextBlock();
    --listLevel;
    Write("\r\n");
    Write("</UL>");
}

void THTMLContext::BeginLink() {
    std::string target = linkUrl ? linkUrl : "";
    // "page.htm" with the anchor "top" becomes "page.htm#top"; without a URL the result is "#top",
    // a place on the same page. Escaping and cutting apply to the joined target.
    if (linkAnchor) target += std::string("#") + linkAnchor;
    WriteJoined("<A HREF=\"", target.c_str(), "\">");
}

void THTMLContext::BeginAnchor() { WriteJoined("<A NAME=\"", anchorName, "\">"); }

void THTMLContext::WriteRaw(const char* text, int count) {
    if (!text || count <= 0) return;
    const std::string escaped = HtmlEscape(text, static_cast<std::size_t>(count));
    Write(escaped.data(), static_cast<int>(escaped.size()));
    // The grid moves by the characters shown, not by those written: "a<b" goes out as six
    // characters, "a&lt;b", but takes three columns.
    Advance(count);
}

// The text goes out unescaped, so it may hold markup, and the grid is not moved. Null gives an
// empty line.
void THTMLContext::WriteLine(const char* text) {
    if (text) Write(text);
    Write("\r\n");
}

void THTMLContext::BeginForm(const char* action) {
    // The form is a block, so a PRE or heading is closed before its tag; EndForm does the same for
    // text written inside it.
    EndTextBlock();
    formOpen = 1;
    StrAssign(formAction, action);
    Write("\r\n");
    WriteJoined("<FORM METHOD = \"POST\" ACTION = \"", action, "\">");
}

void THTMLContext::EndForm() {
    EndTextBlock();
    Write("</FORM>\r\n");
    formOpen = 0;
}

void THTMLContext::BeginSelect(const char* selectName, int size, bool multiple) {
    GotoXY(x, y);
    WriteJoined("<SELECT NAME = \"", selectName,
                "\" SIZE = \"" + std::to_string(size) + (multiple ? "\" MULTIPLE>" : "\">"));
}

void THTMLContext::AddOption(const char* text) { WriteJoined("<OPTION> ", text, ""); }

void THTMLContext::EndSelect() {
    Write("</SELECT>\r\n");
    // The list counts as ten columns wide whatever its options, since AddOption does not move the
    // grid.
    Advance(10);
}

void THTMLContext::CheckBox(const char* boxName, const char* value) {
    GotoXY(x, y);
    // WriteJoined escapes only its middle argument, so the name placed in the prefix has to be
    // escaped here. If the tag gets too long, only the value is shortened.
    const std::size_t n = boxName ? std::strlen(boxName) : 0;
    WriteJoined("<INPUT TYPE = \"CHECKBOX\" NAME = \"" + HtmlEscape(boxName, n) +
                    "\" VALUE = \"",
                value, "\">");
    Advance(1);
}

void THTMLContext::TextInput(const char* inputName, int width, int maxLength) {
    GotoXY(x, y);
    // The width is given in grid units: 160 with a cellWidth of 8 makes 20 characters, which is
    // both the SIZE and the distance the grid moves. A cellWidth of 0 gives 0 instead of a
    // division by zero.
    const int chars = cellWidth > 0 ? width / cellWidth : 0;
    WriteJoined("<INPUT TYPE = \"TEXT\" NAME = \"", inputName,
                "\" SIZE = \"" + std::to_string(chars) + "\" MAXLENGTH = \"" +
                    std::to_string(maxLength) + "\">");
    Advance(chars);
}

void THTMLContext::SubmitButton(const char* label) {
    GotoXY(x, y);
    WriteJoined("<INPUT TYPE = \"SUBMIT\" VALUE = \"", label, "\">");
    // The button is counted as wide as its unescaped label, so an umlaut takes one column. A null
    // label does not move the grid.
    Advance(label ? static_cast<int>(std::strlen(label)) : 0);
}

void THTMLContext::ResetButton(const char* label) {
    GotoXY(x, y);
    WriteJoined("<INPUT TYPE = \"RESET\" VALUE = \"", label, "\">");
    Advance(label ? static_cast<int>(std::strlen(label)) : 0);
}

}  // namespace kep
