#pragma once
// Masks: the stored layout of a form or a report as pages of mask elements and the
// paragraph formats they refer to, the mask file ("WRYNMS"), printing a page element by
// element with a print position that carries over output pages, and column layout (the
// elements of a page side by side, printed as table cells).

#include <cstdint>
#include <string>
#include <vector>

#include "webext/foundation/wk_collection.h"
#include "webext/foundation/wk_font.h"
#include "webext/server/mask_element.h"
#include "webext/server/mask_formulas.h"

struct FieldSpec;

namespace kep {

class TSgmlContext;
class TStringList;
class TMaskField;
class TMenuFilter;
class TToolbarFilter;
class TAccelFilter;

constexpr uint16_t kMaskVersion = 29;
constexpr uint16_t kOldestMaskVersion = 10;

// Where a print resumes on the next output page.
class TDataPos : public TObject {};
class TFieldDataPos : public TDataPos {};
class TMemoPos : public TFieldDataPos {
public:
    int32_t charPos = 0;
};

class TPrintParams : public TObject {
public:
    TPrintParams(int x, int y, int endX, int endY, bool flag)
        : x(int16_t(x)), y(int16_t(y)), end{int16_t(endX), int16_t(endY)}, flag(flag) {}
    void ClearContinuation() {
        delete continuation;
        continuation = nullptr;
    }
    int32_t x = 0;
    int32_t y = 0;
    TPoint end;
    bool flag = false;
    TDataPos* continuation = nullptr;  // not deleted by the destructor
};

class TMaskPage : public TwkCollection {
public:
    explicit TMaskPage(TMask* mask, bool forLoading = false);
    ~TMaskPage() override;

    void Error(int code, int info) override;
    void FreeItem(void* item) override { delete static_cast<TMaskElement*>(item); }

    virtual void ForEach(ActionProc action, void* arg) { TwkCollection::ForEach(action, arg); }
    virtual void GetExtent(TRect* out);
    virtual void CompileCondition(TDataSource* s);
    virtual int StreamRead(THugeStream& s, uint16_t version);
    virtual void Draw(TSgmlContext& c, int x, int y, TPoint& end, TRect clip, bool contents,
                      bool flag, bool design);
    virtual void PrintElements(TSgmlContext& c, int16_t& index, TPrintParams& p);
    virtual void StreamWrite(THugeStream& s);

    TMaskElement* ElementAt(int i) const { return static_cast<TMaskElement*>(At(i)); }
    void SetColor(TColor c) { color = c; }
    void SetSize(int w, int h) {
        width = int16_t(w);
        height = int16_t(h);
    }
    void SetCondition(const char* text) { condition = text ? text : ""; }
    void SetLayout(int mode);
    void InsertElement(int index, TMaskElement* e);
    // Takes the element out (the caller owns it from then on); null for a bad index.
    TMaskElement* DeleteElement(int index);
    void PlaceElement(TMaskElement* e, const TRect& r, TRect* old);
    // Above 0 when the current record does not fulfil the page's condition.
    int16_t EvalCondition();

    int16_t pageKind = 0;
    TMask* mask = nullptr;
    TColor color = 0xC0C0C0;
    std::string name;
    int16_t layout = 0;
    int16_t columnGap = 40;
    std::string condition;
    char conditionTokens[kTokenSize] = {};
    int32_t width = 1000;
    int32_t height = 700;

private:
    void DrawGrid(TSgmlContext& c, int x, int y, int bottom);
};

class TGroupPage : public TMaskPage {
public:
    explicit TGroupPage(TMask* mask, bool forLoading = false);
    void CompileCondition(TDataSource* s) override;
    int StreamRead(THugeStream& s, uint16_t version) override;
    void StreamWrite(THugeStream& s) override;

    std::string GetGroupExpression() const { return groupExpression; }
    void SetGroupExpression(const char* text) { groupExpression = text ? text : ""; }
    int16_t GetGroupValue(char* dst, int size);

    std::string groupExpression;
    char groupTokens[kTokenSize] = {};
};

class TMask : public TwkCollection {
public:
    TMask(int pageCount, TDataSource* source);
    explicit TMask(TDataSource* source);  // for loading: no pages, no formats
    ~TMask() override;

    void Error(int code, int info) override;
    void FreeItem(void* item) override { delete static_cast<TMaskPage*>(item); }

    virtual void AddPage();
    virtual TMaskPage* CreatePage(int kind, bool forLoading);
    virtual void GetPageSize(int index, TSize& size);
    virtual void SetPageSize(int index, const TSize& size);
    virtual void GetMaskSize(TSize& size) = 0;
    virtual void SetPageSizeAt(int width, int height, int index) {
        SetPageSize(index, TSize{width, height});
    }
    virtual TMaskField* CreateField(FieldSpec& spec, bool plain) = 0;
    virtual void Relayout();
    virtual TStringList* GetFieldNames() = 0;
    virtual int16_t Load(const char* path);
    virtual int16_t ReadBody(THugeStream& s, uint16_t version);
    virtual int16_t WriteMask(THugeStream& s);
    virtual void WriteBody(THugeStream& s);
    virtual TMaskElement* ReadElement(THugeStream& s, uint16_t version);
    virtual int16_t Solve(const char* tokens, char* result, int size, int decimals);
    virtual void RelinkElements();
    virtual void CompileConditions();
    virtual void SetDataSource(TDataSource* s);
    virtual TMenuFilter* GetMenuFilter() { return nullptr; }
    virtual TToolbarFilter* GetToolbarFilter() { return nullptr; }
    virtual TAccelFilter* GetAccelFilter() { return nullptr; }

    TMaskPage* PageAt(int i) const { return static_cast<TMaskPage*>(At(i)); }
    // Tag, version and body, as Load reads them from a file.
    int16_t ReadMask(THugeStream& s);
    // 0; -1 when the file cannot be made; -2 or -3 (WriteMask's answers) when it cannot be
    // written, and the file then stays as it was.
    int16_t Save(const char* path);
    int InsertFormat(TFormat* f);
    void DeleteFormat(int index);
    void ReplaceFormat(int index, TFormat* f);
    TStringList* GetFormatDescriptions();
    int GetLineHeight(int formatIndex);
    void BuildFontCache(TDC& dc);
    void InsertElement(int pageIndex, int elementIndex, TMaskElement* e);
    void DeleteElement(int pageIndex, int elementIndex);
    TwkCollection* ReadElementList(THugeStream& s, uint16_t version);
    void WriteElementList(TwkCollection& list, THugeStream& s);
    void PutElement(TMaskElement* e, THugeStream& s);
    int16_t GetFieldText(const char* field, std::string& dst);
    int16_t GetFieldRealText(const char* field, std::string& dst, int decimals);
    int16_t GetFieldWidth(const char* field);
    int16_t CheckFieldValue(const char* field, const char* text);
    int ForEachPage(ActionProc action, void* arg);
    int ForEachElement(ActionProc action, void* arg);
    static TColor ColorFromName(const char* name);
    static int GetClipboardFormat();
    TDataSource* GetSource() const { return source; }
    TableHdl GetTableHandle() const;

    std::vector<TFont*>* fontCache = nullptr;
    TDataSource* source = nullptr;
    int16_t designSettings[6] = {0, 20, 0, 20, 0, 1};
    int32_t reserved = 0;
    TwkPtrArray<TFormat> formats{10, 10};
    int16_t formatLevel = 2;

private:
    void FreeFontCache();
};

// A mask element of each kind by its file record (the kind already read); null for kinds
// that have no element class.
TMaskElement* CreateElementByKind(int kind, THugeStream& s, uint16_t version);

}  // namespace kep
