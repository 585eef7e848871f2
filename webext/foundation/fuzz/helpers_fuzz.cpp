// Any text through the string helpers and the string collections: bounded functions never
// write past the bound they are given, fields and lines found agree with their counts and
// join back to the text, a sorted string collection stays in AnsiCompare order and finds
// every string it holds, and AnsiCompare is a consistent order.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "webext/foundation/ansi_compare.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_collection.h"

namespace kep {

namespace {

// Ends the process when an expectation fails. libFuzzer takes the abort as a crash and keeps the
// input that led to it, and the message tells which rule was broken.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "helpers fuzz: %s\n", what);
        std::abort();
    }
}

// A filler that is not zero, so a fresh buffer has no terminator until the function under test
// writes one.
constexpr char kUntouched = 0x5A;

// A buffer of exactly n + 1 bytes (a bound of n characters and the zero).
struct Bounded {
    // The block is exactly as large as the bound allows, so a write one byte too far leaves the
    // heap block, where a memory checker can see it. With n = 0 there is one byte, room for the
    // zero alone.
    explicit Bounded(int n) : n(n), bytes(new char[static_cast<size_t>(n) + 1]) {
        std::memset(bytes.get(), kUntouched, static_cast<size_t>(n) + 1);
    }
    // Checks that the text ends within the bound.
    std::string text() const {
        // Searches n + 1 bytes and no more, and must come before the bytes are used as a C string:
        // without a zero in the block, the conversion below would read past its end.
        check(std::memchr(bytes.get(), '\0', static_cast<size_t>(n) + 1) != nullptr,
              "not terminated within the bound");
        return bytes.get();
    }
    int n;
    std::unique_ptr<char[]> bytes;
};

// Comparison results are used here for their sign alone, so they are reduced to -1, 0 or 1 before
// one is held against the negation of the other: 5 and -3 count as opposite.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// Takes the text apart with a bound of n characters and, where n leaves room for all of it, checks
// that the parts fit together again. The text must hold no zero byte, since the helpers see it as
// a C string.
void fieldsAndLines(const std::string& s, char sep, int n) {
    const int count = CountFields(s.c_str(), sep);
    // An empty text has no fields; any other has one more than it has separators, so "a,,b" with a
    // comma has 3, the middle one empty. A zero separator cannot occur inside a C string, so the
    // whole text is then one field.
    check(
        count ==
            (s.empty() ? 0 : 1 + (sep ? static_cast<int>(std::count(s.begin(), s.end(), sep)) : 0)),
        "CountFields");
    std::string joined;
    // Runs one index past the last field on purpose: index count must be refused, and the buffer
    // must be terminated even then.
    for (int i = 0; i <= count; ++i) {
        Bounded field(n);
        const bool ok = GetDelimitedField(s.c_str(), sep, i, field.bytes.get(), n);
        check(ok == (i < count), "GetDelimitedField beyond the count");
        const std::string f = field.text();
        check(static_cast<int>(f.size()) <= n, "field longer than its bound");
        // The separator goes before each field but the first: "a", "" and "b" grow to "a", "a,"
        // and "a,,b".
        if (ok) joined += (i ? std::string(1, sep) : std::string()) + f;
    }
    // A smaller n may have cut fields short, so the joined text is compared only when n could hold
    // the whole of s.
    if (n >= static_cast<int>(s.size()) && sep) check(joined == s, "fields do not join back");

    const int lines = CountLines(s.c_str());
    for (int i = 0; i <= lines; ++i) {
        Bounded line(n);
        const bool ok = GetLine(s.c_str(), i, line.bytes.get(), n);
        check(ok == (i < lines), "GetLine beyond the count");
        const std::string l = line.text();
        if (ok && n >= static_cast<int>(s.size())) {
            // The same line may stand earlier in the text, so an index up to i is right. A line
            // cut by the bound might match nothing, hence the test of n above.
            const int found = FindLine(s.c_str(), l.c_str());
            check(found >= 0 && found <= i, "FindLine misses a line");
        }
    }

    // Separators to line ends and back, for texts without line ends of their own.
    if (sep && sep != '\r' && sep != '\n' && s.find_first_of("\r\n") == std::string::npos) {
        std::unique_ptr<char[]> crlf(SeparatorToCrLf(s.c_str(), sep));
        Bounded back(n);
        JoinLines(back.bytes.get(), crlf.get(), n, sep);
        const std::string b = back.text();
        // Each line end must turn back into one separator and count as one character of the bound:
        // "a;b;c" with n = 3 gives "a;b".
        check(b == s.substr(0, static_cast<size_t>(n)), "JoinLines(SeparatorToCrLf)");
        Bounded appended(n);
        // The function appends to what the buffer holds, so the buffer must start as an empty
        // string and not as filler.
        appended.bytes[0] = '\0';
        AppendSeparatedLines(appended.bytes.get(), s.c_str(), n, sep);
        const std::string a = appended.text();
        // The bound may stop the text early, so the result has to be a prefix of the full CR LF
        // form and not equal to it.
        check(std::string(crlf.get()).compare(0, a.size(), a) == 0, "AppendSeparatedLines");
    }
}

// Feeds one text to the parsers and formatters. Most results have no second source to compare
// with, so the checks are about terminators, bounds and positions.
void smallParsers(const std::string& s, int n) {
    Bounded name1(n), name2(n), value1(n), value2(n);
    ParseBracketAssignment(s.c_str(), name1.bytes.get(), name2.bytes.get(), n, value1.bytes.get(),
                           value2.bytes.get(), n);
    // Called for the check inside text(); the strings themselves are dropped.
    for (const Bounded* b : {&name1, &name2, &value1, &value2}) b->text();
    ParseBracketRef(s.c_str(), name1.bytes.get(), n, value1.bytes.get(), n);
    name1.text();
    value1.text();

    const char* q = FindOutsideQuotes(s.c_str(), "=");
    // The answer is null or a pointer into s itself, at an equals sign before the terminator.
    check(!q || (q >= s.c_str() && q < s.c_str() + s.size() && *q == '='), "FindOutsideQuotes");

    double d = 0;
    int errPos = -1;
    StrToNum(s.c_str(), d, errPos);
    // errPos began at -1, so a call that leaves it unset fails here. For a text of 3 characters, 0
    // to 4 are accepted.
    check(errPos >= 0 && errPos <= static_cast<int>(s.size()) + 1, "StrToNum error position");
    long l = 0;
    short h = 0;
    StrToNum(s.c_str(), l, errPos);
    StrToNum(s.c_str(), h, errPos);
    StrToNumLocale(s.c_str(), d, errPos);
    char formatted[256];
    // n runs from 0 to 300, so the last argument covers -5 to 114, negative values included; n =
    // 300 gives 60 - 5 = 55.
    FormatFixed(formatted, d, n % 120 - 5);
    check(std::strlen(formatted) <= 255, "FormatFixed length");
    FormatNumberLocale(formatted, d, n % 20);

    CheckName(s.c_str());
    Bounded relative(n);
    // The third argument is the first half of s, so the two texts share a beginning.
    MakeRelativePath(relative.bytes.get(), s.c_str(), s.substr(0, s.size() / 2).c_str(), n);
    relative.text();

    // Reversible unless a character equals the mask byte (it scrambles to the end of text).
    std::string copy = s;
    ScrambleInPlace(copy.data());
    if (std::strlen(copy.c_str()) == s.size()) {
        ScrambleInPlace(copy.data());
        check(copy == s, "scrambling twice is not the identity");
    }
    // The trims change the string's own buffer. Their results are not compared; the calls only
    // have to stay inside the text.
    std::string trimmed = s;
    TrimLeft(trimmed.data());
    TrimRight(trimmed.data());

    Bounded cat(n);
    // Half the bound is filled first, so that appending reaches the limit with a longer text: with
    // n = 10 and 20 characters, 5 are copied and at most 5 more may follow. The bound given to
    // StrLCat is for the whole result.
    StrLCopy(cat.bytes.get(), s.c_str(), n / 2);
    StrLCat(cat.bytes.get(), s.c_str(), n);
    check(static_cast<int>(cat.text().size()) <= n, "StrLCat beyond the bound");
}

// Sizes for the two collections of one run. The sorted one may get a delta of 0, the plain list
// gets at least 1.
struct Shape {
    int limit, delta, listLimit, listDelta;
    bool duplicates;
};

// Puts the same texts into a sorted collection and a plain list, checks order and lookup in both,
// then tests the comparison itself on the same texts.
void collections(const Shape& shape, const std::vector<std::string>& texts) {
    TwkStrCollection sorted(shape.limit, shape.delta);
    sorted.Duplicates = shape.duplicates;
    TStringList list(shape.listLimit, shape.listDelta);
    for (const std::string& t : texts) {
        char* item = StrDup(t.c_str());
        if (!item) continue;  // the empty string is never stored
        const int before = sorted.GetCount();
        try {
            sorted.Insert(item);
        } catch (const TXBase&) {
            // A collection that cannot grow refuses the item, which stays ours.
        }
        // The count is the one sign of who owns the item: if it grew, the collection does; if not,
        // because of a refused duplicate or an exception, the item has to be freed here.
        if (sorted.GetCount() == before) StrFree(item);
        try {
            list.Insert(StrDup(t.c_str()));
        } catch (const TXBase&) {
        }
    }
    for (int i = 0; i + 1 < sorted.GetCount(); ++i) {
        const int c = AnsiCompare(static_cast<const char*>(sorted.At(i)),
                                  static_cast<const char*>(sorted.At(i + 1)));
        // Equal neighbours are right only when duplicates are allowed; otherwise each string must
        // be strictly below the next.
        check(sorted.Duplicates ? c <= 0 : c < 0, "sorted collection out of order");
    }
    for (int i = 0; i < sorted.GetCount(); ++i) {
        check(sorted.IndexOf(sorted.At(i)) >= 0, "a held string is not found");
    }
    for (int i = 0; i < list.GetCount(); ++i) {
        const int found = list.IndexOfString(static_cast<const char*>(list.At(i)));
        // The list keeps repeated strings, so the lookup may stop at an earlier equal one.
        check(found >= 0 && found <= i, "IndexOfString");
    }
    // Building from the unsorted list must both sort and drop repeats, hence the strict comparison
    // below: "b", "a", "b" has to become "a", "b".
    TwkStrCollection copy(list);
    for (int i = 0; i + 1 < copy.GetCount(); ++i) {
        check(AnsiCompare(static_cast<const char*>(copy.At(i)),
                          static_cast<const char*>(copy.At(i + 1))) < 0,
              "copied collection out of order");
    }

    // AnsiCompare: antisymmetric, zero only for equal texts, transitive on these texts.
    for (size_t i = 0; i < texts.size(); ++i) {
        // Takes each ordered pair, also a text with itself, where the answer must be 0. With at
        // most 12 texts the inner loop runs at most 1728 times.
        for (size_t j = 0; j < texts.size(); ++j) {
            const char* a = texts[i].c_str();
            const char* b = texts[j].c_str();
            const int ab = AnsiCompare(a, b);
            check(sign(ab) == -sign(AnsiCompare(b, a)), "AnsiCompare not antisymmetric");
            check((ab == 0) == (std::strcmp(a, b) == 0), "AnsiCompare zero for different texts");
            // The caseless order may answer 0 for different texts, so it is held to antisymmetry
            // and transitivity but not to the strcmp rule above.
            const int caseless = AnsiCompareCaseless(a, b);
            check(sign(caseless) == -sign(AnsiCompareCaseless(b, a)),
                  "AnsiCompareCaseless not antisymmetric");
            for (size_t k = 0; k < texts.size(); ++k) {
                const char* c = texts[k].c_str();
                if (ab <= 0 && AnsiCompare(b, c) <= 0) {
                    check(AnsiCompare(a, c) <= 0, "AnsiCompare not transitive");
                }
                if (caseless <= 0 && AnsiCompareCaseless(b, c) <= 0) {
                    check(AnsiCompareCaseless(a, c) <= 0, "AnsiCompareCaseless not transitive");
                }
            }
        }
    }
}

}  // namespace

}  // namespace kep

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kep;
    FuzzedDataProvider fdp(data, size);
    const int n = fdp.ConsumeIntegralInRange(0, 300);
    const char sep = fdp.ConsumeIntegral<char>();
    std::vector<std::string> texts;
    // One to 12 texts, each cut at its first zero byte by c_str(), so that size() and strlen agree
    // in the checks.
    for (int i = fdp.ConsumeIntegralInRange(1, 12); i > 0; --i)
        texts.push_back(fdp.ConsumeRandomLengthString(200).c_str());
    Shape shape{};
    shape.limit = fdp.ConsumeIntegralInRange(0, 20);
    shape.delta = fdp.ConsumeIntegralInRange(0, 20);
    shape.listLimit = fdp.ConsumeIntegralInRange(0, 20);
    shape.listDelta = fdp.ConsumeIntegralInRange(1, 20);
    shape.duplicates = fdp.ConsumeBool();
    // Must be the last value taken, since it uses up the rest of the input; it too is cut at the
    // first zero.
    const std::string s = fdp.ConsumeRemainingBytesAsString().c_str();
    fieldsAndLines(s, sep, n);
    smallParsers(s, n);
    collections(shape, texts);
    return 0;
}
