#include "engine/storage/uppercas.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace vortelle {

uint8_t CaseSwitch = 1;

namespace {

constexpr uint8_t kSharpS = 225;

// Base letters of the OEM codes 128..165.
constexpr std::array<uint8_t, 38> kFold = {
    'C', 'u', 'e', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'i', 'i',  // 128-140
    'i', 'A', 'A', 'E', 'a', 'A', 'o', 'o', 'o', 'u', 'u', 'y', 'O',  // 141-153
    'U', 155, 156, 157, 158, 159, 'a', 'i', 'o', 'u', 'n', 'N',       // 154-165
};

// One side of the comparison.
struct Side {
    std::string_view text;
    std::size_t pos = 0;
    std::size_t mark = 0;    // tie-break mark, 0 = none
    bool expanding = false;  // the first "s" of a sharp s was taken
    bool advance = true;

    std::size_t remaining() const { return text.size() - pos; }

    uint8_t map(uint8_t c, bool caretRule, bool ignoreCase) {
        advance = true;
        if (caretRule && c == '^') return ' ';
        if (c == kSharpS) {
            if (!expanding) {
                if (mark == 0) mark = remaining();
                expanding = true;
                advance = false;
            } else {
                expanding = false;
            }
            c = 's';
        } else if (c >= 128 && c <= 165) {
            c = kFold[c - 128];
            if (mark == 0) mark = remaining();
        }
        if (ignoreCase && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
        return c;
    }
};

int16_t compare(std::string_view a, std::string_view b, bool ignoreCase) {
    // Equal bytes change neither side while nothing is being expanded, as at the start: the
    // beginning both texts share is passed over at once.
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t same = 0;
    for (; same + 8 <= n; same += 8) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + same, 8);
        std::memcpy(&y, b.data() + same, 8);
        if (x != y) break;
    }
    while (same < n && a[same] == b[same]) ++same;
    // The first bytes that differ decide at once when neither is a caret, an accented letter
    // or a sharp s and they differ beyond case, as the loop below would find.
    if (same < n) {
        auto fa = static_cast<uint8_t>(a[same]), fb = static_cast<uint8_t>(b[same]);
        if (fa < 128 && fb < 128 && fa != '^' && fb != '^') {
            if (ignoreCase && fa >= 'a' && fa <= 'z') fa = static_cast<uint8_t>(fa - 32);
            if (ignoreCase && fb >= 'a' && fb <= 'z') fb = static_cast<uint8_t>(fb - 32);
            if (fa != fb) return fa > fb ? 1 : -1;
        }
    }
    Side sa{a, same}, sb{b, same};
    while (sa.pos < a.size() && sb.pos < b.size()) {
        const auto ca = static_cast<uint8_t>(a[sa.pos]);
        const auto cb = static_cast<uint8_t>(b[sb.pos]);
        sa.advance = sb.advance = true;
        if (ca != cb || sa.expanding || sb.expanding) {
            const uint8_t ma = sa.map(ca, true, ignoreCase);
            const uint8_t mb = sb.map(cb, ca != '^', ignoreCase);
            if (ma != mb) return ma > mb ? 1 : -1;
            if (sa.mark == sb.mark) sa.mark = sb.mark = 0;
        }
        if (sa.advance) ++sa.pos;
        if (sb.advance) ++sb.pos;
    }
    if (sa.remaining() != sb.remaining()) return sa.remaining() > sb.remaining() ? 1 : -1;
    if (sa.mark != sb.mark) return sa.mark > sb.mark ? 1 : -1;
    return 0;
}

// The wildcard match over text position t and pattern position p (0-based), remembering
// what was tried so that patterns with many stars stay fast.
class WildcardMatcher {
public:
    WildcardMatcher(std::string_view text, std::string_view pattern)
        : text_(text), pattern_(pattern), tried_((text.size() + 1) * (pattern.size() + 1), 0) {}

    bool match(std::size_t t, std::size_t p) {
        while (t < text_.size()) {
            if (p >= pattern_.size()) return false;
            const auto pc = static_cast<uint8_t>(pattern_[p]);
            if (pc == '*') {
                if (p + 1 == pattern_.size()) return true;
                for (std::size_t k = t; k < text_.size(); ++k) {
                    if (matchOnce(k, p + 1)) return true;
                }
                return false;
            }
            if (pc != '?' && UpCaseOem(static_cast<uint8_t>(text_[t])) != UpCaseOem(pc)) {
                return false;
            }
            ++t;
            ++p;
        }
        return p >= pattern_.size() || (p + 1 == pattern_.size() && pattern_[p] == '*');
    }

private:
    bool matchOnce(std::size_t t, std::size_t p) {
        uint8_t& state = tried_[t * (pattern_.size() + 1) + p];
        if (state == 0) state = match(t, p) ? 1 : 2;
        return state == 1;
    }

    std::string_view text_;
    std::string_view pattern_;
    std::vector<uint8_t> tried_;  // 0 not tried, 1 matches, 2 fails
};

}  // namespace

int16_t CollateCompare(std::string_view a, std::string_view b) {
    return compare(a, b, CaseSwitch != 0);
}

int16_t CollateCompareExact(std::string_view a, std::string_view b) {
    return compare(a, b, false);
}

uint8_t UpCaseOem(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    switch (c) {
        case 129:
            return 154;
        case 132:
            return 142;
        case 148:
            return 153;
        default:
            return c;
    }
}

void UpperCaseOem(std::string& s) {
    for (char& c : s) c = static_cast<char>(UpCaseOem(static_cast<uint8_t>(c)));
}

bool CharInList(uint8_t c, std::string_view s) {
    return s.substr(0, 20).find(static_cast<char>(c)) != std::string_view::npos;
}

bool MatchWildcard(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return true;
    return WildcardMatcher(text, pattern).match(0, 0);
}

}  // namespace vortelle
