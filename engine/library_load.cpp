// The start of libvortelle.so, above the four layers it starts.  This object is linked after
// every other one, so that its start runs after the dynamic initialisation of the engine's
// units.

#include <pthread.h>

#include <cstdlib>

#include "engine/include/vortelle.h"
#include "engine/interface/interface_services.h"
#include "engine/interface/interface_start.h"
#include "engine/interface/relation_layer.h"
#include "engine/programs/host_procedures.h"
#include "engine/storage/engine_core.h"

namespace {

// A host that ends without RynRltnCloseAll: its relations are closed here, while the
// engine's state is still whole, so headers, waiting appends and caches reach the files
// and temporary indexes go.  A forked child closes only what it opened itself: the
// relations it took over are its parent's, who may still be writing them.
void endLibrary() {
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

__attribute__((constructor)) void startLibrary() {
    pthread_atfork(nullptr, nullptr,
                   [] { vortelle::ForkedRelationCount = vortelle::OpenTableCount; });
    vortelle::StartEngine();
    vortelle::InitPrograms();
    // Registered after the engine's statics were made, so it runs before they go: at exit,
    // and at the unload of a library that was opened at run time.
    std::atexit(endLibrary);
}

}  // namespace
