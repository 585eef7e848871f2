/*
 * Declares one mask field class for each engine field type handled here. GetFieldType names the
 * type, and CheckFieldSpec returns 0 for a table field of the type the class accepts and -2 for
 * any other. Every class can be built by name, from a field spec or from a stream with its
 * version. Fields with an input value derive from TInputField, link and relation fields through
 * TAdlField, while memos and pictures derive from TMaskField and load their contents when output.
 */
#pragma once
// Data fields for engine field types that need more than a text: choice fields, yes/no
// fields, automatic numbers, link fields, relation fields (a list of related records),
// memos (multi-line text continued over output pages) and pictures.

#include <cstdint>
#include <memory>
#include <string>

#include "webext/server/input_field.h"

namespace kep {

class TSelectionField : public TInputField {
public:
    TSelectionField(TMaskPage* page, int16_t style, const TRect& r, const char* fieldName,
                    const char* listText, char separator, int lines);
    TSelectionField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec);
    TSelectionField(THugeStream& s, uint16_t version);
    int16_t GetFieldType() override { return 8; }
    int16_t CheckFieldSpec(const FieldSpec& spec) override { return spec.Type == 8 ? 0 : -2; }
    void Attach() override;
    // The list style is held in the inherited lines member, so setting one changes the other;
    // values above 255 do not fit.
    int GetListStyle() const { return lines; }
    void SetListStyle(int n) { lines = uint8_t(n); }
};

// Works in two ways. With list mode 1 or 2 the value is shown in the words of the list and checked
// as Ja or Nein; otherwise values pass through the base class unchanged and GetList offers a
// resource text.
class TYesNoField : public TInputField {
public:
    TYesNoField(TMaskPage* page, int16_t style, const TRect& r, const char* fieldName);
    TYesNoField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec);
    TYesNoField(THugeStream& s, uint16_t version);
    std::string GetText() override { return caption; }
    void SetText(const char* t) override { caption = t ? t : ""; }
    void StreamWrite(THugeStream& s) override;
    int16_t GetFieldType() override { return 5; }
    int16_t CheckFieldSpec(const FieldSpec& spec) override { return spec.Type == 5 ? 0 : -2; }
    int16_t GetValueText(std::string& dst) override;
    bool GetList(std::string& dst, char separator, bool& open) override;
    int16_t CheckValue(const char* text) override;
    // Starts as the field name, or empty for style 5, and is stored behind the base data.
    std::string caption;

private:
    // Reads style and fieldName, so it may run only after the base constructor.
    void Init();
};

class TAutoNoField : public TInputField {
public:
    TAutoNoField(TMaskPage* page, const TRect& r, const char* fieldName);
    TAutoNoField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec);
    // Unlike the other two constructors this one does not set lockMode, which stays as the base
    // class leaves it.
    TAutoNoField(THugeStream& s, uint16_t version) : TInputField(s, version) { kind = ekAutoNo; }
    int16_t GetFieldType() override { return 9; }
    int16_t CheckFieldSpec(const FieldSpec& spec) override { return spec.Type == 9 ? 0 : -2; }
};

// Common base of link and relation fields. It keeps adlText and adlValue and stores them with the
// mask; the texts the derived fields show come from the engine instead.
class TAdlField : public TInputField {
public:
    TAdlField(TMaskPage* page, int16_t style, const TRect& r, const char* fieldName);
    TAdlField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec);
    TAdlField(THugeStream& s, uint16_t version);
    void StreamWrite(THugeStream& s) override;
    int16_t GetLines() override { return lines; }
    int16_t GetFieldType() override { return 1; }
    int16_t CheckFieldSpec(const FieldSpec& spec) override { return spec.Type == 1 ? 0 : -2; }
    std::string GetAdlText() const { return adlText; }
    void SetAdlText(const char* t) { adlText = t ? t : ""; }
    std::string adlText;
    int16_t adlValue = 0;
};

// Shows the text behind a link, while GetLinkNumber gives the stored number. The inherited
// constructors leave kind at ekLink.
class TLinkField : public TAdlField {
public:
    using TAdlField::TAdlField;
    int16_t GetFieldType() override { return 10; }
    int16_t CheckFieldSpec(const FieldSpec& spec) override { return spec.Type == 10 ? 0 : -2; }
    int16_t GetValueText(std::string& dst) override;
    int GetListButtonRect(TRect& r) override;
    long GetLinkNumber();
};

class TRelationField : public TAdlField {
public:
    TRelationField(TMaskPage* page, int16_t style, const TRect& r, const char* fieldName);
    TRelationField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec);
    TRelationField(THugeStream& s, uint16_t version) : TAdlField(s, version) { kind = ekRelation; }
    ~TRelationField() override;
    // Here the two type numbers differ: the field reports -7 but accepts table fields of type 12.
    int16_t GetFieldType() override { return -7; }
    int16_t CheckFieldSpec(const FieldSpec& spec) override { return spec.Type == 12 ? 0 : -2; }
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    void Attach() override;
    void Relink() override;
    int16_t GetValueText(std::string& dst) override;
    // Keeps at least two lines: 0 and 1 become 2, and 5 stays 5. The count is narrowed to a byte,
    // so n must not exceed 255.
    void SetLines(int n) override { lines = uint8_t(n > 1 ? n : 2); }
    // The text is passed as the field to read from the related table; empty means that none is
    // chosen.
    virtual void SetDisplayField(bool on) { displayField = on ? "2" : ""; }
    // The lines Draw shows outside design mode, at most `lines`.
    std::vector<std::string> RelatedLines();

    // Owned by this object and null until Relink succeeds. Each Relink deletes and replaces it, so
    // no one else may delete it or keep the pointer across that call.
    TDataSource* related = nullptr;
    std::string displayField;
};

// The caption is a text of the mask and separate from the memo, which Print fetches from the data
// source by field name.
class TMemoField : public TMaskField {
public:
    TMemoField(TMaskPage* page, const TRect& r, const char* fieldName);
    TMemoField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec);
    TMemoField(THugeStream& s, uint16_t version);
    std::string GetText() override { return caption; }
    void SetText(const char* t) override { caption = t ? t : ""; }
    void StreamWrite(THugeStream& s) override;
    int16_t GetFieldType() override { return 7; }
    int16_t CheckFieldSpec(const FieldSpec& spec) override { return spec.Type == 7 ? 0 : -2; }
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    void Print(TSgmlContext& c, TPrintParams& p) override;
    // Text held for the previous link must not outlive it.
    void Relink() override { cachedText.reset(); }
    std::string caption;
    // The default equals the value assumed for streams older than version 27.
    uint8_t memoOption = 1;
    std::unique_ptr<TFormattedText> cachedText;
};

class TPictureField : public TMaskField {
public:
    TPictureField(TMaskPage* page, int16_t style, const TRect& r, const char* fieldName);
    TPictureField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec);
    TPictureField(THugeStream& s, uint16_t version);
    std::string GetText() override { return caption; }
    void SetText(const char* t) override { caption = t ? t : ""; }
    void StreamWrite(THugeStream& s) override;
    int16_t GetFieldType() override { return 11; }
    int16_t CheckFieldSpec(const FieldSpec& spec) override { return spec.Type == 11 ? 0 : -2; }
    void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
              bool design) override;
    // Nothing has to be dropped, because Draw fetches the picture from the data source each time.
    void Relink() override {}
    std::string caption;
    // Handed unchanged to DrawPictureStream and stored between the caption and the option byte.
    int16_t drawMode = 1;
    uint8_t pictureOption = 1;
};

}  // namespace kep
