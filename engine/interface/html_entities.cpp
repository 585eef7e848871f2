// HTML character entities to OEM characters and back.

#include "engine/interface/html_entities.h"

#include <cstring>
#include <optional>

#include "engine/formula/cgi_input.h"
#include "engine/formula/line_list.h"
#include "engine/formula/memo_functions.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/uppercas.h"
#include "platform/text/cp1252.h"
#include "platform/text/cp850.h"

namespace vortelle {

namespace {

// Turns the entities of a text into single OEM characters and writes OEM text back with entities.
// Decoding scans for an ampersand, takes the name up to the semicolon and asks HtmlEntityToOem for
// its character, which tries numbers, then fixed names and ligatures, then the accent families
// held in this table. DecodeMemoEntities runs the same decoder over a stored memo, while
// OemToHtmlEntities goes the other way and limits its result to 255 characters. InitHtmlEntities
// offers the conversions as hooks, together with an adapter that passes page requests on to
// RewriteHtmlPage.
struct Family {
    const char* suffix;
    const char* letters;       // the letters that have a character of their own
    // Runs parallel to letters: the position of a letter there is the index here, so both must
    // keep the same order and length.
    const uint8_t* characters;
};

constexpr uint8_t kUml[] = {132, 148, 129, 142, 153, 154};
constexpr uint8_t kRing[] = {143, 134};
constexpr uint8_t kSlash[] = {157, 155, 189};  // Ø, ø and the cent sign
constexpr uint8_t kTilde[] = {165, 164};
constexpr uint8_t kAcute[] = {160, 130, 161, 162, 163, 144};
constexpr uint8_t kGrave[] = {133, 138, 141, 149, 151};
constexpr uint8_t kCirc[] = {131, 136, 140, 147, 150};

constexpr Family kFamilies[] = {
    {"uml", "aouAOU", kUml},   {"ring", "Aa", kRing},      {"slash", "Ooc", kSlash},
    {"tilde", "Nn", kTilde},   {"acute", "aeiouE", kAcute}, {"grave", "aeiou", kGrave},
    {"circ", "aeiou", kCirc},
};

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

char HtmlEntityToOem(const std::string& name) {
    if (name.size() >= 2 && name[0] == '#') {
        // A character number: Unicode, but for 128 to 159, which browsers read as the
        // Windows-1252 characters of those bytes.
        uint32_t n = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            // The limit is tested before the multiplication, so n is at most 1114111 when it is
            // multiplied and the next value at most 11141119, which fits 32 bits. A letter, as in
            // the hexadecimal form #x41, makes the name unknown.
            if (name[i] < '0' || name[i] > '9' || n > 0x10FFFF) return '?';
            n = n * 10 + static_cast<uint32_t>(name[i] - '0');
        }
        if (n == 0 || n > 0x10FFFF) return '?';
        if (n >= 0x80 && n <= 0x9F) n = platform::text::cp1252ToCodePoint(static_cast<uint8_t>(n));
        const std::optional<uint8_t> oem = platform::text::codePointToOem(n);
        return oem ? static_cast<char>(*oem) : '?';
    }
    const std::string folded = lowered(name);
    if (folded == "copy") return static_cast<char>(184);
    if (folded == "amp") return '&';
    if (folded == "quot") return '"';
    if (folded == "lt") return '<';
    if (folded == "gt") return '>';
    if (folded == "reg") return 'R';
    if (folded == "trade") return 'T';
    if (folded == "nbsp") return ' ';
    if (endsWith(folded, "lig")) {
        // The case as written decides here, since AElig and aelig are different characters.
        // Ligatures without a character of their own fall back to their first letter: OElig gives
        // O.
        if (name.size() == 5 && name.compare(0, 2, "AE") == 0) return static_cast<char>(146);
        if (name.size() == 5 && name.compare(0, 2, "ae") == 0) return static_cast<char>(145);
        if (folded == "szlig") return static_cast<char>(225);
        return name[0];
    }
    for (const Family& family : kFamilies) {
        // Exactly one letter may stand before the suffix: bigcirc ends in circ but has seven
        // characters instead of five, so it is passed over.
        if (folded.size() != std::strlen(family.suffix) + 1 || !endsWith(folded, family.suffix)) {
            continue;
        }
        // The letter is looked up with its case as written: Auml finds A at position 3 and gives
        // 142, auml finds a at 0 and gives 132. Agrave has no entry in its family and becomes a
        // plain A.
        const char* at = std::strchr(family.letters, name[0]);
        return at != nullptr ? static_cast<char>(family.characters[at - family.letters]) : name[0];
    }
    return '?';
}

void DecodeHtmlEntities(std::string& text) {
    // The result grows in a string of its own and is not scanned again, so just one level is
    // decoded: &amp;lt; becomes &lt; and stays that way.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&' || i + 1 >= text.size() || text[i + 1] == ' ') {
            out += text[i++];
            continue;
        }
        std::size_t end = text.find(';', i + 1);
        const bool closed = end != std::string::npos;
        // Without a semicolon the name runs to the end of the text, so a final &amp is still
        // decoded.
        if (!closed) end = text.size();
        const std::string name = text.substr(i + 1, end - i - 1);
        const char c = HtmlEntityToOem(name);
        if (c == '?') {
            out += text.substr(i, end - i + (closed ? 1 : 0));
        } else {
            out += c;
        }
        i = closed ? end + 1 : end;
    }
    text = out;
}

void DecodeMemoEntities(uint8_t rltn, uint16_t field) {
    TableDesc* t = TableAt(rltn);
    if (t == nullptr || t->recordBuffer == nullptr || field == 0 || field > t->fields.size() ||
        t->fields[field - 1].fieldType() != kFieldM) {
        return;
    }
    uint32_t ref = FieldWordOf(field, t->recordBuffer, t->fields.data());
    LineList lines;
    if (ref == 0 || ReadMemo(rltn, ref, lines) != 0) return;
    bool changed = false;
    // Each line is decoded by itself; an entity broken across two lines is not joined.
    for (TextLine& line : lines.lines) {
        const std::string before = line.text;
        DecodeHtmlEntities(line.text);
        changed = changed || line.text != before;
    }
    if (!changed) return;
    const uint32_t old = ref;
    // The new chain is written before the field is touched: when writing fails, StoreFieldChain is
    // not reached and the field keeps its old reference.
    if (WriteMemoChain(rltn, ref, lines) != 0) return;
    StoreFieldChain(rltn, field, old, ref, t->currentRecord > 0);
}

int16_t OemToHtmlEntities(std::string& text, const std::string& keep) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<uint8_t>(ch);
        // Tested before the reserved characters, so a keep of "<>" lets tags through while quotes
        // and ampersands are still encoded.
        if (keep.find(ch) != std::string::npos) {
            out += ch;
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c < 128) {
            out += ch;
        } else {
            out += CharToHtml(c);
        }
    }
    const bool cut = out.size() > 255;
    if (cut) {
        // Never leave half an entity at the end.
        out.resize(255);
        // With 250 plain characters and then a quote, the cut at 255 leaves "&quot" without its
        // semicolon; the text is shortened to 250.
        const std::size_t amp = out.rfind('&');
        if (amp != std::string::npos && out.find(';', amp) == std::string::npos) out.resize(amp);
    }
    text = out;
    return cut ? 1 : 0;
}

namespace {

void decodeHook(std::string& text) { DecodeHtmlEntities(text); }

// The hook has no result, so a caller coming this way does not learn that the text was cut.
void encodeHook(std::string& text, const std::string& keep) { OemToHtmlEntities(text, keep); }

uint16_t pageHook(uint8_t relation, uint16_t field, const std::string& outputFile,
                  const std::string& baseUrl, const std::string& /*extra1*/,
                  const std::string& imageSource, const std::string& background,
                  const std::string& /*extra2*/) {
    return static_cast<uint16_t>(
        RewriteHtmlPage(relation, field, outputFile, baseUrl, imageSource, background));
}

}  // namespace

void InitHtmlEntities(FormulaHookSet& hooks) {
    hooks.HtmlDecodeProc = decodeHook;
    hooks.HtmlEncodeProc = encodeHook;
    hooks.HtmlTextHook = encodeHook;
    hooks.MemoConvertHook = DecodeMemoEntities;
    hooks.MemoToHtmlHook = pageHook;
}

}  // namespace vortelle
