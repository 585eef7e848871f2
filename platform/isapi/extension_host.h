#pragma once
// An extension library loaded by path, with its three entry points.

#include <string>

#include "platform/isapi/extension_control_block.h"

namespace platform::isapi {

class ExtensionHost {
public:
    ExtensionHost() = default;
    ~ExtensionHost();
    ExtensionHost(const ExtensionHost&) = delete;
    ExtensionHost& operator=(const ExtensionHost&) = delete;

    // Loads the library and calls GetExtensionVersion; false with `error` set on failure.
    bool Load(const std::string& path, std::string& error);
    // TerminateExtension (when the library has it), then unloads the library.
    void Unload();
    // TerminateExtension only, for calls that never returned: the library stays mapped
    // (and is never unloaded) since they still run in it.
    void Abandon();

    bool Loaded() const { return library_ != nullptr; }
    const std::string& Description() const { return description_; }
    uint32_t Version() const { return version_; }
    uint32_t HandleRequest(ExtensionControlBlock* ecb) const { return httpExtensionProc_(ecb); }

private:
    void* library_ = nullptr;
    HttpExtensionProcProc httpExtensionProc_ = nullptr;
    TerminateExtensionProc terminateExtension_ = nullptr;
    std::string description_;
    uint32_t version_ = 0;
};

}  // namespace platform::isapi
