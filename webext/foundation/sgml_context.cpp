/*
 * Implements the base drawing context's bookkeeping: its own copies of the name, link and anchor
 * texts, the list depth and the current position.
 */
#include "webext/foundation/sgml_context.h"

#include <cstring>

#include "webext/foundation/string_helpers.h"

namespace kep {

int TextCount(const char* text, int count, bool anyNegative) {
    if (!text) return 0;
    if (count == -1 || (anyNegative && count < 0)) return static_cast<int>(std::strlen(text));
    return count;
}

TSgmlContext::TSgmlContext(const char* text) : name(StrDup(text)) {}

TSgmlContext::~TSgmlContext() {
    StrFree(name);
    StrFree(linkUrl);
    StrFree(linkAnchor);
    StrFree(anchorName);
}

void TSgmlContext::AddFormat(TFormat* format) { formats.Insert(format); }

// Deselects through the virtual SelectFormat, so a derived context can close the format that is
// still active.
void TSgmlContext::EndPage() {
    if (activeFormat != -1) SelectFormat(-1);
}

void TSgmlContext::SetLink(const char* url, const char* anchor) {
    linkPending = 1;
    StrAssign(linkUrl, url);
    StrAssign(linkAnchor, anchor);
}

void TSgmlContext::EndLink() {
    StrAssign(linkUrl, nullptr);
    StrAssign(linkAnchor, nullptr);
}

void TSgmlContext::SetAnchor(const char* text) {
    anchorPending = 1;
    StrAssign(anchorName, text);
}

void TSgmlContext::EndAnchor() { StrAssign(anchorName, nullptr); }

// From level 1 to 3 this calls BeginList twice. An override of BeginList must raise listLevel or
// the loop never ends; a lower level closes nothing.
void TSgmlContext::NewListItem(int level) {
    while (listLevel < level) BeginList();
}

bool TSgmlContext::MoveTo(int newX, int newY) {
    x = newX;
    y = newY;
    return false;
}

}  // namespace kep
