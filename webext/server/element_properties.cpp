/*
 * Reads and replaces an element's string through a pointer to the owner's field, and checks
 * formula text by compiling it in the engine.
 */
#include "webext/server/element_properties.h"

#include <cstring>

#include "webext/foundation/string_helpers.h"
#include "webext/server/mask_formulas.h"

namespace kep {

bool TStringProperty::Validate(const char* text, char* error, int errorSize) {
    return validator ? validator(text, error, errorSize) : true;
}

void TStringProperty::GetValue(char* dst, int size) {
    // A null target or a null string reads as empty text.
    StrLCopy(dst, target && *target ? *target : "", size);
}

void TStringProperty::SetValue(const char* text) {
    if (target) StrAssign(*target, text);
}

bool CheckExpressionText(const char* text, char* error, int errorSize) {
    if (Formulas().CheckExpression(0, text) == 0) return true;
    // Without a buffer the text is still refused, only the message is dropped.
    if (!error || errorSize <= 0) return false;
    error[0] = 0;
    Formulas().GetLastError(error, errorSize);
    StrLCat(error, ": \r\n", errorSize - 1);
    const int used = int(std::strlen(error));
    // The position text is appended behind the message, within the room left.
    if (used < errorSize) Formulas().GetLastErrorPos(error + used, errorSize - used);
    return false;
}

}  // namespace kep
