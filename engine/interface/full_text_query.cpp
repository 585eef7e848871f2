// Parsing and evaluating full-text queries.

#include "engine/interface/full_text_query.h"

#include "engine/interface/full_text_words.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

namespace {

// Evaluates a query by recursive descent straight into record bitmaps, with no tree in between: an
// expression joins terms by OR, a term joins factors by AND and NOT, and a factor is a bracketed
// expression or a word pattern whose records come from the caller's lookup. The sets all have one
// length and are combined byte by byte. The first error stays in the parser and stops the loops on
// the way out. The three operator characters are shared by all queries and are read afresh at each
// test.
char andChar = ',';
char orChar = '+';
char notChar = '-';

std::string folded(std::string_view text) {
    std::string s(text);
    UpperCaseOem(s);
    return s;
}

// "*" stands for any run of characters, "?" for one.  One pass over the word that goes back
// only to the latest "*": a query of many stars costs no more than word times pattern
// length (trying every split for every star would take hours on a long word).
bool wildMatch(std::string_view word, std::string_view pattern) {
    constexpr std::size_t kNoStar = std::string_view::npos;
    // star is the place of the latest "*" in the pattern, resume the place in the word where the
    // text after that star was last tried.
    std::size_t w = 0, p = 0, star = kNoStar, resume = 0;
    while (w < word.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = w;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == word[w])) {
            ++p;
            ++w;
        } else if (star != kNoStar) {
            // The latest star takes one more character.
            p = star + 1;
            // Word "aab", pattern "*ab": the first "a" matches, the second fails against "b", so p
            // returns to 1 and w to 1, and "ab" then matches to the end.
            w = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over match an empty run, but a "?" left over fails because it needs a character.
    return p == pattern.size();
}

class QueryParser {
public:
    // The views and the lookup are only referred to, so they must outlive the parser. The byte
    // count leaves room for bits 0 to recordCount: 7 records need 1 byte, 8 need 2.
    QueryParser(std::string_view query, std::string_view extra, uint32_t recordCount,
                const FullTextLookup& lookup)
        : q_(query), extra_(extra), bytes_((recordCount + 8) / 8), lookup_(lookup) {}

    int16_t run(RecordBits& result) {
        result = expression();
        if (error_ != 0) return error_;
        skipBlanks();
        // Text left over is an error; only an operator at the very end, which is never
        // taken, goes unremarked.
        if (pos_ + 1 < q_.size()) return kErrFullTextUnread;
        if (pos_ < q_.size() && q_[pos_] != andChar && q_[pos_] != orChar && q_[pos_] != notChar)
            return kErrFullTextUnread;
        return 0;
    }

private:
    void skipBlanks() {
        while (pos_ < q_.size() && q_[pos_] == ' ') ++pos_;
    }
    // Takes the operator when at least one character follows it.
    bool take(char op) {
        skipBlanks();
        // In "ab+" the "+" has nothing after it and stays unread, which run() accepts; in "ab)"
        // the bracket stays unread and gives 204.
        if (pos_ + 1 < q_.size() && q_[pos_] == op) {
            ++pos_;
            return true;
        }
        return false;
    }
    RecordBits expression() {
        RecordBits set = andTerm();
        while (error_ == 0 && take(orChar)) {
            const RecordBits other = andTerm();
            for (std::size_t i = 0; i < set.size(); ++i) set[i] |= other[i];
        }
        return set;
    }
    // Binds tighter than OR and works from left to right: "a+b-c" is a, or b without c. "a,-b" and
    // "a-b" mean the same. NOT only takes records away from the set before it, so "-a" alone finds
    // nothing.
    RecordBits andTerm() {
        RecordBits set = factor();
        while (error_ == 0) {
            bool negate = false;
            if (take(andChar)) {
                negate = take(notChar);
            } else if (take(notChar)) {
                negate = true;
            } else {
                break;
            }
            const RecordBits other = factor();
            for (std::size_t i = 0; i < set.size(); ++i) {
                set[i] = negate ? static_cast<uint8_t>(set[i] & ~other[i]) : set[i] & other[i];
            }
        }
        return set;
    }
    RecordBits factor() {
        RecordBits set(bytes_, 0);
        skipBlanks();
        if (pos_ < q_.size() && q_[pos_] == '(') {
            ++pos_;
            set = expression();
            skipBlanks();
            if (pos_ >= q_.size() || q_[pos_] != ')') {
                // An error from an inner bracket is kept.
                if (error_ == 0) error_ = kErrFullTextBracket;
                return set;
            }
            ++pos_;
            return set;
        }
        std::string prefix, tail;
        // Extra characters win over operators here: with "-" among them "re-use" is one word,
        // otherwise it is "re" without "use".
        while (pos_ < q_.size() && IsFullTextWordChar(static_cast<uint8_t>(q_[pos_]), extra_)) {
            prefix += q_[pos_++];
        }
        // A pattern must begin with a word character. A missing factor is an empty set: "a,,b"
        // finds nothing, while "a++b" still finds a or b.
        if (prefix.empty()) return set;
        while (pos_ < q_.size() && (q_[pos_] == '*' || q_[pos_] == '?' ||
                                    IsFullTextWordChar(static_cast<uint8_t>(q_[pos_]), extra_))) {
            tail += q_[pos_++];
        }
        lookup_(prefix, tail, set);
        // The combining loops index both sets by the length of one, so the lookup must not leave
        // another length behind.
        set.resize(bytes_, 0);
        return set;
    }

    std::string_view q_;
    std::string_view extra_;
    std::size_t bytes_;
    const FullTextLookup& lookup_;
    std::size_t pos_ = 0;
    int16_t error_ = 0;
};

}  // namespace

bool FullTextPatternMatches(std::string_view word, std::string_view prefix, std::string_view tail) {
    const std::string w = folded(word);
    const std::string p = folded(prefix);
    if (tail.empty()) return w == p;
    // A word shorter than the prefix fails here, which keeps the substr below within range.
    if (w.compare(0, p.size(), p) != 0) return false;
    return wildMatch(std::string_view(w).substr(p.size()), folded(tail));
}

void SetFullTextOperators(std::string_view operators) {
    if (operators.size() != 3) return;
    andChar = operators[0], orChar = operators[1], notChar = operators[2];
}

int16_t EvaluateFullTextQuery(std::string_view query, std::string_view extra,
                              uint32_t recordCount, const FullTextLookup& lookup,
                              RecordBits& result) {
    QueryParser parser(query, extra, recordCount, lookup);
    const int16_t error = parser.run(result);
    // Drops a partly evaluated set but keeps its full length, so callers can still test the bit of
    // any record.
    if (error != 0) result.assign((recordCount + 8) / 8, 0);
    return error;
}

}  // namespace vortelle
