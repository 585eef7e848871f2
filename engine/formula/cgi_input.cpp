#include "engine/formula/cgi_input.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "engine/storage/engine_hooks.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/uppercas.h"
#include "platform/text/cp1252.h"
#include "platform/text/cp850.h"

namespace vortelle {

namespace {

constexpr std::size_t kFieldTextMax = 255;

struct CollateLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return CollateCompare(a, b) < 0;
    }
};

// The state is built on first use: the formula unit's module start may run before this
// file's objects are constructed.
struct CgiState {
    std::map<std::string, std::string, CollateLess> fields;
    // Names whose "TEXT*" capture the last `CgiInit` kept as `RAMTEXT` copies.
    std::vector<std::string> capturedNames;
    // `RAMTEXT` was given a form text (a capture, or a field put back there).
    bool formInRamText = false;
    // Variables set by formulas (ANSI names and values).
    std::map<std::string, std::string> engineVariables;
};

CgiState& state() {
    static CgiState s;
    return s;
}

void dropCaptures() {
    for (const std::string& name : state().capturedNames) RamTextDropCopy(name);
    state().capturedNames.clear();
}

bool isTextAreaName(std::string_view name) {
    return MatchWildcard(name, "TEXT*");
}

// The host's variable procedure; the default one finds the engine's own variables first.
int32_t getVariable(const std::string& ansiName, char* buffer) {
    if (CgiHooks.HostCgiGetVarProc == nullptr) return 0;
    if (CgiHooks.HostCgiGetVarProc == DefaultCgiGetVar) {
        const auto it = state().engineVariables.find(ansiName);
        if (it != state().engineVariables.end()) {
            const std::size_t n = std::min(it->second.size(), kFieldTextMax);
            std::memcpy(buffer, it->second.data(), n);
            buffer[n] = '\0';
            return static_cast<int32_t>(n);
        }
    }
    return CgiHooks.HostCgiGetVarProc(ansiName.c_str(), buffer, 255);
}

void write(const std::string& text) {
    if (CgiHooks.HostCgiWriteProc != nullptr) CgiHooks.HostCgiWriteProc(text.c_str());
}

// CONTENT_LENGTH as a whole number; -1 when it is none.
int64_t contentLength() {
    const std::string text = CgiGetServerVar("CONTENT_LENGTH");
    if (text.empty() || text.size() > 10) return -1;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n <= INT32_MAX ? n : -1;
}

// A value byte as the engine keeps it: a character its code page lacks (the euro sign, the
// typographic quotes and dashes of Windows-1252) would become another one unseen, so it is
// kept as its numeric character reference (&#8364;), as a browser sends a character outside
// the page's character set; a program sees what was entered and can refuse it.
std::string valueCharacter(uint8_t byte) {
    if (byte < 0x80 || OemToAnsiChar(AnsiToOemChar(byte)) == byte)
        return std::string(1, static_cast<char>(byte));
    return "&#" + std::to_string(static_cast<uint32_t>(platform::text::cp1252ToCodePoint(byte))) +
           ";";
}

void addField(const std::string& name, const std::string& value) {
    state().fields.emplace(AnsiToOemText(name), AnsiToOemText(value));
}

// Entity names by code point.
const char* entityName(char32_t cp) {
    static constexpr struct {
        char32_t cp;
        const char* name;
    } kNames[] = {
        {0x22, "quot"},   {0x26, "amp"},    {0x3C, "lt"},     {0x3E, "gt"},     {0xA9, "copy"},
        {0xC4, "Auml"},   {0xC5, "Aring"},  {0xC6, "AElig"},  {0xC9, "Eacute"}, {0xD1, "Ntilde"},
        {0xD6, "Ouml"},   {0xD8, "Oslash"}, {0xDC, "Uuml"},   {0xDF, "szlig"},  {0xE0, "agrave"},
        {0xE1, "aacute"}, {0xE2, "acirc"},  {0xE4, "auml"},   {0xE5, "aring"},  {0xE6, "aelig"},
        {0xE8, "egrave"}, {0xE9, "eacute"}, {0xEA, "ecirc"},  {0xEC, "igrave"}, {0xED, "iacute"},
        {0xEE, "icirc"},  {0xF1, "ntilde"}, {0xF2, "ograve"}, {0xF3, "oacute"}, {0xF4, "ocirc"},
        {0xF6, "ouml"},   {0xF8, "oslash"}, {0xF9, "ugrave"}, {0xFA, "uacute"}, {0xFB, "ucirc"},
        {0xFC, "uuml"},
    };
    for (const auto& n : kNames) {
        if (n.cp == cp) return n.name;
    }
    return nullptr;
}

}  // namespace

std::string CgiGetServerVar(std::string_view name) {
    char buffer[256] = {};
    const int32_t n = getVariable(OemToAnsiText(name), buffer);
    if (n < 1) return {};
    return AnsiToOemText(std::string_view(buffer, strnlen(buffer, kFieldTextMax)));
}

void CgiClear() {
    state().fields.clear();
}

void CgiNewRequest() {
    CgiClear();
    dropCaptures();
    if (state().formInRamText) RamTextRewrite();
    state().formInRamText = false;
}

std::size_t CgiFieldCount() {
    return state().fields.size();
}

void CgiInit() {
    CgiClear();
    dropCaptures();
    const int64_t count = contentLength();

    std::string name, value;
    bool inValue = false, capture = false, valueFull = false;
    int pending = 0;
    char pair[2] = {'0', '0'};
    const auto endPair = [&]() {
        addField(name, value);
        if (capture) {
            const std::string oemName = AnsiToOemText(name);
            RamTextSaveCopy(oemName);
            state().capturedNames.push_back(oemName);
            capture = false;
        }
        name.clear();
        value.clear();
        valueFull = false;
        inValue = false;
        pending = 0;
        pair[0] = pair[1] = '0';
    };

    for (int64_t i = 0; i < count && CgiHooks.HostCgiReadProc != nullptr; ++i) {
        // A host that delivers less leaves the zero byte: the body ends there.  A field it
        // cuts keeps the zero byte, so that a program sees a value cut short as one that
        // holds a control character, never as a shorter value that looks whole.
        char byte = '\0';
        CgiHooks.HostCgiReadProc(&byte, 1);
        const bool cut = byte == '\0';
        if (cut && name.empty() && !inValue) break;
        if (cut) {
            pending = 0;
        } else if (byte == '%') {
            pending = 2;
            continue;
        } else if (byte == '&') {
            endPair();
            continue;
        } else if (byte == '=') {
            inValue = true;
            // A later field of a name is ignored, its text as well as its value.
            if (isTextAreaName(name) && !state().fields.contains(AnsiToOemText(name))) {
                RamTextRewrite();
                capture = true;
                state().formInRamText = true;
            }
            continue;
        } else if (pending > 0) {
            pair[2 - pending] = byte;
            if (--pending > 0) continue;
            byte = static_cast<char>(HexPairToByte(pair[0], pair[1]));
        } else if (byte == '+') {
            byte = ' ';
        }
        if (!inValue) {
            if (name.size() < kFieldTextMax) name.push_back(byte);
        } else {
            const std::string character = valueCharacter(static_cast<uint8_t>(byte));
            // A reference that no longer fits ends the value, as the bytes past its limit do.
            if (value.size() + character.size() <= kFieldTextMax && !valueFull)
                value += character;
            else
                valueFull = true;
            if (capture) RamTextWrite(AnsiToOemText(character));
        }
        if (cut) break;
    }
    if (!name.empty()) endPair();
    if (CgiHooks.HostCgiReadProc == DefaultCgiRead) std::clearerr(stdin);
}

std::string CgiGetField(std::string_view name) {
    const auto it = state().fields.find(std::string(name));
    const std::string value = it != state().fields.end() ? it->second : std::string();
    // A field without a capture of its own (absent, or past the copies RAMTEXT keeps) puts
    // its value there: RAMTEXT never holds the text of another field.
    if (isTextAreaName(name)) {
        if (!RamTextRestoreCopy(name)) {
            RamTextRewrite();
            RamTextWrite(value);
        }
        state().formInRamText = true;
    }
    return value;
}

void CgiWriteText(std::string_view text) {
    write(std::string(text));
}

void CgiWriteLine(std::string_view text) {
    CgiWriteText(text);
    write("\r\n");
}

void CgiWriteHtml(std::string_view text) {
    for (char c : text) write(CharToHtml(static_cast<uint8_t>(c)));
}

std::string CharToHtml(uint8_t c) {
    const char32_t cp = platform::text::oemToCodePoint(c);
    if (const char* name = entityName(cp)) return std::string("&") + name + ";";
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    return "&#" + std::to_string(static_cast<unsigned>(cp)) + ";";
}

uint8_t HexPairToByte(char high, char low) {
    const auto digit = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        return 0;
    };
    return static_cast<uint8_t>(16 * digit(high) + digit(low));
}

std::string EnvironmentValue(std::string_view name) {
    if (name.starts_with("set:")) {
        const std::string_view rest = name.substr(4);
        const std::size_t eq = rest.find('=');
        const std::string key = OemToAnsiText(rest.substr(0, eq));
        const std::string value =
            eq == std::string_view::npos ? std::string() : OemToAnsiText(rest.substr(eq + 1));
        state().engineVariables[key] = value;
        return "set";
    }
    // The host's text as it gives it.
    char buffer[256] = {};
    if (getVariable(std::string(name), buffer) < 1) return {};
    return std::string(buffer, strnlen(buffer, kFieldTextMax));
}

std::string CgiParamValue(std::string_view name) {
    return CgiGetField(name);
}

void ClearEngineVariables() {
    state().engineVariables.clear();
}

void InitCgi() {
    CgiClear();
    state().capturedNames.clear();
    ClearEngineVariables();
}

}  // namespace vortelle
