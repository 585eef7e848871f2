#pragma once
// The mask elements not bound to one table field: HTML commands, page breaks, labels,
// frames, merge texts, formula values, references, lines, sub-mask placeholders, logos,
// macro buttons and embedded tables.

#include <cstdint>
#include <memory>
#include <string>

#include "webext/foundation/formatted_text.h"
#include "webext/foundation/wk_dib.h"
#include "webext/server/mask_element.h"
#include "webext/server/mask_formulas.h"

namespace kep {

class TMultiMask;

class THTMLCommand : public TMaskElement {
public:
    THTMLCommand(TMaskPage* page, const TRect& r, const char* text);
    THTMLCommand(THugeStream& s, uint16_t version);
    int GetPropertySetCount() override { return 1; }
    TPropertySet* CreatePropertySet(int index) override;
    void StreamWrite(THugeStream& s) override;
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    char* text = nullptr;  // owned (StrDup), edited in place by the property set
    ~THTMLCommand() override;
};

// A page break.
class TFormatElement : public TMaskElement {
public:
    TFormatElement(TMaskPage* page, const TRect& r);
    TFormatElement(THugeStream& s, uint16_t version);
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
};

class TTextElement : public TMaskElement {
public:
    TTextElement(TMaskPage* page, int16_t style, const TRect& r);
    TTextElement(THugeStream& s, uint16_t version);
    void StreamWrite(THugeStream& s) override;
    void FitHeight(TRect& r) override { FitLines(r, GetLines()); }
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    int16_t GetValueText(std::string& dst) override { return GetContentText(dst); }
    virtual int16_t GetLines() { return lines; }
    virtual int16_t GetContentText(std::string& dst) {
        dst.clear();
        return -1;
    }
    virtual void SetLines(int n) { lines = uint8_t(n); }
    int GetAlign() const { return align; }
    void SetAlign(int a) { align = uint8_t(a); }

    uint8_t align = 0;
    uint8_t lines = 0;
};

class TLabelElement : public TTextElement {
public:
    TLabelElement(TMaskPage* page, const TRect& r, const char* caption);
    TLabelElement(THugeStream& s, uint16_t version);
    void StreamWrite(THugeStream& s) override;
    int16_t GetContentText(std::string& dst) override {
        dst = caption;
        return 0;
    }
    virtual int16_t SetCaption(const char* text) {
        caption = text ? text : "";
        return 0;
    }
    std::string caption;
};

class TFrameElement : public TLabelElement {
public:
    TFrameElement(TMaskPage* page, const TRect& r, const char* caption);
    TFrameElement(THugeStream& s, uint16_t version) : TLabelElement(s, version) { kind = ekFrame; }
    void FitHeight(TRect&) override {}
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    bool IsDecoration() override { return true; }
};

class TFormattedTextElement : public TTextElement {
public:
    TFormattedTextElement(TMaskPage* page, const TRect& r);
    TFormattedTextElement(THugeStream& s, uint16_t version);
    void StreamWrite(THugeStream& s) override;
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    void Print(TSgmlContext& c, TPrintParams& p) override;
    int16_t GetContentText(std::string& dst) override {
        dst = text.Text();
        return 0;
    }
    virtual void SetContentText(const char* t);
    TFormattedText text;
};

// Replaces every "$name", "$(formula)" and "$$" of `text` by its value (evaluated against
// `table`); the search goes on after each inserted value.
void MergeText(TFormattedText& text, TableHdl table);

struct TAutoEntry {
    int16_t mode = 0;  // 0 none, 1 formula
    std::string expression;
};

class TExpressionElement : public TTextElement {
public:
    TExpressionElement(TMaskPage* page, const TRect& r, const char* expression);
    TExpressionElement(THugeStream& s, uint16_t version);
    bool IsComputed() override { return true; }
    void StreamWrite(THugeStream& s) override;
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    uint32_t GetUsedRelations() override;
    void Attach() override { Compile(); }
    int16_t GetLines() override { return resultType == 1 ? lines : 1; }
    int16_t GetContentText(std::string& dst) override;
    void SetLines(int n) override;
    virtual int16_t SetAutoEntry(int mode, const char* expression);
    virtual int16_t CheckAutoEntry(int mode, const char* expression);

    int16_t GetAutoEntry(std::string& dst) const {
        dst = autoEntry.expression;
        return autoEntry.mode;
    }
    void ClearAutoEntry() { autoEntry = {}; }
    int16_t Compile();
    int GetSolveDecimals() const { return resultType == 1 ? 0 : lines; }
    void SetLinesRaw(int n) { lines = uint8_t(n); }

    int16_t resultType = 6;
    TAutoEntry autoEntry;
    char tokens[kTokenSize] = {};
};

// True for the link targets a reference may write: http, https, mailto and relative ones.
bool IsSafeLinkTarget(const char* target);

class TReferenceElement : public TExpressionElement {
public:
    TReferenceElement(TMaskPage* page, const TRect& r, const char* expression, const char* link);
    TReferenceElement(THugeStream& s, uint16_t version);
    void StreamWrite(THugeStream& s) override;
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    const std::string& GetLinkExpression() const { return linkExpression; }
    void SetLinkExpression(const char* text) { linkExpression = text ? text : ""; }
    int16_t CheckLinkExpression(const char* text);
    std::string linkExpression;
    std::string linkNote;  // stored only
};

class TLineElement : public TMaskElement {
public:
    TLineElement(TMaskPage* page, const TRect& r);
    TLineElement(THugeStream& s, uint16_t version);
    void StreamWrite(THugeStream& s) override;
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    bool IsVertical() const { return vertical != 0; }
    void SetVertical(int v) { vertical = int16_t(v); }
    int16_t position = 1;
    int16_t lineType = 0;
    int16_t vertical = 0;
};

class TSubReportElement : public TMaskElement {
public:
    TSubReportElement(TMaskPage* page, const TRect& r);
    TSubReportElement(THugeStream& s, uint16_t version);
    ~TSubReportElement() override;
    void StreamWrite(THugeStream& s) override;
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    // With a sub-mask and a relation name: a new data source over that relation becomes the
    // sub-mask's (none when the relation is not open).
    void Relink() override;
    const std::string& GetRelationName() const { return relationName; }
    void SetRelationName(const char* text);
    const std::string& GetMaskName() const { return maskName; }
    void SetMaskName(const char* text) { maskName = text ? text : ""; }
    // The element owns the sub-mask; the one it had is deleted.
    void SetSubMask(TMask* mask);
    TMask* GetSubMask() const { return subMask; }

    std::string relationName;
    std::string maskName;

private:
    void DropSource();
    TMask* subMask = nullptr;
    TDataSource* subSource = nullptr;  // owned: the sub-mask's source made by Relink
};

class TLogoField : public TMaskElement {
public:
    TLogoField(TMaskPage* page, const TRect& r);
    TLogoField(THugeStream& s, uint16_t version);
    void StreamWrite(THugeStream& s) override;
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    void Print(TSgmlContext& c, TPrintParams& p) override;
    bool IsDecoration() override { return true; }
    // Reads the picture of `path`; the name is kept only when it lies inside the mask's
    // picture folder (SetPictureFolder), else the logo holds no file.
    void SetFileName(const char* path);
    const std::string& GetFileName() const { return fileName; }
    void SetPicture(const TwkDib& d);
    // The clipboard's bitmap becomes the picture (the storage stays); true when there was one.
    bool PasteFromClipboard();

    int16_t drawMode = 0;
    int16_t storage = 1;  // 0 none, 1 file, 2 embedded
    TwkDib dib;
    std::string fileName;
};

// Logo files are read and referred to only inside this folder (empty: none are).
void SetLogoFolder(const char* folder);

class TMacroField : public TMaskElement {
public:
    TMacroField(TMaskPage* page, const TRect& r, int16_t style = 2);
    TMacroField(THugeStream& s, uint16_t version);
    std::string GetText() override { return caption; }
    void SetText(const char* t) override { caption = t ? t : ""; }
    void StreamWrite(THugeStream& s) override;
    void SetMacro(int type, const char* text);
    // Takes `newIcon` over (null: none); the old icon is deleted.
    void SetIcon(TwkDib* newIcon) { icon.reset(newIcon); }
    void SetDefaultCaption();
    int16_t macroType = 0;
    std::string caption;
    std::string macro;
    std::unique_ptr<TwkDib> icon;
    std::string extraText;
};

class TConnectionField : public TMaskElement {
public:
    TConnectionField(TMaskPage* page, const TRect& r, const char* relationName);
    TConnectionField(THugeStream& s, uint16_t version);
    ~TConnectionField() override;
    void SetBackground(TColor c) override;
    void SetFormatIndex(int16_t i) override;
    void StreamWrite(THugeStream& s) override;
    TableHdl GetTableHandle() override;
    bool IsEditable(int mode) override { return mode != 0 && (options & 0x30) != 0; }
    void Attach() override;
    void Relink() override;
    void Detach();
    void SetRelationName(const char* text);
    void SetSubMask(TMultiMask* m);
    const std::string& GetLinkText() const { return linkText; }
    // Takes effect when the table is attached next.
    void SetLinkText(const char* text) { linkText = text ? text : ""; }
    bool OwnsSource() const { return relationName.empty() || relationName[0] != '#'; }

    std::string relationName;
    TDataSource* tableSource = nullptr;
    int16_t options = 0;
    TMultiMask* subMask = nullptr;
    std::string linkText;
    // Set while reading: the stream ended inside the sub-mask or it held a bad page kind.
    int16_t readError = 0;
};

}  // namespace kep
