/*
 * Checks how the folder functions choose between the XDG variables, the home folder and /tmp. Each
 * test changes the environment of the whole process through an Env, whose destructor puts it back
 * for the next test. The runtime folder test also works on the real /tmp, where one name stands
 * first for a folder and then for a plain file.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths/locations.h"

namespace fs = std::filesystem;
using namespace platform::paths;

namespace {

// Sets environment variables for one test and restores them afterwards.
class Env {
public:
    // A null value unsets the variable. The old value is copied into a string, because the pointer
    // from getenv may not survive the change.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old ? old : ""});
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~Env() {
        // Undone newest first: a name set twice, such as XDG_CONFIG_HOME with /cfg and then
        // relative/dir, ends with the value it had before the first call.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            it->had ? ::setenv(it->name, it->value.c_str(), 1) : ::unsetenv(it->name);
        }
    }

private:
    struct Saved {
        // Only the pointer is kept, so the name must outlive the Env; the tests pass string
        // literals.
        const char* name;
        // Tells a variable that was unset from one that was set but empty.
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

TEST(Locations, FollowTheXdgVariablesAndFallBackToHome) {
    Env env;
    env.set("HOME", "/home/u");
    env.set("XDG_CONFIG_HOME", "/cfg");
    env.set("XDG_DATA_HOME", nullptr);
    env.set("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(configDir("kalvex"), fs::path("/cfg/kalvex"));
    EXPECT_EQ(dataDir("kalvex"), fs::path("/home/u/.local/share/kalvex"));
    EXPECT_EQ(cacheDir("lumora3"), fs::path("/home/u/.cache/lumora3"));
    env.set("XDG_CACHE_HOME", "/var/cache/u");
    EXPECT_EQ(cacheDir("lumora3"), fs::path("/var/cache/u/lumora3"));
    env.set("XDG_CONFIG_HOME", "relative/dir");  // ignored
    EXPECT_EQ(configDir("lumora3"), fs::path("/home/u/.config/lumora3"));
}

TEST(Locations, WithoutHomeTheUsersOwnHomeIsUsedNeverTheSharedTemporaryFolder) {
    // A program started with an emptied environment (no HOME): its folders are not to be
    // made in the temporary folder that every user may write into.
    const passwd* user = ::getpwuid(::getuid());
    const fs::path home = user && user->pw_dir && *user->pw_dir == '/' ? user->pw_dir : "/";
    Env env;
    env.set("TMPDIR", "/var/tmp");
    // An empty HOME must count as a missing one.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        env.set("HOME", unset);
        env.set("XDG_CONFIG_HOME", nullptr);
        env.set("XDG_DATA_HOME", nullptr);
        env.set("XDG_CACHE_HOME", nullptr);
        EXPECT_EQ(configDir("lumora3"), home / ".config/lumora3");
        EXPECT_EQ(dataDir("kalvex"), home / ".local/share/kalvex");
        EXPECT_EQ(cacheDir("lumora3"), home / ".cache/lumora3");
    }
}

TEST(Locations, RuntimeFolderIsPrivate) {
    Env env;
    env.set("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(runtimeDir("kalvex"), fs::path("/run/user/1000"));

    env.set("XDG_RUNTIME_DIR", nullptr);
    // The process id keeps test programs running at the same time off each other's folder.
    const std::string program = "paths-test-" + std::to_string(::getpid());
    const fs::path expected = fs::path("/tmp") / (program + "-" + std::to_string(::getuid()));
    const auto dir = runtimeDir(program);
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, expected);
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(expected.c_str(), 0777);  // opened up by someone: not ours to trust
    EXPECT_FALSE(runtimeDir(program).has_value());
    fs::remove(expected);

    std::ofstream(expected.string()) << "planted";  // a file in its place
    EXPECT_FALSE(runtimeDir(program).has_value());
    fs::remove(expected);
}

}  // namespace
