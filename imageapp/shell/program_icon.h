#pragma once
// The program's own icon, for the main window, the documents and the dialogs.

#include <QtGui/QIcon>

namespace lumora {

// A framed landscape with a sun, drawn at the usual icon sizes (made once).
QIcon programIcon();

}  // namespace lumora
