// The start of libvortelle.so.  This object is linked after every other one, so that its
// start runs after the dynamic initialisation of the engine's units.

#include <pthread.h>

#include "engine/include/vortelle.h"
#include "engine/interface/interface_services.h"
#include "engine/interface/interface_start.h"
#include "engine/interface/relation_layer.h"
#include "engine/programs/host_procedures.h"
#include "engine/storage/engine_core.h"

namespace {

__attribute__((constructor)) void startLibrary() {
    pthread_atfork(nullptr, nullptr,
                   [] { vortelle::ForkedRelationCount = vortelle::OpenTableCount; });
    vortelle::StartEngine();
    vortelle::InitPrograms();
    // The host's view procedure answers which table cursor a view shows.
    vortelle::ViewTableLookup = [](int32_t view) -> int8_t {
        return vortelle::ViewTableProc != nullptr ? vortelle::ViewTableProc(view) : 0;
    };
}

// A host that ends without RynRltnCloseAll: its relations are closed here, while the
// engine's state is still whole, so headers, waiting appends and caches reach the files
// and temporary indexes go.  A forked child closes only what it opened itself: the
// relations it took over are its parent's, who may still be writing them.
__attribute__((destructor)) void endLibrary() {
    if (vortelle::ForkedRelationCount == 0) {
        RynRltnCloseAll();
        return;
    }
    if (vortelle::ForkedRelationCount >= vortelle::OpenTableCount) return;
    try {
        vortelle::CloseRelationsFrom(static_cast<uint8_t>(vortelle::ForkedRelationCount + 1));
    } catch (...) {
    }
}

}  // namespace
