/*
 * Loads an extension library, keeps its entry points and ends it again. A non-null library_ marks
 * the loaded state: Unload and Abandon do nothing without it and clear it, so each load is
 * terminated at most once.
 */
#include "platform/isapi/extension_host.h"

#include <dlfcn.h>

#include <cstring>

namespace platform::isapi {

ExtensionHost::~ExtensionHost() {
    Unload();
}

bool ExtensionHost::Load(const std::string& path, std::string& error) {
    // An earlier library goes first, so a failed load leaves none loaded.
    Unload();
    // The path names a file: a bare name is the file in the working folder, not a library
    // the loader would look for on its search path (and perhaps find elsewhere).
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved symbols fail here, not in the middle of a request.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        error = why ? why : "cannot load " + path;
        return false;
    }
    auto getVersion =
        reinterpret_cast<GetExtensionVersionProc>(dlsym(library, "GetExtensionVersion"));
    auto httpProc = reinterpret_cast<HttpExtensionProcProc>(dlsym(library, "HttpExtensionProc"));
    if (!getVersion || !httpProc) {
        error = path + " is no extension: GetExtensionVersion or HttpExtensionProc is missing";
        dlclose(library);
        return false;
    }
    ExtensionVersionInfo info{};
    // Zero means refusal; the library is then closed without a TerminateExtension call.
    if (!getVersion(&info)) {
        error = path + ": GetExtensionVersion refused to start";
        dlclose(library);
        return false;
    }
    library_ = library;
    httpExtensionProc_ = httpProc;
    terminateExtension_ =
        reinterpret_cast<TerminateExtensionProc>(dlsym(library, "TerminateExtension"));
    // strnlen bounds the copy when the text fills its array without a terminator.
    description_.assign(info.extensionDescription,
                        strnlen(info.extensionDescription, sizeof info.extensionDescription));
    version_ = info.extensionVersion;
    return true;
}

void ExtensionHost::Abandon() {
    if (!library_) return;
    if (terminateExtension_) terminateExtension_(EXTENSION_TERMINATE_MUST_UNLOAD);
    // With this null, the destructor's Unload returns early and the code stays mapped.
    library_ = nullptr;
    httpExtensionProc_ = nullptr;
    terminateExtension_ = nullptr;
}

void ExtensionHost::Unload() {
    if (!library_) return;
    if (terminateExtension_) terminateExtension_(EXTENSION_TERMINATE_MUST_UNLOAD);
    // Must follow the terminate call, whose code lies in the library.
    dlclose(library_);
    library_ = nullptr;
    httpExtensionProc_ = nullptr;
    terminateExtension_ = nullptr;
}

}  // namespace platform::isapi
