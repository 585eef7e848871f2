#include "imageapp/shell/splash.h"

namespace lumora {

void ShowSplash() {}
void UnloadSplash() {}

}  // namespace lumora
