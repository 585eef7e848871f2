/*
 * Records drawing calls into a metafile and checks the recording by playing it back. Playback goes
 * either to a memory context, where pixels are compared, or to a sink that collects text output
 * with its position. The layout test relies on the sink, because it must see how DrawText split a
 * text into separate outputs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi/metafile.h"
#include "platform/gdi/wmf_records.h"
#include "webext/foundation/picture.h"
#include "webext/foundation/tests/test_support.h"
#include "webext/foundation/wk_dc.h"

namespace kep {

namespace {

struct Line {
    int x, y;
    std::string text;
};

struct TextSink : platform::gdi::wmf::Sink {
    std::vector<Line> lines;
    int rectangles = 0, clips = 0;
    void textOut(int x, int y, const std::string& s, bool) override { lines.push_back({x, y, s}); }
    void rectangle(int, int, int, int) override { ++rectangles; }
};

// Uses EXPECT because a gtest ASSERT cannot return from a function with a result. The sink keeps
// its own lines and counters; the caller gets a copy of the lines.
std::vector<Line> Replay(const std::vector<uint8_t>& wmf, TextSink& sink) {
    platform::gdi::wmf::Header h;
    EXPECT_TRUE(platform::gdi::wmf::parseHeader(wmf.data(), wmf.size(), h));
    platform::gdi::wmf::walk(wmf.data(), wmf.size(), h, sink);
    return sink.lines;
}

}  // namespace

TEST(MetaDC, RecordsWhatThePlayerDrawsBack) {
    auto ref = TDC::createMemory(10, 10);
    TMetaDC meta("", ref.get());
    meta.SetMapMode(8);
    meta.SetWindowOrg(0, 0);
    meta.SetWindowExt(100, 100);
    meta.SelectBrush(TBrush(0x0000FF));
    meta.GetOutputDC()->rectangle(10, 10, 50, 50);
    platform::gdi::Image img{2, 1, {0xFF00FF00u, 0xFF00FF00u}};
    meta.GetOutputDC()->stretchImage({60, 60, 90, 90}, img, 0, 0, 2, 1);
    meta.TextOut(0, 0, "Hallo", -1);
    const std::vector<uint8_t> wmf = meta.Close();
    EXPECT_TRUE(meta.Close().empty());

    auto dc = TDC::createMemory(200, 200);
    // The window of 100 units is played onto 200 pixels, so positions double: the rectangle covers
    // 20 to 100 and the bitmap 120 to 180. Pixel 110 lies in the gap and stays white.
    ASSERT_TRUE(platform::gdi::wmf::playMetafile(*dc, wmf.data(), wmf.size(), {0, 0, 200, 200}));
    EXPECT_EQ(dc->pixel(60, 60), 0x0000FFu);   // the rectangle, twice the size
    EXPECT_EQ(dc->pixel(150, 150), 0x00FF00u);  // the bitmap
    EXPECT_EQ(dc->pixel(110, 110), 0xFFFFFFu);
    TextSink sink;
    const auto lines = Replay(wmf, sink);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Hallo");

    // A metafile picture made from the recording plays the same way.
    std::string file;
    for (uint32_t v : {0x9AC6CDD7u}) file.append(reinterpret_cast<const char*>(&v), 4);
    // The words give a box from 0, 0 to 100, 100 at 96 units per inch, placed in front of the
    // recording.
    const int16_t words[] = {0, 0, 0, 100, 100, 96, 0, 0, 0};
    file.append(reinterpret_cast<const char*>(words), sizeof words);
    file.append(reinterpret_cast<const char*>(wmf.data()), wmf.size());
    std::unique_ptr<TMemStream> s(StreamOf(file));
    std::unique_ptr<TPicture> p(ReadPicture(*s, 4));
    ASSERT_EQ(p->GetStatus(), 1);
}

TEST(MetaDC, DrawTextLaysOutWordsItself) {
    auto ref = TDC::createMemory(10, 10);
    platform::gdi::FontSpec f;
    f.face = "Courier New";
    f.height = -20;
    ref->selectFont(f);
    // Courier New has equal character widths, so one measured letter is enough to state box widths
    // in characters.
    const int charW = ref->textExtent("x").cx;
    TEXTMETRIC tm;
    ref->textMetrics(tm);
    const int step = tm.height + tm.internalLeading;
    struct Case {
        const char* what;
        const char* text;
        int count;
        int widthChars;
        std::vector<std::string> lines;
    };
    // The blank at a break stays with the upper line: "eins zwei " fills exactly 10 characters. CR
    // LF is dropped from the output, and a word too wide for the box is not split.
    const std::vector<Case> cases = {
        {"one line", "kurz", -1, 20, {"kurz"}},
        {"words wrap", "eins zwei drei", -1, 10, {"eins zwei ", "drei"}},
        {"a word wider than the box gets its own line", "abcdefghijkl x", -1, 5,
         {"abcdefghijkl ", "x"}},
        {"CR LF breaks the line", "oben\r\nunten", -1, 20, {"oben", "unten"}},
        {"the count ends the text", "eins zwei drei", 9, 20, {"eins zwei"}},
    };
    for (const Case& c : cases) {
        TMetaDC meta("", ref.get());
        meta.DrawText(c.text, c.count, {0, 0, c.widthChars * charW, 500}, 0);
        TextSink sink;
        const auto lines = Replay(meta.Close(), sink);
        // Sizes must match first, since the loop indexes both lists.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.what;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i]) << c.what;
            EXPECT_EQ(lines[i].y, int(i) * step) << c.what;
        }
    }
}

}  // namespace kep
