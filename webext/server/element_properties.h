#pragma once
// Editable properties of a mask element, so that a generic editor can show, check and
// change them without knowing the element's class.

#include "webext/foundation/wk_collection.h"

namespace kep {

class TProperty {
public:
    virtual int GetType() = 0;
    virtual bool Validate(const char*, char*, int) { return true; }
    virtual void GetValue(char* dst, int size) = 0;
    virtual void SetValue(const char*) {}
    virtual int GetMaxLength() { return 0; }
    virtual ~TProperty() = default;
};

using TPropertyValidator = bool (*)(const char* text, char* error, int errorSize);

// Edits an owned string field (StrDup) of an element in place.
class TStringProperty : public TProperty {
public:
    TStringProperty(int maxLength, char** target, TPropertyValidator validator)
        : maxLength(maxLength), target(target), validator(validator) {}
    int GetType() override { return 0; }
    bool Validate(const char* text, char* error, int errorSize) override;
    void GetValue(char* dst, int size) override;
    void SetValue(const char* text) override;
    int GetMaxLength() override { return maxLength; }

    int32_t maxLength;
    char** target;
    TPropertyValidator validator;
};

class TPropertySet {
public:
    TPropertySet() = default;
    virtual ~TPropertySet() = default;  // the array deletes the properties
    TPropertySet(const TPropertySet&) = delete;
    TPropertySet& operator=(const TPropertySet&) = delete;
    virtual int GetCount() { return properties.GetCount(); }
    virtual int GetType(int i) { return properties.At(Check(i))->GetType(); }
    virtual bool Validate(int i, const char* text, char* error, int errorSize) {
        return properties.At(Check(i))->Validate(text, error, errorSize);
    }
    virtual void GetValue(int i, char* dst, int size) {
        properties.At(Check(i))->GetValue(dst, size);
    }
    virtual void SetValue(int i, const char* text) { properties.At(Check(i))->SetValue(text); }
    virtual int GetMaxLength(int i) { return properties.At(Check(i))->GetMaxLength(); }
    void Add(TProperty* p) { properties.Insert(p); }

    TwkPtrArray<TProperty> properties{10, 10};

private:
    int Check(int i) {
        if (i < 0 || i >= properties.GetCount()) properties.Error(-1, i);
        return i;
    }
};

// The validator of formula properties: false with the engine's error text, ": ", a line
// break and the error position text in `error` when the formula does not compile.
bool CheckExpressionText(const char* text, char* error, int errorSize);

}  // namespace kep
