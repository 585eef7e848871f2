/*
 * Loads plug-in libraries and keeps a process-wide table from class name to library path. The
 * allowed folders must be set first, because with none set every path is refused. Registering
 * opens a library just long enough to read its class name; creating an object looks up the path,
 * repeats the checks and opens the library again, this time for the object's lifetime.
 */
#include "platform/plugins/plugin_host.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "platform/fs/regular_file.h"

namespace platform::plugins {

namespace {

namespace fs = std::filesystem;

using ClassFn = const char* (*)();
using NameFn = const char* (*)();
using DisplayFn = int (*)(const char*);
using LifeFn = void (*)();

constexpr std::size_t kMaxText = 1024;

std::vector<std::string>& folders() {
    static std::vector<std::string> f;
    return f;
}

std::map<std::string, std::string>& registry() {
    static std::map<std::string, std::string> r;
    return r;
}

// Copies the text, so the result stays valid after the library is closed. Null becomes an empty
// string, and text without a terminator is read no further than the limit.
std::string boundedText(const char* text) {
    if (!text) return std::string();
    return std::string(text, strnlen(text, kMaxText));
}

// Why a file system object may not be trusted: written by others, or owned by another user.
std::string unsafeOwnerOrMode(const std::string& path, const char* what) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string(what) + " not found: " + path;
    // One of the two bits is enough to refuse: mode 0775 fails through the group bit, 0755 passes.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return std::string(what) + " is writable by other users: " + path;
    if (st.st_uid != 0 && st.st_uid != ::getuid())
        return std::string(what) + " belongs to another user: " + path;
    return std::string();
}

// A loaded library and its exports, or the reason it cannot serve.
struct Loaded {
    // Non-null only when the three required exports were found; the caller must then close it.
    // When null, `error` says why.
    void* handle = nullptr;
    ClassFn plugInClass = nullptr;
    NameFn getname = nullptr;
    DisplayFn displayForm = nullptr;
    LifeFn create = nullptr;
    LifeFn destroy = nullptr;
    std::string error;
};

Loaded load(const std::string& path) {
    Loaded l;
    // This comes before dlopen, because opening a library already runs its initializers.
    if (std::string why = unsafeReason(path); !why.empty()) {
        l.error = why;
        return l;
    }
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
    // keeps the exports out of other libraries' symbol lookup, as every plug-in uses the same
    // names.
    l.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) {
        const char* e = ::dlerror();
        l.error = e ? e : "cannot load " + path;
        return l;
    }
    l.plugInClass = reinterpret_cast<ClassFn>(::dlsym(l.handle, "PlugInClass"));
    l.getname = reinterpret_cast<NameFn>(::dlsym(l.handle, "getname"));
    l.displayForm = reinterpret_cast<DisplayFn>(::dlsym(l.handle, "DisplayForm"));
    // The two life-cycle exports may stay null; callers test them before use.
    l.create = reinterpret_cast<LifeFn>(::dlsym(l.handle, "PlugInCreate"));
    l.destroy = reinterpret_cast<LifeFn>(::dlsym(l.handle, "PlugInDestroy"));
    if (!l.plugInClass || !l.getname || !l.displayForm) {
        l.error = "not a plug-in (PlugInClass, getname or DisplayForm missing): " + path;
        ::dlclose(l.handle);
        l.handle = nullptr;
    }
    return l;
}

}  // namespace

struct PlugIn::Exports {
    NameFn getname;
    DisplayFn displayForm;
    LifeFn destroy;
};

void setAllowedFolders(std::vector<std::string> list) {
    for (std::string& f : list) {
        std::error_code ec;
        // Entries are compared as text with a canonical parent folder, so links and ".." are
        // resolved here too. The weak form also accepts a folder that does not exist yet; on an
        // error the entry stays as given.
        const fs::path canonical = fs::weakly_canonical(fs::path(f), ec);
        if (!ec) f = canonical.string();
    }
    folders() = std::move(list);
}

const std::vector<std::string>& allowedFolders() {
    return folders();
}

std::string unsafeReason(const std::string& path) {
    std::error_code ec;
    // Resolving links first means a link inside an allowed folder is judged by where its target
    // lies.
    const fs::path file = fs::canonical(fs::path(path), ec);
    if (ec) return "plug-in not found: " + path;
    if (!platform::fs::isRegularFile(file)) return "not a file: " + path;
    const std::string folder = file.parent_path().string();
    bool allowed = false;
    // Only the direct parent counts: with /p allowed, /p/a.so matches but /p/sub/a.so does not.
    for (const std::string& f : folders()) allowed = allowed || f == folder;
    if (!allowed) return "not in a plug-ins folder: " + path;
    // The folder matters as much as the file, since write access to it is enough to swap the file.
    if (std::string why = unsafeOwnerOrMode(folder, "plug-ins folder"); !why.empty()) return why;
    return unsafeOwnerOrMode(file.string(), "plug-in");
}

std::string registerServer(const std::string& path) {
    Loaded l = load(path);
    if (!l.handle) return l.error;
    // The name must be copied before dlclose, as its text may lie in the library's own memory.
    const std::string className = boundedText(l.plugInClass());
    ::dlclose(l.handle);
    if (className.empty()) return "the plug-in names no class: " + path;
    std::error_code ec;
    const fs::path file = fs::canonical(fs::path(path), ec);
    // The resolved path keeps later creation independent of the working directory.
    registry()[className] = ec ? path : file.string();
    return std::string();
}

std::optional<std::string> registeredLibrary(const std::string& className) {
    const auto it = registry().find(className);
    if (it == registry().end()) return std::nullopt;
    return it->second;
}

void clearRegistrations() {
    registry().clear();
}

// `error` may be null and is left untouched on success.
std::unique_ptr<PlugIn> PlugIn::create(const std::string& className, std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return nullptr;
    };
    const auto library = registeredLibrary(className);
    if (!library) return fail("class not registered: " + className);
    Loaded l = load(*library);
    if (!l.handle) return fail(l.error);
    // The library may have been replaced since it was registered.
    if (boundedText(l.plugInClass()) != className) {
        ::dlclose(l.handle);
        return fail("the library no longer declares " + className);
    }
    // Runs once per object, after the class name has matched; the destructor makes the matching
    // PlugInDestroy call.
    if (l.create) l.create();
    return std::unique_ptr<PlugIn>(new PlugIn(
        l.handle, std::make_unique<Exports>(Exports{l.getname, l.displayForm, l.destroy})));
}

PlugIn::PlugIn(void* handle, std::unique_ptr<Exports> exports)
    : handle_(handle), exports_(std::move(exports)) {}

// PlugInDestroy is code inside the library, so it must run before the close. dlopen counts its
// opens, so other objects of the same library keep it loaded.
PlugIn::~PlugIn() {
    if (exports_->destroy) exports_->destroy();
    ::dlclose(handle_);
}

std::optional<std::string> PlugIn::getname() {
    const char* name = exports_->getname();
    if (!name) return std::nullopt;
    return boundedText(name);
}

int PlugIn::DisplayForm(const std::string& path) {
    return exports_->displayForm(path.c_str());
}

}  // namespace platform::plugins
