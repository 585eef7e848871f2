/*
 * Turns the bytes of a vCard text into contact items. readVCardFile loads a plain file into memory
 * and hands it to parseVCards, which settles the encoding, has Unfold join the text into logical
 * lines and ParseProperty split each of them. One card is open at a time: BEGIN opens it, the
 * properties that follow fill it, and END, another BEGIN or the end of the text puts it in the
 * folder. Values are decoded by DecodeValue according to the parameters of their own property.
 */
#include "platform/contacts/vcard_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/fs/regular_file.h"
#include "platform/text/cp1252.h"

namespace platform::contacts {
namespace {

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string DecodeQuotedPrintable(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // Both digits must be there: "=41" gives "A", while "=4" at the end or "=ZZ" is kept as it
        // stands.
        if (v[i] == '=' && i + 2 < v.size()) {
            const int hi = HexDigit(v[i + 1]), lo = HexDigit(v[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += v[i];
    }
    return out;
}

// Backslash escapes of versions 3.0 and 4.0.
std::string Unescape(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char c = v[++i];
            // An escaped line break becomes a space, so the text stays on one line; another
            // escaped character stands for itself, as in "\," for a comma.
            out += (c == 'n' || c == 'N') ? ' ' : c;
        } else {
            out += v[i];
        }
    }
    return out;
}

struct Property {
    std::string name;                 // upper case, without group
    std::vector<std::string> params;  // upper case, each NAME=VALUE or a bare word
    std::string value;
};

// Splits "group.NAME;param;param:value" (the colon outside quotes).
std::optional<Property> ParseProperty(std::string_view line) {
    size_t colon = std::string_view::npos;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    Property p;
    p.value = std::string(line.substr(colon + 1));
    std::string head = Upper(line.substr(0, colon));
    size_t start = 0;
    std::vector<std::string> parts;
    // Runs one step past the end so that the last piece is stored too; parts therefore has at
    // least one entry, which parts[0] relies on.
    for (size_t i = 0; i <= head.size(); ++i)
        if (i == head.size() || head[i] == ';') {
            parts.push_back(head.substr(start, i - start));
            start = i + 1;
        }
    p.name = parts[0];
    if (auto dot = p.name.rfind('.'); dot != std::string::npos) p.name.erase(0, dot + 1);
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string prm = parts[i];
        prm.erase(std::remove(prm.begin(), prm.end(), '"'), prm.end());
        p.params.push_back(prm);
    }
    return p;
}

// Compares whole words and ignores the parameter's name, so CELL is found in TYPE=HOME,CELL and as
// a bare word. The word must be given in upper case, as ParseProperty stores the parameters.
bool HasParam(const Property& p, std::string_view word) {
    for (const std::string& prm : p.params) {
        std::string_view v = prm;
        if (auto eq = v.find('='); eq != std::string_view::npos) v = v.substr(eq + 1);
        // TYPE=home,cell or TYPE=HOME;TYPE=CELL or bare HOME
        size_t start = 0;
        for (size_t i = 0; i <= v.size(); ++i)
            if (i == v.size() || v[i] == ',') {
                if (v.substr(start, i - start) == word) return true;
                start = i + 1;
            }
    }
    return false;
}

std::string ParamValue(const Property& p, std::string_view name) {
    for (const std::string& prm : p.params)
        if (prm.size() > name.size() && prm.compare(0, name.size(), name) == 0 &&
            prm[name.size()] == '=')
            return prm.substr(name.size() + 1);
    return {};
}

// The value decoded; `structured` values keep their ";" and escapes.
std::string DecodeValue(const Property& p, bool structured = false) {
    std::string v = p.value;
    if (ParamValue(p, "ENCODING") == "QUOTED-PRINTABLE" || HasParam(p, "QUOTED-PRINTABLE"))
        v = DecodeQuotedPrintable(v);
    else if (!structured)
        v = Unescape(v);
    const std::string charset = ParamValue(p, "CHARSET");
    const bool eightBit = charset == "ISO-8859-1" || charset == "WINDOWS-1252" || charset == "CP1252";
    // Comes after the decoding, because "=E9" yields a single byte that must still be read in the
    // charset. Bytes that are not valid UTF-8 are taken as Windows-1252 even without a CHARSET.
    if (eightBit || !platform::text::isValidUtf8(v)) v = platform::text::cp1252ToUtf8(v);
    return v;
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// Logical lines: folded lines joined, quoted-printable soft breaks joined.
std::vector<std::string> Unfold(std::string_view bytes) {
    std::vector<std::string> lines;
    size_t pos = 0;
    bool softBreak = false;
    // The head (name and parameters, up to the first colon) of the logical line being built,
    // looked at once as it grows: a line folded many times over is not read again each time.
    size_t headSeen = 0;
    bool headEnded = false, headQuotedPrintable = false;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A soft break continues on the next line whatever that begins with. END:VCARD is the
        // exception: a value that merely ends in "=" would otherwise swallow it and the card would
        // stay open.
        if (!lines.empty() && softBreak && Upper(line.substr(0, 9)) != "END:VCARD") {
            lines.back().append(line);
        } else if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            lines.back().append(line.substr(1));
        } else {
            lines.emplace_back(line);
            headSeen = 0;
            headEnded = headQuotedPrintable = false;
        }
        const std::string& last = lines.back();
        if (!headEnded) {
            static constexpr std::string_view kQp = "QUOTED-PRINTABLE";
            const size_t colon = last.find(':', headSeen);
            const size_t headEnd = colon == std::string::npos ? last.size() : colon;
            // From a little before where the last look ended: the word may span the join.
            const size_t from = headSeen > kQp.size() ? headSeen - kQp.size() : 0;
            // Seen first as "TEL;ENCODING=QUOTED-" (20 characters) and then joined with
            // "PRINTABLE:", the head is searched again from 20 - 16 = 4, so the word is found
            // across the join.
            if (Upper(std::string_view(last).substr(from, headEnd - from)).find(kQp) != std::string::npos)
                headQuotedPrintable = true;
            headSeen = headEnd;
            headEnded = colon != std::string::npos;
        }
        // Only a quoted-printable head makes a final "=" a soft break; base64 data may end in one
        // too, and must not take in the next line.
        softBreak = !last.empty() && last.back() == '=' && headQuotedPrintable;
        if (softBreak) {
            lines.back().pop_back();
            // The head may have been seen up to the "=" just removed. Left one too far, the next
            // search would pass over the first character joined on, which may be the colon.
            headSeen = std::min(headSeen, lines.back().size());
        }
    }
    return lines;
}

std::string NameFromN(const std::string& n) {
    // N: family;given;additional;prefix;suffix -> "given additional family"
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= n.size(); ++i)
        if (i == n.size() || n[i] == ';') {
            parts.push_back(Trim(n.substr(start, i - start)));
            start = i + 1;
        }
    std::string out;
    // Prefix first, family name fourth: "Doe;Jane;;Dr.;" gives "Dr. Jane Doe". Empty parts, and
    // those a short N lacks, leave no double space.
    for (size_t idx : {size_t(3), size_t(1), size_t(2), size_t(0), size_t(4)})
        if (idx < parts.size() && !parts[idx].empty()) out += (out.empty() ? "" : " ") + parts[idx];
    return out;
}

}  // namespace

ContactsFolder parseVCards(std::string_view bytes) {
    ContactsFolder folder;
    std::optional<ContactItem> card;
    std::string n;
    // A byte-order mark before the first line is no part of it.  After the mark of UTF-16
    // (a "Unicode" file of Windows) the text is read as UTF-8; broken UTF-16 holds no card.
    // The Ctrl-Z that ends a file from DOS is no part of its last line either.
    std::string fromUtf16;
    const auto mark = platform::text::utf16Mark(bytes);
    bytes = platform::text::withoutEndOfFileMarks(bytes, mark);
    if (mark != platform::text::Utf16Mark::None) {
        // bytes is only a view, so the converted text lives in fromUtf16, declared outside this
        // block to last until parsing ends.
        fromUtf16 = platform::text::utf16ToUtf8(bytes.substr(2), mark == platform::text::Utf16Mark::BigEndian)
                        .value_or(std::string());
        bytes = fromUtf16;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // Puts the open card, if there is one, in the folder. The name is settled only here, so FN
    // wins over N in whichever order they came.
    auto finish = [&] {
        if (!card) return;
        if (card->FullName.empty()) card->FullName = NameFromN(n);
        folder.Items.push_back(std::move(*card));
        card.reset();
    };
    for (const std::string& line : Unfold(bytes)) {
        auto p = ParseProperty(line);
        if (!p) continue;
        const std::string value = Upper(Trim(p->value));
        // A BEGIN inside an open card stores that card first, so a missing END loses nothing read
        // so far.
        if (p->name == "BEGIN" && value == "VCARD") {
            finish();
            card.emplace();
            n.clear();
            continue;
        }
        if (!card) continue;
        if (p->name == "END" && value == "VCARD") {
            finish();
        } else if (p->name == "FN") {
            card->FullName = Trim(DecodeValue(*p));
        } else if (p->name == "N") {
            n = DecodeValue(*p, true);
        } else if (p->name == "TEL") {
            std::string number = Trim(DecodeValue(*p));
            if (number.rfind("tel:", 0) == 0) number.erase(0, 4);
            std::string* slot = nullptr;
            // The order decides for a number with several types: HOME,CELL goes to the mobile
            // slot. A number with none of the three is dropped.
            if (HasParam(*p, "CELL"))
                slot = &card->MobileTelephoneNumber;
            else if (HasParam(*p, "HOME"))
                slot = &card->HomeTelephoneNumber;
            else if (HasParam(*p, "WORK"))
                slot = &card->BusinessTelephoneNumber;
            // The first number of a kind stays; later ones do not replace it.
            if (slot && slot->empty()) *slot = number;
        }
    }
    // Must be read before finish, which resets the card.
    folder.Truncated = card.has_value();
    finish();
    return folder;
}

std::optional<ContactsFolder> readVCardFile(const std::filesystem::path& file, std::string* error,
                                            VCardFileError* kind) {
    if (kind) *kind = VCardFileError::None;
    auto fail = [&](VCardFileError why, const char* text) -> std::optional<ContactsFolder> {
        if (error) *error = text;
        if (kind) *kind = why;
        return std::nullopt;
    };
    // Only a plain file: a named pipe would hold the caller until something writes to it.
    struct stat st {};
    const int fd = platform::fs::openRegularFile(file, O_RDONLY, &st);
    if (fd < 0) return fail(VCardFileError::Unreadable, "cannot be read");
    if (std::uintmax_t(st.st_size) > kMaxVCardFile) {
        ::close(fd);
        return fail(VCardFileError::TooLarge, "too large");
    }
    std::string bytes(size_t(st.st_size), '\0');
    size_t got = 0;
    // read may give less than asked for, so it is repeated until the size taken at opening is
    // reached; what is appended to the file later is not read.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return fail(VCardFileError::Unreadable, "cannot be read");
        }
        if (n == 0) break;  // cut short meanwhile: what is there
        got += size_t(n);
    }
    ::close(fd);
    // Cuts off the zero bytes that no read has filled.
    bytes.resize(got);
    ContactsFolder folder = parseVCards(bytes);
    // A readable file without a card counts as a failure, so a returned folder has at least one
    // item.
    if (folder.Items.empty()) return fail(VCardFileError::NoCard, "no vCard in the file");
    return folder;
}

}  // namespace platform::contacts
