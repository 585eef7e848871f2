// The start of libvortelle.so.  This object is linked after every other one, so that its
// start runs after the dynamic initialisation of the engine's units.

#include "engine/interface/interface_start.h"

namespace {

__attribute__((constructor)) void startLibrary() {
    vortelle::StartEngine();
}

}  // namespace
