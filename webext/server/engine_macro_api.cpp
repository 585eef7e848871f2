#include "webext/server/engine_macro_api.h"

#include <dlfcn.h>

namespace {

template <class T>
void lookUp(void* library, const char* name, T& entry) {
    entry = library ? reinterpret_cast<T>(dlsym(library, name)) : nullptr;
}

}  // namespace

EngineMacroApi EngineMacroApiOfLibrary() {
    EngineMacroApi api;
    // The library that holds RynGetVersion is the engine this extension is linked with.
    Dl_info info{};
    void* library = nullptr;
    if (dladdr(reinterpret_cast<void*>(&RynGetVersion), &info) && info.dli_fname)
        library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    lookUp(library, "InitCommands", api.InitCommands);
    lookUp(library, "RynRegisterCommands", api.RegisterCommands);
    lookUp(library, "RynSetExecProc", api.SetExecProc);
    lookUp(library, "RynTokenize", api.Tokenize);
    lookUp(library, "RynExecMacro", api.ExecMacro);
    // The handle is kept: the engine stays loaded as long as the extension.
    return api;
}
