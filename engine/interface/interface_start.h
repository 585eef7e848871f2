#pragma once
// The start of the engine interface: the relations layer and the cursor notifications are
// plugged into the procedure variables of the storage engine and the formula language.

namespace vortelle {

// Frees every table cursor and plugs the interface's procedures.  Runs after the starts of
// the storage engine and the formula language, which clear the procedure variables.
void InitEngineInterface();

// The whole engine's start, as when the library loads: storage engine, formula language,
// then the interface.
void StartEngine();

}  // namespace vortelle
