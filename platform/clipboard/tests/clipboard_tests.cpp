#include <gtest/gtest.h>

#include "platform/clipboard/clipboard.h"

namespace platform::clipboard {
namespace {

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
    host.stored = std::string("z\0y", 3);
    EXPECT_EQ(text(), "z");
    setProvider(nullptr);
    EXPECT_EQ(text(), "ab");
}

TEST(Clipboard, BitmapBesideTheText) {
    const Bitmap pic{2, 1, {0x112233, 0x445566}};
    EXPECT_TRUE(setText("keep"));
    EXPECT_TRUE(setBitmap(pic));
    EXPECT_EQ(bitmap(), pic);
    EXPECT_EQ(text(), "keep");                      // a bitmap does not clear the text
    EXPECT_FALSE(setBitmap(Bitmap{3, 3, {1, 2}}));  // size and pixels disagree
    EXPECT_EQ(bitmap(), pic);
    EXPECT_TRUE(setText("new"));
    EXPECT_EQ(bitmap(), std::nullopt);  // a text replaces everything
    Recording host;                     // a provider without pictures refuses them
    setProvider(&host);
    EXPECT_FALSE(setBitmap(pic));
    setProvider(nullptr);
}

}  // namespace
}  // namespace platform::clipboard
