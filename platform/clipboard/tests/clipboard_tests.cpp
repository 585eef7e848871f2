/*
 * Tests the process-wide clipboard through its free functions, an installed provider and an
 * explicitly held session. All tests share the same state, so those that read content first put
 * their own. A provider living on a test's stack is uninstalled before the test ends, because the
 * clipboard keeps only a pointer to it.
 */
#include <gtest/gtest.h>

#include "platform/clipboard/clipboard.h"

namespace platform::clipboard {
namespace {

// A host clipboard for text only: setBitmap, bitmap and clear keep the base class's refusals. The
// refuse switch blocks writing but not reading, so a test can see that a failed put left the old
// text.
class Recording : public Provider {
public:
    bool setText(std::string_view t) override {
        if (refuse) return false;
        stored = std::string(t);
        return true;
    }
    std::optional<std::string> text() override { return stored; }
    bool refuse = false;
    std::optional<std::string> stored;
};

TEST(Clipboard, ProcessBufferAndProvider) {
    // The explicit length 5 carries the embedded zero into the string; a plain literal would
    // already end at "ab".
    EXPECT_TRUE(setText(std::string("ab\0cd", 5)));
    EXPECT_EQ(text(), "ab");
    Recording host;
    setProvider(&host);
    EXPECT_EQ(text(), std::nullopt);  // the host's clipboard is empty
    EXPECT_TRUE(setText("Hallo"));
    EXPECT_EQ(host.stored, "Hallo");
    host.refuse = true;
    EXPECT_FALSE(setText("x"));
    EXPECT_EQ(text(), "Hallo");
    // Planted directly in the provider, past the cut made when putting, so only the cut on reading
    // can yield "z".
    host.stored = std::string("z\0y", 3);
    EXPECT_EQ(text(), "z");
    setProvider(nullptr);
    // The in-process buffer was left alone while the provider was installed, so its earlier text
    // shows again.
    EXPECT_EQ(text(), "ab");
}

TEST(Clipboard, BitmapBesideTheText) {
    const Bitmap pic{2, 1, {0x112233, 0x445566}};
    EXPECT_TRUE(setText("keep"));
    EXPECT_TRUE(setBitmap(pic));
    EXPECT_EQ(bitmap(), pic);
    EXPECT_EQ(text(), "keep");                      // a bitmap does not clear the text
    // 3 by 3 calls for 9 pixels and only 2 are given; the picture put before must survive the
    // refusal.
    EXPECT_FALSE(setBitmap(Bitmap{3, 3, {1, 2}}));  // size and pixels disagree
    EXPECT_EQ(bitmap(), pic);
    EXPECT_TRUE(setText("new"));
    EXPECT_EQ(bitmap(), std::nullopt);  // a text replaces everything
    Recording host;                     // a provider without pictures refuses them
    setProvider(&host);
    EXPECT_FALSE(setBitmap(pic));
    setProvider(nullptr);
}

TEST(Clipboard, OneOwnerAtATimeWithBlocksBesideTextAndBitmap) {
    ASSERT_TRUE(setText("vorher"));
    int owner = 0;
    auto session = Session::open(&owner);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->owner(), &owner);
    // While it is open, nobody else puts or takes.
    EXPECT_FALSE(Session::open(nullptr));
    EXPECT_FALSE(setText("x"));
    // The text "vorher" is still there; nullopt here means that the clipboard could not be opened.
    EXPECT_EQ(text(), std::nullopt);
    EXPECT_FALSE(setBitmap(Bitmap{1, 1, {7}}));

    const int format = registerFormat("Elemente");
    EXPECT_TRUE(session->setData(format, {1, 2, 3}));
    // An empty block is still a block: data(8) must later return a pointer to an empty vector, not
    // null.
    EXPECT_TRUE(session->setData(8, {}));
    EXPECT_FALSE(session->setData(0, {9}));
    EXPECT_FALSE(session->setData(-1, {9}));
    EXPECT_TRUE(session->setData(1, {'a', 0, 'b'}));  // bytes as put, apart from the text
    ASSERT_TRUE(session->data(format));
    EXPECT_EQ(*session->data(format), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(session->data(9), nullptr);
    EXPECT_EQ(session->text(), "vorher");  // blocks leave the text alone
    // All three bytes remain, as blocks are not cut at a zero the way texts are.
    EXPECT_EQ(session->data(1)->size(), 3u);
    EXPECT_TRUE(session->setBitmap(Bitmap{1, 1, {7}}));
    ASSERT_NE(session->data(8), nullptr);  // as does the bitmap
    EXPECT_TRUE(session->data(8)->empty());

    EXPECT_TRUE(session->setText("neu"));  // a text replaces everything
    EXPECT_EQ(session->data(format), nullptr);
    EXPECT_EQ(session->bitmap(), std::nullopt);
    // Fills block and bitmap again beside the text "neu", so that empty() has all three kinds to
    // remove.
    EXPECT_TRUE(session->setData(format, {4}));
    EXPECT_TRUE(session->setBitmap(Bitmap{1, 1, {7}}));
    session->empty();
    EXPECT_EQ(session->text(), std::nullopt);
    EXPECT_EQ(session->bitmap(), std::nullopt);
    EXPECT_EQ(session->data(format), nullptr);
    // Destroying the session reopens the clipboard to others; the free functions below would fail
    // without it.
    session.reset();
    EXPECT_TRUE(setText("danach"));  // closed again
    EXPECT_EQ(text(), "danach");
}

TEST(Clipboard, RegisteredFormats) {
    const int a = registerFormat("WRYNObject");
    // Only a lower bound, because the registry is shared and other tests may have taken numbers
    // already.
    EXPECT_GE(a, 0xC000);
    EXPECT_EQ(registerFormat("wrynobject"), a);
    // Both names are one character longer and begin with the registered one, so a comparison of
    // the prefix alone would wrongly match them.
    EXPECT_NE(registerFormat("WRYNObjects"), a);
    EXPECT_NE(registerFormat("WRYNObject2"), a);
    EXPECT_EQ(registerFormat(""), 0);
}

}  // namespace
}  // namespace platform::clipboard
