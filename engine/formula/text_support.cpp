/*
 * Formats and rounds reals as decimal text, compares texts by sound, wildcard or shared runs, adds
 * decimal texts, and reads type words and path tokens from source text. RoundDecimals works on the
 * text of RealToStr10, PhoneticEqual on two results of PhoneticCode, and Similarity on a matcher
 * built for one call. The two scanning routines advance a 1-based position that belongs to the
 * caller. Nothing defined here keeps state between calls.
 */
#include "engine/formula/text_support.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/storage/field_values.h"
#include "engine/storage/line_list.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

std::string RealToStr10(double x) {
    if (!std::isfinite(x)) x = 0.0;
    if (x == std::trunc(x)) return FormatReal(0, 0, 0, '.', ' ', x);
    const std::string whole = FormatReal(0, 0, 0, '.', ' ', std::trunc(std::fabs(x)));
    const int digits = std::min<int>(static_cast<int>(whole.size()), 10);
    // Whole digits and decimals share ten places: 1234.5 has four whole digits, so it is formatted
    // with six decimals as 1234.500000 and then cut to 1234.5.
    std::string s = FormatReal(0, static_cast<uint16_t>(10 - digits), 0, '.', ' ', x);
    // With ten whole digits there is no point, and zeros at the end belong to the number, so they
    // must stay.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

void RoundDecimals(double& x, uint16_t n) {
    std::string s = RealToStr10(x);
    const std::size_t dot = s.find('.');
    if (dot != std::string::npos && s.size() - dot - 1 > n) {
        const std::size_t behind = dot + n + 1;  // the digit right behind the n-th decimal
        // A half stored in binary may lie just below the tie, so the deciding digit is lifted off
        // it. For 2.345 and n = 2 the text becomes 2.346, which formats as 2.35.
        if (s[behind] >= '5') s[behind] = '6';
        s.resize(behind + 1);
        ParseReal(s, x);
    }
    ParseReal(FormatReal(0, n, 0, '.', ' ', x), x);
}

namespace {

// The digit of an upper-cased character in a sound code; 0 for a character without one.
char phoneticDigit(uint8_t c) {
    switch (c) {
        case 'B':
        case 'F':
        case 'P':
        case 'V':
            return '1';
        case 'C':
        case 'G':
        case 'K':
        case 'Q':
        case 'S':
        case 'X':
        case 'Z':
        case 0xE1:  // the sharp s
            return '2';
        case 'D':
        case 'T':
            return '3';
        case 'L':
            return '4';
        case 'M':
        case 'N':
            return '5';
        case 'R':
            return '6';
        default:
            return 0;
    }
}

}  // namespace

std::string PhoneticCode(std::string_view text) {
    std::string code;
    if (text.empty()) return code;
    const uint8_t first = UpCaseOem(static_cast<uint8_t>(text[0]));
    code.push_back(static_cast<char>(first));
    char last = phoneticDigit(first);
    for (std::size_t i = 1; i < text.size() && code.size() < 4; ++i) {
        const char digit = phoneticDigit(UpCaseOem(static_cast<uint8_t>(text[i])));
        if (digit != 0 && digit != last) code.push_back(digit);
        // A character without a digit resets last to 0, so equal digits split by a vowel both
        // count: Mississippi gives M221. The first character seeds last, so the f of Pfister is
        // dropped, giving P236.
        last = digit;
    }
    return code;
}

bool PhoneticEqual(std::string_view a, std::string_view b) {
    return PhoneticCode(a) == PhoneticCode(b);
}

bool AnyTextMatches(const LineList& lines, std::string_view pattern) {
    for (const TextLine& line : lines.lines) {
        if (MatchWildcard(line.text, pattern)) return true;
    }
    return false;
}

uint8_t TypeWordCode(std::string_view text, int& position) {
    if (position < 1 || static_cast<std::size_t>(position) > text.size() ||
        text[position - 1] != ':') {
        return 0;
    }
    // From here the position moves even when the word is unknown; without a ':' it stays where it
    // was.
    ++position;
    std::string word;
    ScanName(text, position, word);
    static constexpr struct {
        std::string_view word;
        uint8_t code;
    } kWords[] = {{"REAL", 3},    {"STRING", 1}, {"TDATAWND", 32},
                  {"OBJECT", 32}, {"TBITS", 33}, {"MARKS", 34}};
    for (const auto& w : kWords) {
        if (CollateCompare(word, w.word) == 0) return w.code;
    }
    return 255;
}

void ScanPathToken(std::string_view text, int& position, std::string& path) {
    SkipBlanks(text, position);
    // substr throws for a start beyond the end, so a position past the text is clamped and yields
    // an empty rest.
    const std::size_t start = std::min(static_cast<std::size_t>(position - 1), text.size());
    path = PathToken(text.substr(start));
    position += static_cast<int>(path.size());
}

namespace {

// Matched characters of a from position i and b from position j (1-based), memoised for
// every pair of positions.
class SimilarityMatcher {
public:
    SimilarityMatcher(std::string_view a, std::string_view b)
        : a_(a), b_(b), memo_((a.size() + 2) * (b.size() + 2), -1) {}

    int match(std::size_t i, std::size_t j) {
        const std::size_t la = a_.size(), lb = b_.size();
        if (i > la || j > lb) return 0;
        // The reference stays valid through the recursive calls below because memo_ gets its full
        // size in the constructor and never grows.
        int& cached = memo_[i * (lb + 2) + j];
        if (cached >= 0) return cached;
        // The common run.
        std::size_t ri = i, rj = j;
        int k = 0;
        while (ri <= la && rj <= lb && at(a_, ri) == at(b_, rj)) {
            ++ri;
            ++rj;
            ++k;
        }
        // Resynchronise by stepping in b, then by stepping in a.
        std::size_t i1 = ri, j1 = rj;
        // Finds the first character of a that occurs in the rest of b; the second search swaps the
        // roles. For ABC and CAB the first way matches AB (2), the second only C (1), so 2 counts.
        // Without a common character an index passes its end and the recursion gives 0.
        while (i1 <= la && j1 <= lb && at(a_, i1) != at(b_, j1)) {
            if (j1 == lb) {
                j1 = rj;
                ++i1;
            } else {
                ++j1;
            }
        }
        const int r1 = match(i1, j1);
        std::size_t i2 = ri, j2 = rj;
        while (i2 <= la && j2 <= lb && at(a_, i2) != at(b_, j2)) {
            if (i2 == la) {
                i2 = ri;
                ++j2;
            } else {
                ++i2;
            }
        }
        const int r2 = match(i2, j2);
        cached = k + std::max(r1, r2);
        return cached;
    }

private:
    static char at(std::string_view s, std::size_t position) { return s[position - 1]; }
    std::string_view a_, b_;
    std::vector<int> memo_;
};

}  // namespace

double Similarity(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return 1.0;
    // The cut bounds the memo at 257 * 257 entries and comes before the lengths are summed, so the
    // ratio refers to the compared parts.
    a = a.substr(0, 255);
    b = b.substr(0, 255);
    SimilarityMatcher matcher(a, b);
    return 2.0 * matcher.match(1, 1) / static_cast<double>(a.size() + b.size());
}

std::string DecimalAdd(std::string_view a, std::string_view b) {
    // One place more than the longer operand, so that no carry is lost.
    const std::size_t width = std::max<std::size_t>({a.size() + 1, b.size() + 1, 40});
    std::string x(width - a.size(), '0'), y(width - b.size(), '0');
    x += a;
    y += b;
    int carry = 0;
    for (std::size_t p = width; p-- > 0;) {
        // The carry passes over the point unchanged: 99.5 and 0.7 give 2 carry 1, then 0, 0 and 1,
        // so 100.2. Only x is tested, which is why both points must stand in the same column.
        if (x[p] == '.') continue;
        const int sum = (x[p] & 0x0F) + (y[p] & 0x0F) + carry;
        x[p] = static_cast<char>('0' + sum % 10);
        carry = sum / 10;
    }
    const std::size_t first = x.find_first_not_of('0');
    if (first == std::string::npos) return "0";
    return x.substr(first);
}

bool FieldAcceptsValueType(uint16_t fieldType, uint16_t valueType) {
    const uint16_t f = fieldType & 0x0F, v = valueType & 0x0F;
    if (f == 7 || f == 9 || (v != kValueText && v != kValueReal)) return false;
    if (FieldTypeClasses[f] == FieldTypeClasses[v]) return true;
    return (f == 10 || f == 12) && FieldTypeClasses[v] == 1;
}

}  // namespace vortelle
