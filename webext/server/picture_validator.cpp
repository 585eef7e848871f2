/*
 * Checks a text against an entry picture by tracking which input positions can be reached.
 * SyntaxCheck runs first, and the matcher depends on it: brackets must pair up and a repeat must
 * have a term. Matcher then starts with position 0 and passes the set of reachable positions
 * through alternatives, terms and repeats. The input is complete when its end is in the final set;
 * otherwise a flag tells input that is merely too short from input that is wrong.
 */
#include "webext/server/picture_validator.h"

#include <cctype>
#include <vector>

namespace kep {

namespace {

bool IsLetter(unsigned char c) {
    // Bytes from 0xC0 up count as letters in the Latin-1 layout, except 0xD7 and 0xF7, the
    // multiplication and division signs.
    return std::isalpha(c) || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

char Upper(unsigned char c) {
    // Small accented letters lie 0x20 above their capitals, so 0xE4 becomes 0xC4. 0xF7 is a sign
    // and 0xFF has no capital in this range; both are left to toupper.
    if (c >= 0xE0 && c != 0xF7 && c != 0xFF) return char(c - 0x20);
    return char(std::toupper(c));
}

// Matches the picture against an input as sets of input positions: every term maps the set
// of positions it may start at to the set it may end at.  Linear in the picture for each
// position, so no picture makes matching explode.
class Matcher {
public:
    // Holds references, so both strings must outlive the matcher. The incomplete flag is not
    // reset, so an object serves one Run.
    Matcher(const std::string& picture, const std::string& input) : pic(picture), in(input) {}

    using Set = std::vector<bool>;

    TPicResult Run() {
        Set start(in.size() + 1, false);
        start[0] = true;
        const Set end = Sequence(0, pic.size(), start);
        // A full match outranks the flag. With "#[#]" and "5" the optional digit runs out of input
        // and sets incomplete, yet position 1 is in the set and the answer is prComplete.
        if (end[in.size()]) return prComplete;
        return incomplete ? prIncomplete : prError;
    }

    // The end of the term beginning at p.
    std::size_t TermEnd(std::size_t p) const {
        if (p >= pic.size()) return p;
        const char c = pic[p];
        if (c == ';') return std::min(p + 2, pic.size());
        if (c == '*') {
            ++p;
            while (p < pic.size() && std::isdigit(static_cast<unsigned char>(pic[p]))) ++p;
            // A repeat includes the term it repeats: in "*3#-" the term starting at 0 ends at 3,
            // behind the "#".
            return TermEnd(p);
        }
        if (c == '{' || c == '[') {
            int depth = 0;
            for (; p < pic.size(); ++p) {
                // Steps over the escaped character, so ";}" does not close the group.
                if (pic[p] == ';') {
                    ++p;
                    continue;
                }
                if (pic[p] == '{' || pic[p] == '[') ++depth;
                if ((pic[p] == '}' || pic[p] == ']') && --depth == 0) return p + 1;
            }
            return pic.size();
        }
        return p + 1;
    }

private:
    static bool Empty(const Set& s) {
        for (bool b : s)
            if (b) return false;
        return true;
    }
    static void Unite(Set& a, const Set& b) {
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = a[i] || b[i];
    }

    // Alternatives separated by top-level commas.
    Set Sequence(std::size_t p, std::size_t end, const Set& from) {
        Set result(from.size(), false);
        std::size_t altStart = p;
        bool any = false;
        for (std::size_t q = p; q <= end;) {
            if (q == end || pic[q] == ',') {
                Unite(result, Terms(altStart, q, from));
                any = true;
                altStart = q + 1;
                ++q;
                continue;
            }
            // Moves by whole terms, so a comma inside brackets or behind ";" does not split the
            // alternatives here.
            q = TermEnd(q);
        }
        if (!any) return from;
        return result;
    }

    Set Terms(std::size_t p, std::size_t end, Set current) {
        while (p < end && !Empty(current)) {
            const std::size_t te = std::min(TermEnd(p), end);
            current = Term(p, te, current);
            p = te;
        }
        return current;
    }

    Set Term(std::size_t p, std::size_t te, const Set& from) {
        const char c = pic[p];
        // te lies behind the closing bracket, so te - 1 leaves it out; this holds because
        // SyntaxCheck has refused unclosed groups.
        if (c == '{') return Sequence(p + 1, te - 1, from);
        if (c == '[') {
            Set r = Sequence(p + 1, te - 1, from);
            Unite(r, from);
            return r;
        }
        if (c == '*') {
            std::size_t q = p + 1;
            long count = -1;
            if (q < te && std::isdigit(static_cast<unsigned char>(pic[q]))) {
                count = 0;
                while (q < te && std::isdigit(static_cast<unsigned char>(pic[q]))) {
                    // Capped at one more than the input length, which keeps huge counts from
                    // overflowing: "*99999#" on three characters runs at most 4 rounds, and a term
                    // that consumes a character has emptied the set by then.
                    count = std::min<long>(count * 10 + (pic[q] - '0'), long(in.size()) + 1);
                    ++q;
                }
            }
            if (q >= te) return from;
            Set r = from;
            if (count >= 0) {
                for (long i = 0; i < count && !Empty(r); ++i) r = Term(q, te, r);
                return r;
            }
            // Repeats until a round adds no position. The set only grows and has a fixed size, so
            // this ends even when the repeated term can match nothing.
            for (;;) {
                Set next = Term(q, te, r);
                Unite(next, r);
                if (next == r) return r;
                r = next;
            }
        }
        char literal = c;
        bool escaped = false;
        if (c == ';') {
            literal = p + 1 < te ? pic[p + 1] : ';';
            escaped = true;
        }
        Set r(from.size(), false);
        for (std::size_t i = 0; i < from.size(); ++i) {
            if (!from[i]) continue;
            // The picture wants a character where the input ends: more typing could still satisfy
            // it.
            if (i == in.size()) {
                incomplete = true;
                continue;
            }
            const unsigned char ch = static_cast<unsigned char>(in[i]);
            bool ok = false;
            if (!escaped && c == '#')
                ok = std::isdigit(ch);
            else if (!escaped && (c == '?' || c == '&'))
                ok = IsLetter(ch);
            else if (!escaped && (c == '@' || c == '!'))
                ok = true;
            else
                ok = Upper(ch) == Upper(static_cast<unsigned char>(literal));
            if (ok) r[i + 1] = true;
        }
        return r;
    }

    const std::string& pic;
    const std::string& in;
    bool incomplete = false;
};

}  // namespace

TPictureValidator::TPictureValidator(const char* p, bool fill)
    : picture(p ? p : ""), autoFill(fill) {}

bool TPictureValidator::SyntaxCheck() const {
    if (picture.empty()) return false;
    std::vector<char> open;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const char c = picture[i];
        if (c == ';') {
            if (++i >= picture.size()) return false;
        } else if (c == '{' || c == '[') {
            open.push_back(c);
        } else if (c == '}' || c == ']') {
            if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return false;
            open.pop_back();
        } else if (c == '*') {
            std::size_t q = i + 1;
            while (q < picture.size() && std::isdigit(static_cast<unsigned char>(picture[q]))) ++q;
            // A repeat needs a term behind its digits, so "*", "*3" and "{*}" are refused; Term
            // would have nothing to repeat.
            if (q >= picture.size() || picture[q] == ',' || picture[q] == '}' || picture[q] == ']')
                return false;
        }
    }
    return open.empty();
}

TPicResult TPictureValidator::Picture(std::string& input, bool) {
    // The picture is judged before the input, so a malformed or empty picture makes even an empty
    // input invalid.
    if (!SyntaxCheck()) return prSyntax;
    if (input.empty()) return prEmpty;
    return Matcher(picture, input).Run();
}

bool TPictureValidator::IsValid(const char* input) {
    std::string text = input ? input : "";
    const TPicResult r = Picture(text, autoFill);
    return r == prComplete || r == prEmpty;
}

}  // namespace kep
