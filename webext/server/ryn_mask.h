#pragma once
// Masks bound to a data source over an engine table: the data field that suits each table
// field, the default form layout, every element kind read from a mask file, the form's
// menu, toolbar and accelerator descriptions and further form data kept in the mask body;
// and the tabular variant (a header page of column titles and a row page of fields).

#include <cstdint>
#include <string>

#include "webext/foundation/menu_filter.h"
#include "webext/server/mask.h"

namespace kep {

class TInputField;

class TRynMask : public TMask {
public:
    TRynMask(int pageCount, TDataSource* source);
    explicit TRynMask(TDataSource* source);
    TRynMask(TDataSource* source, bool fieldsOnly);
    ~TRynMask() override = default;

    void GetMaskSize(TSize& size) override;
    TMaskField* CreateField(FieldSpec& spec, bool plain) override;
    TStringList* GetFieldNames() override;
    int16_t ReadBody(THugeStream& s, uint16_t version) override;
    void WriteBody(THugeStream& s) override;
    TMaskElement* ReadElement(THugeStream& s, uint16_t version) override;
    void CompileConditions() override;
    TMenuFilter* GetMenuFilter() override { return &menuFilter; }
    TToolbarFilter* GetToolbarFilter() override { return &toolbarFilter; }
    TAccelFilter* GetAccelFilter() override { return &accelFilter; }
    virtual void ResetFormData();

    // False, with the message of the first failing element's entry check, unless every
    // data element accepts its value in `data` (one text per data element, by field name).
    bool CheckEntries(const char* (*valueOf)(const std::string& fieldName, void* data), void* data,
                      std::string& message);
    int16_t Tokenize(const char* text);
    std::string GetLinkedRelationName(const char* fieldName);
    void GetMaskTexts(std::string& text0, std::string& text1) const {
        text0 = maskTexts[0];
        text1 = maskTexts[1];
    }
    void SetMaskTexts(const char* text0, const char* text1) {
        maskTexts[0] = text0 ? text0 : "";
        maskTexts[1] = text1 ? text1 : "";
    }
    void BuildDefaultLayout(TDataSource* source, bool fieldsOnly);

    TMenuFilter menuFilter;
    TToolbarFilter toolbarFilter;
    TAccelFilter accelFilter;
    bool maskFlag = false;
    int16_t maskValue = -1;
    std::string maskTexts[7];

protected:
    TMaskField* NewField(FieldSpec& spec);
};

class TBrowserFormat;

class TMultiMask : public TRynMask {
public:
    TMultiMask();
    TMultiMask(TDataSource* source, bool forLoading);
    TMultiMask(TwkCollection* columns, TDataSource* source);
    TMaskField* CreateField(FieldSpec& spec, bool plain) override;

private:
    void BuildTabular();
};

// The message of an entry check code for a field (string table 53400-53406).
std::string EntryCheckMessage(int code, const std::string& fieldName);
// The measuring context every layout is computed on: the screen at 96 dpi.
TDC& MeasuringDC();

}  // namespace kep
