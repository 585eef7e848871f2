// The application tests run on Qt's offscreen platform, with the simulated exchange as the
// CAPI library, the file sound devices and configuration and data folders of their own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string dir = (std::filesystem::temp_directory_path() / "kalvex-app.XXXXXX").string();
    if (!::mkdtemp(dir.data())) return 2;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("CAPISIM_CONTROL", (dir + "/capisim.sock").c_str(), 1);
    ::setenv("KALVEX_CAPI_LIBRARY", CAPISIM_LIBRARY, 1);
    std::filesystem::create_directories(dir + "/audio");
    ::setenv("KALVEX_AUDIO", ("file:" + dir + "/audio").c_str(), 1);
    ::setenv("KALVEX_TEST_ROOT", dir.c_str(), 1);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(dir);
    return result;
}
