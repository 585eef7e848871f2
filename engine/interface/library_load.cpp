// The start of libvortelle.so.  This object is linked after every other one, so that its
// start runs after the dynamic initialisation of the engine's units.

#include "engine/include/vortelle.h"
#include "engine/interface/interface_services.h"
#include "engine/interface/interface_start.h"
#include "engine/programs/host_procedures.h"

namespace {

__attribute__((constructor)) void startLibrary() {
    vortelle::StartEngine();
    vortelle::InitPrograms();
    // The host's view procedure answers which table cursor a view shows.
    vortelle::ViewTableLookup = [](int32_t view) -> int8_t {
        return vortelle::ViewTableProc != nullptr ? vortelle::ViewTableProc(view) : 0;
    };
}

// A host that ends without RynRltnCloseAll: its relations are closed here, while the
// engine's state is still whole, so headers, waiting appends and caches reach the files
// and temporary indexes go.
__attribute__((destructor)) void endLibrary() {
    RynRltnCloseAll();
}

}  // namespace
