#pragma once
// The program's start: the splash window when the preferences ask for it, then the main
// window, loaded with the command line.

#include <QtCore/QStringList>

namespace lumora {

// Runs the program with the arguments after the program name; returns its exit code.
int Main(const QStringList& arguments);

}  // namespace lumora
