#pragma once
// The splash window shown while the main window loads.

namespace lumora {

void ShowSplash();
void UnloadSplash();

}  // namespace lumora
