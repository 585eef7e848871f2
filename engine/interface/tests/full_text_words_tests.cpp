// The word splitter of the full-text index.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/interface/full_text_words.h"

namespace vortelle {
namespace {

std::vector<std::string> words(std::vector<std::string> lines, bool html, std::string extra = "") {
    std::vector<std::string> found;
    WordScanner scanner(html, extra, [&](const std::string& w) { found.push_back(w); });
    for (const std::string& line : lines) scanner.scanLine(line);
    return found;
}

using Words = std::vector<std::string>;

TEST(FullTextWords, SplitsPlainTexts) {
    struct Case {
        std::vector<std::string> lines;
        std::string extra;
        Words expected;
    } cases[] = {
        {{"a b cd"}, "", {"cd"}},
        {{"Abc123 x9"}, "", {"Abc"}},
        {{"Abc123 x9"}, "0123456789", {"Abc123", "x9"}},
        {{"M\x81ller, Stra\xe1" "e"}, "", {"M\x81ller", "Stra\xe1" "e"}},
        {{"Zeilen", "ende"}, "", {"Zeilen", "ende"}},
        {{"<b>fett</b>"}, "", {"fett"}},
    };
    for (const Case& c : cases) EXPECT_EQ(words(c.lines, false, c.extra), c.expected) << c.lines[0];
}

TEST(FullTextWords, HtmlSkipsTagsAndDecodesEntities) {
    EXPECT_EQ(words({"<b>Gr&ouml;&szlig;e</b> &amp; mehr"}, true), (Words{"Gr\x94\xe1" "e", "mehr"}));
    // Without HTML the entity names are words of their own and tag letters are too short.
    EXPECT_EQ(words({"<b>Gr&ouml;&szlig;e</b>"}, false), (Words{"Gr", "ouml", "szlig"}));
    // A tag runs on over the line's end; a word does not.
    EXPECT_EQ(words({"vor <a", "href=x> nach"}, true), (Words{"vor", "nach"}));
    EXPECT_EQ(words({"ab&", "cd"}, true), (Words{"ab", "cd"}));
    // An unknown entity ends the word.
    EXPECT_EQ(words({"ab&xyz;cd"}, true), (Words{"ab", "cd"}));
}

}  // namespace
}  // namespace vortelle
