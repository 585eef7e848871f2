// The tests run with a Qt event loop, the simulated exchange as the CAPI library and a
// configuration folder of their own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string dir = (std::filesystem::temp_directory_path() / "kalvex-devices.XXXXXX").string();
    if (!::mkdtemp(dir.data())) return 2;
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("CAPISIM_CONTROL", (dir + "/capisim.sock").c_str(), 1);
    ::setenv("KALVEX_CAPI_LIBRARY", CAPISIM_LIBRARY, 1);
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(dir);
    return result;
}
