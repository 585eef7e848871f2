/*
 * Draws, prints and stores the mask elements that show fixed or computed content, and those that
 * embed another mask. The stream constructors read the base class part first and then their own,
 * in the order in which StreamWrite puts them. Formulas are either solved at once against the
 * primary table or compiled to tokens that the mask solves when the element is drawn. Elements
 * that embed a mask must take the data source away from it before that source is deleted.
 */
#include "webext/server/static_elements.h"

#include <cctype>
#include <cstring>

#include "webext/foundation/resource_strings.h"
#include "webext/foundation/sgml_context.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/browser_format.h"
#include "webext/server/data_source.h"
#include "webext/server/element_properties.h"
#include "webext/server/mask.h"
#include "webext/server/ryn_mask.h"

namespace kep {

using namespace maskio;

namespace {

constexpr const char* kExpressionError = "ERROR IN EXPRESSION";

// Compiles and evaluates a formula against the primary table; the error text on failure.
std::string SolvePrimary(const char* formula) {
    char tokens[kTokenSize] = {};
    char value[256] = {};
    // Solve runs only when Tokenize has succeeded. Either failure yields the error text, which
    // then appears in the output in place of the value.
    if (Formulas().Tokenize(0, tokens, formula) != 0 ||
        Formulas().Solve(0, value, tokens, 255, 2) != 0)
        return kExpressionError;
    value[255] = 0;
    return value;
}

// Shared by all logos and set through SetLogoFolder. While it is empty, LogoPath finds no file for
// any name.
std::string logoFolder;

}  // namespace

// ---- HTML command ----

THTMLCommand::THTMLCommand(TMaskPage* page, const TRect& r, const char* t)
    : TMaskElement(page, 1, r.left, r.top, r.right, r.bottom), text(StrDup(t)) {
    kind = ekHTMLCommand;
}

THTMLCommand::THTMLCommand(THugeStream& s, uint16_t version) : TMaskElement(s, version) {
    kind = ekHTMLCommand;
    text = s.ReadString();
    // An empty text is stored as null, so one state stands for no command; Draw turns it back into
    // an empty formula.
    if (text && !*text) StrAssign(text, nullptr);
}

THTMLCommand::~THTMLCommand() {
    delete[] text;
}

TPropertySet* THTMLCommand::CreatePropertySet(int index) {
    if (index != 0) return nullptr;
    auto* set = new TPropertySet;
    // The property works on the element's own text pointer and checks the entry as an expression,
    // because the text is a formula and not the tag itself.
    set->Add(new TStringProperty(255, &text, CheckExpressionText));
    return set;
}

void THTMLCommand::StreamWrite(THugeStream& s) {
    TMaskElement::StreamWrite(s);
    s.WriteString(text);
}

void THTMLCommand::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
                        bool design) {
    const TRect inner = Moved(GetInnerRect(), x, y);
    if (design) {
        TMaskElement::Draw(c, x, y, end, contents, flag, design);
        DrawTextLine(c, text ? text : "", inner, 0);
    } else {
        // The tag goes where the element stands, as a text would (not where the element
        // drawn before it began).
        c.MoveTo(inner.left, inner.top);
        // The value of the formula is written as the tag, so a formula that fails puts the error
        // text there.
        c.WriteTag(SolvePrimary(text ? text : "").c_str());
    }
    end = {inner.right, inner.bottom};
}

// ---- page break ----

TFormatElement::TFormatElement(TMaskPage* page, const TRect& r)
    : TMaskElement(page, 0, r.left, r.top, r.right, r.bottom) {
    kind = ekPageBreak;
}

TFormatElement::TFormatElement(THugeStream& s, uint16_t version) : TMaskElement(s, version) {
    kind = ekPageBreak;
}

void TFormatElement::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool, bool, bool design) {
    if (design) {
        const TRect r = Moved(GetInnerRect(), x, y);
        c.Rectangle(r.left, r.top, r.right, r.bottom);
    }
    end.x = x + rect.right;
    // On entry end.y must hold the lower end of the page as placed; the space below the break is
    // taken off it. With a page height of 1000, a break ending at 300 and end.y at 2000, the
    // result is 2000 - 700 = 1300.
    end.y = end.y - ((page ? page->height : 0) - rect.bottom);
}

// ---- texts ----

TTextElement::TTextElement(TMaskPage* page, int16_t style, const TRect& r)
    : TMaskElement(page, style, r.left, r.top, r.right, r.bottom) {}

TTextElement::TTextElement(THugeStream& s, uint16_t version) : TMaskElement(s, version) {
    align = ReadU8(s);
    lines = ReadU8(s);
}

void TTextElement::StreamWrite(THugeStream& s) {
    TMaskElement::StreamWrite(s);
    WriteU8(s, align);
    WriteU8(s, lines);
}

void TTextElement::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
                        bool design) {
    TMaskElement::Draw(c, x, y, end, contents, flag, design);
    std::string text;
    GetContentText(text);
    if (text.size() > 1024) text.resize(1024);
    // With a negative frameStyle the text appears in design mode only; the base class has had its
    // turn by then.
    if (frameStyle < 0 && !design) return;
    const TRect r = Moved(GetInnerRect(), x, y);
    if (GetLines() <= 1)
        DrawTextLine(c, text.c_str(), r, align);
    else
        DrawWrappedText(c, text, r, align);
}

TLabelElement::TLabelElement(TMaskPage* page, const TRect& r, const char* text)
    : TTextElement(page, -1, r), caption(text ? text : "") {
    kind = ekLabel;
    lines = 1;
}

TLabelElement::TLabelElement(THugeStream& s, uint16_t version) : TTextElement(s, version) {
    kind = ekLabel;
    caption = ReadStr(s);
}

void TLabelElement::StreamWrite(THugeStream& s) {
    TTextElement::StreamWrite(s);
    WriteStr(s, caption);
}

TFrameElement::TFrameElement(TMaskPage* page, const TRect& r, const char* text)
    : TLabelElement(page, r, text) {
    // The label constructor has already set its own kind, so the frame's kind has to be assigned
    // after it.
    kind = ekFrame;
    frameStyle = 2;
}

void TFrameElement::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool, bool flag, bool design) {
    // The caption takes a strip at the top of the outer rectangle and the frame is drawn around
    // what remains. Without a caption, or with no lines, the strip has height 0 and the frame gets
    // the whole rectangle.
    const TRect r = Moved(GetRect(), x, y);
    end = {r.right, r.bottom};
    c.SelectBrush(TBrush(GetBackgroundColor()));
    c.SelectStockObject(8);
    c.Rectangle(r.left, r.top, r.right, r.bottom);
    c.RestorePen();
    c.RestoreBrush();
    int h = 0;
    if (!caption.empty() && lines > 0) {
        TMask* m = GetMask();
        int fontHeight = 0;
        if (m && formatIndex >= 0 && formatIndex < m->formats.GetCount())
            fontHeight = m->formats.At(formatIndex)->font.logFont.lfHeight;
        // A negative lfHeight gives the character height, and a line takes 13/10 of it. With
        // lfHeight -20 and two lines the strip is 2 * 26 = 52 high.
        h = int16_t(lines * (-fontHeight * 13 / 10));
        DrawTextLine(c, caption.c_str(), {r.left, r.top, r.right, r.top + h}, align);
    }
    DrawFrame(c, {r.left, r.top + h, r.right, r.bottom}, flag, design);
}

TFormattedTextElement::TFormattedTextElement(TMaskPage* page, const TRect& r)
    : TTextElement(page, -1, r) {
    kind = ekFormattedText;
    text.wrap = 1;
    lines = 5;
}

TFormattedTextElement::TFormattedTextElement(THugeStream& s, uint16_t version)
    : TTextElement(s, version) {
    kind = ekFormattedText;
    text.wrap = 1;
    text.StreamRead(s);
}

void TFormattedTextElement::StreamWrite(THugeStream& s) {
    TTextElement::StreamWrite(s);
    text.StreamWrite(s);
}

void TFormattedTextElement::SetContentText(const char* t) {
    text.Clear();
    text.lines.Items().FreeAll();
    text.AddLine(t ? t : "", -1);
}

// Shows the stored text with its '$' marks unreplaced and from its start; the values are filled in
// by Print only.
void TFormattedTextElement::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents,
                                 bool flag, bool design) {
    TMaskElement::Draw(c, x, y, end, contents, flag, design);
    TRect r = Moved(GetInnerRect(), x, y);
    text.Format(c, r.right - r.left, true);
    int charPos = 0;
    DrawFormattedText(c, text, charPos, r, 0);
}

// Replaces the marks in each line in place: '$name' and '$(formula)' by their values, '$$' by a
// single '$'. The text is changed for good, so the caller passes a copy.
void MergeText(TFormattedText& text, TableHdl) {
    for (int l = 0; l < text.LineCount(); ++l) {
        std::size_t col = 0;
        for (;;) {
            std::string& t = text.Line(l)->text;
            const std::size_t at = t.find('$', col);
            if (at == std::string::npos) break;
            if (at + 1 < t.size() && t[at + 1] == '$') {
                // In 'a$$b' one sign is removed, leaving 'a$b', and the search goes on at 'b', so
                // the remaining '$' is not taken for a mark.
                t.erase(at, 1);
                col = at + 1;
                continue;
            }
            std::size_t end = at + 1;
            if (end < t.size() && t[end] == '(') {
                // Parentheses are counted so that nested calls stay whole: '$(Sum(A))x' hands
                // '(Sum(A))' to the formula and leaves 'x' in the text. When the closing one is
                // missing, the formula reaches to the end of the line.
                int depth = 0;
                for (; end < t.size(); ++end) {
                    if (t[end] == '(') ++depth;
                    if (t[end] == ')' && --depth == 0) break;
                }
                end = std::min(end + 1, t.size());
            } else {
                // A plain name ends at the first character that is neither a letter nor a digit;
                // bytes from 0xC0 upwards count as part of the name, an underscore does not.
                while (end < t.size() && (std::isalnum(static_cast<unsigned char>(t[end])) ||
                                          static_cast<unsigned char>(t[end]) >= 0xC0))
                    ++end;
            }
            const std::string value = SolvePrimary(t.substr(at + 1, end - at - 1).c_str());
            t.replace(at, end - at, value);
            // Go on after the value: text from a record is printed, never evaluated.
            col = at + value.size();
        }
    }
}

void TFormattedTextElement::Print(TSgmlContext& c, TPrintParams& p) {
    // The values are merged into a copy, because the stored text must keep its marks for the next
    // printing.
    TFormattedText copy(text);
    copy.wrap = 1;
    MergeText(copy, 0);
    const TRect outer = GetRect();
    TRect inner = GetInnerRect();
    const int bottomMargin = outer.bottom - inner.bottom;
    inner = Moved(inner, p.x, p.y);
    // The format is selected before the text is broken into lines, as the line breaks depend on
    // the font.
    c.SetFormat(FormatNumber());
    copy.Format(c, inner.right - inner.left, true);
    c.ClearFormat();
    inner.bottom = p.end.y - bottomMargin;
    // The continuation left by an earlier call tells where to go on. The position counts
    // characters in the merged text, which is rebuilt on each call, so a continued print relies on
    // the formulas giving the same values again.
    auto* pos = dynamic_cast<TMemoPos*>(p.continuation);
    int charPos = pos ? pos->charPos : 0;
    DrawFormattedText(c, copy, charPos, inner, 0);
    // A position of -1 means that the text is finished, and the continuation is dropped. Otherwise
    // the position is kept for the next call, in the existing object where there is one.
    if (charPos == -1) {
        p.ClearContinuation();
        p.end.y = inner.bottom + bottomMargin;
    } else {
        if (!pos) {
            p.ClearContinuation();
            pos = new TMemoPos;
            p.continuation = pos;
        }
        pos->charPos = charPos;
    }
}

// ---- formula values and references ----

TExpressionElement::TExpressionElement(TMaskPage* page, const TRect& r, const char* expression)
    : TTextElement(page, -1, r) {
    kind = ekExpression;
    lines = 2;
    SetAutoEntry(1, expression);
}

TExpressionElement::TExpressionElement(THugeStream& s, uint16_t version)
    : TTextElement(s, version) {
    kind = ekExpression;
    // Streams before version 28 carry no result type; 6 is assumed for them.
    resultType = version >= 28 ? ReadI16(s) : 6;
    autoEntry.mode = ReadI16(s);
    // The expression is in the stream only for mode 1. It is not compiled here, unlike in the
    // other constructor, so Compile has to run before the value can be solved.
    if (autoEntry.mode == 1) autoEntry.expression = ReadStr(s);
}

void TExpressionElement::StreamWrite(THugeStream& s) {
    TTextElement::StreamWrite(s);
    WriteI16(s, resultType);
    WriteI16(s, autoEntry.mode);
    if (autoEntry.mode == 1) WriteStr(s, autoEntry.expression);
}

uint32_t TExpressionElement::GetUsedRelations() {
    uint16_t k = 0;
    uint32_t relations = 0;
    // A result of 0 can mean either that no relation is used or that the expression could not be
    // analysed.
    if (Formulas().AnalizeExpression(0, autoEntry.expression.c_str(), k, relations) != 0) return 0;
    return relations;
}

int16_t TExpressionElement::Compile() {
    // A zero first token marks the absence of a compiled formula. It is set before the work and
    // again after a failure, so that neither old nor partial tokens are solved.
    tokens[0] = 0;
    if (autoEntry.expression.empty()) return 0;
    const int16_t r = Formulas().Tokenize(GetTableHandle(), tokens, autoEntry.expression.c_str());
    if (r != 0) tokens[0] = 0;
    return r;
}

int16_t TExpressionElement::GetContentText(std::string& dst) {
    TMask* m = GetMask();
    // Only a mask with a data source can give a value. Otherwise the formula itself is shown, or a
    // text from the resources when there is none, and the result is 0 in both cases.
    if (m && m->source) {
        char value[1025] = {};
        const int16_t r = m->Solve(tokens, value, 1024, GetSolveDecimals());
        dst = value;
        return r;
    }
    if (!autoEntry.expression.empty()) {
        dst = autoEntry.expression;
        return 0;
    }
    dst = TResString(52606).c_str();
    return 0;
}

void TExpressionElement::SetLines(int n) {
    lines = uint8_t(n);
    // The result type follows from the line count: more than one line asks for type 1, a single
    // line for type 6. A type set earlier is overwritten.
    resultType = n > 1 ? 1 : 6;
}

int16_t TExpressionElement::SetAutoEntry(int mode, const char* expression) {
    CheckCondition(mode < 2, "Ung\xfcltiges AutoEntry in TMaskField.SetAutoEntry");
    autoEntry.expression.clear();
    autoEntry.mode = int16_t(mode);
    if (mode == 1 && expression) autoEntry.expression = expression;
    // The expression is kept even if it does not compile; the caller learns of the failure from
    // the result code alone.
    return Compile();
}

int16_t TExpressionElement::CheckAutoEntry(int mode, const char* expression) {
    // A missing or empty expression, or a mode other than 1, counts as valid with result 0.
    if (mode == 1 && expression && *expression)
        return Formulas().CheckExpression(GetTableHandle(), expression);
    return 0;
}

void TExpressionElement::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
                              bool design) {
    if (!design) {
        TTextElement::Draw(c, x, y, end, contents, flag, design);
        return;
    }
    TMaskElement::Draw(c, x, y, end, contents, flag, design);
    DrawTextLine(c, autoEntry.expression.c_str(), Moved(GetInnerRect(), x, y), align);
}

// Accepts relative targets and those with the scheme http, https or mailto; null and empty targets
// are refused. It looks only at the form of the text.
bool IsSafeLinkTarget(const char* target) {
    if (!target || !*target) return false;
    std::string t = target;
    // Letters, digits, "+", "-" and "." before a ":" make a scheme; without one the target
    // is relative.
    std::size_t i = 0;
    while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '+' ||
                            t[i] == '-' || t[i] == '.'))
        ++i;
    // Control characters are refused anywhere in the target, since browsers drop tabs and line
    // breaks from a URL and could then see a scheme that the test below did not.
    for (char ch : t)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return false;
    if (i == t.size() || t[i] != ':' || i == 0 || !std::isalpha(static_cast<unsigned char>(t[0]))) {
        // No scheme: but a colon before any "/", "?" or "#" would be read as one by a browser.
        const std::size_t colon = t.find(':');
        const std::size_t stop = t.find_first_of("/?#");
        // So 'a/b:c' is accepted, because the slash comes before the colon, while 'a b:c' is
        // refused.
        return colon == std::string::npos || (stop != std::string::npos && stop < colon);
    }
    std::string scheme = t.substr(0, i);
    // Schemes are not case-sensitive, so 'HTTPS:' has to match as well.
    for (char& ch : scheme) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

TReferenceElement::TReferenceElement(TMaskPage* page, const TRect& r, const char* expression,
                                     const char* link)
    : TExpressionElement(page, r, expression), linkExpression(link ? link : "") {
    kind = ekReference;
}

TReferenceElement::TReferenceElement(THugeStream& s, uint16_t version)
    : TExpressionElement(s, version) {
    kind = ekReference;
    linkExpression = ReadStr(s);
    linkNote = ReadStr(s);
}

void TReferenceElement::StreamWrite(THugeStream& s) {
    TExpressionElement::StreamWrite(s);
    WriteStr(s, linkExpression);
    WriteStr(s, linkNote);
}

int16_t TReferenceElement::CheckLinkExpression(const char* t) {
    // The tokens are dropped; only the result code of the compilation is of interest. Draw
    // compiles the link formula again for itself.
    char buffer[kTokenSize] = {};
    return Formulas().Tokenize(GetTableHandle(), buffer, t);
}

void TReferenceElement::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
                             bool design) {
    if (!linkExpression.empty()) {
        char linkTokens[kTokenSize] = {};
        char value[256] = {};
        TMask* m = GetMask();
        // The steps depend on each other from left to right. If one fails, or the value is empty
        // or not accepted as a target, the element is still drawn below, just without a link.
        if (m && Formulas().Tokenize(GetTableHandle(), linkTokens, linkExpression.c_str()) == 0 &&
            m->Solve(linkTokens, value, 255, 0) == 0 && value[0] && IsSafeLinkTarget(value)) {
            c.SetLink(value, nullptr);
            TExpressionElement::Draw(c, x, y, end, contents, flag, design);
            // The link has to be closed right after the text, or what is drawn next would belong
            // to it.
            c.EndLink();
            return;
        }
    }
    TExpressionElement::Draw(c, x, y, end, contents, flag, design);
}

// ---- lines ----

TLineElement::TLineElement(TMaskPage* page, const TRect& r)
    : TMaskElement(page, 0, r.left, r.top, r.right, r.bottom) {
    kind = ekLine;
    background = 0;  // black
}

TLineElement::TLineElement(THugeStream& s, uint16_t version) : TMaskElement(s, version) {
    kind = ekLine;
    position = ReadI16(s);
    // A stored position outside 0 to 2 is treated as 0, the near edge in Draw.
    if (position < 0 || position > 2) position = 0;
    lineType = ReadI16(s);
    vertical = ReadI16(s);
}

void TLineElement::StreamWrite(THugeStream& s) {
    TMaskElement::StreamWrite(s);
    WriteI16(s, position);
    WriteI16(s, lineType);
    WriteI16(s, vertical);
}

void TLineElement::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool, bool flag, bool design) {
    const TRect r = Moved(GetInnerRect(), x, y);
    DrawFrame(c, r, flag, design);
    const int w = lineType > 1 ? 7 : 3;
    c.SelectPen(TPen(background, w));
    // Gives the line's place across the rectangle: centre for position 1, far edge for 2, near
    // edge otherwise. At the edges half the pen width is taken inwards; between 0 and 100 with
    // width 3 the places are 50, 99 and 1.
    auto at = [&](int lo, int hi) {
        return position == 1 ? (lo + hi) / 2 : position == 2 ? hi - w / 2 : lo + w / 2;
    };
    auto line = [&](int offset) {
        if (vertical) {
            const int lx = at(r.left, r.right) + offset;
            c.MoveTo(lx, r.top);
            c.LineTo(lx, r.bottom);
        } else {
            const int ly = at(r.top, r.bottom) + offset;
            c.MoveTo(r.left, ly);
            c.LineTo(r.right, ly);
        }
    };
    // Type 1 is a double line, one pen width to either side of the computed place. Other types
    // draw a single line, 7 wide for types above 1 and 3 wide below.
    if (lineType == 1) {
        line(-w);
        line(w);
    } else {
        line(0);
    }
    c.RestorePen();
    end = {r.right, r.bottom};
}

// ---- sub-mask placeholders ----

TSubReportElement::TSubReportElement(TMaskPage* page, const TRect& r)
    : TMaskElement(page, -3, r.left, r.top, r.right, r.bottom) {
    kind = ekSubMask;
}

TSubReportElement::TSubReportElement(THugeStream& s, uint16_t version) : TMaskElement(s, version) {
    kind = ekSubMask;
    relationName = ReadStr(s);
    maskName = ReadStr(s);
}

TSubReportElement::~TSubReportElement() {
    // The source goes first, while the sub-mask that refers to it still exists and can be told to
    // let go.
    DropSource();
    delete subMask;
}

void TSubReportElement::DropSource() {
    // The sub-mask must lose its reference before the source is deleted, or it would point to
    // freed memory.
    if (subMask) subMask->SetDataSource(nullptr);
    delete subSource;
    subSource = nullptr;
}

void TSubReportElement::Relink() {
    if (!subMask || relationName.empty()) return;
    DropSource();
    if (const uint8_t relation = RynGetRltnHdl(relationName.c_str())) {
        subSource = new TRynDataSource(relation);
        // A source without an open table is of no use to the sub-mask and is deleted at once; the
        // sub-mask then gets a null source.
        if (subSource->GetTableHandle() <= 0) {
            delete subSource;
            subSource = nullptr;
        }
    }
    subMask->SetDataSource(subSource);
}

void TSubReportElement::SetRelationName(const char* text) {
    relationName = text ? text : "";
    Attach();
}

void TSubReportElement::SetSubMask(TMask* mask) {
    // Setting the present mask again must do nothing, because the steps below would delete the
    // very mask being passed in. The element takes ownership of a new one.
    if (mask == subMask) return;
    DropSource();
    delete subMask;
    subMask = mask;
}

void TSubReportElement::StreamWrite(THugeStream& s) {
    TMaskElement::StreamWrite(s);
    // Only the two names are stored; the sub-mask and its source are not part of the stream.
    WriteStr(s, relationName);
    WriteStr(s, maskName);
}

void TSubReportElement::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool, bool flag,
                             bool design) {
    const TRect r = Moved(GetInnerRect(), x, y);
    const TRect outer = Moved(GetRect(), x, y);
    end = {outer.right, outer.bottom};
    std::string t = relationName + "." + maskName;
    if (t.size() > 100) t.resize(100);
    c.DrawText(t.c_str(), 0, r, uint16_t(flag));
    DrawFrame(c, outer, flag, design);
}

// ---- logos ----

void SetLogoFolder(const char* folder) {
    logoFolder = folder ? folder : "";
}

namespace {
// The logo file inside the logo folder; "" for names that leave it or when there is none.
std::string LogoPath(const std::string& name) {
    if (logoFolder.empty() || name.empty()) return "";
    char path[1024] = {};
    if (!MakeAbsolutePath(path, name.c_str(), logoFolder.c_str(), 1023)) return "";
    return path;
}
}  // namespace

TLogoField::TLogoField(TMaskPage* page, const TRect& r)
    : TMaskElement(page, 0, r.left, r.top, r.right, r.bottom) {
    kind = ekLogo;
}

TLogoField::TLogoField(THugeStream& s, uint16_t version) : TMaskElement(s, version) {
    kind = ekLogo;
    drawMode = ReadI16(s);
    storage = ReadI16(s);
    // After a read error the storage value cannot be relied on, so nothing further is read by it.
    if (s.GetStatus() != 0) return;
    if (storage == 1) {
        // For storage 1 the stream holds just the name. The picture is not loaded here; Print
        // finds the file through LogoPath.
        fileName = ReadStr(s);
    } else if (storage == 2) {
        if (dib.ReadBmp(s) != dibLoaded) s.Error(stReadError, 0);
    } else if (storage != 0) {
        ReportError(1000, "Unbekannter Datentyp in TLogoField.StreamRead");
    }
}

void TLogoField::StreamWrite(THugeStream& s) {
    TMaskElement::StreamWrite(s);
    WriteI16(s, drawMode);
    WriteI16(s, storage);
    if (storage == 1)
        WriteStr(s, fileName);
    else if (storage == 2)
        dib.WriteBmp(s);
    else if (storage != 0)
        ReportError(1000, "Unbekannter Datentyp in TLogoField.StreamRead");
}

void TLogoField::SetFileName(const char* path) {
    fileName = path ? path : "";
    dib = TwkDib();
    const std::string file = LogoPath(fileName);
    if (!file.empty()) dib.ReadFile(file.c_str());
    // The name is kept even when no picture could be loaded, but with storage 0 StreamWrite stores
    // neither name nor picture.
    storage = dib.IsOK() ? 1 : 0;
}

void TLogoField::SetPicture(const TwkDib& d) {
    dib = d;
    storage = dib.IsOK() ? 2 : 0;
}

bool TLogoField::PasteFromClipboard() {
    dib = TwkDib(TwkDib::FromClipboard{});
    // The clipboard's DIB is a picture to draw like any other.
    if (dib.IsOK()) dib.status = 1;
    return dib.IsOK();
}

void TLogoField::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
                      bool design) {
    TMaskElement::Draw(c, x, y, end, contents, flag, design);
    if (dib.IsOK() && (frameStyle >= 0 || design))
        c.DrawDib(Moved(GetInnerRect(), x, y), drawMode, dib, nullptr);
}

void TLogoField::Print(TSgmlContext& c, TPrintParams& p) {
    if (fileName.empty()) {
        TMaskElement::Print(c, p);
        return;
    }
    // The base class version is named explicitly, so that the frame is drawn without the picture
    // held in memory; the file's picture follows below.
    TMaskElement::Draw(c, p.x, p.y, p.end, true, p.flag, false);
    const std::string file = LogoPath(fileName);
    if (!file.empty())
        c.DrawPictureFile(Moved(GetInnerRect(), p.x, p.y), drawMode, file.c_str(), nullptr);
    p.continuation = nullptr;
}

// ---- macro buttons ----

TMacroField::TMacroField(TMaskPage* page, const TRect& r, int16_t style)
    : TMaskElement(page, style, r.left, r.top, r.right, r.bottom) {
    kind = ekMacro;
    if (style == 2) background = IndexToColor(8);
}

TMacroField::TMacroField(THugeStream& s, uint16_t version) : TMaskElement(s, version) {
    kind = ekMacro;
    macroType = ReadI16(s);
    caption = ReadStr(s);
    macro = ReadStr(s);
    if (version >= 20) extraText = ReadStr(s);
    // The icon flag exists from version 19, one version before the extra text that precedes it in
    // the stream. The status is tested after the flag, so a failed read is not taken for an icon.
    if (version >= 19 && ReadI16(s) == 1 && s.GetStatus() == 0) {
        icon = std::make_unique<TwkDib>();
        if (icon->ReadBmp(s) != dibLoaded) s.Error(stReadError, 0);
    }
}

void TMacroField::StreamWrite(THugeStream& s) {
    TMaskElement::StreamWrite(s);
    WriteI16(s, macroType);
    WriteStr(s, caption);
    WriteStr(s, macro);
    WriteStr(s, extraText);
    // An icon that did not load is stored as absent, so the flag and the bitmap that follows it
    // always agree.
    const bool withIcon = icon && icon->IsOK();
    WriteI16(s, withIcon ? 1 : 0);
    if (withIcon) icon->WriteBmp(s);
}

void TMacroField::SetMacro(int type, const char* text) {
    macroType = int16_t(type);
    // Only type 255 carries a macro text of its own; for other types the former text is left as it
    // was.
    if (type == 255) macro = text ? text : "";
}

void TMacroField::SetDefaultCaption() {
    // Types 0 to 4 map to 52607 to 52611, type 2 for example to 52609; any other type shares 52611
    // with type 4.
    SetText(TResString(macroType >= 0 && macroType <= 4 ? 52607 + macroType : 52611).c_str());
}

// ---- embedded tables ----

TConnectionField::TConnectionField(TMaskPage* page, const TRect& r, const char* relation)
    : TMaskElement(page, -2, r.left, r.top, r.right, r.bottom),
      relationName(relation ? relation : ""),
      subMask(new TMultiMask) {
    kind = ekConnection;
}

TConnectionField::TConnectionField(THugeStream& s, uint16_t version) : TMaskElement(s, version) {
    kind = ekConnection;
    relationName = ReadStr(s);
    options = ReadI16(s);
    if (version >= 16) linkText = ReadStr(s);
    if (s.GetStatus() != 0) return;
    if (version >= 18) {
        subMask = new TMultiMask(nullptr, true);
        // The result is kept in the element for CreateElementByKind, which deletes the element
        // when it is not 0.
        readError = subMask->ReadBody(s, version);
    } else {
        TBrowserFormat columns(s, version, true);
        if (s.GetStatus() != 0) return;
        // Older streams hold a list of columns instead of a mask. It is converted without a data
        // source, so each column becomes a formula element.
        subMask = new TMultiMask(&columns, nullptr);
    }
}

TConnectionField::~TConnectionField() {
    // Detach still speaks to the sub-mask, so it has to come before the sub-mask is deleted.
    Detach();
    delete subMask;
}

void TConnectionField::StreamWrite(THugeStream& s) {
    TMaskElement::StreamWrite(s);
    WriteStr(s, relationName);
    WriteI16(s, options);
    WriteStr(s, linkText);
    if (subMask) {
        subMask->WriteBody(s);
    } else {
        // An empty mask is written in place of a missing one, because the constructor expects a
        // mask body at this point of the stream.
        TMultiMask empty(nullptr, true);
        empty.WriteBody(s);
    }
}

void TConnectionField::SetBackground(TColor c) {
    background = c;
    if (subMask)
        for (int i = 0; i < subMask->GetCount(); ++i) subMask->PageAt(i)->SetColor(c);
}

void TConnectionField::SetFormatIndex(int16_t i) {
    formatIndex = i;
    TMask* m = GetMask();
    if (!subMask || !m || i < 0 || i >= m->formats.GetCount()) return;
    // Just one format will remain in the sub-mask, so all its elements are set to index 0 first.
    for (int p = 0; p < subMask->GetCount(); ++p)
        for (int e = 0; e < subMask->PageAt(p)->GetCount(); ++e)
            subMask->PageAt(p)->ElementAt(e)->formatIndex = 0;
    while (subMask->formats.GetCount() > 1)
        subMask->formats.Items().AtFree(subMask->formats.GetCount() - 1);
    const bool hadOne = subMask->formats.GetCount() == 1;
    // The sub-mask gets its own copy of the outer format. It is inserted before the old one is
    // removed, and the returned position tells which of the two is the old one: 1 if the new
    // format landed at 0, otherwise 0.
    const int pos = subMask->InsertFormat(new TFormat(*m->formats.At(i)));
    if (hadOne) subMask->formats.Items().AtFree(pos == 0 ? 1 : 0);
}

TableHdl TConnectionField::GetTableHandle() {
    return tableSource ? tableSource->GetTableHandle() : 0;
}

void TConnectionField::Detach() {
    // The sub-mask lets go of the source before it may be deleted. A source borrowed from the
    // outer mask is only forgotten, not deleted.
    if (subMask) subMask->SetDataSource(nullptr);
    if (tableSource && OwnsSource()) delete tableSource;
    tableSource = nullptr;
}

void TConnectionField::Attach() {
    // Attaching again releases the former source first, so it is neither leaked nor left behind in
    // the sub-mask.
    if (tableSource) Detach();
    if (relationName.empty()) return;
    TDataSource* own = GetSource();
    // A name starting with '#' stands for the outer mask's own source, which is borrowed; any
    // other name opens a new source linked to it.
    if (relationName[0] == '#') {
        tableSource = own;
    } else {
        try {
            tableSource = new TRynDataSource(relationName.c_str(), own, linkText.c_str());
        } catch (const XDataSource&) {
            // A relation that cannot be opened is no error for the mask: the embedded table simply
            // has no source, and the sub-mask is told so below.
            tableSource = nullptr;
        }
    }
    if (subMask) subMask->SetDataSource(tableSource);
}

void TConnectionField::Relink() {
    if (tableSource && OwnsSource()) tableSource->Relink();
}

void TConnectionField::SetRelationName(const char* text) {
    const bool attached = tableSource != nullptr;
    // The old source is released while the old name still stands. A new one is opened only if one
    // was attached before, so a name can be set in advance without opening a table.
    if (attached) Detach();
    relationName = text ? text : "";
    if (attached) Attach();
}

void TConnectionField::SetSubMask(TMultiMask* m) {
    // Passing the present mask must change nothing, since it would be deleted below. A new mask
    // belongs to the element from here on and gets its data source with the next Attach.
    if (m == subMask) return;
    delete subMask;
    subMask = m;
}

}  // namespace kep
