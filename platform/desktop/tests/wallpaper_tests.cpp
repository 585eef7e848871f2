// The desktop's wallpaper values and the setter's command lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/desktop/wallpaper.h"

using namespace platform::desktop;
namespace fs = std::filesystem;

TEST(Wallpaper, ValuesKeptAndSetterCalled) {
    // mkdtemp writes the final name into this array, which is why it is no constant; it then
    // serves as the folder's path.
    char pattern[] = "/tmp/desktop-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Not created here: the first setDesktopValue has to make it.
    const fs::path folder = fs::path(pattern) / "settings";
    EXPECT_TRUE(setDesktopValue(folder, "TileWallpaper", "0"));
    EXPECT_TRUE(setDesktopValue(folder, "Wallpaper", "/home/u/.config/x/a b.bmp"));
    EXPECT_EQ(desktopValue(folder, "TileWallpaper"), "0");
    // Written as "Wallpaper" and read as "wallpaper": the case of a name does not matter.
    EXPECT_EQ(desktopValue(folder, "wallpaper"), "/home/u/.config/x/a b.bmp");

    std::vector<std::vector<std::string>> calls;
    // A copy, since commandRunner() refers to the one runner of the whole process.
    const CommandRunner previous = commandRunner();
    commandRunner() = [&calls](const std::vector<std::string>& argv) {
        calls.push_back(argv);
        return 0;
    };
    EXPECT_TRUE(applyWallpaper("/home/u/a b%.bmp"));
    ASSERT_EQ(calls.size(), 3u);
    // The space becomes %20 and the percent sign itself %25.
    EXPECT_EQ(calls[0],
              (std::vector<std::string>{"gsettings", "set", "org.gnome.desktop.background",
                                        "picture-uri", "file:///home/u/a%20b%25.bmp"}));
    EXPECT_EQ(calls[2].back(), "centered");
    // No setter on this desktop: false, nothing more tried.
    calls.clear();
    commandRunner() = [&calls](const std::vector<std::string>& argv) {
        calls.push_back(argv);
        return 1;
    };
    EXPECT_FALSE(applyWallpaper("/x.bmp"));
    EXPECT_EQ(calls.size(), 1u);
    // Put back before `calls` goes out of scope, and so that the next check starts a real process.
    commandRunner() = previous;
    // The real runner on a program that is missing.
    EXPECT_NE(commandRunner()({"no-such-program-here"}), 0);
    fs::remove_all(pattern);
}
