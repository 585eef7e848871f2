#include "imageapp/document/scanner.h"

namespace lumora {

short TWAIN_IsAvailable() {
    return 0;
}

}  // namespace lumora
