#pragma once
// Puts every unit of the storage engine (and the in-memory text its memo file uses) back
// into its start state, as when the library loads.  Open tables are dropped, not closed.
// The procedures that the formula language's start plugs into the storage engine (index
// choice, expression keys, the wait window, the host's command procedure) stay as they are,
// so this start may run before or after the formula language's.

namespace vortelle {

void InitStorageEngine();

}  // namespace vortelle
