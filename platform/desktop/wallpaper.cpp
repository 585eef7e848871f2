/*
 * Keeps named desktop values in an ini file and shows a picture as the wallpaper by running
 * gsettings. `applyWallpaper` turns the path into a file URI and passes up to three command lines
 * to `commandRunner()`, which starts each program and waits for it unless it has been replaced.
 * The runner is shared by the whole process, so a replacement stays until it is set back.
 */
#include "platform/desktop/wallpaper.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ini/ini_file.h"

extern char** environ;

namespace platform::desktop {

namespace {

constexpr const char* kSection = "Control Panel\\desktop";

// Gives -1 when the program could not be started or was ended by a signal, so 0 means only that it
// ran and succeeded.
int spawnAndWait(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    // The pointers lead into argv's own strings, which outlive the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fileUri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    // Unsigned, so that bytes above 127 give valid table indexes: 0xC3 becomes "%C3".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

}  // namespace

std::filesystem::path desktopValuesFile(const std::filesystem::path& settingsFolder) {
    return settingsFolder / "desktop.ini";
}

bool setDesktopValue(const std::filesystem::path& settingsFolder, const std::string& name,
                     const std::string& value) {
    // Keeps a failure from throwing; the result is that of the write alone.
    std::error_code ec;
    std::filesystem::create_directories(settingsFolder, ec);
    return ini::IniFile(desktopValuesFile(settingsFolder)).writeString(kSection, name, value);
}

std::string desktopValue(const std::filesystem::path& settingsFolder, const std::string& name) {
    return ini::IniFile(desktopValuesFile(settingsFolder)).readString(kSection, name, "");
}

CommandRunner& commandRunner() {
    static CommandRunner runner = spawnAndWait;
    return runner;
}

bool applyWallpaper(const std::string& path) {
    const std::string uri = fileUri(path);
    const std::string schema = "org.gnome.desktop.background";
    // This first call also shows whether there is a setter at all: if it fails, the other two are
    // not tried.
    bool ok = commandRunner()({"gsettings", "set", schema, "picture-uri", uri}) == 0;
    // Dark styles read a key of their own; desktops without it refuse, which is no failure.
    if (ok) commandRunner()({"gsettings", "set", schema, "picture-uri-dark", uri});
    if (ok) ok = commandRunner()({"gsettings", "set", schema, "picture-options", "centered"}) == 0;
    return ok;
}

}  // namespace platform::desktop
