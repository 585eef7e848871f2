/*
 * Looks up German texts by number in a constant table and fills numbers into texts that have a
 * place for one. A lookup is a binary search whose hit is copied into the caller's buffer, and
 * TResString wraps one lookup in an object with a buffer of its own. A text with a number takes
 * two steps: it is fetched by id, then passed as the format to FormatNumberText. The functions
 * share nothing but the constant table, so calls do not affect one another.
 */
#include "webext/foundation/resource_strings.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "webext/foundation/string_helpers.h"

namespace kep {

namespace {

struct ResourceString {
    int id;
    // Windows-1252 bytes. A hex escape takes in every hex digit that follows it, so a literal is
    // split where the next letter is one of a to f: "Zur\xfc" "ck" keeps the c out of the escape.
    const char* text;
};

// Sorted by id.
constexpr ResourceString kStrings[] = {
    {10950, "Rahmen: ein Rechteck mit \xdc" "berschrift, das andere Elemente umschlie\xdft"},
    {10951, "Beschriftung: ein fester Text"},
    {10952, "Logo: ein Bild aus einer Datei oder in der Maske gespeichert"},
    {10953, "Tabelle: die verkn\xfcpften Datens\xe4tze als eingebettete Tabelle"},
    {10954, "Makro: eine Schaltfl\xe4" "che, die eine Prozedur aufruft"},
    {10955, "Ausdruck: der Wert einer Formel"},
    {10956, "SubMask: Platzhalter f\xfcr eine Untermaske"},
    {10957, "Seitenumbruch: der Druck geht auf der n\xe4" "chsten Seite weiter"},
    {10958, "Linie: eine waagerechte oder senkrechte Linie"},
    {10959, "Referenz: ein Verweis, dessen Ziel eine Formel liefert"},
    {10960, "Text: ein mehrzeiliger Text mit Platzhaltern f\xfcr Werte"},
    {10961, "HTML-Befehl: ein HTML-Befehl, den eine Formel liefert"},
    {10970, "Alphanumerisch: ein Eingabefeld f\xfcr Text, Zahl, Datum oder Zeit"},
    {10974, "Ja/Nein: ein Feld mit den Werten Ja und Nein"},
    {10975, "Auswahl: ein Feld mit einer Liste fester Werte"},
    {10976, "Kopplung: der Text des gekoppelten Datensatzes"},
    {10977, "Relation: die Liste der zugeordneten Datens\xe4tze"},
    {10978, "Memo: ein langer, mehrzeiliger Text"},
    {10979, "Bild/Klang: ein Bild oder Klang aus dem Datensatz"},
    {10980, "Auto-Nummer: eine fortlaufende Nummer, die das System vergibt"},
    {15001, "Kein Fehler"},
    {15002, "Unbekannter Fehler beim Zugriff auf die Datei"},
    {15003,
     "Die Datei kann nicht ge\xf6"
     "ffnet werden"},
    {15004, "Fehler beim Lesen der Datei"},
    {15005, "Fehler beim Schreiben der Datei"},
    {15006, "Die Datei hat ein ung\xfcltiges Format"},
    {52500, "(Kein Befehl)"},
    {52501, "(Untermen\xfc)"},
    {52502, "(Trennlinie)"},
    {52503, "\xc4"},
    {52504, "\xd6"},
    {52505, "\xdc"},
    {52506, "Esc"},
    {52507, "Pos 1"},
    {52508, "Ende"},
    {52509, "Bild oben"},
    {52510, "Bild unten"},
    {52511, "Umschalt"},
    {52512, "Strg"},
    {52513, "Alt"},
    {52606, "(kein Ausdruck)"},
    {52607, "Erster"},
    {52608, "Zur\xfc" "ck"},
    {52609, "Weiter"},
    {52610, "Letzter"},
    {52611, "Ausf\xfchren"},
    {52700, "Ja |Nein"},
    {53100, "In eine Datei"},
    {53101, "Der Druck wurde abgebrochen."},
    {53400, "Der Wert im Feld %s ist ung\xfcltig."},
    {53401, "Der Wert im Feld %s liegt au\xdf" "erhalb des erlaubten Bereichs."},
    {53402, "Das Feld %s hat keinen Zahlenbereich."},
    {53403, "Die Bedingung des Feldes %s ist ung\xfcltig."},
    {53404, "Die Eingabe im Feld %s passt nicht zum Eingabemuster."},
    {53405, "Das Feld %s geh\xf6rt nicht zur Tabelle."},
    {53406, "Die Eingabe im Feld %s wurde abgelehnt."},
    {53500, "Benutzerdefiniert"},
    {53501, "Schwarz"},
    {53502, "Dunkelrot"},
    {53503, "Dunkelgr\xfcn"},
    {53504, "Oliv"},
    {53505, "Marineblau"},
    {53506, "Violett"},
    {53507, "Blaugr\xfcn"},
    {53508, "Grau"},
    {53509, "Silber"},
    {53510, "Rot"},
    {53511, "Hellgr\xfcn"},
    {53512, "Gelb"},
    {53513, "Blau"},
    {53514, "Magenta"},
    {53515, "Cyan"},
    {53516, "Wei\xdf"},
    {53517, "Standardfarbe"},
    {53533, " Pt."},
    {53534, ", fett"},
    {53535, ", kursiv"},
    {53536, ", unterstrichen"},
    {53537, ", durchgestrichen"},
    {53538, "Standard"},
    {53539, "\xdc"
            "berschrift %d"},
    {53540, "Textk\xf6rper"},
    {53541, "Liste Ebene %d"},
    {54100, "Formular"},
    {54101, "Bericht"},
    {54102, "Liste"},
    {54103, "Job"},
    {54104, "Modul"},
    {54105, "Daten"},
    {54542, "Format %d"},
};

}  // namespace

bool LoadResourceString(int id, char* dst, int len) {
    // The search relies on ascending ids, so a new text must go in at its sorted place or it, or
    // others, may not be found.
    const auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                     [](const ResourceString& s, int v) { return s.id < v; });
    // The end test comes first because an id above the last one, 54542, leaves nothing to read. An
    // id in a gap stops at the next entry: 10962 stops at 10970, and the id comparison turns that
    // into false.
    if (it == std::end(kStrings) || it->id != id || !dst) return false;
    StrLCopy(dst, it->text, len);
    return true;
}

// Expands the format from left to right into a string that grows as needed and cuts the result
// only at the end. "Format %d" with 7 gives "Format 7"; "%d %d" with 7 gives "7 %d". A null format
// counts as an empty one.
void FormatNumberText(char* dst, int len, const char* format, int number) {
    if (!dst || len < 0) return;
    std::string out;
    bool used = false;
    for (const char* p = format ? format : ""; *p; ++p) {
        // Tested before "%d", so "%%d" gives "%d" and does not use up the number. A percent sign
        // at the very end is followed by the terminating zero, matches neither pair and is copied.
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else if (p[0] == '%' && p[1] == 'd' && !used) {
            out += std::to_string(number);
            used = true;
            ++p;
        } else {
            out += *p;
        }
    }
    StrLCopy(dst, out.c_str(), len);
}

TResString::TResString(int id) {
    // The result can be ignored: the buffer starts as zeros, so an unknown id leaves an empty
    // string. Longer texts are cut to 255 characters.
    LoadResourceString(id, text, sizeof text - 1);
}

}  // namespace kep
