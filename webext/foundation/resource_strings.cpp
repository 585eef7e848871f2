#include "webext/foundation/resource_strings.h"

#include <algorithm>
#include <iterator>

#include "webext/foundation/string_helpers.h"

namespace {

struct ResourceString {
    int id;
    const char* text;
};

// Sorted by id.
constexpr ResourceString kStrings[] = {
    {15001, "Kein Fehler"},
    {15002, "Unbekannter Fehler beim Zugriff auf die Datei"},
    {15003,
     "Die Datei kann nicht ge\xf6"
     "ffnet werden"},
    {15004, "Fehler beim Lesen der Datei"},
    {15005, "Fehler beim Schreiben der Datei"},
    {15006, "Die Datei hat ein ung\xfcltiges Format"},
};

}  // namespace

bool LoadResourceString(int id, char* dst, int len) {
    const auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                     [](const ResourceString& s, int v) { return s.id < v; });
    if (it == std::end(kStrings) || it->id != id || !dst) return false;
    StrLCopy(dst, it->text, len);
    return true;
}
