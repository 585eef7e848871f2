#pragma once
// Puts every unit of the storage engine (and the in-memory text its memo file uses) back
// into its start state, as when the library loads.  Open tables are dropped, not closed.

namespace vortelle {

void InitStorageEngine();

}  // namespace vortelle
