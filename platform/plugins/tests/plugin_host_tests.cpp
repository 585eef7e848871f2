// Plug-in libraries: registration and its checks, objects and their calls, and the rule
// that only libraries in named folders that no other user can write are loaded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/plugins/plugin_host.h"

namespace fs = std::filesystem;
using namespace platform::plugins;

namespace {

class PlugInHost : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/plugin-host-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        folder = root / "plugins";
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms(0755));
        setAllowedFolders({folder.string()});
        clearRegistrations();
        log = root / "calls.log";
        ::setenv("TEST_PLUGIN_LOG", log.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TEST_PLUGIN_LOG");
        clearRegistrations();
        setAllowedFolders({});
        fs::remove_all(root);
    }
    // Copies a built test plug-in into `to` (the plug-ins folder by default).
    std::string install(const std::string& name, fs::path to = {}) {
        if (to.empty()) to = folder;
        const fs::path target = to / (name + ".so");
        fs::copy_file(fs::path(TEST_PLUGINS_DIR) / (name + ".so"), target);
        fs::permissions(target, fs::perms(0755));
        return target.string();
    }
    std::string calls() const {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path root, folder, log;
};

TEST_F(PlugInHost, RegisteredClassMakesObjectsThatAnswer) {
    std::string error;
    EXPECT_EQ(PlugIn::create("Invert.PlugInClass", &error), nullptr);
    EXPECT_NE(error.find("not registered"), std::string::npos);

    const std::string path = install("Invert");
    EXPECT_EQ(registerServer(path), "");
    EXPECT_EQ(registeredLibrary("Invert.PlugInClass"), fs::canonical(path).string());
    {
        auto plugin = PlugIn::create("Invert.PlugInClass", &error);
        ASSERT_NE(plugin, nullptr) << error;
        EXPECT_EQ(plugin->getname(), "Invert colours");
        const fs::path bmp = root / "Plugin.tmp";
        std::ofstream(bmp, std::ios::binary)
            << std::string("BM\0\0\0\0\0\0\0\0\x10\0\0\0\0\0", 16) << std::string("\x01\xFE", 2);
        EXPECT_EQ(plugin->DisplayForm(bmp.string()), -1);
        std::ifstream in(bmp, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes.substr(16), std::string("\xFE\x01", 2));
    }
    // Each object lives for one call sequence.
    EXPECT_EQ(calls(),
              "Invert.PlugInClass create\nInvert.PlugInClass getname\n"
              "Invert.PlugInClass DisplayForm\nInvert.PlugInClass destroy\n");
}

TEST_F(PlugInHost, NameRuleAndExports) {
    // A renamed file still declares its old class: the class its file name gives is missing.
    EXPECT_EQ(registerServer(install("Renamed")), "");
    std::string error;
    EXPECT_EQ(PlugIn::create("Renamed.PlugInClass", &error), nullptr);
    EXPECT_NE(PlugIn::create("Original.PlugInClass", &error), nullptr);

    const std::string none = registerServer(install("NotAPlugin"));
    EXPECT_NE(none.find("not a plug-in"), std::string::npos) << none;
    EXPECT_FALSE(registeredLibrary("NotAPlugin.PlugInClass"));

    EXPECT_EQ(registerServer(install("NoName")), "");
    auto nameless = PlugIn::create("NoName.PlugInClass", &error);
    ASSERT_NE(nameless, nullptr);
    EXPECT_EQ(nameless->getname(), std::nullopt);

    // A library replaced after its registration by one that declares another class.
    fs::remove(folder / "Invert.so");
    EXPECT_EQ(registerServer(install("Invert")), "");
    fs::remove(folder / "Invert.so");
    fs::copy_file(fs::path(TEST_PLUGINS_DIR) / "Keep.so", folder / "Invert.so");
    EXPECT_EQ(PlugIn::create("Invert.PlugInClass", &error), nullptr);
    EXPECT_NE(error.find("no longer declares"), std::string::npos) << error;
}

TEST_F(PlugInHost, OnlySafeFilesInNamedFoldersLoad) {
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms(0755));
    const std::string outside = install("Invert", elsewhere);
    const std::string inside = install("Keep");
    fs::create_symlink(outside, folder / "Link.so");
    fs::create_directory(folder / "Sub.so");

    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"outside the folders", outside, "not in a plug-ins folder"},
        {"link to outside", (folder / "Link.so").string(), "not in a plug-ins folder"},
        {"missing", (folder / "Missing.so").string(), "not found"},
        {"a folder", (folder / "Sub.so").string(), "not a file"},
    };
    for (const Case& c : cases) {
        const std::string why = registerServer(c.path);
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
    EXPECT_EQ(unsafeReason(inside), "");

    // Writable by others: the file, then the folder.  The check reads the mode bits, so it
    // holds for root as well.
    fs::permissions(inside, fs::perms(0666));
    EXPECT_NE(registerServer(inside).find("plug-in is writable"), std::string::npos);
    fs::permissions(inside, fs::perms(0755));
    fs::permissions(folder, fs::perms(0777));
    EXPECT_NE(registerServer(inside).find("plug-ins folder is writable"), std::string::npos);
    fs::permissions(folder, fs::perms(0755));
    EXPECT_EQ(registerServer(inside), "");

    // The working folder is never a plug-ins folder unless named.
    const fs::path cwd = fs::current_path();
    fs::current_path(elsewhere);
    EXPECT_NE(registerServer("Invert.so").find("not in a plug-ins folder"), std::string::npos);
    fs::current_path(cwd);
}

}  // namespace
