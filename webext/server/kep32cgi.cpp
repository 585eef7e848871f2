// libkep32cgi.so: the three entries the web server calls.  The service starts in
// GetExtensionVersion and stops in TerminateExtension.
//
// KEP_PROJECT names the project file (relative to the working folder; "KEP.PRJ" there by
// default); KEP_LOG names the request log (by default the library's path with ".TXT"), and
// KEP_LOG_BYTES the size at which it is rotated (10 MiB; 0 for no rotation by size).
// KEP_PICTURE_SECONDS is how long a printed page's picture stays in the picture folder after
// a page last showed it (300); KEP_SESSIONS_PER_SECOND how many sessions one client address
// may create in a second (10; 0 for no limit).

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/isapi/extension_control_block.h"
#include "webext/foundation/string_helpers.h"
#include "webext/server/kep_service.h"

namespace kep {

namespace {

std::string libraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryPath), &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).string();
    return "";
}

// A whole number setting of the environment, at most `max`; `fallback` when it is unset, and
// (said on the server's error output) when it is no such number.
unsigned long setting(const char* name, unsigned long fallback, unsigned long max) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || text[0] == '+' || value > max) {
        std::fprintf(stderr, "libkep32cgi: %s=%s is no whole number from 0 to %lu; %lu is used\n",
                     name, text, max, fallback);
        return fallback;
    }
    return value;
}

void attach() {
    if (TKEPService::Instance()) return;
    const std::string library = libraryPath();
    const char* logName = std::getenv("KEP_LOG");
    const std::string logPath =
        logName && *logName ? std::string(logName)
                            : std::filesystem::path(library).replace_extension(".TXT").string();
    const char* projectName = std::getenv("KEP_PROJECT");
    const std::string project =
        std::filesystem::absolute(projectName && *projectName ? projectName : "KEP.PRJ").string();
    auto* service = new TKEPService;
    service->SetPictureLifetime(static_cast<std::time_t>(
        setting("KEP_PICTURE_SECONDS", TKEPService::kPictureLifetime, 7 * 24 * 3600)));
    service->SetSessionCreatesPerSecond(static_cast<unsigned>(setting(
        "KEP_SESSIONS_PER_SECOND", TKEPService::kSessionCreatesPerSecond, 1000000)));
    service->SetLogLimit(setting("KEP_LOG_BYTES", TRequestLog::kDefaultMaxBytes,
                                 std::uint64_t(1) << 40));
    service->Init(library, logPath, project);
}

}  // namespace

}  // namespace kep

extern "C" {

__attribute__((visibility("default"))) int GetExtensionVersion(ExtensionVersionInfo* info) {
    try {
        if (!info) return 0;
        info->extensionVersion = 0x00020000;
        kep::StrLCopy(info->extensionDescription, "KEP WWW Server",
                      sizeof info->extensionDescription - 1);
        kep::attach();
        return 1;
    } catch (...) {
        return 0;
    }
}

__attribute__((visibility("default"))) uint32_t HttpExtensionProc(ExtensionControlBlock* ecb) {
    try {
        if (ecb && kep::TKEPService::Instance()) kep::TKEPService::Instance()->HandleRequest(ecb);
    } catch (...) {
    }
    return EXTENSION_STATUS_SUCCESS;
}

__attribute__((visibility("default"))) int TerminateExtension(uint32_t) {
    try {
        // (a request still running keeps the service it uses)
        kep::TKEPService* service = kep::TKEPService::Instance();
        if (service && service->Shutdown()) delete service;
    } catch (...) {
    }
    return 1;
}
}
