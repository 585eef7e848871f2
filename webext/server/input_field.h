#pragma once
// Data fields of a mask: `TMaskField`, the base bound to one table field, and
// `TInputField`, the editable field with a data type, a formula, a default, an entry check
// (range, condition or picture), a choice or lookup list, an alignment and a line or
// decimal count.  Entry checks answer codes: -1 not a value of the type, -2 outside the
// range, -3 a type without numeric limits, -4 an invalid condition, -5 picture rejected.

#include <cstdint>
#include <string>

#include "vortelle.h"
#include "webext/server/mask_element.h"
#include "webext/server/static_elements.h"

namespace kep {

class TMaskField : public TMaskElement {
public:
    TMaskField(TMaskPage* page, int16_t style, const TRect& r, const char* fieldName);
    TMaskField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec);
    TMaskField(THugeStream& s, uint16_t version);

    void StreamWrite(THugeStream& s) override;
    uint32_t GetUsedRelations() override;
    bool IsEditable(int mode) override;
    void Relink() override {}
    int16_t GetValueText(std::string& dst) override;
    virtual void SetFieldName(const char* text) { fieldName = text ? text : ""; }
    virtual int16_t BindToField(TDataSource& s);
    virtual int16_t CheckFieldSpec(const FieldSpec&) { return 0; }  // the base takes any field

    const std::string& GetFieldName() const { return fieldName; }
    int16_t GetLockCondition(std::string& dst) const {
        dst = lockCondition;
        return lockMode;
    }
    int16_t SetLockCondition(int mode, const char* condition);
    const std::string* GetMacro(int event) const;
    int16_t SetMacro(int event, const char* text);
    int16_t RunMacro(int event);

    std::string fieldName;
    int16_t lockMode = 0;
    std::string lockCondition;
    std::string macro0;
    std::string macro1;
    std::string macroSpare;
    std::string macro2;
};

enum DataType : int16_t {
    dtText = 1,
    dtByte = 2,
    dtInteger = 3,
    dtReal4 = 4,
    dtReal5 = 5,
    dtReal = 6,
    dtDate = 7,
    dtTime = 8,
};

class TInputField : public TMaskField {
public:
    TInputField(TMaskPage* page, int16_t style, int16_t dataType, const TRect& r,
                const char* fieldName);
    TInputField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec);
    TInputField(THugeStream& s, uint16_t version);
    ~TInputField() override = default;

    bool IsComputed() override { return autoEntry.mode != 0; }
    void StreamWrite(THugeStream& s) override;
    void FitHeight(TRect& r) override { FitLines(r, GetLines()); }
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    int16_t GetFieldType() override;
    bool IsEditable(int mode) override;
    void Attach() override;
    int16_t GetValueText(std::string& dst) override;
    int16_t CheckFieldSpec(const FieldSpec& spec) override;
    virtual int16_t CheckAutoEntry(int mode, const char* formula);
    virtual int16_t SetAutoEntry(int mode, const char* formula);
    virtual int16_t GetFieldWidth();
    virtual int16_t CheckEntry(const char* text);
    virtual bool GetListItem(int index, std::string& dst);
    virtual int GetListButtonRect(TRect& r);
    virtual int16_t GetLines() { return dataType == dtText ? lines : 1; }
    // The list with `separator` between items (CR LF kept for separator 'A'); false
    // without a choice list.
    virtual bool GetList(std::string& dst, char separator, bool& open);
    virtual void SetLines(int n) { lines = uint8_t(n); }
    virtual int16_t CheckValue(const char* text);
    virtual void SetList(const char* text, char separator, bool fixed);

    int16_t GetFormula(std::string& dst);
    int16_t GetOwnFormula(std::string& dst) const;
    void ClearAutoEntry() { autoEntry = {}; }
    bool GetDefault(std::string& dst);
    bool GetOwnDefault(std::string& dst) const;
    void SetDefault(const char* text);
    int16_t GetCheck(std::string& text, std::string& message);
    int16_t GetOwnCheck(std::string& text, std::string& message) const;
    int16_t SetCheck(int kind, const char* text, const char* message);
    void ClearCheck();
    void GetRange(std::string& minText, std::string& maxText);
    int16_t CheckCheckTexts(int kind, const char* text);
    int16_t CheckRangeTexts(const char* minText, const char* maxText);
    int16_t GetListMode() const { return listMode; }
    int CountListItems() const;
    int FindListItem(const char* text) const;
    void SetLookup(const char* t1, const char* t2, const char* t3, bool flag);
    static int16_t CheckLookupTexts(const char* t1, const char* t2, const char* t3);
    bool GetLookup(std::string& d1, std::string& d2, std::string& d3, bool& open) const;
    void ClearList();
    int GetAlign() const { return align; }
    void SetAlign(int a) { align = uint8_t(a); }
    int GetDecimals() const { return dataType == dtReal ? lines : 0; }

    int32_t GetMinInt() const;
    int32_t GetMaxInt() const;
    double GetMinDbl() const;
    double GetMaxDbl() const;

    int16_t dataType = dtText;
    int16_t listMode = 0;
    std::string listText;
    std::string lookupText2;
    std::string lookupText3;
    TAutoEntry autoEntry;
    std::string defaultExpr;
    int16_t checkKind = 0;
    int32_t minInt = 0, maxInt = 0;   // kind 1
    double minReal = 0, maxReal = 0;  // kind 2
    std::string checkText;            // kinds 3 and 4
    std::string checkMessage;
    uint8_t align = 0;
    uint8_t lines = 1;

protected:
    void ReadCheckAndList(THugeStream& s, uint16_t version);
    // Parses a range limit of the field's type: 0, -1, -2, or -3 for types without limits.
    int16_t ParseLimit(const char* text);
};

void CommaToPoint(std::string& text);
int16_t ParseIntValue(int dataType, const char* text, int32_t min, int32_t max, int32_t& value);
int16_t ParseRealValue(const char* text, double min, double max, double& value);
std::string ValueToText(int dataType, int32_t value);

}  // namespace kep
